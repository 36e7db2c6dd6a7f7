// The page in a headless browser, opened from file://, against the command
// line: every case sets the files, types the phrase, presses a button and
// compares what the page delivered with what the built binary writes,
// through each delivery path the browser has: the downloads, and (chromium)
// the save dialog and the folder picker through stand-ins that write real
// files (pickers.mjs).
//   node page_test.mjs --page build/web/corvexan.html --cli corvexan --out DIR [--browser chromium]
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSync, existsSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { Cli, iconvBytes, plainBytes } from "./cli.mjs";
import { BROWSERS } from "./browsers.mjs";
import { collectSaved, installInstruments, installOriginFolder, installPickers, readOriginFolder, seedOriginFolder } from "./pickers.mjs";
import { PageSession } from "./session.mjs";

const args = Object.fromEntries(
  process.argv.slice(2).flatMap((arg, i, all) => (arg.startsWith("--") ? [[arg.slice(2), all[i + 1]]] : [])),
);
for (const needed of ["page", "cli", "out"]) {
  if (!args[needed]) throw new Error(`--${needed} is missing`);
}
const BROWSER = args.browser || "chromium";
if (!BROWSERS[BROWSER]) throw new Error(`--browser ${BROWSER}: not one of ${Object.keys(BROWSERS).join(", ")}`);
// Without the oracle or the browser the suite cannot run: it skips (exit 77),
// except under CI, where that is a failure.
for (const [what, file] of [["the command line", args.cli], [BROWSER, BROWSERS[BROWSER].binary]]) {
  if (existsSync(file)) continue;
  console.log(`SKIP: ${what} is not at ${file}`);
  process.exit(process.env.CI === "true" ? 1 : 77);
}

const KiB = 1024;
const MiB = 1024 * KiB;
const LONG_NOTICE = "ONLY first *8* characters of key used!!!";
const HANDED = "handed over to the browser's downloads as";
const KEEP_ORIGINAL = "keep the original until you have checked the download";

// The delivery paths: the downloads everywhere; the save dialog where the
// browser has one (its stand-in, as headless chromium cannot answer it).
const DOWNLOAD = { name: "download", hash: "#download" };
const SAVE = { name: "save dialog", hash: "", standIns: true };
const PATHS = BROWSER === "chromium" ? [DOWNLOAD, SAVE] : [DOWNLOAD];

// Phrases as typed, with the encoding chosen on the page.
const PHRASES = [
  { text: "k", encoding: "utf-8" },
  { text: "quilt", encoding: "utf-8" },
  { text: "pa55word", encoding: "utf-8" },
  { text: "ninebytes", encoding: "utf-8" },
  { text: "été", encoding: "utf-8" },
  { text: "abcdefgé", encoding: "utf-8" }, // 9 bytes: the cut falls inside é
  { text: "été", encoding: "cp437" },
  { text: "Ωmega½ßÇü", encoding: "cp437" }, // 9 bytes
  { text: "Øre©", encoding: "cp850" },
];
const QUILT = PHRASES[1];
const SMALL_SIZES = [0, 1, 7, 8, 9, 4 * KiB, MiB + 3, 8 * MiB + 9]; // the last on two workers
// The big size runs on several workers; two phrases keep the suite short.
const BIG = { size: 64 * MiB, phrases: [PHRASES[3], PHRASES[6]] };

const out = path.resolve(args.out);
mkdirSync(out, { recursive: true });
const scratch = mkdtempSync(path.join(out, "run-"));
const shots = path.join(out, "screenshots");
const cli = new Cli(path.resolve(args.cli));
let session;

// Files for the page, each in a folder of its own in the scratch folder.
function fixture(name, bytes) {
  const dir = mkdtempSync(path.join(scratch, "in-"));
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  return file;
}

const ENDED = `["finished", "failed", "cancelled"].includes(document.getElementById("status").dataset.state)`;
const state = () => session.evaluate(`document.getElementById("status").dataset.state`);

// Loads the page for a path and sets it up: the stand-ins (with the names
// of files already in the folder), the files, the encoding and the phrase.
async function prepare({ files, phrase = QUILT, path: via = DOWNLOAD, existing = [] }) {
  await session.load(via.hash, { http: !!via.http });
  await installInstruments(session);
  if (via.standIns) await installPickers(session, { existing });
  if (files) await session.chooseFiles(files);
  await session.setEncoding(phrase.encoding);
  await session.typePhrase(phrase.text);
}

// Presses the button and waits for the run's end: the status, its state,
// the warnings, each file's line, and the results delivered ({ name: bytes },
// from the downloads or from the stand-ins' real files).
async function press(button, via, timeoutMs = 120000) {
  const before = session.begun.length;
  await session.click(button);
  await session.waitUntil(ENDED, timeoutMs, "the end of the run");
  const outcome = {
    status: await session.text("status"),
    state: await state(),
    summary: await session.text("summary"),
    lines: await session.evaluate(`[...document.querySelectorAll("#results li")].map((li) => [li.dataset.outcome, li.textContent])`),
    results: {},
  };
  if (via.standIns) {
    const dir = mkdtempSync(path.join(scratch, "saved-"));
    const { saved, unfinished } = await collectSaved(session, dir);
    outcome.results = saved;
    outcome.unfinished = unfinished;
  } else if (!via.origin) {
    const handed = outcome.lines.filter(([o]) => o === "handed");
    const zipped = handed.some(([, line]) => line.includes(" handed over in corvexan-"));
    const downloads = zipped ? 1 : handed.length;
    for (let i = 0; i < downloads; ++i) {
      const { name, bytes } = await session.nextDownload(before + i, timeoutMs);
      outcome.results[name] = bytes;
    }
  }
  assert.deepEqual(await pageViolations(), [], "Content-Security-Policy violations");
  return outcome;
}

// The policy's refusals of what the page asked for. Firefox asks for
// /favicon.ico of a page served over http on its own, and the policy
// refuses it: that one is the browser's, not the page's.
const pageViolations = async () =>
  (await session.evaluate("window.__violations")).filter((v) => !/^img-src http:\/\/127\.0\.0\.1:\d+\/favicon\.ico$/.test(v));

async function runOnPage({ files, phrase, button, path: via = DOWNLOAD, existing }) {
  await prepare({ files, phrase, path: via, existing });
  return press(button, via);
}

// What the status says the page did with a result on each path.
function assertDelivered(via, status, name) {
  if (via.standIns) {
    assert.ok(status.includes(`saved as ${name}: done.`), status);
  } else {
    assert.ok(status.includes(`${HANDED} ${name}.`), status);
    assert.ok(status.includes(KEEP_ORIGINAL), status);
    assert.ok(!/done\.?$/.test(status), `a download is not "done": ${status}`);
  }
}

const label = (p) => `"${p.text}" (${p.encoding}, ${iconvBytes(p.text, p.encoding).length} bytes)`;

