// One file through the workers into a sink, in named steps: the length the
// container announces, the ranges, the workers keyed, the ranges ciphered
// and written in order, the workers wiped. The verdict on a decrypted file
// comes from the module, as the command line reads the same file.
import { TO_DECRYPT, TO_ENCRYPT } from "./cvx.mjs";
import { READ_ERROR, RunError } from "./messages.mjs";
import { planRanges, workerCount } from "./plan.mjs";
import { writeFailed } from "./sinks.mjs";

// Thrown out of a run that was cancelled; nothing reports it.
export class Cancelled extends Error {}

// Ranges in flight per worker: one ciphered while the next ones are read
// (each range's read starts as the worker is given it).
const AHEAD_PER_WORKER = 4;
// Writes queued at the sink beyond the one it is doing.
const WRITES_AHEAD = 2;
// The bytes of output gathered into one write, where the sink gathers: the
// browser's writable writes 16 MiB at a time markedly faster than 4 MiB
// (each write is one trip to the browser's storage).
const WRITE_BYTES = 16 << 20;

export async function cipherFile({ cvx, pool, file, toOrFrom, phrase, sink, run, onProgress }) {
  const announced = toOrFrom === TO_DECRYPT ? await announcedLength(cvx, file) : 0;
  const ranges = planRanges(file.size, toOrFrom === TO_ENCRYPT ? 0 : cvx.lengthFieldBytes());
  const workers = pool.take(workerCount(ranges, navigator.hardwareConcurrency));
  const job = { file, toOrFrom, size: file.size, announced: announced ?? 0, ranged: ranges.length > 1 };
  const started = performance.now();
  let ciphered;
  try {
    await keyWorkers(workers, phrase);
    ciphered = await cipherRanges({ cvx, workers, ranges, job, sink, run, onProgress, started });
  } finally {
    // The phrase and key material leave the workers whatever happened.
    await Promise.all(workers.map((w) => w.wipe()));
  }
  const { outputBytes, fill, timing } = ciphered;
  timing.total = performance.now() - started;
  timing.workers = workers.length;
  const verdict = toOrFrom === TO_DECRYPT ? cvx.verdict(file.size, announced, fill) : null;
  return { outputBytes, verdict, timing };
}

// The length a container announces in its length field; null when the file
// is shorter than the field.
async function announcedLength(cvx, file) {
  const n = cvx.lengthFieldBytes();
  if (file.size < n) return null;
  try {
    return cvx.decodeLength(new Uint8Array(await file.slice(0, n).arrayBuffer()));
  } catch {
    throw new RunError(READ_ERROR, { file: true });
  }
}

async function keyWorkers(workers, phrase) {
  await Promise.all(workers.map((w) => w.key(phrase)));
}

