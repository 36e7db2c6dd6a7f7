// A worker of the page: reads ranges of the input itself (Blob.slice on the
// File it was given) and ciphers them with the module, one after the other,
// the next range's read running while the current one is ciphered. It holds
// the pass phrase's bytes in the module's memory between the ranges of one
// run and wipes them, the key material and its buffers when told.
//
// Protocol: every message has an id, and every reply carries the id of the
// request it answers: { id, ok: true, ... } or { id, ok: false, kind,
// message }, kind "read" (the file could not be read) or "module".
import { Cvx, TO_DECRYPT, TO_ENCRYPT } from "./cvx.mjs";

// The bytes fed to the module at a time.
const PIECE = 256 << 10;

let cvx = null;
const heap = { phrase: 0, phraseLength: 0, input: 0, output: 0, outputCapacity: 0 };
let handle = 0;

const ready = createCorvexan().then((m) => {
  cvx = new Cvx(m);
  heap.input = cvx.malloc(PIECE);
  heap.outputCapacity = m._cvx_output_bound(PIECE);
  heap.output = cvx.malloc(heap.outputCapacity);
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
    m.HEAPU8.fill(0, heap.input, heap.input + PIECE);
    for (let i = 0; i < 64; ++i) m._cvx_feed(h, heap.input, 32 << 10, 0, heap.output, heap.outputCapacity);
    m._cvx_end(h);
  });
}

class ReadFailed extends Error {}

// Requests are answered in the order they came, each once its read is in.
let queue = ready;

self.onmessage = ({ data }) => {
  // The read starts at once, so it overlaps the ranges before it.
  const read = data.type === "range" ? readRange(data) : null;
  // A read that fails before its turn is answered in its turn.
  if (read) read.catch(() => {});
  queue = queue
    .then(() => handlers[data.type](data, read))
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

// The read's promise carries its time in `took` once it resolves.
function readRange({ file, start, end }) {
  const started = performance.now();
  const read = file
    .slice(start, end)
    .arrayBuffer()
    .then(
      (bytes) => {
        read.took = performance.now() - started;
        return bytes;
      },
      (error) => {
        throw new ReadFailed(error && error.message);
      },
    );
  return read;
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

  // Feeds the range in pieces through the module's buffers and gathers the
  // output in the buffer the page lent, which goes back to it; the input
  // is wiped.
  async range(job, read) {
    const data = new Uint8Array(await read);
    const cipherStart = performance.now();
    const m = cvx.m;
    const bound = m._cvx_output_bound(data.length);
    const out = job.out && job.out.byteLength >= bound ? new Uint8Array(job.out) : new Uint8Array(bound);
    try {
      beginHandle(job);
      const written = feedRange(data, job.last, out);
      // What the range took, for the page's account of where time goes.
      const timing = { read: read.took, cipher: performance.now() - cipherStart };
      const reply = { out: out.buffer, length: written, timing };
      if (job.toOrFrom === TO_DECRYPT) reply.fill = m._cvx_fill(handle);
      return { reply, transfer: [out.buffer] };
    } finally {
      endHandle();
      data.fill(0);
      m.HEAPU8.fill(0, heap.input, heap.input + PIECE);
      m.HEAPU8.fill(0, heap.output, heap.output + heap.outputCapacity);
    }
  },

  wipe() {
    endHandle();
    wipePhrase();
    const m = cvx.m;
    m.HEAPU8.fill(0, heap.input, heap.input + PIECE);
    m.HEAPU8.fill(0, heap.output, heap.output + heap.outputCapacity);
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

function feedRange(data, last, out) {
  const m = cvx.m;
  let written = 0;
  let at = 0;
  do {
    const n = Math.min(PIECE, data.length - at);
    m.HEAPU8.set(data.subarray(at, at + n), heap.input);
    at += n;
    const k = m._cvx_feed(handle, heap.input, n, last && at === data.length ? 1 : 0, heap.output, heap.outputCapacity);
    if (k < 0 || written + k > out.length) throw new Error(`the module refused the bytes (${k})`);
    out.set(m.HEAPU8.subarray(heap.output, heap.output + k), written);
    written += k;
  } while (at < data.length);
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
