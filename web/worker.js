// A worker of the page: ciphers one range of the input at a time with the
// module. It holds the pass phrase's bytes in the module's memory between
// ranges of one run and wipes them, the key material and its buffers when
// told, before the page ends it.

"use strict";

let cvx = null;
let heap = { phrase: 0, phraseLength: 0, input: 0, inputCapacity: 0, output: 0, outputCapacity: 0 };
let handle = 0;

const ready = createCorvexan().then((m) => {
  cvx = new Cvx(m);
});

self.onmessage = (event) => {
  ready
    .then(() => handlers[event.data.type](event.data))
    .catch((error) => {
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
    wipePhrase();
    heap.phrase = m._malloc(Math.max(1, bytes.length));
    if (!heap.phrase) throw new Error("the module is out of memory");
    m.HEAPU8.set(bytes, heap.phrase);
    heap.phraseLength = bytes.length;
    bytes.fill(0);
    self.postMessage({ type: "keyed" });
  },

  range(job) {
    const m = cvx.m;
    const data = new Uint8Array(job.data);
    ensure("input", "inputCapacity", data.length);
    ensure("output", "outputCapacity", m._cvx_output_bound(data.length));
    m.HEAPU8.set(data, heap.input);
    data.fill(0);
    let n = 0;
    try {
      handle = m._cvx_begin(job.toOrFrom, heap.phrase, heap.phraseLength, job.size);
      if (!handle) throw new Error("the module refused the run");
      // A run of several ranges makes each handle a worker for its range,
      // fed in one piece; only the range that ends the input has the last
      // block and its fill.
      if (job.ranged && m._cvx_begin_range(handle, job.start, job.announced) < 0) {
        throw new Error(`the module refused a range at byte ${job.start}`);
      }
      n = m._cvx_feed(handle, heap.input, data.length, job.last ? 1 : 0, heap.output, heap.outputCapacity);
      if (n < 0) throw new Error(`the module refused the bytes (${n})`);
      const out = m.HEAPU8.slice(heap.output, heap.output + n);
      const reply = { type: "ranged", index: job.index, out: out.buffer };
      if (job.toOrFrom === TO_DECRYPT && job.last) {
        reply.whole = m._cvx_whole(handle) === 1;
        reply.fillZero = m._cvx_fill_zero(handle) === 1;
      }
      self.postMessage(reply, [out.buffer]);
    } finally {
      endHandle();
      m.HEAPU8.fill(0, heap.input, heap.input + data.length);
      m.HEAPU8.fill(0, heap.output, heap.output + Math.max(n, 0));
    }
  },

  wipe() {
    endHandle();
    wipePhrase();
    const m = cvx.m;
    for (const [which, capacityKey] of [["input", "inputCapacity"], ["output", "outputCapacity"]]) {
      if (!heap[which]) continue;
      m.HEAPU8.fill(0, heap[which], heap[which] + heap[capacityKey]);
      m._free(heap[which]);
      heap[which] = 0;
      heap[capacityKey] = 0;
    }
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
