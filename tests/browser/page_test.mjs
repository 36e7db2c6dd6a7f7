// The page in a headless browser, opened from file://, against the command
// line: every case sets the file input, types the phrase, presses a button
// and compares the download with what the built binary writes.
//   node page_test.mjs --page build/web/corvexan.html --cli corvexan --out DIR [--browser firefox]
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { closeSync, existsSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Cli, iconvBytes, plainBytes } from "./cli.mjs";
import { BROWSERS } from "./browsers.mjs";
import { PageSession } from "./session.mjs";

const args = Object.fromEntries(
  process.argv.slice(2).flatMap((arg, i, all) => (arg.startsWith("--") ? [[arg.slice(2), all[i + 1]]] : [])),
);
for (const needed of ["page", "cli", "out"]) {
  if (!args[needed]) throw new Error(`--${needed} is missing`);
}
const browser = args.browser || "chromium";
if (!BROWSERS[browser]) throw new Error(`--browser ${browser}: not one of ${Object.keys(BROWSERS).join(", ")}`);
// Without the oracle or the browser the suite cannot run: it skips (exit 77),
// except under CI, where that is a failure.
for (const [what, file] of [["the command line", args.cli], [browser, BROWSERS[browser].binary]]) {
  if (existsSync(file)) continue;
  console.log(`SKIP: ${what} is not at ${file}`);
  process.exit(process.env.CI === "true" ? 1 : 77);
}

const KiB = 1024;
const MiB = 1024 * KiB;
const LONG_NOTICE = "ONLY first *8* characters of key used!!!";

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
const SMALL_SIZES = [0, 1, 7, 8, 9, 4 * KiB, MiB + 3, 8 * MiB + 9]; // the last on two workers
// The big size runs on several workers; two phrases keep the suite short.
const BIG = { size: 64 * MiB, phrases: [PHRASES[3], PHRASES[6]] };

const out = path.resolve(args.out);
mkdirSync(out, { recursive: true });
const scratch = mkdtempSync(path.join(out, "run-"));
const shots = path.join(out, "screenshots");
const cli = new Cli(path.resolve(args.cli));
let session;

// Files for the page, kept in the scratch folder.
function fixture(name, bytes) {
  const dir = mkdtempSync(path.join(scratch, "in-"));
  const file = path.join(dir, name);
  writeFileSync(file, bytes);
  return file;
}

async function runOnPage({ file, phrase, button, hash }) {
  await session.load(hash);
  await session.chooseFile(file);
  await session.setEncoding(phrase.encoding);
  await session.typePhrase(phrase.text);
  const result = await session.run(button);
  assert.deepEqual(await session.evaluate("window.__violations"), [], "Content-Security-Policy violations");
  return result;
}

const label = (p) => `"${p.text}" (${p.encoding}, ${iconvBytes(p.text, p.encoding).length} bytes)`;

// Encrypts on the page and on the command line, then decrypts the command
// line's container on the page: both must match byte for byte.
async function roundTrip(size, phrase) {
  const plain = plainBytes(size);
  const bytes = iconvBytes(phrase.text, phrase.encoding);
  const expected = cli.run("plain.bin", "e", bytes, plain);
  assert.ok(expected.result, "the command line wrote no container");

  const encrypted = await runOnPage({ file: fixture("plain.bin", plain), phrase, button: "encrypt" });
  assert.match(encrypted.status, /done$/);
  assert.equal(encrypted.name, "plain.enc");
  assert.ok(encrypted.bytes.equals(expected.result), `container differs (${encrypted.bytes.length} bytes)`);
  const notice = await session.text("long-notice");
  assert.equal(notice !== null, bytes.length > 8, `notice: ${notice}`);

  const decrypted = await runOnPage({ file: fixture("plain.enc", expected.result), phrase, button: "decrypt" });
  assert.match(decrypted.status, /container is whole, its fill decrypted to zero: done$/);
  assert.equal(decrypted.name, "plain.dec");
  assert.ok(decrypted.bytes.equals(plain), "decrypted bytes differ");
  assert.equal(await session.text("summary"), null);
}

before(async () => {
  session = await PageSession.open({ browser, page: path.resolve(args.page), scratch, shots });
});

