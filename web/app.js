// The page: picks the file and the pass phrase, says beforehand what the
// command line would say, runs the cipher in workers over chunks of the file
// and delivers the result in order, through the save dialog or as a download.

"use strict";

const $ = (id) => document.getElementById(id);
const ui = {
  file: $("file"),
  fileInfo: $("file-info"),
  drop: $("drop"),
  phrase: $("phrase"),
  showPhrase: $("show-phrase"),
  encoding: $("encoding"),
  showBytes: $("show-bytes"),
  phraseBytes: $("phrase-bytes"),
  longNotice: $("long-notice"),
  encodingError: $("encoding-error"),
  sizeNotice: $("size-notice"),
  encrypt: $("encrypt"),
  decrypt: $("decrypt"),
  cancel: $("cancel"),
  progress: $("progress"),
  progressText: $("progress-text"),
  status: $("status"),
  summary: $("summary"),
  again: $("again"),
  againLink: $("again-link"),
};

const WRONG_PHRASE =
  "The end of this file did not decrypt to its zero fill: the pass phrase is probably wrong. " +
  "The result is offered all the same, as the command line's d gives it.";

let cvx = null;
let chosen = null; // the File to process
let running = null; // the run in progress
let lastUrl = null; // the download link of the last result

class RunError extends Error {
  constructor(text) {
    super(text);
    this.text = text;
  }
}

// --- What the command line would say --------------------------------------

