// A worker of the page: reads ranges of the input itself (from the File it
// was given) and ciphers them with the module, piece by piece as the bytes
// come in. It holds the pass phrase's bytes in the module's memory between
// the ranges of one run and wipes them, the key material and its buffers
// when told.
//
// Protocol: every message has an id, and every reply carries the id of the
// request it answers: { id, ok: true, ... } or { id, ok: false, kind,
// message }, kind "read" (the file could not be read) or "module".
import { Cvx, TO_DECRYPT, TO_ENCRYPT } from "./cvx.mjs";

// The bytes fed to the module at a time.
const PIECE = 256 << 10;

let cvx = null;
// The module's buffer a piece is ciphered in, in place.
const heap = { phrase: 0, phraseLength: 0, work: 0, workCapacity: 0 };
let handle = 0;

const ready = createCorvexan().then((m) => {
  cvx = new Cvx(m);
  heap.workCapacity = m._cvx_output_bound(PIECE);
  heap.work = cvx.malloc(heap.workCapacity);
  warmUp();
});

// The engine runs wasm first through its baseline compiler and optimizes a
// function once it has run for a while: ciphering a few MiB of zeros with a
// throwaway phrase at start-up, while the first ranges are read, makes the
// first range run at full speed. Nothing of it leaves the worker.
function warmUp() {
  const m = cvx.m;
  cvx.withBytes(new TextEncoder().encode("warm-up"), (at, n) => {
    const h = m._cvx_begin(TO_ENCRYPT, at, n, 1 << 30);
    for (let i = 0; i < 64; ++i) {
      m.HEAPU8.fill(0, heap.work, heap.work + heap.workCapacity);
      m._cvx_feed(h, heap.work, 32 << 10, 0, heap.work, heap.workCapacity);
    }
    m._cvx_end(h);
    m.HEAPU8.fill(0, heap.work, heap.work + heap.workCapacity);
  });
}

class ReadFailed extends Error {}

// Requests are answered in the order they came; a range's read starts as
// it comes, so it overlaps the ranges before it.
let queue = ready;

self.onmessage = ({ data }) => {
  const source = data.type === "range" ? openRange(data.file, data.start, data.end) : null;
  queue = queue
    .then(() => handlers[data.type](data, source))
    .then(
      ({ reply = {}, transfer = [] } = {}) => self.postMessage({ id: data.id, ok: true, ...reply }, transfer),
      (error) => {
        if (data.type === "key") new Uint8Array(data.phrase).fill(0);
        self.postMessage({
          id: data.id,
          ok: false,
          kind: error instanceof ReadFailed ? "read" : "module",
          message: String(error && error.message ? error.message : error),
        });
      },
    );
};

// The buffers pieces are read into, one per range in flight, reused from
// one range to the next; each is wiped before it is put back.
const spareBuffers = [];

// A range's bytes, n at a time. Where the browser reads a Blob as a byte
// stream, the reads fill the range's own buffer, handed back by each read,
// with no buffer made per read; elsewhere the range is read whole with
// arrayBuffer().
function openRange(file, start, end) {
  let reader = null;
  try {
    reader = file.slice(start, end).stream().getReader({ mode: "byob" });
  } catch {
    return new WholeRange(file.slice(start, end));
  }
  return new StreamedRange(reader, file, start, end);
}

// A stream read that gives nothing for this long is given up, and the rest
// of the range read whole: Chromium has been seen to leave a read of a
// range's stream unanswered for good in a worker with nothing else pending
// (ranges of 16 MiB, two per worker in flight), never with this timer set.
const STALL_MS = 2000;
const STALLED = {};

class StreamedRange {
  constructor(reader, file, start, end) {
    this.reader = reader;
    this.file = file;
    this.at = start; // the file's next byte to read
    this.end = end;
    this.rest = null; // the range's bytes from restStart on, once a read stalled
    this.pending = null; // the stream's read in progress
    this.restStart = 0;
    this.buffer = spareBuffers.pop() || new ArrayBuffer(PIECE);
    // The first piece's read starts at once; a failure waits for its turn.
    this.ahead = end > start ? this.readInto(0, Math.min(PIECE, end - start)) : null;
    if (this.ahead) this.ahead.catch(() => {});
  }

  // Exactly n bytes: a stream that ends before them is a failed read (the
  // file changed after it was chosen).
  async next(n) {
    let filled = 0;
    if (this.ahead) {
      filled = await this.ahead;
      this.ahead = null;
    }
    while (filled < n) filled += await this.readInto(filled, n - filled);
    return new Uint8Array(this.buffer, 0, n);
  }

  // One read into the buffer from byte `at`: the count it gave.
  async readInto(at, n) {
    if (this.rest) return this.copyRest(at, n);
    const result = await this.readStream(at, n);
    if (result === STALLED) {
      this.abandonStream();
      // The piece is read again from its start.
      const pieceStart = this.at - at;
      this.buffer = new ArrayBuffer(PIECE);
      this.rest = await readWhole(this.file.slice(pieceStart, this.end));
      this.restStart = pieceStart;
      this.at = pieceStart;
      return this.copyRest(0, at + n) - at;
    }
    this.buffer = result.value ? result.value.buffer : null;
    if (result.done || !this.buffer) throw new ReadFailed("the file ended before the range did");
    this.at += result.value.byteLength;
    return result.value.byteLength;
  }

