// A small client of the DevTools protocol over --remote-debugging-pipe:
// starts the system's chromium headless with a fresh profile and talks to it
// through file descriptors 3 and 4, so no port is opened and nothing is
// downloaded. Chromium, at the end, is a tab with the interface of
// browsers.mjs.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export const CHROMIUM = process.env.CORVEXAN_CHROMIUM || "/usr/bin/chromium";

export class Browser {
  static async launch({ extraArgs = [] } = {}) {
    const profile = mkdtempSync(path.join(tmpdir(), "corvexan-chromium-"));
    const args = [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-extensions",
      "--remote-debugging-pipe",
      `--user-data-dir=${profile}`,
      ...extraArgs,
    ];
    // Root may not use the sandbox; anyone else keeps it.
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    const child = spawn(CHROMIUM, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    const browser = new Browser(child, profile);
    await browser.send("Browser.getVersion");
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.stderr = "";
    this.exited = new Promise((resolve) => child.once("exit", resolve));
    child.stderr.on("data", (d) => {
      this.stderr = (this.stderr + d).slice(-20000);
    });
    let buffered = Buffer.alloc(0);
    child.stdio[4].on("data", (data) => {
      buffered = Buffer.concat([buffered, data]);
      for (let end; (end = buffered.indexOf(0)) >= 0; ) {
        const message = JSON.parse(buffered.subarray(0, end).toString("utf8"));
        buffered = buffered.subarray(end + 1);
        this.dispatch(message);
      }
    });
    child.once("exit", () => {
      for (const { reject } of this.pending.values()) reject(new Error("chromium exited"));
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiter) return;
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    this.child.stdio[3].write(JSON.stringify(message) + "\0");
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
  }

  // Calls back for every event; returns the function that stops it.
  on(callback) {
    this.listeners.add(callback);
    return () => this.listeners.delete(callback);
  }

  // The first event for which the test holds, within a time limit.
  waitFor(test, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error(`timed out waiting for ${what}`));
      }, timeoutMs);
      const off = this.on((m) => {
        if (!test(m)) return;
        clearTimeout(timer);
        off();
        resolve(m);
      });
    });
  }

  async newPage() {
    const { targetId } = await this.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
    return new Page(this, targetId, sessionId);
  }

  async close() {
    try {
      await Promise.race([this.send("Browser.close"), new Promise((r) => setTimeout(r, 3000))]);
    } catch {
      // Already gone.
    }
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
    await this.exited;
    // Chromium's helpers may still be writing to the profile for a moment.
    for (let tries = 0; ; ++tries) {
      try {
        rmSync(this.profile, { recursive: true, force: true });
        break;
      } catch (error) {
        if (tries >= 30) throw error;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }
}

export class Page {
  constructor(browser, targetId, sessionId) {
    this.browser = browser;
    this.targetId = targetId;
    this.sessionId = sessionId;
  }

  send(method, params = {}) {
    return this.browser.send(method, params, this.sessionId);
  }

  onEvent(callback) {
    return this.browser.on((m) => m.sessionId === this.sessionId && callback(m));
  }

  // The value of an expression, awaited in the page; throws what the page threw.
  async evaluate(expression) {
    const result = await this.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (result.exceptionDetails) {
      const d = result.exceptionDetails;
      throw new Error(`in page: ${d.exception?.description ?? d.text}`);
    }
    return result.result.value;
  }

  async navigate(url) {
    await this.send("Page.enable");
    const loaded = this.browser.waitFor(
      (m) => m.sessionId === this.sessionId && m.method === "Page.loadEventFired",
      30000,
      `load of ${url}`,
    );
    await this.send("Page.navigate", { url });
    await loaded;
  }

  async setFiles(selector, files) {
    const { root } = await this.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await this.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    await this.send("DOM.setFileInputFiles", { nodeId, files });
  }

  // Types text as key presses into the focused element.
  async type(text) {
    for (const ch of text) {
      await this.send("Input.dispatchKeyEvent", { type: "keyDown", text: ch, key: ch });
      await this.send("Input.dispatchKeyEvent", { type: "keyUp", key: ch });
    }
  }

  // Presses a key that types nothing (Tab), or Enter, which types "\r".
  async press(key, code = key, keyCode = 0) {
    const base = { key, code, windowsVirtualKeyCode: keyCode };
    const down = key === "Enter" ? { type: "keyDown", text: "\r" } : { type: "rawKeyDown" };
    await this.send("Input.dispatchKeyEvent", { ...down, ...base });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
  }

  // The whole page, beyond the window too.
  async screenshot(file) {
    const { cssContentSize: size } = await this.send("Page.getLayoutMetrics");
    const clip = { x: 0, y: 0, width: size.width, height: size.height, scale: 1 };
    const { data } = await this.send("Page.captureScreenshot", { format: "png", captureBeyondViewport: true, clip });
    writeFileSync(file, Buffer.from(data, "base64"));
  }
}

const KEY_CODES = { Tab: ["Tab", 9], Enter: ["Enter", 13], Escape: ["Escape", 27], Backspace: ["Backspace", 8] };

// A tab of chromium: the requests of every tab and its workers, the workers
// and the downloads reported as the events of browsers.mjs. The first tab
// owns the browser: closing it ends the browser.
export class Chromium {
  static async launch({ downloads, initScript, onEvent }) {
    const browser = await Browser.launch();
    try {
      const shared = { browser, downloads, initScript, onEvent, workers: new Set() };
      browser.on((m) => Chromium.translate(shared, m));
      await browser.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: downloads, eventsEnabled: true });
      return await Chromium.open(shared, true);
    } catch (error) {
      await browser.close();
      throw error;
    }
  }

  static async open(shared, owner) {
    const page = await shared.browser.newPage();
    await page.send("Network.enable");
    await page.send("Page.enable");
    if (shared.initScript) {
      await page.send("Page.addScriptToEvaluateOnNewDocument", { source: `(() => { ${shared.initScript} })();` });
    }
    await page.send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
    return new Chromium(shared, page, owner);
  }

  static translate(shared, { method, params }) {
    const emit = shared.onEvent;
    if (method === "Network.requestWillBeSent") emit({ type: "request", url: params.request.url });
    if (method === "Browser.downloadWillBegin") emit({ type: "download-begin", id: params.guid, name: params.suggestedFilename });
    if (method === "Browser.downloadProgress" && params.state !== "inProgress") {
      emit({ type: "download-end", id: params.guid, state: params.state, file: path.join(shared.downloads, params.guid) });
    }
    if (method === "Target.attachedToTarget") Chromium.attached(shared, params);
    if (method === "Target.detachedFromTarget" && shared.workers.delete(params.sessionId)) {
      emit({ type: "worker-end", id: params.sessionId });
    }
  }

  // A worker of a page: its requests are recorded too before it runs.
  static async attached(shared, { sessionId, targetInfo }) {
    if (targetInfo.type === "worker") {
      shared.workers.add(sessionId);
      shared.onEvent({ type: "worker-start", id: sessionId });
      await shared.browser.send("Network.enable", {}, sessionId).catch(() => {});
    }
    await shared.browser.send("Runtime.runIfWaitingForDebugger", {}, sessionId).catch(() => {});
  }

  constructor(shared, page, owner) {
    this.name = "chromium";
    this.supports = { colorScheme: true, fileRequests: true };
    this.shared = shared;
    this.page = page;
    this.owner = owner;
  }

  // Another tab of the same browser, its events reported with this one's.
  newTab() {
    return Chromium.open(this.shared, false);
  }

  navigate(url) {
    return this.page.navigate(url);
  }

  evaluate(expression) {
    return this.page.evaluate(expression);
  }

  setFiles(selector, files) {
    return this.page.setFiles(selector, files);
  }

  async insertText(text) {
    await this.page.send("Input.insertText", { text });
  }

  type(text) {
    return this.page.type(text);
  }

  // A key that types nothing (Tab) or Enter; any other key types itself.
  async press(key) {
    const known = KEY_CODES[key];
    if (known) await this.page.press(key, known[0], known[1]);
    else await this.page.type(key);
  }

  async click(x, y) {
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.page.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
    }
  }

  screenshot(file) {
    return this.page.screenshot(file);
  }

  async setViewport(metrics) {
    if (!metrics) return void (await this.page.send("Emulation.clearDeviceMetricsOverride"));
    const { width, height, scale = 1, mobile = false } = metrics;
    await this.page.send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: scale, mobile });
  }

  async setColorScheme(scheme) {
    const features = scheme ? [{ name: "prefers-color-scheme", value: scheme }] : [];
    await this.page.send("Emulation.setEmulatedMedia", { features });
  }

  async close() {
    if (this.owner) await this.shared.browser.close();
    else await this.shared.browser.send("Target.closeTarget", { targetId: this.page.targetId });
  }
}
