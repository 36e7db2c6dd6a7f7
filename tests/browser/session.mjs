// The page under test in a headless browser (chromium or firefox), opened
// from file://, driven through its element ids, with the page's requests,
// its workers and every download recorded. The same calls work in both:
//
//   const session = await PageSession.open({ browser: "firefox", page, scratch, shots, initScript });
//   await session.load("#download");        // afresh; waits for "Ready"
//   await session.chooseFiles([a, b]);      // or chooseFile(a); into #file
//   await session.setEncoding("cp437");
//   await session.typePhrase("quilt");      // into the cleared phrase field
//   const { status, name, bytes } = await session.run("encrypt");
//   await session.screenshot("encrypted");  // shots/encrypted.png
//   await session.close();
//
// initScript (optional): statements run in every document before the page's
// own, after the instrument below (stand-ins for the pickers go there).
// Driving: click(id), type(text) and press("Tab" | "Enter") at the focused
// element, evaluate(expression), waitUntil(expression, ms), waitStatus(test,
// ms), text(id) (null while hidden), setViewport({ width, height, scale,
// mobile } | null), setColorScheme("dark" | "light" | null) where
// session.supports.colorScheme, pickers() ({ save, directory }: the file
// pickers the browser offers). Downloads: session.begun lists them
// ([{ id, name, state, file }], state set once each ends); nextDownload(
// before, ms) waits for the one after the first `before` (take
// session.begun.length before the click) and returns { name, bytes };
// downloadedFiles() lists what is left in the folder. Workers: session.workers
// (a Set of live ones), workersEnded(). session.requests: the URLs asked for
// (file: and blob: ones only where session.supports.fileRequests).
// load(hash, { http: true }) opens it from 127.0.0.1 instead, where the page
// has an origin-private folder (session.opfs(expression) runs an expression
// with `root`, that folder, in scope).
// openTab(): a second tab of the same browser as a session of its own, for
// two runs at once; the records are shared. session.browser is "chromium" or
// "firefox"; session.tab, the browser's tab (browsers.mjs), for anything else.
import { mkdirSync, readFileSync, readdirSync, rmSync, existsSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launchBrowser } from "./browsers.mjs";
import { servePage } from "./server.mjs";

// Injected before the page's own scripts: counts Content-Security-Policy
// violations, and can hold reads of the file from a given offset on, so a
// test can act in the middle of a run at a point it chose.
const INSTRUMENT = `
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));
  const gate = (window.__gate = { from: Infinity, held: 0, returned: 0, open: null });
  const released = new Promise((resolve) => (gate.open = resolve));
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (start, end, type) {
    const part = slice.call(this, start, end, type);
    part.__start = start || 0;
    return part;
  };
  const arrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = async function () {
    if ((this.__start || 0) >= gate.from) {
      gate.held += 1;
      await released;
      const bytes = await arrayBuffer.call(this);
      gate.returned += 1;
      return bytes;
    }
    return arrayBuffer.call(this);
  };
`;