// Encrypts on the page and on the command line, then decrypts the command
// line's container on the page: both must match byte for byte.
async function roundTrip(size, phrase, via) {
  const plain = plainBytes(size);
  const bytes = iconvBytes(phrase.text, phrase.encoding);
  const expected = cli.run("plain.bin", "e", bytes, plain);
  assert.ok(expected.result, "the command line wrote no container");

  const encrypted = await runOnPage({ files: [fixture("plain.bin", plain)], phrase, button: "encrypt", path: via });
  assertDelivered(via, encrypted.status, "plain.enc");
  assert.deepEqual(Object.keys(encrypted.results), ["plain.enc"]);
  assert.ok(encrypted.results["plain.enc"].equals(expected.result), "container differs");
  const notice = await session.text("long-notice");
  assert.equal(notice !== null, bytes.length > 8, `notice: ${notice}`);

  const decrypted = await runOnPage({ files: [fixture("plain.enc", expected.result)], phrase, button: "decrypt", path: via });
  assertDelivered(via, decrypted.status, "plain.dec");
  const fillBytes = 8 - (size % 8);
  assert.ok(
    decrypted.status.includes(
      `The container is whole; its fill decrypted to zero, so the pass phrase is right (a wrong one does this by chance once in 2^${8 * fillBytes}).`,
    ),
    decrypted.status,
  );
  assert.ok(decrypted.results["plain.dec"].equals(plain), "decrypted bytes differ");
  assert.equal(decrypted.summary, null);
}

before(async () => {
  session = await PageSession.open({ browser: BROWSER, page: path.resolve(args.page), scratch, shots });
});

after(async () => {
  if (session) await session.close();
  cli.close();
  rmSync(scratch, { recursive: true, force: true });
});

for (const via of PATHS) {
  describe(`same bytes as the command line, ${via.name}`, () => {
    for (const size of SMALL_SIZES) {
      for (const phrase of PHRASES) {
        test(`${size} bytes, ${label(phrase)}`, () => roundTrip(size, phrase, via));
      }
    }
    for (const phrase of BIG.phrases) {
      test(`${BIG.size} bytes on the workers, ${label(phrase)}`, () => roundTrip(BIG.size, phrase, via));
    }
  });
}

// A PNG of 1 by 1 pixel, never encrypted: its signature read as a length
// field announces 1196314761 bytes.
const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5b4e3a40000000049454e44ae426082",
  "hex",
);
const quilt = iconvBytes("quilt", "utf-8");
const containerOf = (size) => cli.run("plain.bin", "e", quilt, plainBytes(size)).result;

// Each file as the command line reads it: the verdict's clause in the
// status, the warning (in its live region) and the bytes d gives.
const VERDICTS = [
  { name: "cut by 1", file: () => containerOf(1000).subarray(0, 1011), says: "The container is cut: 1 byte is missing.", warns: "is cut: its length field announces 1,000 bytes, a container of 1,012 bytes, but the file has 1,011" },
  { name: "cut by 8", file: () => containerOf(1000).subarray(0, 1004), says: "The container is cut: 8 bytes are missing.", warns: "without the last block nothing tells whether the pass phrase is right" },
  { name: "cut by half, on the workers", file: () => containerOf(12 * MiB + 5).subarray(0, 6 * MiB + 7), says: `The container is cut: ${(12 * MiB + 12 - (6 * MiB + 7)).toLocaleString("en-US")} bytes are missing.`, warns: "is cut" },
  { name: "1 byte appended", file: () => Buffer.concat([containerOf(1000), Buffer.from("\n")]), says: "The container is followed by 1 extra byte, ignored as d ignores them; its fill decrypted to zero, so the pass phrase is right (a wrong one does this by chance once in 2^64).", warns: "dw would refuse the file as not a complete container" },
  { name: "8 zero bytes appended", file: () => Buffer.concat([containerOf(1001), Buffer.alloc(8)]), says: "The container is followed by 8 extra bytes, ignored as d ignores them; its fill decrypted to zero, so the pass phrase is right (a wrong one does this by chance once in 2^56).", warns: "dw would refuse the file as not a complete container" },
  // The last block is then in a range before the last one, on another worker.
  { name: "3 MiB appended, on the workers", file: () => Buffer.concat([containerOf(5 * MiB + 1), Buffer.alloc(3 * MiB, 10)]), says: `The container is followed by ${(3 * MiB).toLocaleString("en-US")} extra bytes, ignored as d ignores them; its fill decrypted to zero, so the pass phrase is right (a wrong one does this by chance once in 2^56).`, warns: "dw would refuse the file as not a complete container" },
  { name: "bytes appended, wrong phrase", file: () => Buffer.concat([containerOf(1001), Buffer.from("\r\n")]), typed: "quilT", says: "The container is followed by 2 extra bytes, ignored as d ignores them; its fill did not decrypt to zero: the pass phrase is wrong, or the container's last block is damaged.", warns: "either the pass phrase is wrong, or the container's last block is damaged" },
  { name: "a PNG never encrypted", file: () => PNG, fileName: "dot.png", says: `The container is cut: ${(1196314772 - PNG.length).toLocaleString("en-US")} bytes are missing.`, warns: "or it is not a corvexan container at all" },
  { name: "an empty file", file: () => Buffer.alloc(0), says: "Not a corvexan container.", warns: "has 0 bytes, fewer than its 4-byte length field" },
  { name: "a 3-byte file", file: () => Buffer.from([1, 2, 3]), says: "Not a corvexan container.", warns: "has 3 bytes, fewer than its 4-byte length field" },
  { name: "a negative length", file: () => Buffer.concat([Buffer.from([0xf0, 0xff, 0xff, 0xff]), containerOf(64).subarray(4)]), says: "Not a corvexan container.", warns: "its length field is negative (-16)" },
  ...[0, 1, 2, 3, 4, 5, 6, 7].map((r) => ({
    name: `a wrong phrase, L mod 8 = ${r}`,
    file: () => containerOf(64 + r),
    typed: "quilT",
    says: "The container is whole; its fill did not decrypt to zero: the pass phrase is wrong, or the container's last block is damaged.",
    warns: "The end of plain.enc did not decrypt to its zero fill: either the pass phrase is wrong, or the container's last block is damaged",
  })),
];

for (const via of PATHS) {
  describe(`decryption verdicts as the command line reads the file, ${via.name}`, () => {
    for (const c of VERDICTS) {
      test(c.name, async () => {
        const container = c.file();
        const fileName = c.fileName || "plain.enc";
        const typed = { text: c.typed || "quilt", encoding: "utf-8" };
        const expected = cli.run(fileName, "d", iconvBytes(typed.text, "utf-8"), container).result;
        const result = await runOnPage({ files: [fixture(fileName, container)], phrase: typed, button: "decrypt", path: via });
        const name = `${fileName.split(".")[0]}.dec`;
        assertDelivered(via, result.status, name);
        assert.ok(result.status.includes(c.says), result.status);
        assert.ok(result.results[name].equals(expected), "the result differs from the command line's d");
        if (c.warns) assert.ok(result.summary.includes(c.warns), result.summary);
        else assert.equal(result.summary, null);
        if (c.typed && via === DOWNLOAD && c.name.endsWith("= 3")) await session.screenshot("wrong-phrase");
        // One file: nothing of a batch is on screen.
        for (const id of ["zip-choice", "batch-progress", "results", "replace-offer"]) {
          assert.equal(await session.evaluate(`document.getElementById("${id}").offsetParent`), null, id);
        }
      });
    }
  });
}

