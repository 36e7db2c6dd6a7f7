// The page: picks the files and the pass phrase, says beforehand what the
// command line would say, runs the cipher in workers over ranges of each
// file and delivers each result in order through the save dialog, into a
// folder, or to the browser's downloads, then says what became of each.
import { CODE_PAGES, ENCODING_NAMES, encodePhrase } from "./codepages.mjs";
import { Cvx, TEXT_LONG_PHRASE, TEXT_MAX_LENGTH, TEXT_NO_NAME, TEXT_TOO_LARGE, TO_DECRYPT, TO_ENCRYPT } from "./cvx.mjs";
import {
  GiB,
  NAME_LIMIT_BYTES,
  RunError,
  count,
  describeVerdict,
  fillIn,
  fitName,
  hex,
  megabytes,
  moduleError,
  number,
} from "./messages.mjs";
import { Cancelled, cipherFile } from "./pass.mjs";
import { planRanges, workerCount } from "./plan.mjs";
import { WorkerPool } from "./pool.mjs";
import { Downloads, folderSink, hasFolderPicker, hasSaveDialog, pickFolder, saveDialogSink, writeFailed } from "./sinks.mjs";

const $ = (id) => document.getElementById(id);
const ui = {
  file: $("file"),
  folder: $("folder"),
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
  memoryNotice: $("memory-notice"),
  where: $("where"),
  encrypt: $("encrypt"),
  decrypt: $("decrypt"),
  cancel: $("cancel"),
  clear: $("clear"),
  progress: $("progress"),
  progressText: $("progress-text"),
  status: $("status"),
  summary: $("summary"),
  results: $("results"),
  again: $("again"),
  againLink: $("again-link"),
};

const DOWNLOAD_NOTE =
  "The browser may change that name (adding a number, or replacing characters its system does not allow), " +
  "and it saves the file on its own: keep the original until you have checked the download.";
const SEVERAL_DOWNLOADS = "The browser may ask once whether this page may download several files: allow it.";

let cvx = null;
let pool = null;
let chosen = []; // the Files to process
let running = null; // the run in progress
const downloads = new Downloads((url, name) => {
  ui.againLink.href = url;
  ui.againLink.download = name;
  ui.againLink.textContent = `Save ${name} again`;
  ui.again.hidden = false;
});

// --- What the command line would say --------------------------------------

const currentPhrase = () => encodePhrase(ui.phrase.value, ui.encoding.value);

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
const tooLargeText = (file) => fillIn(cvx.text(TEXT_TOO_LARGE), file.name);

function show(element, text) {
  element.hidden = !text;
  element.textContent = text || "";
}

