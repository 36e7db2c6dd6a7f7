// A worker of the page: ciphers one range of the input at a time with the
// module. It holds the pass phrase's bytes in the module's memory between
// ranges of one run and wipes them, the key material and its buffers when
// told, before the page ends it.

"use strict";

let cvx = null;
let heap = { phrase: 0, phraseLength: 0, input: 0, inputCapacity: 0, output: 0, outputCapacity: 0 };
let handle = 0;

// The bytes fed to the module at a time.
const PIECE = 256 << 10;

const ready = createCorvexan().then((m) => {
  cvx = new Cvx(m);
  ensure("input", "inputCapacity", PIECE);
  ensure("output", "outputCapacity", m._cvx_output_bound(PIECE));
  warmUp();
});

// The engine runs wasm first through its baseline compiler and optimizes a
// function once it has run for a while: ciphering a few MiB of zeros with a
// throwaway phrase at start-up, while the page reads the first ranges, makes
// the first range run at full speed. Nothing of it leaves the worker.
function warmUp() {
  const m = cvx.m;
  const phrase = new TextEncoder().encode("warm-up");
  cvx.withBytes(phrase, (at, n) => {
    const h = m._cvx_begin(TO_ENCRYPT, at, n, 1 << 30);
    m.HEAPU8.fill(0, heap.input, heap.input + PIECE);
    for (let i = 0; i < 64; ++i) m._cvx_feed(h, heap.input, 32 << 10, 0, heap.output, heap.outputCapacity);
    m._cvx_end(h);
  });
}

self.onmessage = (event) => {
  ready
    .then(() => handlers[event.data.type](event.data))
    .catch((error) => {
      // A phrase the worker could not take in is wiped all the same.
      if (event.data.type === "key") new Uint8Array(event.data.phrase).fill(0);
      self.postMessage({ type: "failed", message: String(error && error.message ? error.message : error) });
    });
};

// Room in the module's memory for a buffer, reused from one range to the next.
function ensure(which, capacityKey, n) {
  const m = cvx.m;
  if (heap[capacityKey] >= n) return;
  if (heap[which]) {
    m.HEAPU8.fill(0, heap[which], heap[which] + heap[capacityKey]);
    m._free(heap[which]);
  }
  heap[which] = m._malloc(Math.max(n, 1));
  heap[capacityKey] = heap[which] ? n : 0;
  if (!heap[which]) throw new Error("the module is out of memory");
}

const handlers = {
  key({ phrase }) {
    const bytes = new Uint8Array(phrase);
    const m = cvx.m;
    try {
      wipePhrase();
      heap.phrase = m._malloc(Math.max(1, bytes.length));
      if (!heap.phrase) throw new Error("the module is out of memory");
      m.HEAPU8.set(bytes, heap.phrase);
      heap.phraseLength = bytes.length;
    } finally {
      bytes.fill(0);
    }
    self.postMessage({ type: "keyed" });
  },

  // Feeds the range in pieces through buffers of PIECE bytes in the
  // module's memory and gathers the output in the page's buffer, which goes
  // back to the page; the input is wiped.
  range(job) {
    const m = cvx.m;
    const data = new Uint8Array(job.data, 0, job.end - job.start);
    const bound = m._cvx_output_bound(data.length);
    const out = job.out && job.out.byteLength >= bound ? new Uint8Array(job.out) : new Uint8Array(bound);
    let written = 0;
    try {
      handle = m._cvx_begin(job.toOrFrom, heap.phrase, heap.phraseLength, job.size);
      if (!handle) throw new Error("the module refused the run");
      // A run of several ranges makes each handle a worker for its range;
      // only the range that ends the input has the last block and its fill.
      if (job.ranged && m._cvx_begin_range(handle, job.start, job.announced) < 0) {
        throw new Error(`the module refused a range at byte ${job.start}`);
      }
      let at = 0;
      do {
        const n = Math.min(PIECE, data.length - at);
        m.HEAPU8.set(data.subarray(at, at + n), heap.input);
        at += n;
        const last = job.last && at === data.length ? 1 : 0;
        const k = m._cvx_feed(handle, heap.input, n, last, heap.output, heap.outputCapacity);
        if (k < 0 || written + k > out.length) throw new Error(`the module refused the bytes (${k})`);
        out.set(m.HEAPU8.subarray(heap.output, heap.output + k), written);
        written += k;
      } while (at < data.length);
      const reply = { type: "ranged", index: job.index, out: out.buffer, length: written };
      if (job.toOrFrom === TO_DECRYPT && job.last) {
        reply.whole = m._cvx_whole(handle) === 1;
        reply.fillZero = m._cvx_fill_zero(handle) === 1;
      }
      self.postMessage(reply, [out.buffer]);
    } finally {
      endHandle();
      data.fill(0);
      m.HEAPU8.fill(0, heap.input, heap.input + heap.inputCapacity);
      m.HEAPU8.fill(0, heap.output, heap.output + heap.outputCapacity);
    }
  },

  wipe() {
    endHandle();
    wipePhrase();
    const m = cvx.m;
    m.HEAPU8.fill(0, heap.input, heap.input + heap.inputCapacity);
    m.HEAPU8.fill(0, heap.output, heap.output + heap.outputCapacity);
    self.postMessage({ type: "wiped" });
  },
};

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