// Damage the fill check cannot tell from a wrong phrase, and bytes past
// the last block: the page says what the command line's dw says, with the
// right phrase, and d's bytes.
const flipped = (buffer, at) => {
  const copy = Buffer.from(buffer);
  copy[at] ^= 0x01;
  return copy;
};
const lowered = (buffer, by) => {
  const copy = Buffer.from(buffer);
  copy.writeUInt32LE(copy.readUInt32LE(0) - by, 0);
  return copy;
};
const DAMAGED = [
  { name: "one byte flipped in the last block", file: () => flipped(containerOf(1000), 1012 - 3), dw: "did not decrypt to its zero fill with this pass phrase", says: "the pass phrase is wrong, or the container's last block is damaged", warns: "either the pass phrase is wrong, or the container's last block is damaged" },
  { name: "the length field lowered by 8", file: () => lowered(containerOf(1000), 8), dw: "is not a complete container", says: "followed by 8 extra bytes", warns: "is not a complete container: 8 bytes follow its last block" },
  { name: "bytes appended", file: () => Buffer.concat([containerOf(1000), Buffer.from("tail")]), dw: "is not a complete container", says: "followed by 4 extra bytes", warns: "dw would refuse the file as not a complete container" },
];

describe("damaged containers, as the command line's dw reads them", () => {
  for (const c of DAMAGED) {
    test(c.name, async () => {
      const container = c.file();
      const dw = cli.run("plain.enc", "dw", quilt, container);
      assert.ok(dw.out.includes(c.dw), dw.out);
      const expected = cli.run("plain.enc", "d", quilt, container).result;
      const result = await runOnPage({ files: [fixture("plain.enc", container)], button: "decrypt" });
      assert.ok(result.status.includes(c.says), result.status);
      assert.ok(result.summary.includes(c.warns), result.summary);
      assert.ok(result.summary.includes("plain.enc"), "the warning names its file");
      assert.ok(result.results["plain.dec"].equals(expected));
    });
  }
});

describe("names", () => {
  for (const via of PATHS) {
    test(`hostile names stay text, and a long one is cut to the browser's limit keeping .enc, ${via.name}`, async () => {
      const plain = plainBytes(100);
      const expected = cli.run("p.bin", "e", quilt, plain).result;
      const long = `${"é".repeat(100)}${"x".repeat(51)}.txt`; // 255 bytes, the most a file system takes
      const cases = [
        { name: "<img src=x onerror=alert(1)>.txt", result: "<img src=x onerror=alert(1)>.enc" },
        { name: "a$&b$`c$'d.txt", result: "a$&b$`c$'d.enc" },
        { name: long, result: `${"é".repeat(100)}${"x".repeat(40)}.enc`, cut: true },
      ];
      for (const c of cases) {
        const result = await runOnPage({ files: [fixture(c.name, plain)], button: "encrypt", path: via });
        assert.ok(result.status.startsWith(`Encrypted ${c.name} into 108 bytes`), result.status);
        assertDelivered(via, result.status, c.result);
        assert.equal(result.status.includes("Its name was cut to 244 bytes, the most a browser saves, keeping .enc."), !!c.cut, result.status);
        // The browser may save it under another name: the bytes are the same.
        const [bytes] = Object.values(result.results);
        assert.ok(bytes.equals(expected));
        assert.equal(await session.evaluate("document.querySelectorAll('img').length"), 0);
      }
    });
  }

  test("a $& name in the command line's too-large text is the name", async () => {
    const big = path.join(mkdtempSync(path.join(scratch, "big-")), "a$&b$'.iso");
    const fd = openSync(big, "w");
    ftruncateSync(fd, 2147483648);
    closeSync(fd);
    await prepare({ files: [big] });
    const text = "File a$&b$'.iso too large: at most 2147483647 bytes can be encoded";
    assert.ok((await session.text("size-notice")).includes(text));
    // The download path holds the result in memory: past 1 GiB the page says so.
    // Encryption refuses it; the warning is for results that can be made.
    assert.equal(await session.text("memory-notice"), null);
    const result = await press("encrypt", DOWNLOAD);
    assert.ok(result.status.startsWith(`error: ${text}. Split the file`), result.status);
    await session.screenshot("too-large");
    assert.deepEqual(session.downloadedFiles(), []);
    // Past 1 GiB, the downloads path warns, and says what this browser can do instead.
    const large = path.join(path.dirname(big), "large.bin");
    const fd2 = openSync(large, "w");
    ftruncateSync(fd2, 1536 * MiB);
    closeSync(fd2);
    await prepare({ files: [large] });
    const notice = await session.text("memory-notice");
    assert.match(notice, /^The downloads path holds each whole result in memory .* \(large\.bin\) may fail, or be cancelled by the browser after the page has handed it over; a full disk can leave an empty file under the result's name\. Check each download's size\./);
    if (BROWSER === "chromium") {
      assert.ok(notice.endsWith("Open the page without #download at the end of its address: this browser then writes each result to disk as it is made."), notice);
      await prepare({ files: [large], path: SAVE });
      assert.equal(await session.text("memory-notice"), null, "the save dialog streams to disk");
    } else {
      assert.ok(notice.endsWith("A browser with the save dialog (Chromium or Edge on the desktop) writes it to disk as it is made, and so does the command line."), notice);
    }
    rmSync(big);
    rmSync(large);
  });
});

describe("what the command line would say, before the run", () => {
  test("long phrase: the notice, how many bytes count and which, the bytes only when asked", async () => {
    const toggle = (id) => session.evaluate(`document.getElementById(${JSON.stringify(id)}).click()`);
    const counted = "73 63 68 6C C3 BC 73 73, “schlüss”";
    await session.load();
    await session.typePhrase("schlüssel");
    let notice = await session.text("long-notice");
    assert.ok(notice.includes(LONG_NOTICE), notice);
    assert.ok(notice.includes("10 bytes in UTF-8; only its first 8 bytes count (bytes 1 to 8); the rest (2 bytes) are ignored."), notice);
    for (const secret of ["73 63", "schl", "ssel"]) assert.ok(!notice.includes(secret), notice);
    assert.ok(!(await session.evaluate("document.body.innerText")).includes("schl"), "the phrase is on screen");
    await session.screenshot("long-phrase");
    // Either request to see the phrase shows the bytes that count.
    for (const id of ["show-bytes", "show-phrase"]) {
      await toggle(id);
      notice = await session.text("long-notice");
      assert.ok(notice.includes(`only its first 8 bytes count (${counted}); the rest (2 bytes) are ignored.`), `${id}: ${notice}`);
      await toggle(id);
      assert.ok(!(await session.text("long-notice")).includes("73 63"), id);
    }
    await toggle("show-bytes");
    assert.equal(await session.text("phrase-bytes"), "10 bytes: 73 63 68 6C C3 BC 73 73 65 6C");
    await session.screenshot("long-phrase-shown");

    await session.typePhrase("abcdefgé");
    assert.ok((await session.text("long-notice")).includes("the cut falls inside a character"));
    await session.typePhrase("pa55word");
    assert.equal(await session.text("long-notice"), null);
  });

  test("code page bytes, and a character the code page lacks", async () => {
    await session.load();
    await session.evaluate(`document.getElementById("show-bytes").click()`);
    await session.setEncoding("cp437");
    await session.typePhrase("été");
    assert.equal(await session.text("phrase-bytes"), "3 bytes: 82 74 82");
    await session.setEncoding("cp850");
    await session.typePhrase("Øre©");
    assert.equal(await session.text("phrase-bytes"), "4 bytes: 9D 72 65 B8");
    await session.setEncoding("cp437");
    assert.match(await session.text("encoding-error"), /^“Ø” is not in code page 437/);
    await session.chooseFile(fixture("plain.bin", plainBytes(10)));
    const result = await press("encrypt", DOWNLOAD);
    assert.match(result.status, /^error: “Ø” is not in code page 437/);
    assert.deepEqual(result.results, {});
    await session.screenshot("encoding-error");
  });

  test("what no command line can take is refused before the run: no file, an empty phrase, a NUL", async () => {
    await session.load();
    await session.typePhrase("quilt");
    assert.match((await press("encrypt", DOWNLOAD)).status, /^error: no file is chosen\. Pick a file/);
    assert.equal(session.workers.size, 0, "a worker started for a refused run");
    await session.chooseFile(fixture("plain.bin", plainBytes(3)));
    await session.typePhrase("");
    assert.match((await press("decrypt", DOWNLOAD)).status, /^error: the pass phrase is empty\. Type/);
    // A pasted NUL reaches the field's value.
    await session.evaluate(`(() => { const p = document.getElementById("phrase"); p.value = "ab\\u0000cd"; p.dispatchEvent(new Event("input")); })()`);
    const nul = await press("encrypt", DOWNLOAD);
    assert.match(nul.status, /^error: the pass phrase holds a NUL character .* Type the phrase without it\.$/);
    assert.equal(nul.state, "failed");
    // The one worker a 3-byte file takes starts as it is chosen; no more.
    assert.ok(session.workers.size <= 1, "a worker started for a refused run");
  });

  test("a name no result's name can be made from is refused with the command line's reason", async () => {
    await prepare({ files: [fixture("...", plainBytes(10))] });
    for (const button of ["encrypt", "decrypt"]) {
      const result = await press(button, DOWNLOAD);
      assert.equal(result.status, "error: No name for the result can be made from ...: its last part is dots only. Rename the file and try again; nothing was done.");
    }
    assert.deepEqual(session.downloadedFiles(), []);
  });
});

