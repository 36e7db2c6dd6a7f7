// The web page's speed and memory in headless chromium, beside the command line.
//   node bench/page_bench.mjs speed [MiB=256] [runs=3]
//     encrypts and decrypts a file of that size on the page (one worker, then
//     as many as it takes) and with the command line (pinned to one core, the
//     first this bench may run on, then unpinned), all in one run; prints the median of each and its speed,
//     where the save path's time went with 4 workers, and the ratio of each
//     such run to a command-line run on one core just before it.
//   node bench/page_bench.mjs memory [MiB]
//     encrypts a file of 2147483647 bytes (the largest the format holds; or
//     of the MiB given) on
//     the page and decrypts the command line's container of it, sampling the
//     page's memory (Chromium's JS heap metrics, and the resident memory of
//     every chromium process by type) every 100 ms; prints the peaks, and
//     checks the bytes against the command line's by their Adler-32. The
//     page runs its save-dialog path (headless chromium cannot answer the
//     dialog): the bench stands in for showSaveFilePicker with a writable
//     that counts the bytes and drops them, so what is measured is the page
//     itself, without the browser's writing of the file.
// Needs build/web/corvexan.html and build/default/src/driver/corvexan.
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PageSession } from "../tests/browser/session.mjs";

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
const PAGE = path.join(root, "build/web/corvexan.html");
const CLI = path.join(root, "build/default/src/driver/corvexan");
const MiB = 1024 * 1024;
const [mode = "speed", sizeArg = "256", runsArg = "3"] = process.argv.slice(2);

const work = mkdtempSync(path.join(tmpdir(), "corvexan-page-bench-"));
// The command line's one core: the first this process may run on (under
// taskset -c 8-11, core 8), so that it runs among the page's cores and not
// on one that other work may hold.
const ONE_CORE = (/^Cpus_allowed_list:\s*(\d+)/m.exec(readFileSync("/proc/self/status", "utf8")) || [null, "0"])[1];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A file of pseudo-random bytes, written 1 MiB at a time.
function makeFile(file, size) {
  const fd = openSync(file, "w");
  const block = Buffer.alloc(MiB);
  let x = 12345;
  for (let done = 0; done < size; done += MiB) {
    for (let i = 0; i < block.length; i += 4) {
      x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
      block.writeUInt32LE(x, i);
    }
    writeSync(fd, block, 0, Math.min(MiB, size - done));
  }
  closeSync(fd);
}