function updateNotices() {
  const encoded = currentPhrase();
  try {
    showNotices(encoded);
  } finally {
    if (encoded.bytes) encoded.bytes.fill(0);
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
  const tooLarge = cvx ? chosen.filter(tooLargeToEncrypt) : [];
  show(
    ui.sizeNotice,
    tooLarge.length > 0 && `Encrypt: the command line would refuse it: ${tooLarge.map(tooLargeText).join("; ")}`,
  );
  const delivery = deliveryFor(chosen.length);
  show(
    ui.memoryNotice,
    delivery === "download" &&
      chosen.some((f) => f.size > GiB) &&
      "This browser holds the whole result in memory until it is saved, so a result over 1 GiB may fail. " +
        "Two ways write it to disk as it is made: a browser with the save dialog (Chromium or Edge on the " +
        "desktop), or the command line.",
  );
  show(ui.where, chosen.length > 0 && whereText(delivery, chosen.length));
}

function whereText(delivery, n) {
  if (delivery === "save") return "The result is written to the place you choose in the save dialog.";
  if (delivery === "folder") {
    return "The results are written into a folder you choose once; a file already there is never replaced.";
  }
  return n > 1
    ? `Each result is handed to the browser's downloads. ${SEVERAL_DOWNLOADS}`
    : "The result is handed to the browser's downloads.";
}

function choose(files) {
  chosen = [...(files || [])];
  const total = chosen.reduce((sum, f) => sum + f.size, 0);
  ui.fileInfo.textContent =
    chosen.length === 0
      ? "Choose files or a folder, or drop files here."
      : chosen.length === 1
        ? `${chosen[0].name}, ${count(chosen[0].size, "byte", "bytes")}`
        : `${count(chosen.length, "file", "files")}, ${count(total, "byte", "bytes")} in all`;
  updateNotices();
  startWorkers();
}

// The workers the largest file chosen will take start as it is chosen, so
// that their module is compiled and warm by the time the run begins.
function startWorkers() {
  if (!cvx || running || chosen.length === 0) return;
  const largest = Math.max(...chosen.map((f) => f.size));
  pool.take(workerCount(planRanges(largest, 0), navigator.hardwareConcurrency));
}

// --- The batch: each file's result name, or the reason it is refused ------

// "save" (one file, the save dialog), "folder" (several, the folder
// picker) or "download"; #download at the end of the address forces the last.
function deliveryFor(n) {
  if (location.hash === "#download") return "download";
  if (n > 1) return hasFolderPicker() ? "folder" : "download";
  return hasSaveDialog() ? "save" : "download";
}

function planBatch(files, toOrFrom) {
  const taken = new Map(); // result name -> the file that has it
  return files.map((file) => {
    const derived = cvx.resultName(file.name, toOrFrom);
    if (!derived) {
      return { file, refusal: `${fillIn(cvx.text(TEXT_NO_NAME), file.name)} Rename the file and try again; nothing was done.` };
    }
    if (toOrFrom === TO_ENCRYPT && tooLargeToEncrypt(file)) {
      return {
        file,
        refusal:
          `${tooLargeText(file)}. Split the file into parts of at most ${cvx.text(TEXT_MAX_LENGTH)} bytes ` +
          "and encrypt each.",
      };
    }
    const { name, cut } = fitName(derived);
    const first = taken.get(name);
    if (first) {
      return {
        file,
        refusal:
          `its result would be ${name}, the name of the result of ${first.name} earlier in this batch; ` +
          "the command line does not replace a file that is there, so this one is refused. " +
          "Rename one of the two and run it on its own.",
      };
    }
    taken.set(name, file);
    return { file, name, cut };
  });
}

// The phrase's bytes, or the reason the command line could not take it.
function checkPhrase() {
  const text = ui.phrase.value;
  if (!text) {
    throw new RunError("error: the pass phrase is empty. Type the phrase the file was, or is to be, encrypted with.");
  }
  if (text.includes("\u0000")) {
    throw new RunError(
      "error: the pass phrase holds a NUL character (pasted, perhaps), which no command line can pass: " +
        "an argument ends at it. Type the phrase without it.",
    );
  }
  const encoded = currentPhrase();
  if (encoded.missing) {
    throw new RunError(
      `error: “${encoded.missing}” is not in ${ENCODING_NAMES[ui.encoding.value]}. ` +
        "Choose another encoding, or type the phrase without it.",
    );
  }
  return encoded.bytes;
}

// --- A run over the chosen files ------------------------------------------

async function start(toOrFrom, button) {
  if (running || !cvx) return;
  let phrase;
  let items;
  try {
    if (chosen.length === 0) {
      throw new RunError("error: no file is chosen. Pick a file with the button above, or drop one on it.");
    }
    phrase = checkPhrase();
    items = planBatch(chosen, toOrFrom);
    if (items.length === 1 && items[0].refusal) throw new RunError(`error: ${items[0].refusal}`);
  } catch (error) {
    if (phrase) phrase.fill(0);
    return fail(error);
  }
  const run = { toOrFrom, button, cancelled: false, closing: false, sink: null, outcomes: [] };
  beginRun(run);
  try {
    const place = await choosePlace(items.length);
    if (!place) return setStatus("Nothing was done: no place to save the results was chosen.", "finished");
    for (const item of items) {
      if (run.cancelled) return;
      run.outcomes.push(await runItem(run, item, place, phrase));
      showOutcomes(run);
    }
    if (!run.cancelled) report(run, place);
  } catch (error) {
    if (run.cancelled || error instanceof Cancelled) return;
    await pool.retireAll();
    if (run.sink) await run.sink.abort().catch(() => {});
    fail(error);
  } finally {
    phrase.fill(0);
    endRun(run);
  }
}

// Where the results go: the save dialog (asked per file), a folder asked
// for once, or the downloads; null when the user closed the folder picker.
async function choosePlace(n) {
  const delivery = deliveryFor(n);
  if (delivery !== "folder") return { delivery };
  const folder = await pickFolder();
  return folder && { delivery, folder };
}

async function openSink(item, place) {
  if (place.delivery === "save") return saveDialogSink(item.name);
  if (place.delivery === "folder") return folderSink(place.folder, item.name);
  return downloads.sink(item.name);
}

// One file: its refusal, or its sink opened, ciphered, closed; its outcome.
async function runItem(run, item, place, phrase) {
  const { file } = item;
  if (item.refusal) return { file, refusal: item.refusal };
  const sink = await openSink(item, place);
  if (!sink) return { file, notSaved: "no place to save its result was chosen" };
  if (sink.exists) {
    return { file, skipped: `the folder already has a file named ${item.name}, which was left as it is` };
  }
  run.sink = sink;
  setStatus(`${run.toOrFrom === TO_ENCRYPT ? "Encrypting" : "Decrypting"} ${file.name}…`, "running");
  let result;
  try {
    result = await cipherFile({
      cvx,
      pool,
      file,
      toOrFrom: run.toOrFrom,
      phrase,
      sink,
      run,
      onProgress: progressReporter(run, file),
    });
  } catch (error) {
    if (run.cancelled || error instanceof Cancelled) throw new Cancelled();
    await sink.abort().catch(() => {});
    run.sink = null;
    if (!(error instanceof RunError) || !error.file) throw error;
    return { file, error: error.text };
  }
  await closeSink(run, sink);
  return { file, name: sink.name, cut: item.cut, how: sink.how, disk: sink.disk, ...result };
}

// Once the close has begun there is no going back: Cancel is disabled, and
// the status then says the file was saved.
async function closeSink(run, sink) {
  run.closing = true;
  ui.cancel.disabled = true;
  setStatus(`Closing ${sink.name}…`, "running");
  try {
    await sink.close();
  } catch {
    throw writeFailed();
  } finally {
    run.sink = null;
    run.closing = false;
    if (running === run) ui.cancel.disabled = false;
  }
}

// --- What became of each file ---------------------------------------------

const verbOf = (toOrFrom) => (toOrFrom === TO_ENCRYPT ? "Encrypted" : "Decrypted");
const capitalized = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// One file's line: where its result went (with `note` after it) and, for a
// decryption, its verdict.
function outcomeText(run, o, note = "") {
  if (o.refusal) return `${o.file.name}: refused: ${o.refusal}`;
  if (o.skipped) return `${o.file.name}: skipped: ${o.skipped}.`;
  if (o.notSaved) return `${o.file.name}: nothing was done: ${o.notSaved}.`;
  if (o.error) return `${o.file.name}: ${o.error}`;
  let text = `${verbOf(run.toOrFrom)} ${o.file.name} into ${count(o.outputBytes, "byte", "bytes")}, ${o.how}`;
  text += o.disk ? ": done." : ".";
  if (note) text += ` ${note}`;
  if (o.cut) text += ` Its name was cut to ${NAME_LIMIT_BYTES} bytes, the most a browser saves, keeping ${o.name.slice(o.name.lastIndexOf("."))}.`;
  if (o.verdict) text += ` ${capitalized(describeVerdict(o.verdict, o.file.name).short)}.`;
  return text;
}

function showOutcomes(run) {
  ui.results.replaceChildren(
    ...run.outcomes.map((o) => {
      const li = document.createElement("li");
      li.textContent = outcomeText(run, o);
      li.dataset.outcome = o.how ? "written" : o.refusal ? "refused" : o.skipped || o.notSaved ? "skipped" : "failed";
      return li;
    }),
  );
  ui.results.hidden = run.outcomes.length < 2 && chosen.length < 2;
}

function report(run, place) {
  // Where the last file's time went (see bench/page_bench.mjs).
  const timed = run.outcomes.filter((o) => o.timing).at(-1);
  ui.status.dataset.timing = timed ? JSON.stringify(timed.timing) : "";
  const warnings = run.outcomes
    .filter((o) => o.verdict)
    .map((o) => describeVerdict(o.verdict, o.file.name).warning)
    .filter(Boolean);
  show(ui.summary, warnings.join(" "));
  const handed = run.outcomes.some((o) => o.how && !o.disk);
  if (run.outcomes.length === 1) {
    const o = run.outcomes[0];
    if (o.error) return setStatus(o.error, "failed");
    if (o.notSaved) return setStatus("Nothing was done: no place to save the result was chosen.", "finished");
    return setStatus(outcomeText(run, o, handed ? DOWNLOAD_NOTE : ""), "finished");
  }
  const tally = (test) => run.outcomes.filter(test).length;
  const written = tally((o) => o.how);
  const parts = [`${verbOf(run.toOrFrom)} ${written} of ${count(run.outcomes.length, "file", "files")}`];
  if (place.folder) parts.push(`written into the folder ${place.folder.name}`);
  for (const [n, what] of [
    [tally((o) => o.refusal), "refused"],
    [tally((o) => o.skipped), "skipped, as the folder had a file of that name"],
    [tally((o) => o.notSaved), "not saved, as no place was chosen"],
    [tally((o) => o.error), "failed"],
  ]) {
    if (n > 0) parts.push(`${number(n)} ${what}`);
  }
  let text = parts.join("; ");
  if (handed) {
    text += `; each file's outcome is below. Each result was handed to the browser's downloads. ${SEVERAL_DOWNLOADS} ${DOWNLOAD_NOTE}`;
  } else {
    text += ": done; each file's outcome is below.";
  }
  setStatus(text, "finished");
}

// --- Progress, in bytes, speed, time left and the command line's dots -------

// Shows progress at most every 100 ms, and always the latest state in the end.
function progressReporter(run, file) {
  const { toOrFrom } = run;
  const size = file.size;
  const totalDots = cvx.dotsAfter(toOrFrom, size, size, true);
  const started = performance.now();
  let shown = 0;
  let timer = 0;
  ui.progress.max = Math.max(size, 1);
  ui.progress.value = 0;
  const showNow = (done, finished) => {
    clearTimeout(timer);
    timer = 0;
    if (run.cancelled || running !== run) return;
    const now = performance.now();
    shown = now;
    const seconds = (now - started) / 1000;
    const speed = seconds > 0 ? done / seconds : 0;
    const left = speed > 0 ? Math.ceil((size - done) / speed) : 0;
    const dots = cvx.dotsAfter(toOrFrom, done, size, finished);
    ui.progress.value = size ? done : finished ? 1 : 0;
    ui.progressText.textContent =
      `${megabytes(done)} of ${megabytes(size)}, ${megabytes(speed)}/s, ` +
      `${left} s left; ${number(dots)} of ${number(totalDots)} dots`;
  };
  return (done, finished) => {
    const wait = shown + 100 - performance.now();
    if (finished || wait <= 0) return showNow(done, finished);
    clearTimeout(timer);
    timer = setTimeout(() => showNow(done, false), wait);
  };
}

// --- Run state, cancel, status, buttons -----------------------------------

function beginRun(run) {
  running = run;
  downloads.forget();
  ui.again.hidden = true;
  show(ui.summary, "");
  ui.results.replaceChildren();
  ui.results.hidden = true;
  setBusy(true);
  // Focus stays where the next key press can stop the run.
  ui.cancel.focus();
}

function endRun(run) {
  if (running !== run) return;
  running = null;
  setBusy(false);
  if (document.activeElement === ui.cancel || document.activeElement === document.body) run.button.focus();
}

async function cancel() {
  const run = running;
  if (!run || run.cancelled || run.closing) return;
  run.cancelled = true;
  const saved = run.outcomes.filter((o) => o.how).length;
  const what =
    saved > 0
      ? `Cancelled: the ${count(saved, "result", "results")} listed as saved ${saved === 1 ? "stays" : "stay"}; ` +
        "nothing more was saved"
      : "Cancelled: nothing was saved";
  // The workers wipe the key once their ranges in flight have answered.
  const wiping = `${what}; the key is being wiped from memory.`;
  setStatus(wiping, "cancelled");
  ui.progress.value = 0;
  ui.progressText.textContent = "";
  endRun(run);
  // The run's workers leave the pool at once, so a run started now gets
  // fresh ones.
  const retired = pool.retireAll();
  const sink = run.sink;
  run.sink = null;
  if (sink) await sink.abort().catch(() => {});
  await retired;
  if (ui.status.textContent === wiping) {
    setStatus(`${what}, and the key was wiped from memory. Press Encrypt or Decrypt to start again.`, "cancelled");
  }
}

function fail(error) {
  const text = error instanceof RunError ? error.text : moduleError(error && error.message ? error.message : error);
  setStatus(text, "failed");
}

function setStatus(text, state) {
  ui.status.textContent = text;
  ui.status.dataset.state = state;
  ui.status.classList.toggle("failed", state === "failed");
}

function setBusy(busy) {
  for (const control of [ui.file, ui.folder, ui.phrase, ui.encoding, ui.encrypt, ui.decrypt, ui.clear]) {
    control.disabled = busy || !cvx;
  }
  ui.cancel.disabled = !busy;
}

// Drops the last result from memory and empties the phrase.
function clear() {
  if (running) return;
  downloads.forget();
  ui.again.hidden = true;
  ui.againLink.removeAttribute("href");
  ui.phrase.value = "";
  show(ui.summary, "");
  ui.results.replaceChildren();
  ui.results.hidden = true;
  ui.progress.value = 0;
  ui.progressText.textContent = "";
  updateNotices();
  setStatus("Ready: choose files, type the pass phrase, then press Encrypt or Decrypt.", "ready");
}

// --- Wiring ----------------------------------------------------------------

ui.file.addEventListener("change", () => choose(ui.file.files));
ui.folder.addEventListener("change", () => choose(ui.folder.files));
ui.phrase.addEventListener("input", updateNotices);
ui.encoding.addEventListener("change", updateNotices);
ui.showBytes.addEventListener("change", updateNotices);
ui.showPhrase.addEventListener("change", () => {
  ui.phrase.type = ui.showPhrase.checked ? "text" : "password";
  updateNotices();
});
ui.encrypt.addEventListener("click", () => start(TO_ENCRYPT, ui.encrypt));
ui.decrypt.addEventListener("click", () => start(TO_DECRYPT, ui.decrypt));
ui.cancel.addEventListener("click", cancel);
ui.clear.addEventListener("click", clear);
window.addEventListener("hashchange", updateNotices);

// Closing the tab in the middle of a run loses the result: the browser asks.
window.addEventListener("beforeunload", (event) => {
  if (!running) return;
  event.preventDefault();
  event.returnValue = "";
});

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
  if (running) return;
  const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  if (entries.some((entry) => entry && entry.isDirectory)) {
    droppedFiles(entries.filter(Boolean)).then(choose, (error) => fail(new RunError(`error: the folder dropped cannot be read (${error.message}).`)));
    return;
  }
  if (!event.dataTransfer.files.length) return;
  ui.file.files = event.dataTransfer.files;
  choose(ui.file.files);
});

// The files of what was dropped, folders walked to their last file.
async function droppedFiles(entries) {
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
      return;
    }
    const reader = entry.createReader();
    // A reader gives a folder's entries a batch at a time, then none.
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const child of batch) await walk(child);
    }
  };
  for (const entry of entries) await walk(entry);
  return files;
}
// A file dropped anywhere else is not opened in place of the page.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());

export function startPage(workerSource) {
  pool = new WorkerPool(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
  setBusy(false);
  createCorvexan()
    .then((module) => {
      cvx = new Cvx(module);
      setBusy(false);
      choose(ui.file.files);
      setStatus("Ready: choose files, type the pass phrase, then press Encrypt or Decrypt.", "ready");
    })
    .catch((error) => {
      setStatus(
        `error: the cipher module did not start (${error && error.message}). Reload the page, or use a current browser.`,
        "failed",
      );
    });
}