describe("many files at once", () => {
  // photo.2023.jpg and photo.2024.jpg both give photo.enc.
  const names = ["a.txt", "photo.2023.jpg", "photo.2024.jpg", "b.bin", "c.dat"];
  const sizes = names.map((_, i) => 1000 * i + 3);
  const files = () => {
    const dir = mkdtempSync(path.join(scratch, "many-"));
    return names.map((name, i) => {
      const file = path.join(dir, name);
      writeFileSync(file, plainBytes(sizes[i]));
      return file;
    });
  };
  const expected = (i) => cli.run("x.bin", "e", quilt, plainBytes(sizes[i])).result;
  const collision = "its result would be photo.enc, the name of the result of photo.2023.jpg earlier in this batch";
  const kinds = (result) => result.lines.map(([o]) => o);
  // The origin-private folder of the page over http: the browser's own
  // folder API, standing in only for the picker that chooses it.
  const FOLDER = { name: "folder", hash: "", http: true, origin: true };
  let folders = 0;
  const intoFolder = async ({ files: chosen, folder = `t${++folders}`, seed = null, options = {}, input = "#file" }) => {
    await prepare({ path: FOLDER });
    await installOriginFolder(session, folder, options);
    if (seed) await seedOriginFolder(session, folder, seed);
    await session.chooseFiles(chosen, input);
    await session.waitUntil(`!document.getElementById("file-info").textContent.startsWith("Choose")`, 5000, "the files");
    return folder;
  };

  test("into a folder: a collision and a file already there refused, never replaced; the summary counts each", async () => {
    const folder = await intoFolder({ files: files(), seed: { "b.enc": "mine" } });
    const result = await press("encrypt", FOLDER);
    assert.equal(result.state, "finished");
    assert.equal(result.status, `Encrypted 3 of 5 files: 3 saved into the folder ${folder}, 2 refused. Each file's outcome is below.`);
    assert.deepEqual(kinds(result), ["saved", "saved", "refused", "refused", "saved"]);
    assert.ok(result.lines[2][1].includes(collision), result.lines[2][1]);
    assert.ok(result.lines[3][1].includes("the folder already has a file named b.enc, which was left as it is"));
    const saved = await readOriginFolder(session, folder);
    assert.deepEqual(Object.keys(saved).sort(), ["a.enc", "b.enc", "c.enc", "photo.enc"]);
    assert.equal(saved["b.enc"].toString(), "mine");
    for (const [name, i] of [["a.enc", 0], ["photo.enc", 1], ["c.enc", 4]]) assert.ok(saved[name].equals(expected(i)), name);
    await session.screenshot("many-files");
  });

  // note.txt, a/note.txt and a/deep/note.txt: three results, in their folders.
  const tree = () => {
    const dir = mkdtempSync(path.join(scratch, "tree-"));
    const contents = { "note.txt": plainBytes(5), "a/note.txt": plainBytes(6), "a/deep/note.txt": plainBytes(7), "a/deep/x.bin": plainBytes(4 * KiB + 1), "b/y.dat": plainBytes(0) };
    for (const [name, bytes] of Object.entries(contents)) {
      mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      writeFileSync(path.join(dir, name), bytes);
    }
    return { dir, contents };
  };
  const resultOf = (p) => p.replace(/\.[^/]*$/, ".enc");

  // Firefox 153 ESR: WebDriver BiDi's input.setFiles refuses a folder ("Is directory") and sets one file
  // at most on a webkitdirectory input, so the folder input cannot be filled.
  const FOLDER_INPUT = { skip: BROWSER === "firefox" && "WebDriver BiDi cannot set a folder into the folder input" };

  test("a folder keeps its tree in the folder chosen, and each line shows the file's path", FOLDER_INPUT, async () => {
    const { dir, contents } = tree();
    const folder = await intoFolder({ files: [dir], input: "#folder" });
    const result = await press("encrypt", FOLDER);
    assert.equal(result.state, "finished", result.status);
    assert.deepEqual(kinds(result), Object.keys(contents).map(() => "saved"));
    const saved = await readOriginFolder(session, folder);
    assert.deepEqual(Object.keys(saved).sort(), Object.keys(contents).map(resultOf).sort());
    for (const [name, bytes] of Object.entries(contents)) {
      assert.ok(saved[resultOf(name)].equals(cli.run("n.txt", "e", quilt, bytes).result), name);
      assert.ok(result.lines.some(([, line]) => line.startsWith(`Encrypted ${name} into`) && line.includes(`saved as ${resultOf(name)} in the folder ${folder}`)), name);
    }
  });

  // A folder dropped on the page: the browser gives the page its entries,
  // which a test cannot make (a script's DataTransfer holds files only), so
  // the entries stand in, over the real files chosen in #file in the tree's
  // order; the page walks them as it walks a real drop. Their callbacks
  // answer at once, so the walk is done before a timer of 0 fires.
  const dropTree = async (dir, names) => {
    await session.chooseFiles(names.map((name) => path.join(dir, name)));
    await session.evaluate(`(async () => {
      const files = [...document.getElementById("file").files];
      const top = { children: new Map() };
      ${JSON.stringify(names)}.forEach((name, i) => {
        const parts = name.split("/");
        let node = top;
        for (const part of parts.slice(0, -1)) {
          if (!node.children.has(part)) node.children.set(part, { children: new Map() });
          node = node.children.get(part);
        }
        node.children.set(parts.at(-1), files[i]);
      });
      const entry = (node, fullPath) => node instanceof File
        ? { isFile: true, isDirectory: false, fullPath, file: (ok) => ok(node) }
        : { isFile: false, isDirectory: true, fullPath, createReader: () => {
            let batches = [[...node.children].map(([n, child]) => entry(child, fullPath + "/" + n)), []];
            return { readEntries: (ok) => ok(batches.shift() || []) };
          } };
      const drop = new Event("drop", { bubbles: true, cancelable: true });
      Object.defineProperty(drop, "dataTransfer", { value: { items: [{ webkitGetAsEntry: () => entry(top, "/tree") }], files: [] } });
      document.getElementById("drop").dispatchEvent(drop);
      await new Promise((resolve) => setTimeout(resolve, 0));
    })()`);
  };
  for (const { how, choose, options } of [
    { how: "a folder chosen", choose: (dir) => session.chooseFiles([dir], "#folder"), options: FOLDER_INPUT },
    { how: "a folder dropped", choose: (dir, contents) => dropTree(dir, Object.keys(contents)), options: {} },
  ]) {
    test(`${how}: its tree into one .zip on the downloads path, as Python's zipfile reads it`, options, async () => {
      const { dir, contents } = tree();
      await prepare({ path: DOWNLOAD });
      await choose(dir, contents);
      await session.waitUntil(`document.getElementById("file-info").textContent.startsWith("5 files")`, 5000, "the folder's files");
      assert.equal(await session.evaluate(`document.getElementById("zip").checked`), true, "more than a few results go into a .zip");
      const result = await press("encrypt", DOWNLOAD);
      assert.equal(result.state, "finished", result.status);
      assert.match(result.status, /They were handed over as one file, corvexan-encrypted\.zip, holding 5 results with their folders: check that it holds 5\./);
      const zip = result.results["corvexan-encrypted.zip"];
      assert.ok(zip, Object.keys(result.results).join());
      const zipFile = path.join(mkdtempSync(path.join(scratch, "zip-")), "r.zip");
      writeFileSync(zipFile, zip);
      const listing = JSON.parse(
        execFileSync("python3", ["-c", `import zipfile, sys, json, base64
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({i.filename: [i.compress_type, base64.b64encode(z.read(i)).decode()] for i in z.infolist()}))`, zipFile]).toString(),
      );
      assert.deepEqual(Object.keys(listing).sort(), Object.keys(contents).map(resultOf).sort());
      for (const [name, bytes] of Object.entries(contents)) {
        const [method, data] = listing[resultOf(name)];
        assert.equal(method, 0, "stored");
        assert.ok(Buffer.from(data, "base64").equals(cli.run("n.txt", "e", quilt, bytes).result), name);
      }
    });
  }

  test("50 results on the downloads path, one at a time: all 50 arrive", { timeout: 180000 }, async () => {
    const dir = mkdtempSync(path.join(scratch, "fifty-"));
    const chosen = [...Array(50).keys()].map((i) => {
      const file = path.join(dir, `f${i}.txt`);
      writeFileSync(file, plainBytes(i + 1));
      return file;
    });
    await prepare({ path: DOWNLOAD });
    await session.chooseFiles(chosen);
    await session.evaluate(`document.getElementById("zip").click()`);
    const result = await press("encrypt", DOWNLOAD, 170000);
    assert.equal(result.state, "finished");
    assert.match(result.status, /^Encrypted 50 of 50 files: 50 handed over\. .*one at a time.*check that your downloads hold 50 new files/);
    assert.equal(Object.keys(result.results).length, 50);
    for (let i = 0; i < 50; ++i) assert.ok(result.results[`f${i}.enc`].equals(cli.run("x.bin", "e", quilt, plainBytes(i + 1)).result), `f${i}`);
    // Every result can be saved again until Clear.
    assert.equal(await session.evaluate(`document.querySelectorAll("#again-links a[href^='blob:']").length`), 50);
  });

  test("as downloads, one each", async () => {
    await prepare({ path: DOWNLOAD });
    await session.chooseFiles(files());
    await session.evaluate(`document.getElementById("zip").click()`);
    const result = await press("encrypt", DOWNLOAD);
    assert.deepEqual(kinds(result), ["handed", "handed", "refused", "handed", "handed"]);
    assert.ok(result.lines[2][1].includes(collision));
    assert.ok(result.status.startsWith("Encrypted 4 of 5 files: 4 handed over, 1 refused. Each file's outcome is below. They were handed over to the browser's downloads one at a time"), result.status);
    assert.deepEqual(Object.keys(result.results), ["a.enc", "photo.enc", "b.enc", "c.enc"]);
    for (const [name, i] of [["a.enc", 0], ["photo.enc", 1], ["b.enc", 3], ["c.enc", 4]]) assert.ok(result.results[name].equals(expected(i)), name);
  });

  // Three files, the middle one large enough to stop in.
  const three = () => {
    const dir = mkdtempSync(path.join(scratch, "three-"));
    const contents = { "first.txt": plainBytes(100), "middle.bin": plainBytes(12 * MiB + 5), "last.txt": plainBytes(200) };
    return { contents, files: Object.entries(contents).map(([name, bytes]) => { const f = path.join(dir, name); writeFileSync(f, bytes); return f; }) };
  };

  test("a failed write in the middle: that file failed and named, nothing of it kept, the rest not tried", async () => {
    const { files: chosen } = three();
    const folder = await intoFolder({ files: chosen, options: { failWrite: { name: "middle.enc", from: 5 * MiB } } });
    const result = await press("encrypt", FOLDER);
    assert.equal(result.state, "failed");
    assert.deepEqual(kinds(result), ["saved", "failed", "untried"]);
    assert.match(result.lines[1][1], /^middle\.bin: failed: the result could not be written/);
    assert.match(result.lines[2][1], /^last\.txt: not tried: the run stopped at middle\.bin/);
    assert.match(result.status, /^Encrypted 1 of 3 files: 1 saved into the folder t\d+, 1 failed, 1 not tried\. The run stopped at middle\.bin: the result could not be written/);
    assert.deepEqual(Object.keys(await readOriginFolder(session, folder)), ["first.enc"]);
  });

  test("cancel in the middle: the result saved stays, the one in progress is gone, the rest not tried", async () => {
    const { files: chosen } = three();
    const folder = await intoFolder({ files: chosen });
    await session.evaluate(`__workers.holdFrom = ${4 * MiB}`);
    await session.click("encrypt");
    await session.waitUntil("__workers.held > 0", 60000, "a reply held");
    await session.click("cancel");
    await session.evaluate("__workers.release()");
    await session.waitUntil(ENDED, 30000);
    const lines = await session.evaluate(`[...document.querySelectorAll("#results li")].map((li) => [li.dataset.outcome, li.textContent])`);
    assert.deepEqual(lines.map(([o]) => o), ["saved", "failed", "untried"]);
    assert.match(lines[1][1], /^middle\.bin: failed: cancelled while it was being made; nothing of it was kept\.$/);
    assert.match(await session.text("status"), /^Cancelled: the 1 result listed as saved stays; nothing more was saved/);
    assert.deepEqual(Object.keys(await readOriginFolder(session, folder)), ["first.enc"]);
  });

  test("a name the folder refuses is that file's failure alone, with the browser's reason", async () => {
    const dir = mkdtempSync(path.join(scratch, "refused-"));
    const chosen = ["one.txt", "a\\b.txt", "two.txt"].map((name) => { const f = path.join(dir, name); writeFileSync(f, plainBytes(10)); return f; });
    const folder = await intoFolder({ files: chosen });
    const result = await press("encrypt", FOLDER);
    const saved = await readOriginFolder(session, folder);
    // Chromium refuses a backslash; Firefox takes it.
    if (BROWSER === "chromium") {
      assert.deepEqual(kinds(result), ["saved", "refused", "saved"]);
      assert.match(result.lines[1][1], /^a\\b\.txt: refused: the folder does not take the name a\\b\.enc \(.*Name is not allowed\.\)/);
      assert.deepEqual(Object.keys(saved).sort(), ["one.enc", "two.enc"]);
    } else {
      assert.deepEqual(kinds(result), ["saved", "saved", "saved"]);
      assert.deepEqual(Object.keys(saved).sort(), ["a\\b.enc", "one.enc", "two.enc"]);
    }
  });

  // A run ended by leaving the page mid-file (as a closed tab ends it), then
  // run again, with the browser's move() and without it.
  for (const noMove of [false, true]) {
    test(`a rerun after an interruption${noMove ? ", without move()" : ""}: no partial result under its name; the rerun names what was left`, async () => {
      const { files: all, contents } = three();
      const chosen = all.slice(1);
      // The interrupted run in a tab of its own, closed in the middle.
      const main = session;
      const workersBefore = new Set(main.workers);
      session = await main.openTab();
      let folder;
      try {
        folder = await intoFolder({ files: chosen, options: { noMove } });
        await session.evaluate(`__workers.holdFrom = ${4 * MiB}`);
        await session.click("encrypt");
        await session.waitUntil("__workers.held > 0", 60000, "a reply held");
      } finally {
        await session.close();
        session = main;
        // The closed tab's workers went with it (Firefox does not report
        // their end).
        for (const id of [...main.workers]) if (!workersBefore.has(id)) main.workers.delete(id);
      }
      await session.load("", { http: true });
      const visible = (names) => names.filter((n) => !n.endsWith(".crswap")).sort();
      const left = visible(Object.keys(await readOriginFolder(session, folder)));
      await installOriginFolder(session, folder, { keep: true, noMove });
      await session.chooseFiles(chosen);
      await session.typePhrase("quilt");
      const result = await press("encrypt", FOLDER);
      if (!noMove) {
        // Only the temporary name was ever written.
        assert.deepEqual(left, ["middle.enc.cvx-part"]);
        assert.equal(result.state, "finished", result.status);
        assert.deepEqual(kinds(result), ["saved", "saved"]);
        assert.ok(result.lines[0][1].includes("(in place of middle.enc.cvx-part, left unfinished by an earlier run)"), result.lines[0][1]);
      } else {
        assert.deepEqual(left, ["middle.enc", "middle.enc.cvx-part"]);
        assert.deepEqual(kinds(result), ["refused", "saved"]);
        assert.match(result.lines[0][1], /^middle\.bin: refused: the folder has middle\.enc, an unfinished result \(left by a run of this page that did not finish, with middle\.enc\.cvx-part beside it\)/);
        assert.equal(await session.text("replace-offer"), "Replace the 1 unfinished result");
        await session.click("replace");
        await session.waitUntil(ENDED, 60000);
        assert.match(await session.text("status"), /^Encrypted middle\.bin into 12,582,924 bytes, saved as middle\.enc in the folder t\d+: done\.$/);
      }
      const saved = await readOriginFolder(session, folder);
      assert.deepEqual(visible(Object.keys(saved)), ["last.enc", "middle.enc"]);
      assert.ok(saved["middle.enc"].equals(cli.run("m.bin", "e", quilt, contents["middle.bin"]).result));
      assert.ok(saved["last.enc"].equals(cli.run("l.txt", "e", quilt, contents["last.txt"]).result));
    });
  }

  test("an empty file under a result's name is named and offered for replacing, never replaced unasked", async () => {
    const folder = await intoFolder({ files: files().slice(0, 2), seed: { "a.enc": "" } });
    const result = await press("encrypt", FOLDER);
    assert.deepEqual(kinds(result), ["refused", "saved"]);
    assert.match(result.lines[0][1], /^a\.txt: refused: the folder has a\.enc, an unfinished result \(empty\)/);
    assert.equal((await readOriginFolder(session, folder))["a.enc"].length, 0);
    await session.click("replace");
    await session.waitUntil(ENDED, 30000);
    assert.ok((await readOriginFolder(session, folder))["a.enc"].equals(expected(0)));
  });
});