// Seconds of one command-line run in its own folder, the result removed after.
function cliSeconds(dir, name, mode, pinned) {
  const result = path.join(dir, `${name.split(".")[0]}.${mode === "e" ? "enc" : "dec"}`);
  rmSync(result, { force: true });
  const argv = pinned ? ["taskset", "-c", ONE_CORE, CLI] : [CLI];
  const start = process.hrtime.bigint();
  spawnSync(argv[0], [...argv.slice(1), name, mode, "quilt"], { cwd: dir, stdio: "ignore" });
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const ENDED = `["finished", "failed", "cancelled"].includes(document.getElementById("status").dataset.state)`;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for the end of the run, asking every 5 ms (the suite's 25 ms would
// add up to 25 ms to a run of a quarter of a second).
async function waitEnded(session, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!(await session.evaluate(ENDED))) {
    if (Date.now() > deadline) throw new Error("timed out waiting for the end of the run");
    await pause(5);
  }
}
// Where the time of each save-dialog run went, as the page measured it.
const shares = [];

// Seconds from the click to the finished download, or with the save dialog
// stood in for (saved = true), to the end of the run.
async function pageSeconds(session, file, button, saved = false) {
  await session.load(saved ? "" : "#download");
  await session.chooseFile(file);
  await session.typePhrase("quilt");
  const start = process.hrtime.bigint();
  const before = session.begun.length;
  await session.click(button);
  await waitEnded(session, 600000);
  if (saved) {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    shares.push(JSON.parse(await session.evaluate(`document.getElementById("status").dataset.timing`)));
    return seconds;
  }
  const download = await waitDownload(session, before);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  rmSync(download.file, { force: true });
  return seconds;
}

async function waitDownload(session, before) {
  while (session.begun.length <= before) await pause(5);
  const begun = session.begun[before];
  while (begun.state === null) await pause(5);
  return begun;
}

async function speed() {
  const size = Number(sizeArg) * MiB;
  const runs = Number(runsArg);
  const dir = path.join(work, "cli");
  execFileSync("mkdir", ["-p", dir]);
  const plain = path.join(dir, "big.bin");
  makeFile(plain, size);
  cliSeconds(dir, "big.bin", "e", false);
  const container = path.join(work, "big.enc");
  execFileSync("cp", [path.join(dir, "big.enc"), container]);
  execFileSync("cp", [container, path.join(dir, "sealed.enc")]);

  const rows = [];
  const time = async (label, once) => {
    const xs = [];
    for (let i = 0; i < runs; ++i) xs.push(await once());
    rows.push({ label, seconds: median(xs) });
  };
  // On a busy machine the load changes from one run to the next: each page
  // run right after a command-line run on one core, the ratio of each pair.
  const pairs = [];
  const paired = async (label, cliOnce, pageOnce) => {
    const ratios = [];
    for (let i = 0; i < runs; ++i) {
      const cliRun = cliOnce();
      ratios.push(cliRun / (await pageOnce()));
    }
    pairs.push({ label, ratio: median(ratios) });
  };
  for (const pinned of [true, false]) {
    const how = pinned ? `taskset -c ${ONE_CORE}` : "unpinned";
    await time(`command line e, ${how}`, () => cliSeconds(dir, "big.bin", "e", pinned));
    await time(`command line d, ${how}`, () => cliSeconds(dir, "sealed.enc", "d", pinned));
  }
  const session = await PageSession.open({ page: PAGE, scratch: path.join(work, "page"), shots: path.join(work, "shots") });
  try {
    // The save dialog stood in for, after the download runs, as the stand-in
    // stays for every later page load.
    for (const saved of [false, true]) {
      if (saved) await session.tab.page.send("Page.addScriptToEvaluateOnNewDocument", { source: SAVE_DIALOG });
      for (const cores of [1, 4]) {
        await session.tab.page.send("Emulation.setHardwareConcurrencyOverride", { hardwareConcurrency: cores });
        const how = `${cores === 1 ? "1 worker" : "4 workers"}, ${saved ? "save dialog (bytes dropped)" : "download"}`;
        await time(`page encrypt, ${how}`, () => pageSeconds(session, plain, "encrypt", saved));
        await time(`page decrypt, ${how}`, () => pageSeconds(session, container, "decrypt", saved));
        if (saved && cores === 4) {
          await paired(`encrypt, ${how}`, () => cliSeconds(dir, "big.bin", "e", true), () => pageSeconds(session, plain, "encrypt", true));
          await paired(`decrypt, ${how}`, () => cliSeconds(dir, "sealed.enc", "d", true), () => pageSeconds(session, container, "decrypt", true));
        }
      }
    }
  } finally {
    await session.close();
  }
  printShares();
  for (const p of pairs) console.log(`paired with the command line on one core, ${p.label}: median ratio ${p.ratio.toFixed(2)}x`);
  const base = Object.fromEntries(rows.filter((r) => r.label.includes("taskset")).map((r) => [r.label.includes(" e,") ? "e" : "d", r.seconds]));
  console.log(`${size / MiB} MiB, median of ${runs}; ratio = speed / the command line's on one core`);
  console.log("| run | median s | MiB/s | ratio |\n|---|---|---|---|");
  for (const r of rows) {
    const dir = r.label.includes(" e,") || r.label.includes("encrypt") ? "e" : "d";
    const mibs = size / MiB / r.seconds;
    console.log(`| ${r.label} | ${r.seconds.toFixed(3)} | ${mibs.toFixed(0)} | ${(base[dir] / r.seconds).toFixed(2)}x |`);
  }
}

// The save-dialog runs with 4 workers: the share of the run's time the
// workers spent waiting for the bytes of their ranges, ciphering, and
// between a range's post and its reply otherwise (the transfers, and waiting
// behind the ranges before it), over the workers' time (4 x the run's), and
// the page's thread writing.
function printShares() {
  const four = shares.filter((t) => t.workers === 4);
  if (four.length === 0) return;
  const sum = (k) => four.reduce((a, t) => a + t[k], 0);
  const workerTime = four.reduce((a, t) => a + t.total * t.workers, 0);
  const pct = (x, of) => `${((100 * x) / of).toFixed(0)}%`;
  console.log(
    `save dialog, 4 workers, ${four.length} runs: of the workers' time, waiting for reads ${pct(sum("read"), workerTime)}, ` +
      `cipher ${pct(sum("cipher"), workerTime)}, transfers and queueing ${pct(sum("latency") - sum("read") - sum("cipher"), workerTime)}; ` +
      `of the run's time, the page's writes ${pct(sum("write"), sum("total"))}`,
  );
}

// The resident memory of every process under the browser, by its --type.
function chromiumRss(pid) {
  const byType = {};
  const children = (p) => {
    try {
      return readFileSync(`/proc/${p}/task/${p}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  const visit = (p) => {
    try {
      const cmd = readFileSync(`/proc/${p}/cmdline`, "utf8");
      const type = (/--type=([a-z-]+)/.exec(cmd) || [null, "browser"])[1];
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"))[1]) * 1024;
      byType[type] = (byType[type] || 0) + rss;
    } catch {
      // Gone already.
    }
    for (const c of children(p)) visit(c);
  };
  visit(pid);
  return byType;
}

// Adler-32 of a file's bytes, in chunks.
function adler32(chunks) {
  let a = 1;
  let b = 0;
  for (const chunk of chunks) {
    for (let i = 0; i < chunk.length; ) {
      const end = Math.min(chunk.length, i + 4096);
      for (; i < end; ++i) {
        a += chunk[i];
        b += a;
      }
      a %= 65521;
      b %= 65521;
    }
  }
  return ((b << 16) | a) >>> 0;
}

function* fileChunks(file) {
  const fd = openSync(file, "r");
  const buffer = Buffer.alloc(16 * MiB);
  try {
    for (let n; (n = readSync(fd, buffer, 0, buffer.length, null)) > 0; ) yield buffer.subarray(0, n);
  } finally {
    closeSync(fd);
  }
}

// Stands in for the save dialog: a writable that counts what it is given
// and, when told, takes its Adler-32.
const SAVE_DIALOG = `window.__saved = { bytes: 0, closed: false, a: 1, b: 0 };
window.showSaveFilePicker = async ({ suggestedName }) => ({
  name: suggestedName,
  createWritable: async () => ({
    write: async (chunk) => {
      const s = window.__saved;
      s.bytes += chunk.byteLength;
      if (!window.__checksum) return;
      for (let i = 0; i < chunk.length; ) {
        const end = Math.min(chunk.length, i + 4096);
        for (; i < end; ++i) { s.a += chunk[i]; s.b += s.a; }
        s.a %= 65521; s.b %= 65521;
      }
      s.sum = ((s.b << 16) | s.a) >>> 0;
    },
    close: async () => { window.__saved.closed = true; },
    abort: async () => {},
  }),
});`;

async function sampledRun(session, file, button) {
  const peaks = {};
  let running = true;
  const sampler = (async () => {
    while (running) {
      const metrics = await session.tab.page.send("Performance.getMetrics").catch(() => ({ metrics: [] }));
      const values = Object.fromEntries(metrics.metrics.map((m) => [m.name, m.value]));
      const sample = { "JS heap used": values.JSHeapUsedSize || 0, "JS heap total": values.JSHeapTotalSize || 0 };
      for (const [type, rss] of Object.entries(chromiumRss(session.tab.shared.browser.child.pid))) sample[`RSS ${type}`] = rss;
      for (const [k, v] of Object.entries(sample)) peaks[k] = Math.max(peaks[k] || 0, v);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  await session.load("");
  await session.chooseFile(file);
  await session.typePhrase("quilt");
  await new Promise((r) => setTimeout(r, 300));
  const idle = chromiumRss(session.tab.shared.browser.child.pid);
  const start = process.hrtime.bigint();
  await session.click(button);
  await session.waitUntil(ENDED, 1800000, "the end of the run");
  const status = await session.text("status");
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const saved = await session.evaluate("window.__saved");
  running = false;
  await sampler;
  return { status, seconds, peaks, saved, idle };
}

async function memory() {
  const size = process.argv[3] ? Number(sizeArg) * MiB : 2147483647;
  const dir = path.join(work, "cli");
  execFileSync("mkdir", ["-p", dir]);
  const plain = path.join(dir, "huge.bin");
  makeFile(plain, size);
  spawnSync(CLI, ["huge.bin", "e", "quilt"], { cwd: dir, stdio: "ignore" });
  const container = path.join(dir, "huge.enc");
  const session = await PageSession.open({ page: PAGE, scratch: path.join(work, "page"), shots: path.join(work, "shots") });
  await session.tab.page.send("Performance.enable");
  await session.tab.page.send("Page.addScriptToEvaluateOnNewDocument", { source: SAVE_DIALOG + "window.__checksum = true;" });
  try {
    for (const [label, file, button, expected] of [
      ["encrypt", plain, "encrypt", container],
      ["decrypt", container, "decrypt", plain],
    ]) {
      const r = await sampledRun(session, file, button);
      const want = { bytes: statSync(expected).size, sum: adler32(fileChunks(expected)) };
      const same = r.saved.bytes === want.bytes && r.saved.sum === want.sum;
      console.log(`${label}: ${r.seconds.toFixed(1)} s (with the stand-in's checksum), ${r.saved.bytes} bytes, ` +
        `Adler-32 ${r.saved.sum}: ${same ? "the same as" : "DIFFERENT from"} the command line's; ${r.status}`);
      for (const [k, v] of Object.entries(r.peaks)) {
        const before = r.idle[k.replace(/^RSS /, "")];
        const idle = k.startsWith("RSS") && before !== undefined ? ` (${(before / MiB).toFixed(1)} MiB before the run)` : "";
        console.log(`  peak ${k}: ${(v / MiB).toFixed(1)} MiB${idle}`);
      }
    }
  } finally {
    await session.close();
  }
}

try {
  await (mode === "memory" ? memory() : speed());
} finally {
  rmSync(work, { recursive: true, force: true });
}
