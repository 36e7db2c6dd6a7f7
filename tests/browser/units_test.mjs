// The page's own tables and its cutting of a run into ranges, outside the
// browser: the code pages against glibc's iconv, byte by byte, and the
// ranges against the rules the module sets for them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "web");
const page = vm.createContext({ TextEncoder });
for (const file of ["codepages.js", "plan.js"]) vm.runInContext(readFileSync(path.join(web, file), "utf8"), page);
const { CODE_PAGES, encodePhrase, planRanges } = vm.runInContext(
  "({ CODE_PAGES, encodePhrase, planRanges })",
  page,
);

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