// The run's end, each way it can fail, on the save dialog's path.
if (BROWSER === "chromium") {
  describe("the save dialog: done means written and closed", () => {
    const plain = plainBytes(9 * MiB + 1); // three ranges
    const run = async (setUp) => {
      await prepare({ files: [fixture("m.bin", plain)], path: SAVE });
      if (setUp) await session.evaluate(setUp);
      return press("encrypt", SAVE);
    };

    test("a close in progress: Cancel disabled, no claim before it ends, then saved", async () => {
      await prepare({ files: [fixture("m.bin", plain)], path: SAVE });
      await session.evaluate("__pickers.holdCloses()");
      await session.click("encrypt");
      await session.waitUntil("__pickers.closing > 0", 30000, "the close");
      assert.equal(await session.text("status"), "Closing m.enc…");
      assert.equal(await session.evaluate(`document.getElementById("cancel").disabled`), true);
      await session.evaluate(`document.getElementById("cancel").click()`);
      assert.equal(await state(), "closing");
      await session.evaluate("__pickers.releaseCloses()");
      await session.waitUntil(ENDED, 30000);
      assert.equal(await session.text("status"), "Encrypted m.bin into 9,437,196 bytes, saved as m.enc: done.");
      const { saved } = await collectSaved(session, mkdtempSync(path.join(scratch, "saved-")));
      assert.ok(saved["m.enc"].equals(cli.run("m.bin", "e", quilt, plain).result));
    });

    const failures = [
      { name: "a write that fails", setUp: "__pickers.failWriteFrom = 5 << 20", status: /^error: the result could not be written/ },
      { name: "a close that fails", setUp: "__pickers.failClose = true", status: /^error: the result could not be written/ },
      { name: "a worker that dies", setUp: "__workers.crashFrom = 4 << 20", status: /^error: the cipher stopped unexpectedly \(stand-in: the worker died\)\. Reload the page/ },
    ];
    for (const f of failures) {
      test(`${f.name}: the error, nothing left as saved, the workers ended`, async () => {
        const result = await run(f.setUp);
        assert.match(result.status, f.status);
        assert.equal(result.state, "failed");
        assert.deepEqual(result.results, {});
        await session.workersEnded();
        // The next run goes through.
        const again = await run("__pickers.failWriteFrom = Infinity; __pickers.failClose = false; __workers.crashFrom = Infinity");
        assert.equal(again.state, "finished");
      });
    }

    test("the dialog closed without a choice: nothing done", async () => {
      const result = await run("__pickers.dismiss = true");
      assert.equal(result.status, "Nothing was done: no place to save the result was chosen.");
      assert.equal(result.state, "finished");
    });
  });
}

