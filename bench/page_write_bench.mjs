// The page at the browser's write speed, in headless chromium, in one run:
//   node bench/page_write_bench.mjs [MiB=256] [runs=5]
// For each round, in turn: the browser's own writable writing the size in
// 4 MiB writes into the origin-private folder (the browser's limit on the
// save and folder paths); the page encrypting a file of that size on its
// save path into that folder (its save dialog answered with a new file
// there), and on its downloads path (click to the finished download); and
// the command line on one core. Prints the median of each and the two
// ratios the page aims at: save path / raw writable (>= 0.8) and downloads
// path / one command-line core (>= 0.5), each the median of the rounds'
// ratios, so that a change of load between rounds counts less.
// Needs build/web/corvexan.html and build/default/src/driver/corvexan.
import { readFileSync, rmSync, mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { PageSession } from "../tests/browser/session.mjs";
import { plainBytes } from "../tests/browser/cli.mjs";
import { writeFileSync } from "node:fs";

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
// CORVEXAN_PAGE: another build of the page, to compare.
const PAGE = process.env.CORVEXAN_PAGE || path.join(root, "build/web/corvexan.html");
const CLI = path.join(root, "build/default/src/driver/corvexan");
const MiB = 1024 * 1024;
const size = Number(process.argv[2] || 256) * MiB;
const rounds = Number(process.argv[3] || 5);
const ONE_CORE = (/^Cpus_allowed_list:\s*(\d+)/m.exec(readFileSync("/proc/self/status", "utf8")) || [null, "0"])[1];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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

async function waitEnded(session) {
  while (!(await session.evaluate(ENDED))) await pause(5);
}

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
  if (download) handedAt.push(Number(process.hrtime.bigint() - start) / 1e9);
  if (download) {
    while (session.begun.length <= before || session.begun[before].state === null) await pause(5);
    rmSync(session.begun[before].file, { force: true });
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const status = await session.text("status");
  if (!status.startsWith("Encrypted")) throw new Error(status);
  return seconds;
}

const session = await PageSession.open({ page: PAGE, scratch: path.join(work, "page"), shots: path.join(work, "shots") });
const rows = { raw: [], save: [], download: [], cli: [] };
// On the downloads path: seconds from the click to the page handing the
// result over; the rest is the browser writing the download.
const handedAt = [];
const ratios = { save: [], download: [] };
try {
  for (let i = 0; i < rounds; ++i) {
    await session.load("", { http: true });
    const raw = await session.evaluate(RAW(size));
    const save = await pageSeconds(session, false);
    const download = await pageSeconds(session, true);
    const cli = cliSeconds();
    Object.entries({ raw, save, download, cli }).forEach(([k, v]) => rows[k].push(v));
    ratios.save.push(raw / save);
    ratios.download.push(cli / download);
  }
} finally {
  await session.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${size / MiB} MiB, ${rounds} rounds, medians; the command line on core ${ONE_CORE}`);
console.log("| run | s | MiB/s |\n|---|---|---|");
for (const [label, key] of [["raw writable, 4 MiB writes", "raw"], ["page, save path", "save"], ["page, downloads path", "download"], ["command line, one core", "cli"]]) {
  const s = median(rows[key]);
  console.log(`| ${label} | ${s.toFixed(3)} | ${(size / MiB / s).toFixed(0)} |`);
}
console.log(`downloads path: handed over after ${median(handedAt).toFixed(3)} s, the rest the browser's own writing of the download`);
console.log(`save path / raw writable: ${median(ratios.save).toFixed(2)}x (aim 0.8x)`);
console.log(`downloads path / one command-line core: ${median(ratios.download).toFixed(2)}x (aim 0.5x)`);