// Sends the ranges to the workers in turn, at most AHEAD_PER_WORKER each in
// flight, and writes their output in order. On a failure or a cancel no
// more is sent, and the ranges in flight are waited for before it is
// thrown, so no worker is retired with a range unanswered.
async function cipherRanges({ cvx, workers, ranges, job, sink, run, onProgress, started }) {
  const ahead = workers.length * AHEAD_PER_WORKER;
  const inFlight = new Map(); // range index -> its reply
  const buffers = new BufferPool();
  let sent = 0;
  let outputBytes = 0;
  let fill = -1;
  // Where the time went: the workers' reads and cipher, each range's time
  // from its post to its reply, the page's writes (milliseconds), and when
  // the first bytes went to the sink.
  const timing = { read: 0, cipher: 0, latency: 0, write: 0, first: 0 };
  const send = (i) => {
    const r = ranges[i];
    const out = buffers.take(cvx.outputBound(r.end - r.start));
    const posted = performance.now();
    const reply = workers[i % workers.length].request({ type: "range", ...job, ...r, out }, [out]);
    reply.then(() => (timing.latency += performance.now() - posted), () => {});
    inFlight.set(i, reply);
  };
  // Writes given to the sink and not yet done, oldest first: the next is
  // queued before the one before it ends, so the sink never waits for the
  // page. A buffer comes back to its pool once its write is done.
  const writes = [];
  const gathered = new Gathered(sink, buffers);
  const settleOldest = async () => {
    const w = writes[0];
    const waiting = performance.now();
    await w.done;
    timing.write += performance.now() - waiting;
    writes.shift();
    w.pool.give(w.buffer);
  };
  try {
    for (let written = 0; written < ranges.length; ++written) {
      if (run.cancelled) throw new Cancelled();
      while (sent < ranges.length && sent < written + ahead) send(sent++);
      const reply = await inFlight.get(written);
      inFlight.delete(written);
      buffers.hold(reply.out);
      if (run.cancelled) throw new Cancelled();
      if (reply.fill !== undefined && reply.fill >= 0) fill = reply.fill;
      timing.read += reply.timing.read;
      timing.cipher += reply.timing.cipher;
      const last = written + 1 === ranges.length;
      outputBytes += reply.length;
      for (const output of gathered.add(new Uint8Array(reply.out, 0, reply.length), ranges[written].end, last)) {
        timing.first ||= performance.now() - started;
        const done = writeOutput(sink, output.bytes);
        // The progress moves as each write ends (they end in order), not
        // as the page next looks: a write of 16 MiB is a long step.
        done.then(() => run.cancelled || onProgress(output.end, output.last), () => {});
        writes.push({ done, ...output });
      }
      while (writes.length > WRITES_AHEAD) await settleOldest();
    }
    while (writes.length > 0) await settleOldest();
    return { outputBytes, fill, timing };
  } finally {
    // Replies that come after a failure or a cancel hold output: wiped,
    // once no write reads them.
    await Promise.all(writes.map((w) => w.done.catch(() => {})));
    await Promise.all([...inFlight.values()].map((reply) => reply.then((r) => buffers.hold(r.out), () => {})));
    buffers.wipe();
    gathered.wipe();
  }
}

async function writeOutput(sink, bytes) {
  try {
    await sink.write(bytes);
  } catch {
    throw writeFailed();
  }
}

// The ranges' output as it goes to the sink: each range's bytes as they
// are, or, where the sink gathers, copied into a buffer of WRITE_BYTES of
// its own, the range's buffer going back at once. add() gives the writes
// it is ready for, [{ bytes, buffer, pool, end, last }]: `end`, the input
// byte they reach; the buffer goes back to the pool once the write is done.
class Gathered {
  constructor(sink, ranges) {
    this.gathers = sink.gathers === true;
    this.ranges = ranges;
    this.pool = new BufferPool();
    this.stage = null;
    this.bytes = 0;
    this.end = 0;
  }

  add(bytes, end, last) {
    if (!this.gathers || bytes.length > WRITE_BYTES) {
      return [...this.flush(false), { bytes, buffer: bytes.buffer, pool: this.ranges, end, last }];
    }
    const writes = this.bytes + bytes.length > WRITE_BYTES ? this.flush(false) : [];
    if (!this.stage) {
      this.stage = this.pool.take(WRITE_BYTES);
      this.pool.hold(this.stage);
    }
    new Uint8Array(this.stage, this.bytes, bytes.length).set(bytes);
    this.bytes += bytes.length;
    this.end = end;
    this.ranges.give(bytes.buffer);
    if (this.bytes === WRITE_BYTES || last) writes.push(...this.flush(last));
    return writes;
  }

  flush(last) {
    if (!this.stage) return [];
    const write = { bytes: new Uint8Array(this.stage, 0, this.bytes), buffer: this.stage, pool: this.pool, end: this.end, last };
    this.stage = null;
    this.bytes = 0;
    return [write];
  }

  wipe() {
    this.pool.wipe();
  }
}

// Output buffers that go from the page to a worker and back, reused from
// one range to the next, so that the memory a run takes waits less on the
// garbage collector; wiped when the run ends.
class BufferPool {
  constructor() {
    this.free = [];
    this.held = new Set(); // back from a worker, not yet written
  }

  hold(buffer) {
    if (buffer && buffer.byteLength) this.held.add(buffer);
  }

  take(n) {
    const i = this.free.findIndex((b) => b.byteLength >= n);
    if (i >= 0) return this.free.splice(i, 1)[0];
    return new ArrayBuffer(n);
  }

  give(buffer) {
    this.held.delete(buffer);
    if (buffer && buffer.byteLength) this.free.push(buffer);
  }

  wipe() {
    for (const buffer of [...this.free, ...this.held]) new Uint8Array(buffer).fill(0);
    this.free = [];
    this.held.clear();
  }
}