describe("a file that cannot be read", () => {
  for (const via of PATHS) {
    test(`removed after it was chosen, ${via.name}`, async () => {
      const file = fixture("gone.bin", plainBytes(5 * MiB));
      await prepare({ files: [file], path: via });
      rmSync(file);
      const result = await press("encrypt", via);
      assert.match(result.status, /^error: the file could not be read to its end/);
      assert.deepEqual(result.results, {});
      assert.deepEqual(session.downloadedFiles(), []);
    });
  }
});

describe("progress and control", () => {
  // A page that never ends its workers fails here, not at CTest's limit.
  for (const via of PATHS) {
    test(`cancel in the middle of a 64 MiB file stops, ends the workers and saves nothing, ${via.name}`, { timeout: 300000 }, async () => {
      const file = fixture("big.bin", plainBytes(64 * MiB));
      await prepare({ files: [file], path: via });
      // Replies for the ranges from 32 MiB on wait until the test lets them go.
      await session.evaluate(`__workers.holdFrom = ${32 * MiB}`);
      const before = session.begun.length;
      await session.click("encrypt");
      await session.waitUntil(`document.getElementById("progress").value >= ${16 * MiB}`, 60000, "progress");
      await session.waitUntil("__workers.held > 0", 60000, "a reply past the middle");
      assert.match(await session.evaluate(`document.getElementById("progress-text").textContent`), /MiB of 64\.0 MiB, .* dots$/);
      assert.ok(session.workers.size > 0, "no worker ran");
      // Focus is on Cancel during the run, and the tab asks before it closes.
      assert.equal(await session.evaluate("document.activeElement.id"), "cancel");
      const asks = `(() => { const e = new Event("beforeunload", { cancelable: true }); window.dispatchEvent(e); return e.defaultPrevented; })()`;
      assert.equal(await session.evaluate(asks), true);
      if (via === DOWNLOAD) await session.screenshot("running");
      await session.click("cancel");
      assert.equal(await session.text("status"), "Cancelled: nothing was saved; the key is being wiped from memory.");
      assert.equal(await session.evaluate(asks), false);
      assert.equal(await session.evaluate("document.activeElement.id"), "encrypt");
      // The held replies come back to the cancelled run, which drops them;
      // then every worker ends.
      await session.evaluate("__workers.release()");
      await session.workersEnded();
      await session.waitUntil(`document.getElementById("status").textContent.startsWith("Cancelled: nothing was saved, and the key was wiped from memory.")`, 5000, "the wipe");
      if (via.standIns) assert.deepEqual((await session.evaluate("__pickers.list()")).map((f) => f.aborted), [true]);
      if (via === DOWNLOAD) await session.screenshot("cancelled");
      // The next run works, and its result is the first since the cancel.
      const plain = plainBytes(100);
      await session.chooseFile(fixture("after.bin", plain));
      const next = await press("encrypt", via);
      assert.deepEqual(Object.keys(next.results), ["after.enc"]);
      assert.ok(next.results["after.enc"].equals(cli.run("after.bin", "e", quilt, plain).result));
      if (!via.standIns) assert.equal(session.begun.length, before + 1, "a download began after cancel");
      assert.deepEqual(session.downloadedFiles(), []);
    });
  }

  test("a worker that never answers after a cancel is ended all the same, and the status says so", async () => {
    await prepare({ files: [fixture("stuck.bin", plainBytes(12 * MiB + 5))] });
    // Its reply past 4 MiB is held for good: the wipe never comes.
    await session.evaluate(`__workers.holdFrom = ${4 * MiB}`);
    await session.click("encrypt");
    await session.waitUntil("__workers.held > 0", 60000, "a reply held");
    await session.click("cancel");
    await session.workersEnded();
    await session.waitUntil(`document.getElementById("status").dataset.state === "cancelled"`, 20000, "the end of the cancel");
    assert.equal(await session.text("status"), "Cancelled: nothing was saved, and the workers that held the key were ended. Press Encrypt or Decrypt to start again.");
    assert.deepEqual(session.downloadedFiles(), []);
  });

  test("two tabs, two results in flight: each says what it knows, no more", async () => {
    // A second tab of the same browser where the session can open one.
    const other = session.openTab
      ? await session.openTab()
      : await PageSession.open({ browser: BROWSER, page: path.resolve(args.page), scratch: mkdtempSync(path.join(scratch, "tab-")), shots });
    try {
      const plain = plainBytes(8 * MiB + 9);
      const expected = cli.run("two.bin", "e", quilt, plain).result;
      const tabs = [session, other];
      for (const tab of tabs) {
        await tab.load("#download");
        await tab.chooseFile(fixture("two.bin", plain));
        await tab.typePhrase("quilt");
      }
      // Tabs of one browser share its list of downloads: each takes the
      // next that began after both were pressed.
      const before = tabs.map((t) => t.begun.length);
      const shared = tabs[0].begun === tabs[1].begun;
      await Promise.all(tabs.map((t) => t.click("encrypt")));
      for (const [i, tab] of tabs.entries()) {
        await tab.waitUntil(ENDED, 60000);
        const status = await tab.text("status");
        assert.ok(status.includes(`${HANDED} two.enc.`) && !status.includes("done"), status);
        const download = await tab.nextDownload(before[i] + (shared ? i : 0), 60000);
        assert.ok(download.bytes.equals(expected));
      }
    } finally {
      await other.close();
    }
  });

  test("Clear drops every result, the chosen files and the phrase", async () => {
    await runOnPage({ files: [fixture("c.bin", plainBytes(10)), fixture("d.bin", plainBytes(20))], button: "encrypt" });
    assert.equal(await session.evaluate(`document.querySelectorAll("#again-links a[href^='blob:']").length`), 2);
    await session.click("clear");
    assert.equal(await session.text("again"), null);
    assert.equal(await session.evaluate(`document.querySelectorAll("#again-links a").length`), 0);
    assert.equal(await session.evaluate(`document.getElementById("phrase").value`), "");
    assert.equal(await session.evaluate(`document.getElementById("file").files.length`), 0);
    assert.equal(await session.text("file-info"), "Choose files or a folder, or drop files here.");
    assert.match(await session.text("status"), /^Ready/);
    await session.typePhrase("quilt");
    assert.match((await press("encrypt", DOWNLOAD)).status, /^error: no file is chosen/);
  });

  test("a batch's progress covers all its files, and is whole at the end", async () => {
    const result = await runOnPage({ files: [fixture("p.bin", plainBytes(MiB)), fixture("q.bin", plainBytes(3 * MiB))], button: "encrypt" });
    assert.equal(result.state, "finished");
    const bar = await session.evaluate(`(() => { const b = document.getElementById("batch-progress"); return [b.hidden, b.value, b.max]; })()`);
    assert.deepEqual(bar, [false, 4 * MiB, 4 * MiB]);
    assert.match(await session.text("batch-text"), /^2 of 2 files done, 4\.0 MiB of 4\.0 MiB$/);
  });

  test("Enter in the phrase field runs what the files call for", async () => {
    const plain = plainBytes(300);
    const container = cli.run("e.bin", "e", quilt, plain).result;
    for (const [name, bytes, result, expected] of [
      ["e.bin", plain, "e.enc", container],
      ["e.enc", container, "e.dec", plain],
    ]) {
      await prepare({ files: [fixture(name, bytes)] });
      const before = session.begun.length;
      await session.evaluate(`document.getElementById("phrase").focus()`);
      await session.press("Enter");
      await session.waitUntil(ENDED, 20000);
      const download = await session.nextDownload(before, 20000);
      assert.equal(download.name, result);
      assert.ok(download.bytes.equals(expected));
    }
  });

  test("a pasted phrase whose line break the field dropped gets a warning", async () => {
    await session.load();
    await session.evaluate(`(() => {
      const p = document.getElementById("phrase");
      p.focus();
      const data = new DataTransfer();
      data.setData("text/plain", "quilt\\n");
      // Firefox takes a made-up paste's text from dataType and data only.
      const init = { clipboardData: data, dataType: "text/plain", data: "quilt\\n", bubbles: true, cancelable: true };
      p.dispatchEvent(new ClipboardEvent("paste", init));
      p.value = "quilt";
      p.dispatchEvent(new InputEvent("input", { inputType: "insertFromPaste" }));
    })()`);
    await session.waitUntil(`!document.getElementById("encoding-error").hidden`, 5000, "the warning");
    assert.match(await session.text("encoding-error"), /^The pasted phrase held a line break, which this field drops/);
    await session.typePhrase("quilt");
    assert.equal(await session.text("encoding-error"), null);
  });

  test("a newline in a file's name is shown, not read as a space", async () => {
    const result = await runOnPage({ files: [fixture("two\nlines.txt", plainBytes(5)), fixture("tab\there.txt", plainBytes(6))], button: "encrypt" });
    const lines = result.lines.map(([, line]) => line);
    assert.ok(lines[0].startsWith("Encrypted two\u240Alines.txt into"), lines[0]);
    assert.ok(lines[1].startsWith("Encrypted tab\u2409here.txt into"), lines[1]);
    assert.deepEqual(Object.keys(result.results).length, 2);
  });
});