// The run has ended once the status says so; a result handed to the
// downloads is then named in it.
const ENDED = `["finished", "failed", "cancelled"].includes(document.getElementById("status").dataset.state)`;
const HANDED = "handed over to the browser's downloads as";

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export class PageSession {
  // initScript: statements of the test's own to run in every document
  // after the instrument and before the page (stand-ins for the pickers).
  static async open({ browser = "chromium", page, scratch, shots, initScript = "" }) {
    const session = new PageSession(browser, page, scratch, shots);
    mkdirSync(session.downloads, { recursive: true });
    session.tab = await launchBrowser(browser, {
      downloads: session.downloads,
      initScript: `${INSTRUMENT}\n${initScript}`,
      onEvent: (event) => session.record(event),
    });
    session.supports = session.tab.supports;
    session.server = await servePage(page);
    return session;
  }

  // Another tab of the same browser, as a session of its own (load it
  // first); the records (requests, begun, workers) are the browser's, shared
  // by all its tabs. Closing it closes the tab only.
  async openTab() {
    const other = Object.assign(Object.create(PageSession.prototype), this);
    other.tab = await this.tab.newTab();
    other.isTab = true;
    return other;
  }

  constructor(browser, pageFile, scratch, shots) {
    this.browser = browser;
    this.shots = shots;
    this.url = pathToFileURL(pageFile).href;
    this.scratch = scratch;
    this.downloads = path.join(scratch, "downloads");
    this.requests = [];
    this.begun = [];
    this.workers = new Set();
    this.noWorkerWaiters = [];
  }

  record(event) {
    switch (event.type) {
      case "request":
        this.requests.push(event.url);
        break;
      case "download-begin":
        this.begun.push({ id: event.id, name: event.name, state: null, file: null });
        break;
      case "download-end": {
        const download = this.begun.find((d) => d.id === event.id && d.state === null);
        if (download) Object.assign(download, { state: event.state, file: event.file });
        break;
      }
      case "worker-start":
        this.workers.add(event.id);
        break;
      case "worker-end":
        if (this.workers.delete(event.id) && this.workers.size === 0) {
          for (const resolve of this.noWorkerWaiters.splice(0)) resolve();
        }
        break;
    }
  }

  // Resolves once no worker of the page is left.
  workersEnded() {
    if (this.workers.size === 0) return Promise.resolve();
    return new Promise((resolve) => this.noWorkerWaiters.push(resolve));
  }

  evaluate(expression) {
    return this.tab.evaluate(expression);
  }

  // Polls an expression until it is truthy; returns its value.
  async waitUntil(expression, timeoutMs, what = expression) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await pause(25);
    }
  }

  // Opens the page afresh (with #download unless told otherwise) and waits
  // for it to be ready: from its file, or with { http: true } from
  // 127.0.0.1, where the page has its origin-private folder.
  async load(hash = "#download", { http = false } = {}) {
    this.origin = http ? this.server.url : this.url;
    await this.tab.navigate("about:blank");
    // A document's workers end with it, whether or not the browser says so
    // (Firefox has been seen not to, after a run into the origin-private
    // folder).
    this.workers.clear();
    await this.tab.navigate(this.origin + hash);
    await this.waitStatus((s) => s.startsWith("Ready") || s.startsWith("error"), 20000);
  }

  text(id) {
    return this.evaluate(`(() => { const e = document.getElementById(${JSON.stringify(id)}); return e.hidden ? null : e.textContent; })()`);
  }

  async waitStatus(test, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const status = await this.text("status");
      if (test(status)) return status;
      if (Date.now() > deadline) throw new Error(`status stayed "${status}"`);
      await pause(20);
    }
  }

  chooseFiles(files, selector = "#file") {
    return this.tab.setFiles(selector, files);
  }

  chooseFile(file) {
    return this.chooseFiles([file]);
  }

  async setEncoding(value) {
    await this.evaluate(`(() => { const s = document.getElementById("encoding"); s.value = ${JSON.stringify(value)}; s.dispatchEvent(new Event("change")); })()`);
  }

  // Types the phrase into a cleared phrase field.
  async typePhrase(text) {
    await this.evaluate(`(() => { const p = document.getElementById("phrase"); p.value = ""; p.focus(); })()`);
    await this.tab.insertText(text);
  }

  // Key presses at the focused element.
  type(text) {
    return this.tab.type(text);
  }

  press(key) {
    return this.tab.press(key);
  }

  // A real mouse click in the middle of an element.
  async click(id) {
    const box = await this.evaluate(
      `(() => { const e = document.getElementById(${JSON.stringify(id)}); e.scrollIntoView({ block: "center" }); const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
    );
    await this.tab.click(box.x, box.y);
  }

  // Presses Encrypt or Decrypt and waits for the end of the run: { status,
  // name, bytes } with the download's suggested name and bytes where the
  // page handed a result to the downloads.
  async run(button, timeoutMs = 60000) {
    const before = this.begun.length;
    await this.click(button);
    await this.waitUntil(ENDED, timeoutMs, "the end of the run");
    const status = await this.text("status");
    if (!status.includes(HANDED)) return { status, name: null, bytes: null };
    const download = await this.nextDownload(before, timeoutMs);
    return { status, ...download };
  }

  // The first download to begin after `before` others: its name and bytes,
  // once it is complete; the file is removed from the download folder.
  async nextDownload(before, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (this.begun.length <= before) {
      if (Date.now() > deadline) throw new Error("no download began");
      await pause(20);
    }
    const download = this.begun[before];
    while (download.state === null) {
      if (Date.now() > deadline) throw new Error("the download did not finish");
      await pause(20);
    }
    if (download.state !== "completed") throw new Error(`download ${download.state}`);
    const bytes = readFileSync(download.file);
    rmSync(download.file);
    return { name: download.name, bytes };
  }

  // The files in the download folder: none is left half-written.
  downloadedFiles() {
    return existsSync(this.downloads) ? readdirSync(this.downloads) : [];
  }

  // Which of the file pickers the browser offers the page.
  pickers() {
    return this.evaluate(`({ save: typeof window.showSaveFilePicker === "function", directory: typeof window.showDirectoryPicker === "function" })`);
  }

  setViewport(metrics) {
    return this.tab.setViewport(metrics);
  }

  setColorScheme(scheme) {
    return this.tab.setColorScheme(scheme);
  }

  async screenshot(name) {
    mkdirSync(this.shots, { recursive: true });
    await this.tab.screenshot(path.join(this.shots, `${name}.png`));
  }

  async close() {
    await this.tab.close();
    if (this.server && !this.isTab) await this.server.close();
  }
}
