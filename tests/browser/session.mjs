// The page under test in headless chromium: opened from file://, driven
// through its element ids, with every network request of the page and its
// workers recorded and every download collected.
import { mkdirSync, readFileSync, readdirSync, rmSync, existsSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { Browser } from "./cdp.mjs";

// Injected before the page's own scripts: counts Content-Security-Policy
// violations, and can hold reads of the file from a given offset on, so a
// test can act in the middle of a run at a point it chose.
const INSTRUMENT = `(() => {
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
})();`;

export class PageSession {
  static async open({ page: pageFile, scratch, shots }) {
    const browser = await Browser.launch();
    const page = await browser.newPage();
    const session = new PageSession(browser, page, pageFile, scratch, shots);
    await session.setUp();
    return session;
  }

  constructor(browser, page, pageFile, scratch, shots) {
    this.shots = shots;
    this.browser = browser;
    this.page = page;
    this.url = pathToFileURL(pageFile).href;
    this.scratch = scratch;
    this.downloads = path.join(scratch, "downloads");
    this.requests = [];
    this.begun = [];
    this.finished = new Map();
    this.workers = new Set();
    this.noWorkerWaiters = [];
  }

  async setUp() {
    const { browser, page } = this;
    mkdirSync(this.downloads, { recursive: true });
    browser.on((m) => {
      if (m.method === "Network.requestWillBeSent") this.requests.push(m.params.request.url);
      if (m.method === "Browser.downloadWillBegin") this.begun.push(m.params);
      if (m.method === "Browser.downloadProgress" && m.params.state !== "inProgress") {
        this.finished.set(m.params.guid, m.params.state);
      }
      if (m.method === "Target.attachedToTarget") this.attached(m.params);
      if (m.method === "Target.detachedFromTarget") this.detached(m.params);
    });
    await browser.send("Browser.setDownloadBehavior", {
      behavior: "allowAndName",
      downloadPath: this.downloads,
      eventsEnabled: true,
    });
    await page.send("Network.enable");
    await page.send("Page.enable");
    await page.send("Page.addScriptToEvaluateOnNewDocument", { source: INSTRUMENT });
    await page.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
  }

  // A worker of the page: its requests are recorded too before it runs.
  async attached({ sessionId, targetInfo }) {
    if (targetInfo.type !== "worker") {
      await this.browser.send("Runtime.runIfWaitingForDebugger", {}, sessionId).catch(() => {});
      return;
    }
    this.workers.add(sessionId);
    await this.browser.send("Network.enable", {}, sessionId).catch(() => {});
    await this.browser.send("Runtime.runIfWaitingForDebugger", {}, sessionId).catch(() => {});
  }

  detached({ sessionId }) {
    this.workers.delete(sessionId);
    if (this.workers.size === 0) for (const resolve of this.noWorkerWaiters.splice(0)) resolve();
  }

  // Resolves once no worker of the page is left: each one that ends
  // detaches from the browser's session.
  workersEnded() {
    if (this.workers.size === 0) return Promise.resolve();
    return new Promise((resolve) => this.noWorkerWaiters.push(resolve));
  }

  // Opens the page afresh (with #download unless told otherwise) and waits
  // for it to be ready.
  async load(hash = "#download") {
    await this.page.navigate("about:blank");
    await this.page.navigate(this.url + hash);
    await this.waitStatus((s) => s.startsWith("Ready") || s.startsWith("error"), 20000);
  }

  text(id) {
    return this.page.evaluate(`(() => { const e = document.getElementById(${JSON.stringify(id)}); return e.hidden ? null : e.textContent; })()`);
  }

  async waitStatus(test, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const status = await this.text("status");
      if (test(status)) return status;
      if (Date.now() > deadline) throw new Error(`status stayed "${status}"`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  evaluate(expression) {
    return this.page.evaluate(expression);
  }

  // Polls an expression until it is truthy; returns its value.
  waitUntil(expression, timeoutMs, what = expression) {
    return this.page.waitUntil(expression, timeoutMs, what);
  }

  chooseFiles(files, selector = "#file") {
    return this.page.setFiles(selector, files);
  }

  chooseFile(file) {
    return this.chooseFiles([file]);
  }

  type(text) {
    return this.page.type(text);
  }

  setViewport(metrics) {
    if (!metrics) return this.page.send("Emulation.clearDeviceMetricsOverride");
    const { width, height, scale = 1, mobile = false } = metrics;
    return this.page.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile });
  }

  setColorScheme(scheme) {
    const features = scheme ? [{ name: "prefers-color-scheme", value: scheme }] : [];
    return this.page.send("Emulation.setEmulatedMedia", { features });
  }

  press(key) {
    const codes = { Tab: 9, Enter: 13 };
    return this.page.press(key, key, codes[key]);
  }

  async setEncoding(value) {
    await this.page.evaluate(`(() => { const s = document.getElementById("encoding"); s.value = ${JSON.stringify(value)}; s.dispatchEvent(new Event("change")); })()`);
  }

  // Types the phrase into a cleared phrase field.
  async typePhrase(text) {
    await this.page.evaluate(`(() => { const p = document.getElementById("phrase"); p.value = ""; p.focus(); })()`);
    await this.page.send("Input.insertText", { text });
  }

  // A real mouse click in the middle of an element.
  async click(id) {
    const box = await this.page.evaluate(
      `(() => { const e = document.getElementById(${JSON.stringify(id)}); e.scrollIntoView({ block: "center" }); const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
    );
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.page.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 });
    }
  }

  // Presses Encrypt or Decrypt and waits for the end of the run: { status,
  // name, bytes } with the download's suggested name and bytes, if any.
  async run(button, timeoutMs = 60000) {
    const before = this.begun.length;
    await this.click(button);
    const status = await this.waitStatus((s) => /done$/.test(s) || s.startsWith("error") || s.startsWith("Cancelled"), timeoutMs);
    if (!status.endsWith("done")) return { status, name: null, bytes: null };
    const download = await this.nextDownload(before, timeoutMs);
    return { status, ...download };
  }

  async nextDownload(before, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (this.begun.length <= before) {
      if (Date.now() > deadline) throw new Error("no download began");
      await new Promise((r) => setTimeout(r, 20));
    }
    const { guid, suggestedFilename } = this.begun[before];
    while (!this.finished.has(guid)) {
      if (Date.now() > deadline) throw new Error("the download did not finish");
      await new Promise((r) => setTimeout(r, 20));
    }
    if (this.finished.get(guid) !== "completed") throw new Error(`download ${this.finished.get(guid)}`);
    const file = path.join(this.downloads, guid);
    const bytes = readFileSync(file);
    rmSync(file);
    return { name: suggestedFilename, bytes };
  }

  // The files in the download folder: none is left half-written.
  downloadedFiles() {
    return existsSync(this.downloads) ? readdirSync(this.downloads) : [];
  }

  async screenshot(name) {
    mkdirSync(this.shots, { recursive: true });
    await this.page.screenshot(path.join(this.shots, `${name}.png`));
  }

  close() {
    return this.browser.close();
  }
}