describe("a page people can use", () => {
  test("keyboard only: Tab to the phrase, type, Tab to Encrypt, Enter; focus comes back", async () => {
    const plain = plainBytes(1000);
    const expected = cli.run("notes.txt", "e", quilt, plain);
    await session.load();
    await session.chooseFile(fixture("notes.txt", plain));
    const focus = async (id) => {
      for (let i = 0; i < 20; ++i) {
        if ((await session.evaluate("document.activeElement && document.activeElement.id")) === id) return;
        await session.press("Tab");
      }
      throw new Error(`Tab never reached #${id}`);
    };
    await focus("phrase");
    await session.type("quilt");
    await focus("encrypt");
    const before = session.begun.length;
    await session.press("Enter");
    await session.waitUntil(ENDED, 20000);
    const download = await session.nextDownload(before, 20000);
    assert.equal(download.name, "notes.enc");
    assert.ok(download.bytes.equals(expected.result));
    assert.equal(await session.evaluate("document.activeElement.id"), "encrypt");
    await session.screenshot("encrypted");
  });

  test("the status and the warnings are live regions", async () => {
    await session.load();
    const live = (id) => session.evaluate(`(() => { const e = document.getElementById(${JSON.stringify(id)}).closest("[aria-live], [role=alert], [role=status]"); return e && (e.getAttribute("role") || e.getAttribute("aria-live")); })()`);
    assert.equal(await live("status"), "status");
    assert.equal(await live("summary"), "alert");
    for (const id of ["memory-notice", "size-notice", "long-notice", "encoding-error"]) assert.equal(await live(id), "polite", id);
  });

  test("every control has a label, and 360 px needs no sideways scrolling, light and dark", async () => {
    await session.setViewport({ width: 360, height: 800, scale: 2, mobile: true });
    try {
      const backgrounds = [];
      // A browser that cannot emulate the dark scheme is checked in its own.
      const schemes = session.supports?.colorScheme === false ? [null] : ["light", "dark"];
      for (const scheme of schemes) {
        if (scheme) await session.setColorScheme(scheme);
        await session.load();
        await session.typePhrase("schlüssel");
        assert.ok((await session.evaluate("document.documentElement.scrollWidth")) <= 360);
        backgrounds.push(await session.evaluate("getComputedStyle(document.documentElement).backgroundColor"));
        await session.screenshot(`phone-${scheme || "default"}`);
      }
      if (schemes.length > 1) assert.notEqual(backgrounds[0], backgrounds[1]);
      const unlabelled = await session.evaluate(`[...document.querySelectorAll("input, select, progress")]
        .filter((e) => !e.labels?.length && !e.getAttribute("aria-label")).map((e) => e.id)`);
      assert.deepEqual(unlabelled, []);
    } finally {
      await session.setViewport(null);
      if (session.supports?.colorScheme !== false) await session.setColorScheme(null);
    }
  });

  test("the top says nothing leaves the device and why the format is weak", async () => {
    await session.load();
    const promise = await session.text("promise");
    assert.match(promise, /^Nothing leaves this device/);
    assert.match(promise, /ECB/);
    assert.equal(promise.split(/(?<=\.) /).length, 2, promise);
    await session.screenshot("ready");
  });
});

