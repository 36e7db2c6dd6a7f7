// The module's exported functions with JavaScript values: strings, byte
// arrays and numbers in, the same out. Shared by the page and its workers.

"use strict";

const TO_ENCRYPT = 1;
const TO_DECRYPT = 0;
const TEXT_TOO_LARGE = 0;
const TEXT_LONG_PHRASE = 1;
const TEXT_MAX_LENGTH = 2;
const TEXT_NO_NAME = 3;

class Cvx {
  constructor(module) {
    this.m = module;
  }

  // Copies bytes into the module's memory for one call, then wipes them.
  withBytes(bytes, call) {
    const m = this.m;
    const at = m._malloc(Math.max(1, bytes.length));
    if (!at) throw new Error("the module is out of memory");
    m.HEAPU8.set(bytes, at);
    try {
      return call(at, bytes.length);
    } finally {
      m.HEAPU8.fill(0, at, at + bytes.length);
      m._free(at);
    }
  }

  longPhrase(bytes) {
    return this.withBytes(bytes, (at, n) => this.m._cvx_long_phrase(at, n) === 1);
  }

  // Of a phrase of n bytes, how many make the key (the first ones).
  countedPhraseBytes(n) {
    return this.m._cvx_counted_phrase_bytes(n);
  }

  // The largest file encryption takes.
  maxPlainLength() {
    return this.m._cvx_max_plain_length();
  }

  lengthFieldBytes() {
    return this.m._cvx_length_field_bytes();
  }

  // The length a container's first lengthFieldBytes() bytes announce.
  decodeLength(field) {
    return this.withBytes(field, (at) => this.m._cvx_decode_length(at));
  }

  // The command line's own text, without its leading and trailing new lines.
  text(id) {
    return this.m.UTF8ToString(this.m._cvx_text(id)).replace(/^\n+|\n+$/g, "");
  }

  // The result's name by the command line's rule; "" when none can be derived.
  resultName(name, toOrFrom) {
    const m = this.m;
    const inBytes = m.lengthBytesUTF8(name) + 1;
    const capacity = inBytes + 8;
    const at = m._malloc(inBytes + capacity);
    try {
      m.stringToUTF8(name, at, inBytes);
      const n = m._cvx_result_name(at, toOrFrom, at + inBytes, capacity);
      return n > 0 ? m.UTF8ToString(at + inBytes, n) : "";
    } finally {
      m._free(at);
    }
  }

  outputBound(n) {
    return this.m._cvx_output_bound(n);
  }

  dotsAfter(toOrFrom, done, size, finished) {
    return this.m._cvx_dots_after(toOrFrom, done, size, finished ? 1 : 0);
  }
}
