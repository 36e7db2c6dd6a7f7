// The page's side of its workers: requests with an id, answered by id, and
// a worker retired only once every request it has in flight has answered.
import { RunError, READ_ERROR, moduleError } from "./messages.mjs";

// A failure the worker reported, as the run shows it.
function replyError(reply) {
  if (reply.kind === "read") return new RunError(READ_ERROR, { file: true });
  return new RunError(moduleError(reply.message));
}

// How long a retired worker is given to wipe before it is ended regardless.
const RETIRE_MS = 5000;

export class CipherWorker {
  constructor(url) {
    this.worker = new Worker(url);
    this.nextId = 1;
    this.inFlight = new Map(); // id -> { resolve, reject, answered }
    this.died = null;
    this.worker.onmessage = ({ data }) => this.answer(data);
    // A reply the page cannot read is lost: the worker is of no more use.
    this.worker.onmessageerror = () => this.die("a reply of the worker could not be read");
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.die(event.message || "the worker stopped");
    };
  }

  request(message, transfer = []) {
    if (this.died) return Promise.reject(new RunError(moduleError(this.died)));
    const id = this.nextId++;
    let entry;
    const answered = new Promise((resolve, reject) => {
      entry = { resolve, reject };
    });
    entry.answered = answered.catch(() => {});
    this.inFlight.set(id, entry);
    this.worker.postMessage({ ...message, id }, transfer);
    return answered;
  }

  answer(reply) {
    const entry = this.inFlight.get(reply.id);
    if (!entry) {
      // Nobody waits for it any more (the worker was given up): its output goes.
      if (reply.out instanceof ArrayBuffer) new Uint8Array(reply.out).fill(0);
      return;
    }
    this.inFlight.delete(reply.id);
    if (reply.ok) entry.resolve(reply);
    else entry.reject(replyError(reply));
  }

  // A worker that died answers nothing more: what it had in flight fails.
  die(message) {
    this.died = message;
    this.worker.terminate();
    for (const entry of this.inFlight.values()) entry.reject(new RunError(moduleError(message)));
    this.inFlight.clear();
  }

  // Hands the worker its own copy of the phrase's bytes, transferred, so no
  // copy stays behind in the page; the worker wipes it once the module has
  // it. A copy that could not be posted is wiped here.
  key(phrase) {
    const copy = phrase.slice();
    try {
      return this.request({ type: "key", phrase: copy.buffer }, [copy.buffer]);
    } finally {
      if (copy.byteLength > 0) copy.fill(0);
    }
  }

  // Resolves once every request in flight has answered.
  settled() {
    return Promise.all([...this.inFlight.values()].map((entry) => entry.answered));
  }

  // Has the worker wipe the phrase, key material and buffers it holds, once
  // its ranges in flight have answered.
  async wipe() {
    await this.settled();
    if (!this.died) await this.request({ type: "wipe" }).catch(() => {});
  }

  // Ends the worker once it has wiped what it holds, or after
  // RETIRE_MS if it does not answer: its memory goes with it. Resolves
  // true when the wipe was seen.
  async retire() {
    let timer = 0;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), RETIRE_MS);
    });
    const wiped = await Promise.race([this.wipe().then(() => true), late]);
    clearTimeout(timer);
    this.died = this.died || "the worker was retired";
    this.worker.terminate();
    for (const entry of this.inFlight.values()) entry.reject(new RunError(moduleError(this.died)));
    this.inFlight.clear();
    return wiped;
  }
}

// Workers stay from one run to the next, wiped in between, so their
// compiled code is warm; a cancel or a failure retires them.
export class WorkerPool {
  constructor(url) {
    this.url = url;
    this.workers = [];
  }

  take(n) {
    this.workers = this.workers.filter((w) => !w.died);
    while (this.workers.length < n) this.workers.push(new CipherWorker(this.url));
    return this.workers.slice(0, n);
  }

  // True when every worker wiped what it held before it ended.
  async retireAll() {
    const workers = this.workers;
    this.workers = [];
    return (await Promise.all(workers.map((w) => w.retire()))).every(Boolean);
  }
}
