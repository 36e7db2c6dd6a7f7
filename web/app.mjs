// The page: picks the files and the pass phrase, says beforehand what the
// command line would say, runs the cipher in workers over ranges of each
// file and delivers each result in order through the save dialog, into a
// folder (its subfolders kept), or to the browser's downloads (one at a
// time, or in one .zip), then says what became of each.
//
// The page is in one state at a time, and moveTo() alone changes it and
// draws it:
//   loading -> idle -> (choosing ->) running <-> closing -> finished | failed
//   running -> cancelling -> cancelled; any end -> the next run
import { CODE_PAGES, ENCODING_NAMES, encodePhrase } from "./codepages.mjs";
import { Cvx, TEXT_LONG_PHRASE, TEXT_MAX_LENGTH, TEXT_NO_NAME, TEXT_TOO_LARGE, TO_DECRYPT, TO_ENCRYPT } from "./cvx.mjs";
import { GiB, RunError, count, fillIn, fitName, hex, megabytes, moduleError, number } from "./messages.mjs";
import { largeDownloadsNote, outcomeText, shownName, tallyText, warningsOf } from "./outcomes.mjs";
import { Cancelled, cipherFile } from "./pass.mjs";
import { planRanges, workerCount } from "./plan.mjs";
import { WorkerPool } from "./pool.mjs";
import {
  Downloads,
  FolderTarget,
  PARTIAL,
  Refused,
  hasFolderPicker,
  hasSaveDialog,
  newZip,
  pickFolder,
  saveDialogSink,
  writeFailed,
} from "./sinks.mjs";
import { ZIP_LIMIT, ZipWriter } from "./zip.mjs";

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
  zipChoice: $("zip-choice"),
  zip: $("zip"),
  encrypt: $("encrypt"),
  decrypt: $("decrypt"),
  cancel: $("cancel"),
  clear: $("clear"),
  batchProgress: $("batch-progress"),
  batchText: $("batch-text"),
  progress: $("progress"),
  progressText: $("progress-text"),
  status: $("status"),
  summary: $("summary"),
  replaceOffer: $("replace-offer"),
  replace: $("replace"),
  results: $("results"),
  again: $("again"),
  againLinks: $("again-links"),
};

const DOWNLOAD_NOTE =
  "The browser may change that name (adding a number, or replacing characters its system does not allow), " +
  "and it saves the file on its own: keep the original until you have checked the download.";
const SEVERAL_DOWNLOADS = "The browser may ask once whether this page may download several files: allow it.";
// More results than this go into one .zip unless the user unticks it.
const FEW = 4;

let cvx = null;
let pool = null;
let chosen = []; // { file, path, dir }: the files to process, with their folders
const page = { state: "loading", run: null, lastFolder: null, unfinished: [] };
const downloads = new Downloads(showKept);

// --- The page's state -------------------------------------------------------

const MOVES = {
  loading: ["loading", "idle", "failed"],
  idle: ["choosing", "running", "failed", "idle"],
  choosing: ["running", "finished", "failed", "cancelled"],
  running: ["running", "closing", "cancelling", "finished", "failed"],
  closing: ["running", "finished", "failed"],
  // The key is still being wiped; a new run may start meanwhile.
  cancelling: ["cancelled", "choosing", "running", "failed", "idle"],
  finished: ["idle", "choosing", "running", "failed"],
  failed: ["idle", "choosing", "running", "failed"],
  cancelled: ["idle", "choosing", "running", "failed"],
};
const BUSY = new Set(["choosing", "running", "closing"]);

// The one place that changes the state: the status says `text`, and the
// controls follow the state.
function moveTo(state, text) {
  if (!MOVES[page.state].includes(state)) throw new Error(`the page cannot go from ${page.state} to ${state}`);
  page.state = state;
  ui.status.textContent = text;
  ui.status.dataset.state = state;
  ui.status.classList.toggle("failed", state === "failed");
  const busy = BUSY.has(state);
  for (const control of [ui.file, ui.folder, ui.phrase, ui.encoding, ui.encrypt, ui.decrypt, ui.clear, ui.zip, ui.replace]) {
    control.disabled = busy || !cvx;
  }
  ui.cancel.disabled = state !== "running";
  if (busy) ui.replaceOffer.hidden = true;
}