describe("the way the result is delivered", () => {
  // Without #download the page uses the pickers where the browser has them;
  // Firefox has neither, so the page must hand the result to the downloads.
  test("the pickers the browser offers, and a download where it has none", async () => {
    await session.load("");
    const pickers = await session.pickers();
    assert.deepEqual(pickers, BROWSER === "firefox" ? { save: false, directory: false } : { save: true, directory: true });
    if (pickers.save) return;
    const plain = plainBytes(5000);
    const result = await runOnPage({ files: [fixture("nopicker.bin", plain)], button: "encrypt", path: { name: "no picker", hash: "" } });
    assertDelivered(DOWNLOAD, result.status, "nopicker.enc");
    assert.deepEqual(Object.keys(result.results), ["nopicker.enc"]);
    assert.ok(result.results["nopicker.enc"].equals(cli.run("nopicker.bin", "e", quilt, plain).result));
    await prepare({ files: [fixture("p.bin", plainBytes(10)), fixture("q.bin", plainBytes(20))], path: { hash: "" } });
    assert.match(await session.text("where"), /^Each result is handed over to the browser's downloads, one at a time, or all in one \.zip\. The browser may ask once/);
  });
});

describe("nothing leaves the machine", () => {
  test("no request but the page's own file and its workers' blobs, no policy violation", async () => {
    await session.load();
    const violations = await session.evaluate("window.__violations");
    assert.deepEqual(violations, []);
    // The page itself, from its file or from the suite's server on 127.0.0.1.
    const own = [session.url.split("#")[0], session.server.url];
    // data: URLs (Firefox lists a font of its own) go nowhere either.
    const local = (url) => url.startsWith("blob:") || url.startsWith("data:") || url === "about:blank";
    const foreign = session.requests.filter((url) => !own.some((o) => url.startsWith(o)) && !local(url));
    assert.deepEqual(foreign, []);
    // Where the browser reports the page's own file: and blob: requests.
    if (session.supports?.fileRequests !== false) {
      assert.ok(session.requests.some((url) => url.startsWith("blob:")), "the workers' requests were not seen");
    }
  });
});
