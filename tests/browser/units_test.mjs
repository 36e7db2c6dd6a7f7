// The page's own tables and rules, outside the browser: the code pages
// against glibc's iconv, byte by byte, the ranges against the rules the
// module sets for them, names cut to the browser's limit, and texts filled
// without patterns.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { CODE_PAGES, encodePhrase } from "../../web/codepages.mjs";
import { planRanges } from "../../web/plan.mjs";
import { fillIn, fitName } from "../../web/messages.mjs";
import { largeDownloadsNote, shownName } from "../../web/outcomes.mjs";
import { crc32 } from "../../web/zip.mjs";
import { crc32 as zlibCrc32 } from "node:zlib";

for (const [name, iconvName] of [
  ["cp437", "IBM437"],
  ["cp850", "IBM850"],
]) {
  test(`${name}: every byte is the character iconv's ${iconvName} gives it`, () => {
    const all = Buffer.from([...Array(256).keys()]);
    const utf32 = execFileSync("iconv", ["-f", iconvName, "-t", "UTF-32LE"], { input: all });
    const expected = [...Array(256).keys()].map((b) => utf32.readUInt32LE(4 * b));
    assert.deepEqual([...CODE_PAGES[name]], expected);
  });

  test(`${name}: a phrase encodes to the bytes of iconv, and a missing character is named`, () => {
    const text = String.fromCodePoint(...CODE_PAGES[name].slice(0x20));
    const expected = execFileSync("iconv", ["-f", "UTF-8", "-t", iconvName], { input: Buffer.from(text) });
    assert.deepEqual(Buffer.from(encodePhrase(text, name).bytes), expected);
    assert.deepEqual({ ...encodePhrase("ab€c", name) }, { missing: "€" });
    assert.deepEqual({ ...encodePhrase("a😀", name) }, { missing: "😀" });
  });
}

test("utf-8: the bytes as typed", () => {
  assert.deepEqual([...encodePhrase("schlüssel", "utf-8").bytes], [...Buffer.from("schlüssel")]);
});

// Every range but the last ends on a block boundary (decryption: 4 + 8k),
// the ranges cover the input in order, and the last holds more than one
// chunk, or is the only one.
test("ranges: contiguous, cut on block boundaries, a last range of more than a chunk", () => {
  const chunk = 64;
  for (const head of [0, 4]) {
    for (let size = 0; size <= 5 * chunk + 20; ++size) {
      const ranges = planRanges(size, head, chunk);
      let at = 0;
      ranges.forEach((r, i) => {
        const last = i === ranges.length - 1;
        assert.equal(r.start, at);
        assert.equal(r.last, last);
        if (!last) assert.equal((r.end - head) % 8, 0, `${size}: ${r.end}`);
        at = r.end;
      });
      assert.equal(at, size);
      if (ranges.length > 1) assert.ok(size - ranges.at(-1).start > chunk, `${size}`);
    }
  }
});

test("names cut to the browser's limit keep their suffix and whole characters", () => {
  const bytes = (t) => Buffer.byteLength(t);
  for (const [name, limit] of [
    ["a".repeat(300) + ".enc", 244],
    ["é".repeat(200) + ".dec", 244],
    ["😀".repeat(80) + ".enc", 244],
    ["short.enc", 244],
    ["x".repeat(244 - 4) + ".enc", 244],
  ]) {
    const { name: fitted, cut } = fitName(name, limit);
    assert.equal(cut, bytes(name) > limit, name);
    // Cut by whole characters: at most one character's bytes short of the limit.
    assert.ok(bytes(fitted) <= limit && (!cut || bytes(fitted) > limit - 4), `${fitted.length}`);
    assert.ok(fitted.endsWith(name.slice(-4)));
    assert.ok(name.startsWith(fitted.slice(0, -4)));
    assert.ok(!fitted.includes("\uFFFD"));
  }
});

test("a format's %s places take names as text, $ patterns and all", () => {
  for (const name of ["a$&b", "$`x$'", "$1$$", "%s.txt"]) {
    assert.equal(fillIn("File %s too large: at most", name), `File ${name} too large: at most`);
  }
  assert.equal(fillIn("%s and %s", "$&", "$'"), "$& and $'");
});

test("the .zip's CRC-32 is zlib's, in one piece or continued over pieces of any length", () => {
  const bytes = Buffer.from([...Array(1000).keys()].map((i) => (i * 151 + 7) & 0xff));
  for (const n of [0, 1, 7, 8, 9, 15, 16, 17, 999, 1000]) {
    const whole = bytes.subarray(0, n);
    assert.equal(crc32(whole), zlibCrc32(whole), `${n}`);
    for (const cut of [0, 1, 3, Math.floor(n / 2)].filter((c) => c <= n)) {
      assert.equal(crc32(whole.subarray(cut), crc32(whole.subarray(0, cut))), zlibCrc32(whole), `${n} cut at ${cut}`);
    }
  }
});

test("control characters in a name are shown as their pictures, nothing else changes", () => {
  for (const [name, shown] of [
    ["a\nb.enc", "a\u240Ab.enc"],
    ["tab\there", "tab\u2409here"],
    ["del\u007f", "del\u2421"],
    ["plain é <b>.enc", "plain é <b>.enc"],
  ]) {
    assert.equal(shownName(name), shown);
  }
});

test("a download past 1 GiB is named with its size for the user to check, and one of 1 GiB or less is not", () => {
  const GiB = 1024 ** 3;
  assert.equal(largeDownloadsNote([{ name: "a.enc", bytes: GiB }]), "");
  const note = largeDownloadsNote([
    { name: "a.enc", bytes: GiB },
    { name: "big\nfile.enc", bytes: 2 * GiB + 8 },
  ]);
  assert.match(note, /^Past 1 GiB the browser may still cancel or fail a download after this page has handed it over/);
  assert.ok(note.includes("(big\u240afile.enc is 2,147,483,656 bytes)"), note);
  assert.ok(!note.includes("a.enc"), note);
});