after(async () => {
  if (session) await session.close();
  cli.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe("same bytes as the command line", () => {
  for (const size of SMALL_SIZES) {
    for (const phrase of PHRASES) {
      test(`${size} bytes, ${label(phrase)}`, () => roundTrip(size, phrase));
    }
  }
  for (const phrase of BIG.phrases) {
    test(`${BIG.size} bytes on the workers, ${label(phrase)}`, () => roundTrip(BIG.size, phrase));
  }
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
    const result = await session.run("encrypt");
    assert.match(result.status, /^error: “Ø” is not in code page 437/);
    assert.equal(result.bytes, null);
    await session.screenshot("encoding-error");
  });

  test("a file too large to encrypt is refused with the command line's text", async () => {
    const big = path.join(mkdtempSync(path.join(scratch, "big-")), "huge.iso");
    const fd = openSync(big, "w");
    ftruncateSync(fd, 2147483648);
    closeSync(fd);
    await session.load();
    await session.chooseFile(big);
    await session.typePhrase("quilt");
    const text = "File huge.iso too large: at most 2147483647 bytes can be encoded";
    assert.ok((await session.text("size-notice")).includes(text));
    const result = await session.run("encrypt");
    assert.ok(result.status.startsWith(`error: ${text}. Split the file`), result.status);
    await session.screenshot("too-large");
    assert.deepEqual(session.downloadedFiles(), []);
  });

  test("a name no result's name can be made from is refused with the command line's reason", async () => {
    await session.load();
    await session.chooseFile(fixture("...", plainBytes(10)));
    await session.typePhrase("quilt");
    for (const button of ["encrypt", "decrypt"]) {
      const result = await session.run(button);
      assert.equal(result.status, "error: No name for the result can be made from ...: its last part is dots only. Rename the file and try again; nothing was done.");
    }
    assert.deepEqual(session.downloadedFiles(), []);
  });

  test("no file, no phrase: errors that say what to do", async () => {
    await session.load();
    await session.typePhrase("quilt");
    assert.match((await session.run("encrypt")).status, /^error: no file is chosen\. Pick a file/);
    await session.chooseFile(fixture("plain.bin", plainBytes(3)));
    await session.typePhrase("");
    assert.match((await session.run("decrypt")).status, /^error: the pass phrase is empty\. Type/);
  });
});

describe("decryption that tells the truth", () => {
  const phrase = { text: "quilt", encoding: "utf-8" };
  const quilt = iconvBytes("quilt", "utf-8");
  const cases = [
    { name: "wrong phrase", size: 4 * KiB, damage: (c) => c, typed: "quilT", whole: true, fill: false },
    { name: "cut inside the last block", size: MiB + 3, damage: (c) => c.subarray(0, c.length - 5), whole: false },
    { name: "cut, on the workers", size: 12 * MiB + 5, damage: (c) => c.subarray(0, c.length - 3), whole: false },
    { name: "length field raised", size: 100, damage: (c) => Buffer.concat([Buffer.from([200, 0, 0, 0]), c.subarray(4)]), whole: false },
    { name: "shorter than its length field", size: 0, damage: () => Buffer.from([1, 2, 3]), whole: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const container = c.damage(cli.run("plain.bin", "e", quilt, plainBytes(c.size)).result);
      const typed = { ...phrase, text: c.typed || phrase.text };
      const expected = cli.run("plain.enc", "d", iconvBytes(typed.text, "utf-8"), container);
      const result = await runOnPage({ file: fixture("plain.enc", container), phrase: typed, button: "decrypt" });
      assert.match(result.status, /done$/);
      assert.ok(result.bytes.equals(expected.result), "result differs from the command line's d");
      const summary = await session.text("summary");
      if (c.whole) {
        assert.match(result.status, /the container is whole, its fill did not decrypt to zero: done$/);
        assert.ok(summary.includes("the end of this file did not decrypt to its zero fill: the pass phrase is probably wrong".replace(/^t/, "T")), summary);
        await session.screenshot("wrong-phrase");
      } else {
        assert.match(result.status, /the container is not whole/);
        assert.ok(summary.includes("not a complete container"), summary);
      }
    });
  }
});