  // The read given up holds the buffer, with the piece's bytes so far: it is
  // wiped if the read ever answers, and only then is the stream let go
  // (cancelled first, the read would answer without the buffer).
  abandonStream() {
    const reader = this.reader;
    this.reader = null;
    this.pending
      .then(
        (result) => result.value && new Uint8Array(result.value.buffer).fill(0),
        () => {},
      )
      .finally(() => reader.cancel().catch(() => {}));
  }

  async readStream(at, n) {
    let timer = 0;
    const stalled = new Promise((resolve) => {
      timer = setTimeout(() => resolve(STALLED), STALL_MS);
    });
    this.pending = this.reader.read(new Uint8Array(this.buffer, at, n));
    try {
      return await Promise.race([this.pending, stalled]);
    } catch (error) {
      // The buffer went with the failed read.
      this.buffer = null;
      throw new ReadFailed(error && error.message);
    } finally {
      clearTimeout(timer);
    }
  }

  copyRest(at, n) {
    const from = this.at - this.restStart;
    if (from + n > this.rest.length) throw new ReadFailed("the file ended before the range did");
    new Uint8Array(this.buffer, at, n).set(this.rest.subarray(from, from + n));
    this.at += n;
    return n;
  }

  close() {
    if (this.reader) this.reader.cancel().catch(() => {});
    if (this.rest) this.rest.fill(0);
    this.rest = null;
    if (!this.buffer) return;
    new Uint8Array(this.buffer).fill(0);
    spareBuffers.push(this.buffer);
    this.buffer = null;
  }
}

// A Blob's bytes; a failure is a failed read.
function readWhole(blob) {
  return blob.arrayBuffer().then(
    (bytes) => new Uint8Array(bytes),
    (error) => {
      throw new ReadFailed(error && error.message);
    },
  );
}

class WholeRange {
  constructor(blob) {
    this.bytes = readWhole(blob);
    this.bytes.catch(() => {});
    this.at = 0;
  }

  async next(n) {
    const bytes = await this.bytes;
    if (bytes.length < this.at + n) throw new ReadFailed("the file ended before the range did");
    this.at += n;
    return bytes.subarray(this.at - n, this.at);
  }

  close() {
    this.bytes.then((bytes) => bytes.fill(0), () => {});
  }
}

const handlers = {
  key({ phrase }) {
    const bytes = new Uint8Array(phrase);
    try {
      wipePhrase();
      heap.phrase = cvx.malloc(bytes.length);
      cvx.m.HEAPU8.set(bytes, heap.phrase);
      heap.phraseLength = bytes.length;
    } finally {
      bytes.fill(0);
    }
  },

  // Feeds the range in pieces, as they are read, through the module's
  // buffer and gathers the output in the buffer the page lent, which goes
  // back to it; what held the input is wiped.
  async range(job, source) {
    const m = cvx.m;
    const bound = m._cvx_output_bound(job.end - job.start);
    const out = job.out && job.out.byteLength >= bound ? new Uint8Array(job.out) : new Uint8Array(bound);
    // What the range took, for the page's account of where time goes: the
    // wait for its bytes, and the cipher.
    const timing = { read: 0, cipher: 0 };
    try {
      beginHandle(job);
      const length = await feedRange(source, job, out, timing);
      const reply = { out: out.buffer, length, timing };
      if (job.toOrFrom === TO_DECRYPT) reply.fill = m._cvx_fill(handle);
      return { reply, transfer: [out.buffer] };
    } catch (error) {
      // The output of a range that failed goes nowhere: wiped.
      out.fill(0);
      throw error;
    } finally {
      source.close();
      endHandle();
      m.HEAPU8.fill(0, heap.work, heap.work + heap.workCapacity);
    }
  },

  wipe() {
    endHandle();
    wipePhrase();
    const m = cvx.m;
    m.HEAPU8.fill(0, heap.work, heap.work + heap.workCapacity);
  },
};

// A run of several ranges makes each handle a worker for its range; only
// the range that ends the input has the last block's end.
function beginHandle(job) {
  const m = cvx.m;
  handle = m._cvx_begin(job.toOrFrom, heap.phrase, heap.phraseLength, job.size);
  if (!handle) throw new Error("the module refused the run");
  if (job.ranged && m._cvx_begin_range(handle, job.start, job.announced) < 0) {
    throw new Error(`the module refused a range at byte ${job.start}`);
  }
}

async function feedRange(source, job, out, timing) {
  const m = cvx.m;
  const size = job.end - job.start;
  let written = 0;
  let at = 0;
  do {
    const n = Math.min(PIECE, size - at);
    const asked = performance.now();
    const piece = await source.next(n);
    const read = performance.now();
    m.HEAPU8.set(piece, heap.work);
    at += n;
    const last = job.last && at === size ? 1 : 0;
    const k = m._cvx_feed(handle, heap.work, n, last, heap.work, heap.workCapacity);
    if (k < 0 || written + k > out.length) throw new Error(`the module refused the bytes (${k})`);
    out.set(m.HEAPU8.subarray(heap.work, heap.work + k), written);
    written += k;
    timing.read += read - asked;
    timing.cipher += performance.now() - read;
  } while (at < size);
  return written;
}

function endHandle() {
  if (!handle) return;
  cvx.m._cvx_end(handle);
  handle = 0;
}

function wipePhrase() {
  if (!heap.phrase) return;
  const m = cvx.m;
  m.HEAPU8.fill(0, heap.phrase, heap.phrase + heap.phraseLength);
  m._free(heap.phrase);
  heap.phrase = 0;
  heap.phraseLength = 0;
}