const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");
const count = (n, one, many) => `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;

function currentPhrase() {
  return encodePhrase(ui.phrase.value, ui.encoding.value);
}

// The counted bytes as text, where they are whole characters.
function countedText(bytes, encoding) {
  if (encoding !== "utf-8") return String.fromCodePoint(...[...bytes].map((b) => CODE_PAGES[encoding][b]));
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

// The user asked to see the phrase: Show, or the phrase's bytes.
const phraseShown = () => ui.showPhrase.checked || ui.showBytes.checked;

// How many bytes count and which: by position, and the bytes themselves only
// when the user asked to see the phrase.
function describeLongPhrase(bytes) {
  const n = cvx.countedPhraseBytes(bytes.length);
  let which = `bytes 1 to ${n}`;
  if (phraseShown()) {
    const counted = bytes.subarray(0, n);
    const asText = countedText(counted, ui.encoding.value);
    which = `${hex(counted)}, ${asText === null ? "the cut falls inside a character" : `“${asText}”`}`;
  }
  return (
    `The command line would say: ${cvx.text(TEXT_LONG_PHRASE)} ` +
    `This phrase has ${bytes.length} bytes in ${ENCODING_NAMES[ui.encoding.value]}; ` +
    `only its first ${n} bytes count (${which}); the rest (${count(bytes.length - n, "byte", "bytes")}) ` +
    `are ignored. Decryption needs only those ${n}.`
  );
}

const tooLargeToEncrypt = (file) => file.size > cvx.maxPlainLength();

function tooLargeText(file) {
  return cvx.text(TEXT_TOO_LARGE).replace("%s", file.name);
}

function show(element, text) {
  element.hidden = !text;
  element.textContent = text || "";
}

function updateNotices() {
  const encoded = currentPhrase();
  const bytes = encoded.bytes;
  try {
    showNotices(encoded);
  } finally {
    if (bytes) bytes.fill(0);
  }
}

function showNotices(encoded) {
  const bytes = encoded.bytes;
  show(
    ui.encodingError,
    encoded.missing &&
      `“${encoded.missing}” is not in ${ENCODING_NAMES[ui.encoding.value]}, so it cannot be part of the phrase. ` +
        "Choose another encoding, or type the phrase without it.",
  );
  show(ui.phraseBytes, ui.showBytes.checked && bytes && `${count(bytes.length, "byte", "bytes")}: ${hex(bytes)}`);
  show(ui.longNotice, cvx && bytes && cvx.longPhrase(bytes) && describeLongPhrase(bytes));
  show(
    ui.sizeNotice,
    cvx && chosen && tooLargeToEncrypt(chosen) && `Encrypt: the command line would refuse it: ${tooLargeText(chosen)}`,
  );
}

function choose(file) {
  chosen = file || null;
  ui.fileInfo.textContent = chosen
    ? `${chosen.name}, ${count(chosen.size, "byte", "bytes")}`
    : "Choose a file, or drop one here.";
  updateNotices();
}

// --- Delivery --------------------------------------------------------------

// Writes straight to disk through the save dialog where the browser has it,
// unless the page was opened with #download.
function useSaveDialog() {
  return typeof window.showSaveFilePicker === "function" && location.hash !== "#download";
}

async function openSaveDialog(name) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name });
  } catch (error) {
    if (error.name === "AbortError") return null;
    throw new RunError(
      `error: the browser did not open its save dialog (${error.message}). ` +
        "Open the page with #download at the end of its address to get the result as a download.",
    );
  }
  let writable;
  try {
    writable = await handle.createWritable();
  } catch (error) {
    throw new RunError(
      `error: ${handle.name} cannot be written (${error.message}). Choose another place or name, and try again.`,
    );
  }
  return {
    name: handle.name,
    write: (bytes) => writable.write(bytes),
    close: () => writable.close(),
    abort: () => writable.abort(),
    how: `saved as ${handle.name}`,
  };
}

// A download assembled from the chunks' blobs, offered once the last is in.
function downloadSink(name) {
  let parts = [];
  return {
    name,
    write: async (bytes) => {
      parts.push(new Blob([bytes]));
    },
    close: async () => {
      const blob = new Blob(parts, { type: "application/octet-stream" });
      parts = [];
      offerDownload(blob, name);
    },
    abort: async () => {
      parts = [];
    },
    how: `offered as the download ${name}`,
  };
}

function forgetDownload() {
  if (lastUrl) URL.revokeObjectURL(lastUrl);
  lastUrl = null;
  ui.again.hidden = true;
  ui.againLink.removeAttribute("href");
}

function offerDownload(blob, name) {
  forgetDownload();
  lastUrl = URL.createObjectURL(blob);
  ui.againLink.href = lastUrl;
  ui.againLink.download = name;
  ui.againLink.textContent = `Save ${name} again`;
  ui.again.hidden = false;
  const a = document.createElement("a");
  a.href = lastUrl;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
}

// --- Workers ---------------------------------------------------------------

const workerUrl = URL.createObjectURL(new Blob([WORKER_SOURCE], { type: "text/javascript" }));

// A worker with one request at a time.
class CipherWorker {
  constructor() {
    this.worker = new Worker(workerUrl);
    this.waiting = null;
    this.worker.onmessage = (event) => this.answer(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.answer({ type: "failed", message: event.message || "the worker could not start" });
    };
  }

  answer(reply) {
    const waiting = this.waiting;
    this.waiting = null;
    if (!waiting) return;
    if (reply.type === "failed") waiting.reject(new RunError(moduleError(reply.message)));
    else waiting.resolve(reply);
  }

  request(message, transfer = []) {
    return new Promise((resolve, reject) => {
      this.waiting = { resolve, reject };
      this.worker.postMessage(message, transfer);
    });
  }

  // Hands the worker its own copy of the phrase's bytes, transferred, so no
  // copy stays behind in the page; the worker wipes it once the module has
  // it. A copy that could not be posted is wiped here.
  key(phrase) {
    const copy = phrase.slice();
    try {
      return this.request({ type: "key", phrase: copy.buffer }, [copy.buffer]);
    } finally {
      // Once transferred the copy is detached and empty.
      if (copy.byteLength > 0) copy.fill(0);
    }
  }

  // Has the worker wipe the phrase, key material and buffers it holds.
  wipe() {
    return this.request({ type: "wipe" });
  }

  // Wipes, then ends the worker; one that does not answer soon (a worker
  // busy with a range takes milliseconds) is ended anyway.
  async retire() {
    const stale = this.waiting;
    this.waiting = null;
    if (stale) stale.reject(new RunError("cancelled"));
    await Promise.race([this.wipe().catch(() => {}), new Promise((r) => setTimeout(r, 500))]);
    this.worker.terminate();
  }
}

function moduleError(message) {
  return `error: the cipher stopped unexpectedly (${message}). Reload the page and try again; nothing was saved.`;
}

// Workers stay from one run to the next, wiped in between, so their
// compiled code is warm; a cancel or a failure ends them.
let pool = [];

function takeWorkers(n) {
  while (pool.length < n) pool.push(new CipherWorker());
  return pool.slice(0, n);
}

// --- One run ---------------------------------------------------------------

const READ_ERROR =
  "error: the file could not be read to its end (it was moved, changed, or its drive was removed). " +
  "Pick the file again and retry; nothing was saved.";
const WRITE_ERROR =
  "error: the result could not be written (the disk may be full, or the place is not writable). " +
  "Make room or choose another place, then try again; nothing was saved.";

async function readRange(file, start, end) {
  try {
    return await file.slice(start, end).arrayBuffer();
  } catch {
    throw new RunError(READ_ERROR);
  }
}

// Output buffers that go from the page to a worker and back, reused from
// one range to the next, so that the memory a run takes waits less on the
// garbage collector; wiped when the run ends.
class BufferPool {
  constructor() {
    this.free = [];
    this.all = new Set();
  }

  take(n) {
    const i = this.free.findIndex((b) => b.byteLength >= n);
    if (i >= 0) return this.free.splice(i, 1)[0];
    return new ArrayBuffer(n);
  }

  give(buffer) {
    if (buffer && buffer.byteLength) this.free.push(buffer);
  }

  wipe() {
    for (const buffer of this.free) new Uint8Array(buffer).fill(0);
    this.free = [];
  }
}

// The length a container announces in its length field; -1 when the file is
// shorter than the field.
async function announcedLength(file) {
  const n = cvx.lengthFieldBytes();
  if (file.size < n) return -1;
  return cvx.decodeLength(new Uint8Array(await readRange(file, 0, n)));
}

// Checks what can be checked before anything is read: the file, the name of
// its result, the size the length field can hold for encryption, and the
// phrase; gives the phrase's bytes and the result's name.
function preflight(toOrFrom) {
  if (!chosen) throw new RunError("error: no file is chosen. Pick a file with the button above, or drop one on it.");
  if (!ui.phrase.value) {
    throw new RunError("error: the pass phrase is empty. Type the phrase the file was, or is to be, encrypted with.");
  }
  // The command line would leave its result in its temporary file; the page
  // has no such place, so it refuses with the command line's reason.
  const name = cvx.resultName(chosen.name, toOrFrom);
  if (!name) {
    throw new RunError(
      `error: ${cvx.text(TEXT_NO_NAME).replace("%s", chosen.name)} Rename the file and try again; nothing was done.`,
    );
  }
  if (toOrFrom === TO_ENCRYPT && tooLargeToEncrypt(chosen)) {
    throw new RunError(
      `error: ${tooLargeText(chosen)}. Split the file into parts of at most ${cvx.text(TEXT_MAX_LENGTH)} bytes ` +
        "and encrypt each.",
    );
  }
  const encoded = currentPhrase();
  if (encoded.missing) {
    throw new RunError(
      `error: “${encoded.missing}” is not in ${ENCODING_NAMES[ui.encoding.value]}. ` +
        "Choose another encoding, or type the phrase without it.",
    );
  }
  return { phrase: encoded.bytes, name };
}

async function start(toOrFrom) {
  if (running || !cvx) return;
  let phrase, name;
  try {
    ({ phrase, name } = preflight(toOrFrom));
  } catch (error) {
    return fail(error);
  }
  const file = chosen;
  const run = { toOrFrom, file, name, cancelled: false, workers: [], sink: null, started: 0 };
  run.outputs = new BufferPool();
  running = run;
  setBusy(true);
  forgetDownload();
  show(ui.summary, "");
  try {
    run.sink = useSaveDialog() ? await openSaveDialog(name) : downloadSink(name);
    if (!run.sink) {
      phrase.fill(0);
      return finish(run, "Nothing was done: no place to save the result was chosen.");
    }
    setStatus(`${toOrFrom === TO_ENCRYPT ? "Encrypting" : "Decrypting"} ${file.name}…`);
    const summary = await runRanges(run, phrase);
    if (run.cancelled) return;
    await deliver(run);
    reportDone(run, summary);
  } catch (error) {
    if (run.cancelled) return;
    await retireAll(run);
    if (run.sink) await run.sink.abort().catch(() => {});
    fail(error);
  } finally {
    phrase.fill(0);
    run.outputs.wipe();
    if (running === run) {
      running = null;
      setBusy(false);
    }
  }
}

async function deliver(run) {
  try {
    await run.sink.close();
  } catch {
    throw new RunError(WRITE_ERROR);
  }
}

function reportDone(run, summary) {
  const { file, toOrFrom, sink } = run;
  const verb = toOrFrom === TO_ENCRYPT ? "Encrypted" : "Decrypted";
  let text = `${verb} ${file.name} into ${run.outputBytes.toLocaleString("en-US")} bytes, ${sink.how}`;
  if (summary) {
    const parts = [];
    parts.push(summary.whole ? "the container is whole" : "the container is not whole (cut, or damaged)");
    parts.push(summary.fillZero ? "its fill decrypted to zero" : "its fill did not decrypt to zero");
    text += `; ${parts.join(", ")}`;
    const warnings = [];
    if (!summary.whole) {
      warnings.push(
        "This file is not a complete container: its size does not match its length field, so it was cut or damaged, " +
          "and the end of the result is not a faithful decryption.",
      );
    }
    if (!summary.fillZero) warnings.push(WRONG_PHRASE);
    show(ui.summary, warnings.join(" "));
  }
  setStatus(`${text}: done`);
}

// Runs the ranges through the workers and writes their output in order;
// the decryption summary of the last range, or null for encryption.
async function runRanges(run, phrase) {
  const { file, toOrFrom } = run;
  const announced = toOrFrom === TO_DECRYPT ? await announcedLength(file) : 0;
  const ranges = planRanges(file.size, toOrFrom === TO_ENCRYPT ? 0 : cvx.lengthFieldBytes());
  const ranged = ranges.length > 1;
  const n = workerCount(ranges, navigator.hardwareConcurrency);
  run.workers = takeWorkers(n);
  try {
    await Promise.all(run.workers.map((w) => w.key(phrase)));
  } finally {
    phrase.fill(0);
  }

  const state = { next: 0, written: 0, results: new Map(), waiters: [], summary: null };
  const halted = () => run.cancelled || run.failure;
  run.wake = () => {
    const waiters = state.waiters;
    state.waiters = [];
    for (const wake of waiters) wake();
  };
  const changed = run.wake;
  const until = async (test) => {
    while (!test()) {
      if (halted()) throw new RunError("cancelled");
      await new Promise((resolve) => state.waiters.push(resolve));
    }
    if (halted()) throw new RunError("cancelled");
  };
  const ahead = n * 2;
  run.started = performance.now();
  run.outputBytes = 0;
  const progress = progressReporter(run, ranges);

  // Each worker ciphers one range while the next one is read.
  const read = (i) => {
    const { start, end } = ranges[i];
    return readRange(file, start, end);
  };
  const feedWorker = async (worker) => {
    const take = () => (state.next < ranges.length ? state.next++ : -1);
    let i = take();
    let data = i >= 0 ? read(i) : null;
    while (i >= 0) {
      await until(() => i < state.written + ahead);
      const bytes = await data;
      if (halted()) return;
      const r = ranges[i];
      const out = run.outputs.take(cvx.outputBound(r.end - r.start));
      const job = { type: "range", index: i, toOrFrom, size: file.size, announced, ranged, ...r, data: bytes, out };
      const reply = worker.request(job, [bytes, out]);
      const j = take();
      data = j >= 0 ? read(j) : null;
      const answer = await reply;
      state.results.set(i, answer);
      changed();
      i = j;
    }
  };
  const write = async () => {
    while (state.written < ranges.length) {
      await until(() => state.results.has(state.written));
      const reply = state.results.get(state.written);
      state.results.delete(state.written);
      if (ranges[state.written].last && toOrFrom === TO_DECRYPT) state.summary = reply;
      try {
        await run.sink.write(new Uint8Array(reply.out, 0, reply.length));
      } catch {
        throw new RunError(WRITE_ERROR);
      }
      run.outputBytes += reply.length;
      run.outputs.give(reply.out);
      state.written += 1;
      changed();
      progress(state.written, false);
    }
  };
  // The first failure stops every loop; a cancel stops them without one.
  const failing = (promise) =>
    promise.catch((error) => {
      if (!halted()) run.failure = error;
      changed();
    });
  await Promise.all([...run.workers.map((w) => failing(feedWorker(w))), failing(write())]);
  if (run.failure) throw run.failure;
  await Promise.all(run.workers.map((w) => w.wipe()));
  run.workers = [];
  progress(ranges.length, true);
  return state.summary && { whole: state.summary.whole, fillZero: state.summary.fillZero };
}

// Ends every worker, those of the run and those waiting for the next.
async function retireAll(run) {
  const workers = [...new Set([...run.workers, ...pool])];
  run.workers = [];
  pool = [];
  await Promise.all(workers.map((w) => w.retire()));
}

// --- Progress, in bytes, speed, time left and the command line's dots -------

const KiB = 1024;
const MiB = 1024 * KiB;
const GiB = 1024 * MiB;
const megabytes = (n) =>
  n >= GiB ? `${(n / GiB).toFixed(2)} GiB` : n >= MiB ? `${(n / MiB).toFixed(1)} MiB` : n >= KiB ? `${(n / KiB).toFixed(1)} KiB` : `${Math.round(n)} bytes`;

// Shows progress at most every 100 ms, and always the latest state in the end.
function progressReporter(run, ranges) {
  const { file, toOrFrom } = run;
  const size = file.size;
  const totalDots = cvx.dotsAfter(toOrFrom, size, size, true);
  let shown = 0;
  let timer = 0;
  ui.progress.max = Math.max(size, 1);
  ui.progress.value = 0;
  const show = (written, finished) => {
    clearTimeout(timer);
    timer = 0;
    if (run.cancelled || running !== run) return;
    const now = performance.now();
    shown = now;
    const done = written ? ranges[written - 1].end : 0;
    const seconds = (now - run.started) / 1000;
    const speed = seconds > 0 ? done / seconds : 0;
    const left = speed > 0 ? Math.ceil((size - done) / speed) : 0;
    const dots = cvx.dotsAfter(toOrFrom, done, size, finished);
    ui.progress.value = size ? done : finished ? 1 : 0;
    ui.progressText.textContent =
      `${megabytes(done)} of ${megabytes(size)}, ${megabytes(speed)}/s, ` +
      `${left} s left; ${dots.toLocaleString("en-US")} of ${totalDots.toLocaleString("en-US")} dots`;
  };
  return (written, finished) => {
    const wait = shown + 100 - performance.now();
    if (finished || wait <= 0) return show(written, finished);
    clearTimeout(timer);
    timer = setTimeout(() => show(written, false), wait);
  };
}

// --- Cancel, status, buttons ----------------------------------------------

async function cancel() {
  const run = running;
  if (!run || run.cancelled) return;
  run.cancelled = true;
  running = null;
  setStatus("Cancelled: nothing was saved, and the key was wiped from memory. Press Encrypt or Decrypt to start again.");
  ui.progress.value = 0;
  ui.progressText.textContent = "";
  setBusy(false);
  if (run.wake) run.wake();
  const sink = run.sink;
  await retireAll(run);
  if (sink) await sink.abort().catch(() => {});
  run.outputs.wipe();
}

function finish(run, text) {
  setStatus(text);
}

function fail(error) {
  const text = error instanceof RunError ? error.text : moduleError(error && error.message ? error.message : error);
  setStatus(text, true);
}

function setStatus(text, failed = false) {
  ui.status.textContent = text;
  ui.status.classList.toggle("failed", failed);
}

function setBusy(busy) {
  for (const control of [ui.file, ui.phrase, ui.encoding, ui.encrypt, ui.decrypt]) control.disabled = busy || !cvx;
  ui.cancel.disabled = !busy;
}

// --- Wiring ----------------------------------------------------------------

ui.file.addEventListener("change", () => choose(ui.file.files[0]));
ui.phrase.addEventListener("input", updateNotices);
ui.encoding.addEventListener("change", updateNotices);
ui.showBytes.addEventListener("change", updateNotices);
ui.showPhrase.addEventListener("change", () => {
  ui.phrase.type = ui.showPhrase.checked ? "text" : "password";
  updateNotices();
});
ui.encrypt.addEventListener("click", () => start(TO_ENCRYPT));
ui.decrypt.addEventListener("click", () => start(TO_DECRYPT));
ui.cancel.addEventListener("click", cancel);

for (const type of ["dragenter", "dragover"]) {
  ui.drop.addEventListener(type, (event) => {
    event.preventDefault();
    ui.drop.classList.add("dragging");
  });
}
ui.drop.addEventListener("dragleave", () => ui.drop.classList.remove("dragging"));
ui.drop.addEventListener("drop", (event) => {
  event.preventDefault();
  ui.drop.classList.remove("dragging");
  if (running || !event.dataTransfer.files.length) return;
  ui.file.files = event.dataTransfer.files;
  choose(ui.file.files[0]);
});
// A file dropped anywhere else is not opened in place of the page.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());

setBusy(false);
createCorvexan()
  .then((module) => {
    cvx = new Cvx(module);
    setBusy(false);
    choose(ui.file.files[0]);
    setStatus("Ready: choose a file, type the pass phrase, then press Encrypt or Decrypt.");
  })
  .catch((error) => {
    setStatus(`error: the cipher module did not start (${error && error.message}). Reload the page, or use a current browser.`, true);
  });
