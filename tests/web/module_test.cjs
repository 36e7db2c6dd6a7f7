// The module as the page loads it, under Node: both builds (the .js with its
// .wasm, and the single file with the wasm inlined) export every function of
// corvexan_web.h, and encrypt and decrypt through the heap as the page does.
//
//   node module_test.cjs corvexan_web.h corvexan_web.js corvexan_web_single.js
'use strict';
const assert = require('assert');
const fs = require('fs');

const [header, ...modules] = process.argv.slice(2);
const exported = [...fs.readFileSync(header, 'utf8').matchAll(/^CVX_EXPORT [^(]*?\b(cvx_\w+)\(/gm)]
                     .map((m) => m[1]);
assert.ok(exported.length >= 13, 'the header lists its functions');

// The whole input through the interface in chunks of `chunk` bytes.
function pass(m, toOrFrom, phrase, input, chunk) {
  const p = m._malloc(phrase.length);
  m.HEAPU8.set(phrase, p);
  const h = m._cvx_begin(toOrFrom, p, phrase.length, input.length);
  m._free(p);
  assert.notStrictEqual(h, 0);
  const cap = m._cvx_output_bound(chunk);
  const inp = m._malloc(chunk);
  const out = m._malloc(cap);
  const parts = [];
  let at = 0;
  do {
    const n = Math.min(chunk, input.length - at);
    m.HEAPU8.set(input.subarray(at, at + n), inp);  // HEAPU8 anew: memory may grow
    const got = m._cvx_feed(h, inp, n, at + n === input.length ? 1 : 0, out, cap);
    assert.ok(got >= 0, `feed gave ${got}`);
    parts.push(Buffer.from(m.HEAPU8.subarray(out, out + got)));
    at += n;
  } while (at < input.length);
  const summary = {whole: m._cvx_whole(h), fillZero: m._cvx_fill_zero(h), dots: m._cvx_dots(h)};
  m._cvx_end(h);
  m._free(inp);
  m._free(out);
  return {bytes: Buffer.concat(parts), ...summary};
}

(async () => {
  for (const file of modules) {
    const m = await require(file)();
    for (const name of exported) assert.strictEqual(typeof m['_' + name], 'function', name);
    const quilt = Buffer.from('quilt');
    // An empty file under "quilt" is the 12 bytes of the manual's worked example.
    const empty = pass(m, 1, quilt, Buffer.alloc(0), 1);
    assert.strictEqual(empty.bytes.toString('hex'), '0000000099d8956e114a392e');
    assert.strictEqual(empty.dots, 1);
    const plain = Buffer.alloc(300000);
    for (let i = 0; i < plain.length; i++) plain[i] = (i * 131 + 7) & 0xff;
    const sealed = pass(m, 1, quilt, plain, 65536);
    const opened = pass(m, 0, quilt, sealed.bytes, 4093);
    assert.ok(opened.bytes.equals(plain), 'decrypted bytes differ');
    assert.deepStrictEqual([opened.whole, opened.fillZero], [1, 1]);
    assert.strictEqual(m.UTF8ToString(m._cvx_text(1)), '\nONLY first *8* characters of key used!!!\n');
    const name = m._malloc(64);
    const out = m._malloc(64);
    m.stringToUTF8('report.txt', name, 64);
    assert.strictEqual(m._cvx_result_name(name, 1, out, 64), 10);
    assert.strictEqual(m.UTF8ToString(out), 'report.enc');
    m._free(name);
    m._free(out);
    assert.ok(m.HEAPU8.length <= 64 << 20, 'memory stays within 64 MiB');
    console.log(`${file}: ${exported.length} functions, passes as the command line`);
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
