// The page at the browser's write speed, in headless chromium, in one run:
//   node bench/page_write_bench.mjs [MiB=256] [rounds=7]
// Each round runs, in turn: the browser's own writable writing the size in
// 4 MiB writes into the origin-private folder (the browser's limit on the
// save and folder paths); the page encrypting a file of that size on its
// save path into that folder (its save dialog answered with a new file
// there); the command line on one core; the browser's own downloads path
// for the same bytes with no cipher (the file read in 4 MiB slices on the
// page's thread, made Blobs, the Blob of them downloaded: what a page gets
// with no workers); and the page on its downloads path (click to the
// finished download). Each page run and the yardstick beside it swap
// places every other round, so that a drift of the machine's load falls on
// both alike.
//
// The machine may be shared: one round can be slowed by work elsewhere.
// For each run it prints the best (min) and the median of the rounds, and
// each ratio, save path / raw writable (aim >= 0.8), downloads path / one
// command-line core (aim >= 0.5) and downloads path / the browser's own,
// two ways: best over best, and the median (and min) of the rounds' own
// ratios, each page run against the run beside it. It also prints where
// the page's time went, as the page measured it (medians).
// Needs build/web/corvexan.html and build/default/src/driver/corvexan.
import { readFileSync, rmSync, mkdtempSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { PageSession } from "../tests/browser/session.mjs";
import { plainBytes } from "../tests/browser/cli.mjs";

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
// CORVEXAN_PAGE: another build of the page, to compare.
const PAGE = process.env.CORVEXAN_PAGE || path.join(root, "build/web/corvexan.html");
const CLI = path.join(root, "build/default/src/driver/corvexan");
const MiB = 1024 * 1024;
const size = Number(process.argv[2] || 256) * MiB;
const rounds = Number(process.argv[3] || 7);
const ONE_CORE = (/^Cpus_allowed_list:\s*(\d+)/m.exec(readFileSync("/proc/self/status", "utf8")) || [null, "0"])[1];
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const best = (xs) => sorted(xs)[0];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const ENDED = `["finished", "failed", "cancelled"].includes(document.getElementById("status").dataset.state)`;

const work = mkdtempSync(path.join(tmpdir(), "corvexan-write-bench-"));
const cliDir = path.join(work, "cli");
mkdirSync(cliDir);
const plain = path.join(cliDir, "big.bin");
writeFileSync(plain, plainBytes(size));

function cliSeconds() {
  rmSync(path.join(cliDir, "big.enc"), { force: true });
  const start = process.hrtime.bigint();
  spawnSync("taskset", ["-c", ONE_CORE, CLI, "big.bin", "e", "quilt"], { cwd: cliDir, stdio: "ignore" });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// The save dialog answered with a new file of the origin-private folder.
const SAVE_INTO_FOLDER = `(async () => {
  const root = await navigator.storage.getDirectory();
  await root.removeEntry("bench", { recursive: true }).catch(() => {});
  const folder = await root.getDirectoryHandle("bench", { create: true });
  window.showSaveFilePicker = async ({ suggestedName }) => folder.getFileHandle(suggestedName, { create: true });
})()`;

// Seconds of the browser's own writable writing `size` bytes, 4 MiB at a time.
const RAW = (n) => `(async () => {
  const root = await navigator.storage.getDirectory();
  const file = await root.getFileHandle("raw.bin", { create: true });
  const chunk = new Uint8Array(4 << 20).fill(7);
  const start = performance.now();
  const w = await file.createWritable();
  for (let at = 0; at < ${n}; at += chunk.length) await w.write(at + chunk.length <= ${n} ? chunk : chunk.subarray(0, ${n} - at));
  await w.close();
  const seconds = (performance.now() - start) / 1000;
  await root.removeEntry("raw.bin");
  return seconds;
})()`;

// The browser's own downloads path for the same bytes, with no cipher: the
// chosen file read in 4 MiB slices (16 in flight), each made a Blob, the
// Blob of them all handed to the downloads. Resolves once handed over.
const RAW_DOWNLOAD = `(async () => {
  const file = document.getElementById("file").files[0];
  const slice = 4 << 20;
  const parts = [];
  const reads = [];
  let at = 0;
  const more = () => {
    reads.push(file.slice(at, at + slice).arrayBuffer());
    at += slice;
  };
  while (reads.length < 16 && at < file.size) more();
  while (reads.length > 0) {
    const bytes = await reads.shift();
    if (at < file.size) more();
    parts.push(new Blob([bytes]));
  }
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob(parts));
  a.download = "raw.bin";
  document.body.append(a);
  a.click();
  a.remove();
})()`;

async function waitDownload(session, before) {
  while (session.begun.length <= before || session.begun[before].state === null) await pause(5);
  rmSync(session.begun[before].file, { force: true });
}

async function rawDownloadSeconds(session) {
  await session.load("#download", { http: true });
  await session.chooseFile(plain);
  const before = session.begun.length;
  const start = process.hrtime.bigint();
  await session.evaluate(RAW_DOWNLOAD);
  await waitDownload(session, before);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

async function waitEnded(session) {
  while (!(await session.evaluate(ENDED))) await pause(5);
}

async function rawSeconds(session) {
  await session.load("", { http: true });
  return session.evaluate(RAW(size));
}

// Seconds from the click to the end of the run (save path) or to the
// finished download (downloads path).
async function pageSeconds(session, download) {
  await session.load(download ? "#download" : "", { http: true });
  if (!download) await session.evaluate(SAVE_INTO_FOLDER);
  await session.chooseFile(plain);
  await session.typePhrase("quilt");
  await pause(300); // the workers start as the file is chosen
  const before = session.begun.length;
  const start = process.hrtime.bigint();
  await session.click("encrypt");
  await waitEnded(session);
  const handed = Number(process.hrtime.bigint() - start) / 1e9;
  if (download) await waitDownload(session, before);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const status = await session.text("status");
  if (!status.startsWith("Encrypted")) throw new Error(status);
  if (download) rows.handed.push(handed);
  const timing = JSON.parse(await session.evaluate(`document.getElementById("status").dataset.timing`));
  rows[download ? "downloadTiming" : "saveTiming"].push({ ...timing, handed: handed * 1000 });
  return seconds;
}

const session = await PageSession.open({ page: PAGE, scratch: path.join(work, "page"), shots: path.join(work, "shots") });
const rows = { raw: [], save: [], rawDownload: [], download: [], cli: [], handed: [], saveTiming: [], downloadTiming: [] };
const ratios = { save: [], download: [], rawDownload: [] };
try {
  for (let i = 0; i < rounds; ++i) {
    // Each page run beside its yardstick, the two in turn, swapped every
    // other round: [yardstick, page].
    const inTurn = async (yardstick, pageRun) => {
      if (i % 2 === 0) return [await yardstick(), await pageRun()];
      const seconds = await pageRun();
      return [await yardstick(), seconds];
    };
    const [raw, save] = await inTurn(() => rawSeconds(session), () => pageSeconds(session, false));
    const cli = cliSeconds();
    const [rawDownload, download] = await inTurn(() => rawDownloadSeconds(session), () => pageSeconds(session, true));
    Object.entries({ raw, save, rawDownload, download, cli }).forEach(([k, v]) => rows[k].push(v));
    ratios.save.push(raw / save);
    ratios.download.push(cli / download);
    ratios.rawDownload.push(rawDownload / download);
  }
} finally {
  await session.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`${size / MiB} MiB, ${rounds} rounds; the command line on core ${ONE_CORE}`);
console.log("| run | best s | median s | best MiB/s | median MiB/s |\n|---|---|---|---|---|");
const table = [
  ["raw writable, 4 MiB writes", "raw"],
  ["page, save path", "save"],
  ["the browser's own downloads path: read, Blobs, download", "rawDownload"],
  ["page, downloads path", "download"],
  ["command line, one core", "cli"],
];
for (const [label, key] of table) {
  const [b, m] = [best(rows[key]), median(rows[key])];
  console.log(`| ${label} | ${b.toFixed(3)} | ${m.toFixed(3)} | ${(size / MiB / b).toFixed(0)} | ${(size / MiB / m).toFixed(0)} |`);
}
console.log(`downloads path: handed over after ${median(rows.handed).toFixed(3)} s (median), the rest the browser's own writing of the download`);
// Where the time of the page's runs went, as the page measured it: the
// workers' reads and cipher are summed over the workers, the rest is the
// page's own clock.
for (const [label, key] of [["save path", "saveTiming"], ["downloads path", "downloadTiming"]]) {
  const t = (k) => median(rows[key].map((x) => x[k])).toFixed(0);
  console.log(
    `${label}, where the time went (median ms): click to the end ${t("handed")}, of which the pass ${t("total")}: ` +
      `first bytes to the sink after ${t("first")}, waiting for the sink ${t("write")}; closing ${t("close")}; ` +
      `the workers (${t("workers")}) waiting for reads ${t("read")} and ciphering ${t("cipher")}`,
  );
}
const ratioLine = (label, num, den, aim, per) =>
  console.log(
    `${label}: ${(best(rows[num]) / best(rows[den])).toFixed(2)}x best over best, ` +
      `${median(per).toFixed(2)}x median of the rounds (min ${best(per).toFixed(2)}x${aim ? `; aim ${aim}x` : ""})`,
  );
ratioLine("save path / raw writable", "raw", "save", 0.8, ratios.save);
ratioLine("downloads path / one command-line core", "cli", "download", 0.5, ratios.download);
ratioLine("downloads path / the browser's own downloads path", "rawDownload", "download", null, ratios.rawDownload);