const runs = () => BUSY.has(page.state);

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

let pastedBreak = false; // the last paste into the phrase lost a line break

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
    (encoded.missing &&
      `“${encoded.missing}” is not in ${ENCODING_NAMES[ui.encoding.value]}, so it cannot be part of the phrase. ` +
        "Choose another encoding, or type the phrase without it.") ||
      (pastedBreak &&
        "The pasted phrase held a line break, which this field drops: the page keys without it, " +
          "while the command line, given the same text, would key with it. Check the phrase."),
  );
  show(ui.phraseBytes, ui.showBytes.checked && bytes && `${count(bytes.length, "byte", "bytes")}: ${hex(bytes)}`);
  show(ui.longNotice, cvx && bytes && cvx.longPhrase(bytes) && describeLongPhrase(bytes));
  const tooLarge = cvx ? chosen.map((c) => c.file).filter(tooLargeToEncrypt) : [];
  show(
    ui.sizeNotice,
    tooLarge.length > 0 && `Encrypt: the command line would refuse it: ${tooLarge.map(tooLargeText).join("; ")}`,
  );
  const delivery = deliveryFor(chosen.length);
  show(ui.memoryNotice, delivery === "download" && memoryText(tooLarge));
  show(ui.where, chosen.length > 0 && whereText(delivery, chosen.length));
  ui.zipChoice.hidden = !(delivery === "download" && chosen.length > 1);
}

// Past 1 GiB a result handed to the downloads may not arrive: what the
// user can do instead, in this browser.
function memoryText(tooLarge) {
  const large = chosen.filter((c) => c.file.size > GiB && !tooLarge.includes(c.file));
  if (large.length === 0) return "";
  const instead = hasSaveDialog()
    ? "Open the page without #download at the end of its address: this browser then writes each result to disk as it is made."
    : "A browser with the save dialog (Chromium or Edge on the desktop) writes it to disk as it is made, and so does the command line.";
  return (
    `The downloads path holds each whole result in memory before the browser saves it, so a result over 1 GiB ` +
    `(${large.map((c) => shownName(c.path)).join(", ")}) may fail, or be cancelled by the browser after the page ` +
    `has handed it over; a full disk can leave an empty file under the result's name. Check each download's size. ${instead}`
  );
}

function whereText(delivery, n) {
  if (delivery === "save") return "The result is written to the place you choose in the save dialog.";
  if (delivery === "folder") {
    return "The results are written into a folder you choose once, its subfolders made as the files have them; a file already there is never replaced.";
  }
  return n > 1
    ? `Each result is handed over to the browser's downloads, one at a time, or all in one .zip. ${SEVERAL_DOWNLOADS}`
    : "The result is handed over to the browser's downloads.";
}

// Each file with its folders below what was chosen: a folder chosen or
// dropped whole is the top, and is not repeated in the results.
function withPaths(files) {
  const paths = files.map((f) => (f.corvexanPath || f.webkitRelativePath || f.name).replace(/^\/+/, "").split("/"));
  const top = paths[0] && paths[0].length > 1 ? paths[0][0] : null;
  const strip = top !== null && paths.every((p) => p.length > 1 && p[0] === top) ? 1 : 0;
  return files.map((file, i) => {
    const parts = paths[i].slice(strip);
    return { file, path: parts.join("/"), dir: parts.slice(0, -1) };
  });
}

function choose(files) {
  chosen = withPaths([...(files || [])]);
  const total = chosen.reduce((sum, c) => sum + c.file.size, 0);
  ui.fileInfo.textContent =
    chosen.length === 0
      ? "Choose files or a folder, or drop files here."
      : chosen.length === 1
        ? `${shownName(chosen[0].path)}, ${count(chosen[0].file.size, "byte", "bytes")}`
        : `${count(chosen.length, "file", "files")}, ${count(total, "byte", "bytes")} in all`;
  ui.zip.checked = chosen.length > FEW;
  page.unfinished = [];
  ui.replaceOffer.hidden = true;
  updateNotices();
  startWorkers();
}

