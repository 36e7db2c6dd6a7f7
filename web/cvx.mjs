// The module's exported functions with JavaScript values: strings, byte
// arrays and numbers in, the same out. Shared by the page and its workers.

export const TO_ENCRYPT = 1;
export const TO_DECRYPT = 0;
export const TEXT_TOO_LARGE = 0;
export const TEXT_LONG_PHRASE = 1;
export const TEXT_MAX_LENGTH = 2;
export const TEXT_NO_NAME = 3;

// The forms of a container's verdict (corvexan_web.h).
export const NOT_A_CONTAINER = 0;
export const CUT = 1;
export const WHOLE = 2;
export const EXTRA_BYTES = 3;

// The module could not give memory; a run stops with this.
export class OutOfMemory extends Error {
  constructor() {
    super("the module is out of memory");
  }
}

export class Cvx {
  constructor(module) {
    this.m = module;
  }

  // Room for n bytes in the module's memory; throws when there is none.
  malloc(n) {
    const at = this.m._malloc(Math.max(1, n));
    if (!at) throw new OutOfMemory();
    return at;
  }

  // Copies bytes into the module's memory for one call, then wipes them.
  withBytes(bytes, call) {
    const m = this.m;
    const at = this.malloc(bytes.length);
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

  // The command line's reading of a file of `size` bytes as a container:
  // `length` its length field (null under 4 bytes), `fill` what the
  // decryption of its last block found (1 zero, 0 not, -1 not seen).
  verdict(size, length, fill) {
    const m = this.m;
    const at = this.malloc(5 * 8);
    try {
      const form = m._cvx_container_verdict(size, length === null ? 2 ** 40 : length, fill, at);
      const [announcedSize, missing, extra, fillZero, fillBytes] = m.HEAPF64.subarray(at / 8, at / 8 + 5);
      return { form, size, length, announcedSize, missing, extra, fill: fillZero, fillBytes };
    } finally {
      m._free(at);
    }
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
    const at = this.malloc(inBytes + capacity);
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