describe("progress and control", () => {
  // A page that never ends its workers fails here, not at CTest's limit.
  test("cancel in the middle of a 64 MiB file stops, ends the workers and saves nothing", { timeout: 300000 }, async () => {
    const file = fixture("big.bin", plainBytes(64 * MiB));
    await session.load();
    // Reads from 32 MiB on wait until the test lets them go.
    await session.evaluate(`window.__gate.from = ${32 * MiB}`);
    await session.chooseFile(file);
    await session.typePhrase("quilt");
    const before = session.begun.length;
    await session.click("encrypt");
    await session.waitUntil("window.__gate.held > 0", 60000, "a read past the middle");
    await session.waitUntil(`document.getElementById("progress").value >= ${16 * MiB}`, 60000, "progress");
    assert.match(await session.evaluate(`document.getElementById("progress-text").textContent`), /MiB of 64\.0 MiB, .* dots$/);
    assert.ok(session.workers.size > 0, "no worker ran");
    await session.screenshot("running");
    await session.click("cancel");
    const status = await session.waitStatus((s) => s.startsWith("Cancelled"), 5000);
    assert.match(status, /^Cancelled: nothing was saved, and the key was wiped/);
    // Every worker ends: the pool as well as those of the run.
    await session.workersEnded();
    // The held reads come back to the cancelled run, which must drop them.
    await session.evaluate("window.__gate.open()");
    await session.waitUntil("window.__gate.returned === window.__gate.held", 60000, "the held reads");
    await session.screenshot("cancelled");
    assert.equal(await session.evaluate(`document.getElementById("encrypt").disabled`), false);
    // The next run works, and its download is the first since the cancel.
    const plain = plainBytes(100);
    await session.chooseFile(fixture("after.bin", plain));
    const next = await session.run("encrypt");
    assert.match(next.status, /done$/);
    assert.deepEqual(session.begun.slice(before).map((d) => d.name), ["after.enc"], "a download began after cancel");
    assert.ok(next.bytes.equals(cli.run("after.bin", "e", iconvBytes("quilt", "utf-8"), plain).result));
    assert.deepEqual(session.downloadedFiles(), []);
  });
});

describe("a page people can use", () => {
  test("keyboard only: Tab to the phrase, type, Tab to Encrypt, Enter", async () => {
    const plain = plainBytes(1000);
    const expected = cli.run("notes.txt", "e", iconvBytes("quilt", "utf-8"), plain);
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
    await session.waitStatus((s) => s.endsWith("done"), 20000);
    const download = await session.nextDownload(before, 20000);
    assert.equal(download.name, "notes.enc");
    assert.ok(download.bytes.equals(expected.result));
    await session.screenshot("encrypted");
  });

  // Firefox's agent cannot emulate the colour scheme: it sees the light one.
  test("every control has a label, and 360 px needs no sideways scrolling, light and dark", async () => {
    await session.setViewport({ width: 360, height: 800, scale: 2, mobile: true });
    try {
      const backgrounds = [];
      for (const scheme of session.supports.colorScheme ? ["light", "dark"] : ["light"]) {
        if (session.supports.colorScheme) await session.setColorScheme(scheme);
        await session.load();
        await session.typePhrase("schlüssel");
        assert.ok((await session.evaluate("document.documentElement.scrollWidth")) <= 360);
        backgrounds.push(await session.evaluate("getComputedStyle(document.documentElement).backgroundColor"));
        await session.screenshot(`phone-${scheme}`);
      }
      if (backgrounds.length > 1) assert.notEqual(backgrounds[0], backgrounds[1]);
      const unlabelled = await session.evaluate(`[...document.querySelectorAll("input, select, progress")]
        .filter((e) => !e.labels?.length && !e.getAttribute("aria-label")).map((e) => e.id)`);
      assert.deepEqual(unlabelled, []);
    } finally {
      await session.setViewport(null);
      if (session.supports.colorScheme) await session.setColorScheme(null);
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

describe("nothing leaves the machine", () => {
  // Chromium reports the page's own file and its workers' blobs too; Firefox
  // only what goes to the network, which must be nothing.
  test("no request but the page's own file and its workers' blobs, no policy violation", async () => {
    await session.load();
    const violations = await session.evaluate("window.__violations");
    assert.deepEqual(violations, []);
    const foreign = session.requests.filter((url) => !url.startsWith(session.url.split("#")[0]) && !url.startsWith("blob:") && url !== "about:blank");
    assert.deepEqual(foreign, []);
    if (session.supports.fileRequests) {
      assert.ok(session.requests.some((url) => url.startsWith("blob:")), "the workers' requests were not seen");
    }
  });
});

describe("the way the result is delivered", () => {
  // Without #download the page uses the save dialog where the browser has
  // one; Firefox has neither picker, so the page must offer a download.
  test("the pickers the browser offers, and a download where it has none", async () => {
    await session.load("");
    const pickers = await session.pickers();
    assert.deepEqual(pickers, browser === "firefox" ? { save: false, directory: false } : { save: true, directory: true });
    if (pickers.save) return;
    const plain = plainBytes(5000);
    await session.chooseFile(fixture("nopicker.bin", plain));
    await session.typePhrase("quilt");
    const result = await session.run("encrypt");
    assert.match(result.status, /offered as the download nopicker\.enc: done$/);
    assert.equal(result.name, "nopicker.enc");
    assert.ok(result.bytes.equals(cli.run("nopicker.bin", "e", iconvBytes("quilt", "utf-8"), plain).result));
  });
});