// The workers the largest file chosen will take start as it is chosen, so
// that their module is compiled and warm by the time the run begins.
function startWorkers() {
  if (!cvx || runs() || chosen.length === 0) return;
  const largest = Math.max(...chosen.map((c) => c.file.size));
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
  const taken = new Map(); // result path -> the file that has it
  return files.map((c) => {
    const derived = cvx.resultName(c.file.name, toOrFrom);
    if (!derived) {
      return { ...c, refusal: `${fillIn(cvx.text(TEXT_NO_NAME), shownName(c.file.name))} Rename the file and try again; nothing was done.` };
    }
    if (toOrFrom === TO_ENCRYPT && tooLargeToEncrypt(c.file)) {
      return {
        ...c,
        refusal: `${tooLargeText(c.file)}. Split the file into parts of at most ${cvx.text(TEXT_MAX_LENGTH)} bytes and encrypt each.`,
      };
    }
    const { name, cut } = fitName(derived);
    const resultPath = [...c.dir, name].join("/");
    const first = taken.get(resultPath);
    if (first) {
      return {
        ...c,
        refusal:
          `its result would be ${shownName(resultPath)}, the name of the result of ${shownName(first.path)} earlier in this batch; ` +
          "the command line does not replace a file that is there, so this one is refused. " +
          "Rename one of the two and run it on its own.",
      };
    }
    taken.set(resultPath, c);
    return { ...c, name, resultPath, cut };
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

const fail = (error) =>
  moveTo("failed", error instanceof RunError ? error.text : moduleError(error && error.message ? error.message : error));

// `replacing`: the items whose unfinished results the user let this run replace.
async function start(toOrFrom, button, replacing = null) {
  if (runs() || !cvx) return;
  let phrase;
  let items;
  try {
    if (!replacing && chosen.length === 0) {
      throw new RunError("error: no file is chosen. Pick a file with the button above, or drop one on it.");
    }
    phrase = checkPhrase();
    items = replacing || planBatch(chosen, toOrFrom);
    if (items.length === 1 && items[0].refusal) throw new RunError(`error: ${items[0].refusal}`);
  } catch (error) {
    if (phrase) phrase.fill(0);
    return fail(error);
  }
  const run = { toOrFrom, encrypting: toOrFrom === TO_ENCRYPT, button, items, outcomes: [], sink: null, cancelled: false };
  run.replace = !!replacing;
  page.run = run;
  clearResults();
  try {
    const place = await choosePlace(run);
    if (page.run !== run) return;
    if (!place) return moveTo("finished", "Nothing was done: no place to save the results was chosen.");
    run.place = place;
    beginRun(run);
    await runItems(run, place, phrase);
    if (page.run === run) await finish(run, place);
  } catch (error) {
    if (page.run !== run) return;
    await pool.retireAll();
    if (run.sink) await run.sink.abort().catch(() => {});
    fail(error);
  } finally {
    phrase.fill(0);
    if (page.run === run) endRun(run);
  }
}

// Where the results go: the save dialog (asked per file), a folder asked
// for once (or the last one, to replace what a run left unfinished), or
// the downloads; null when the user closed the folder picker.
async function choosePlace(run) {
  const delivery = deliveryFor(run.replace ? 2 : run.items.length);
  if (delivery === "download") return { delivery, zip: zipFor(run) };
  if (delivery === "save") return { delivery };
  if (run.replace) return { delivery, target: page.lastFolder };
  moveTo("choosing", "Choose the folder the results go into…");
  const folder = await pickFolder();
  return folder && { delivery, target: new FolderTarget(folder) };
}

// One .zip for the batch where the user left it ticked and it can hold
// every result; else null, and `zipTooLarge` says why.
function zipFor(run) {
  if (ui.zipChoice.hidden || !ui.zip.checked) return null;
  const room = run.items.reduce((sum, i) => sum + (i.refusal ? 0 : ZipWriter.room(i.resultPath, cvx.outputBound(i.file.size))), 22);
  if (room > ZIP_LIMIT) {
    run.zipTooLarge = true;
    return null;
  }
  return { writer: newZip(), name: `corvexan-${run.encrypting ? "encrypted" : "decrypted"}.zip` };
}

// Each file in turn; a failure that stops the batch leaves the rest not tried.
async function runItems(run, place, phrase) {
  const total = run.items.reduce((sum, i) => sum + (i.refusal ? 0 : i.file.size), 0);
  run.progress = { total, done: 0 };
  for (const item of run.items) {
    if (page.run !== run) return;
    const outcome = await runItem(run, item, place, phrase);
    if (page.run !== run) return;
    run.outcomes.push(outcome);
    if (!item.refusal) run.progress.done += item.file.size;
    showOutcomes(run);
    if (outcome.stops) {
      await pool.retireAll();
      for (const rest of run.items.slice(run.outcomes.length)) {
        run.outcomes.push({ item: rest, kind: "untried", why: `the run stopped at ${shownName(item.path)}, before this file` });
      }
      showOutcomes(run);
      return;
    }
  }
}

// One file: its refusal, or its sink opened, ciphered and closed; its outcome.
async function runItem(run, item, place, phrase) {
  if (item.refusal) return { item, kind: "refused", why: item.refusal };
  let opened;
  try {
    opened = await openSink(run, item, place);
  } catch (error) {
    if (error instanceof Refused) return { item, kind: "refused", why: `${error.message}.` };
    throw error;
  }
  if (opened.outcome) return opened.outcome;
  const { sink, note } = opened;
  run.sink = sink;
  moveTo("running", `${run.encrypting ? "Encrypting" : "Decrypting"} ${shownName(item.path)}…`);
  try {
    const result = await cipherFile({
      cvx,
      pool,
      file: item.file,
      toOrFrom: run.toOrFrom,
      phrase,
      sink,
      run,
      onProgress: progressReporter(run, item.file),
    });
    const closing = performance.now();
    await closeSink(run, sink);
    result.timing.close = performance.now() - closing;
    const kind = sink.disk ? "saved" : "handed";
    return { item, kind, how: sink.how + (note ? ` (${note})` : ""), zipped: !!place.zip, ...result };
  } catch (error) {
    if (page.run !== run || error instanceof Cancelled) throw new Cancelled();
    run.sink = null;
    if (!error.kept) await sink.abort().catch(() => {});
    return failedOutcome(item, error);
  }
}

// A read that failed, or a name the folder refused, is this file's alone;
// a failed write or a cipher that stopped ends the batch.
function failedOutcome(item, error) {
  if (error instanceof Refused) {
    return { item, kind: "failed", why: `${error.message}${error.kept ? "." : "; nothing of it was kept."}` };
  }
  const text = error instanceof RunError ? error.text : moduleError(error && error.message ? error.message : error);
  const why = text.replace(/^error: /, "");
  return { item, kind: "failed", why, error: text, stops: !(error instanceof RunError && error.file) };
}

// The sink for one result, or the outcome of a file that gets none.
async function openSink(run, item, place) {
  if (place.delivery === "save") {
    const sink = await saveDialogSink(item.name);
    return sink ? { sink } : { outcome: { item, kind: "refused", why: "no place to save its result was chosen." } };
  }
  if (place.delivery === "download") {
    if (place.zip) return { sink: downloads.zipSink(place.zip.writer, item.resultPath, place.zip.name) };
    return { sink: downloads.sink(item.name, () => page.run === run) };
  }
  return openInFolder(run, item, place.target);
}

async function openInFolder(run, item, target) {
  const found = await target.look(item.dir, item.name);
  const shown = shownName(item.resultPath);
  if (found.state === "taken") {
    const what = found.folder ? "a subfolder" : "a file";
    return { outcome: { item, kind: "refused", why: `the folder already has ${what} named ${shown}, which was left as it is.` } };
  }
  if (found.state === "unfinished" && !run.replace) {
    const left = found.marker ? `, with ${shownName(item.name + PARTIAL)} beside it` : "";
    return {
      outcome: {
        item,
        kind: "refused",
        unfinished: true,
        why:
          `the folder has ${shown}, an unfinished result (${found.marker ? "left by a run of this page that did not finish" : "empty"}${left}); ` +
          "it was left as it is. Press “Replace the unfinished results” to write it again.",
      },
    };
  }
  const sink = await target.open(item.dir, item.name, { replace: found.state === "unfinished" });
  const note = found.leftover ? `in place of ${shownName(found.leftover)}, left unfinished by an earlier run` : "";
  return { sink, note };
}

// Once the close has begun there is no going back: Cancel is disabled, and
// the status then says the file was saved.
async function closeSink(run, sink) {
  moveTo("closing", `Closing ${shownName(sink.name)}…`);
  try {
    await sink.close();
  } catch (error) {
    if (error instanceof Refused) throw error;
    throw writeFailed();
  } finally {
    run.sink = null;
  }
  if (page.run === run) moveTo("running", ui.status.textContent);
}

// --- What became of each file ---------------------------------------------

function showOutcomes(run) {
  ui.results.replaceChildren(
    ...run.outcomes.map((o) => {
      const li = document.createElement("li");
      li.textContent = outcomeText(o, run.encrypting);
      li.dataset.outcome = o.kind;
      return li;
    }),
  );
  ui.results.hidden = run.items.length < 2;
  showBatchProgress(run);
}

function showBatchProgress(run) {
  const n = run.items.length;
  ui.batchProgress.hidden = n < 2;
  ui.batchText.hidden = n < 2;
  if (n < 2 || !run.progress) return;
  ui.batchProgress.max = Math.max(run.progress.total, 1);
  ui.batchProgress.value = run.progress.done;
  ui.batchText.textContent = `${number(run.outcomes.length)} of ${count(n, "file", "files")} done, ${megabytes(run.progress.done)} of ${megabytes(run.progress.total)}`;
}

// The zip is handed over once its last entry is in; the batch's words.
async function finish(run, place) {
  const wanted = () => page.run === run;
  if (place.zip && place.zip.writer.count > 0) {
    const zip = place.zip.writer.finish();
    run.handedOver = [{ name: place.zip.name, bytes: zip.size }];
    await downloads.offer(zip, place.zip.name, wanted);
  } else {
    run.handedOver = run.outcomes.filter((o) => o.kind === "handed").map((o) => ({ name: o.item.name, bytes: o.outputBytes }));
  }
  if (page.run !== run) return;
  const timed = run.outcomes.filter((o) => o.timing).at(-1);
  // Where the last file's time went (see bench/page_bench.mjs).
  ui.status.dataset.timing = timed ? JSON.stringify(timed.timing) : "";
  show(ui.summary, warningsOf(run.outcomes).join(" "));
  if (place.target) page.lastFolder = place.target;
  page.unfinished = run.outcomes.filter((o) => o.unfinished).map((o) => o.item);
  ui.progressText.textContent = "";
  ui.progress.value = 0;
  if (run.items.length === 1) return finishOne(run);
  const failed = run.outcomes.find((o) => o.stops);
  let text = tallyText(run.outcomes, run.encrypting, place.target && place.target.name);
  if (failed) text += ` The run stopped at ${shownName(failed.item.path)}: ${failed.why}`;
  text += " Each file's outcome is below.";
  const handed = run.outcomes.filter((o) => o.kind === "handed").length;
  if (handed > 0) text += ` ${handedText(run, place, handed)} ${largeDownloadsNote(run.handedOver)}`.trimEnd();
  moveTo(failed ? "failed" : "finished", text);
  offerReplace(run);
}

function handedText(run, place, n) {
  if (place.zip) {
    return (
      `They were handed over as one file, ${place.zip.name}, holding ${count(n, "result", "results")} with their folders: ` +
      `check that it holds ${number(n)}. ${DOWNLOAD_NOTE}`
    );
  }
  const why = run.zipTooLarge ? " (together they would pass 4 GiB, the most a .zip of this page holds)" : "";
  return (
    `They were handed over to the browser's downloads one at a time${why}; the page cannot see what the browser keeps: ` +
    `check that your downloads hold ${number(n)} new ${n === 1 ? "file" : "files"}. ${SEVERAL_DOWNLOADS} ${DOWNLOAD_NOTE}`
  );
}

function finishOne(run) {
  const o = run.outcomes[0];
  if (o.kind === "failed") return moveTo("failed", o.error || `error: ${o.why}`);
  if (o.kind === "refused" && !o.unfinished) {
    if (o.why.startsWith("no place")) return moveTo("finished", "Nothing was done: no place to save the result was chosen.");
    return moveTo("failed", `error: ${o.why}`);
  }
  const note = o.kind === "handed" ? `${DOWNLOAD_NOTE} ${largeDownloadsNote(run.handedOver)}`.trimEnd() : "";
  moveTo("finished", outcomeText(o, run.encrypting, note));
  offerReplace(run);
}

function offerReplace(run) {
  ui.replaceOffer.hidden = page.unfinished.length === 0;
  ui.replace.textContent = `Replace the ${count(page.unfinished.length, "unfinished result", "unfinished results")}`;
  ui.replace.dataset.toOrFrom = String(run.toOrFrom);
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
    if (page.run !== run) return;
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
    if (run.progress && run.items.length > 1) {
      ui.batchProgress.value = run.progress.done + done;
    }
  };
  return (done, finished) => {
    const wait = shown + 100 - performance.now();
    if (finished || wait <= 0) return showNow(done, finished);
    clearTimeout(timer);
    timer = setTimeout(() => showNow(done, false), wait);
  };
}

// --- Run state, cancel, status, buttons -----------------------------------

function clearResults() {
  downloads.forget();
  show(ui.summary, "");
  ui.results.replaceChildren();
  ui.results.hidden = true;
  ui.batchProgress.hidden = true;
  ui.batchText.hidden = true;
}

function beginRun(run) {
  moveTo("running", `${run.encrypting ? "Encrypting" : "Decrypting"}…`);
  showBatchProgress(run);
  // Focus stays where the next key press can stop the run.
  ui.cancel.focus();
}

function endRun(run) {
  if (page.run === run) page.run = null;
  if (document.activeElement === ui.cancel || document.activeElement === document.body) run.button.focus();
}

// Every file gets its outcome at once: the one in progress failed, the
// rest not tried; what was saved or handed over stays. A .zip not yet
// handed over is not.
async function cancel() {
  const run = page.run;
  if (!run || page.state !== "running") return;
  run.cancelled = true;
  page.run = null;
  for (const o of run.outcomes) {
    if (o.zipped) Object.assign(o, { kind: "failed", why: "cancelled before the .zip holding its result was handed over." });
  }
  const current = run.outcomes.length;
  for (const [i, item] of run.items.slice(current).entries()) {
    const started = i === 0 && run.sink;
    run.outcomes.push(
      started
        ? { item, kind: "failed", why: "cancelled while it was being made; nothing of it was kept." }
        : { item, kind: "untried", why: "the run was cancelled before this file." },
    );
  }
  const kept = run.outcomes.filter((o) => o.kind === "saved" || o.kind === "handed").length;
  const what =
    kept > 0
      ? `Cancelled: the ${count(kept, "result", "results")} listed as ${run.place && run.place.delivery === "download" ? "handed over" : "saved"} ${kept === 1 ? "stays" : "stay"}; nothing more was saved`
      : "Cancelled: nothing was saved";
  // The workers wipe the key once their ranges in flight have answered.
  const wiping = `${what}; the key is being wiped from memory.`;
  moveTo("cancelling", wiping);
  if (run.items.length > 1) showOutcomes(run);
  ui.progress.value = 0;
  ui.progressText.textContent = "";
  endRun(run);
  // The run's workers leave the pool at once, so a run started now gets
  // fresh ones.
  const retired = pool.retireAll();
  const sink = run.sink;
  run.sink = null;
  if (sink) await sink.abort().catch(() => {});
  const wiped = await retired;
  if (page.state === "cancelling" && ui.status.textContent === wiping) {
    const how = wiped ? "and the key was wiped from memory" : "and the workers that held the key were ended";
    moveTo("cancelled", `${what}, ${how}. Press Encrypt or Decrypt to start again.`);
  }
}

// Lists a link for each result handed over, to save it again.
function showKept(kept) {
  ui.againLinks.replaceChildren(
    ...kept.map(({ url, name }) => {
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      a.textContent = `Save ${shownName(name)} again`;
      li.append(a);
      return li;
    }),
  );
  ui.again.hidden = kept.length === 0;
}

// Drops the results from memory, and forgets the files and the phrase.
function clear() {
  if (runs()) return;
  clearResults();
  ui.phrase.value = "";
  ui.file.value = "";
  ui.folder.value = "";
  pastedBreak = false;
  choose([]);
  page.lastFolder = null;
  ui.progress.value = 0;
  ui.progressText.textContent = "";
  moveTo("idle", "Ready: choose files, type the pass phrase, then press Encrypt or Decrypt.");
}

// Enter in the phrase field runs what the files call for: Decrypt when
// every one is a .enc, else Encrypt.
function enterPressed() {
  const decrypting = chosen.length > 0 && chosen.every((c) => /\.enc$/i.test(c.file.name));
  const button = decrypting ? ui.decrypt : ui.encrypt;
  start(decrypting ? TO_DECRYPT : TO_ENCRYPT, button);
}

// --- Wiring ----------------------------------------------------------------

ui.file.addEventListener("change", () => choose(ui.file.files));
ui.folder.addEventListener("change", () => choose(ui.folder.files));
// The warning of a pasted line break lasts until the phrase is edited.
ui.phrase.addEventListener("input", (event) => {
  if (event.inputType !== "insertFromPaste") pastedBreak = false;
  updateNotices();
});
ui.phrase.addEventListener("paste", (event) => {
  pastedBreak = /[\r\n]/.test(event.clipboardData ? event.clipboardData.getData("text/plain") : "");
  setTimeout(updateNotices, 0);
});
ui.phrase.addEventListener("keydown", (event) => {
  if (event.key !== "Enter" || event.isComposing) return;
  event.preventDefault();
  enterPressed();
});
ui.encoding.addEventListener("change", updateNotices);
ui.showBytes.addEventListener("change", updateNotices);
ui.showPhrase.addEventListener("change", () => {
  ui.phrase.type = ui.showPhrase.checked ? "text" : "password";
  updateNotices();
});
ui.encrypt.addEventListener("click", () => start(TO_ENCRYPT, ui.encrypt));
ui.decrypt.addEventListener("click", () => start(TO_DECRYPT, ui.decrypt));
ui.replace.addEventListener("click", () => {
  const toOrFrom = Number(ui.replace.dataset.toOrFrom);
  if (page.unfinished.length > 0) start(toOrFrom, toOrFrom === TO_ENCRYPT ? ui.encrypt : ui.decrypt, page.unfinished);
});
ui.cancel.addEventListener("click", cancel);
ui.clear.addEventListener("click", clear);
window.addEventListener("hashchange", updateNotices);
// The links handed to the downloads go with the page.
window.addEventListener("pagehide", () => downloads.forget());

// Closing the tab in the middle of a run loses the result: the browser asks.
window.addEventListener("beforeunload", (event) => {
  if (!runs()) return;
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
  if (runs()) return;
  const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  if (entries.some((entry) => entry && entry.isDirectory)) {
    droppedFiles(entries.filter(Boolean)).then(choose, (error) =>
      fail(new RunError(`error: the folder dropped cannot be read (${error.message}).`)),
    );
    return;
  }
  if (!event.dataTransfer.files.length) return;
  ui.file.files = event.dataTransfer.files;
  choose(ui.file.files);
});

// The files of what was dropped, folders walked to their last file, each
// with its path from what was dropped.
async function droppedFiles(entries) {
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      file.corvexanPath = entry.fullPath;
      files.push(file);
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
  moveTo("loading", "Loading the cipher…");
  createCorvexan()
    .then((module) => {
      cvx = new Cvx(module);
      choose(ui.file.files);
      moveTo("idle", "Ready: choose files, type the pass phrase, then press Encrypt or Decrypt.");
    })
    .catch((error) => {
      moveTo(
        "failed",
        `error: the cipher module did not start (${error && error.message}). Reload the page, or use a current browser.`,
      );
    });
}
