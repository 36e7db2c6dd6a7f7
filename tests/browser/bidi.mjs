// A small client of WebDriver BiDi: starts the system's firefox-esr headless
// with a fresh profile whose prefs stop first-run pages, updates, telemetry
// and every background connection, and talks to its remote agent over a
// WebSocket on the loopback (a port the browser picks); no Origin header is
// sent, so the agent needs no --remote-allow-hosts or -origins. Its tabs have
// the interface of browsers.mjs.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { WebSocketClient } from "./websocket.mjs";

export const FIREFOX = process.env.CORVEXAN_FIREFOX || "/usr/bin/firefox-esr";

// A closed port on the loopback: any request that would leave the machine
// fails there at once. The page's own file and blobs use no proxy.
const DEAD_PROXY = ["127.0.0.1", 9];

const PREFS = {
  // No first-run, welcome or default-browser pages, no session restore.
  "browser.shell.checkDefaultBrowser": false,
  "browser.startup.page": 0,
  "browser.startup.homepage": "about:blank",
  "browser.startup.homepage_override.mstone": "ignore",
  "startup.homepage_welcome_url": "about:blank",
  "startup.homepage_welcome_url.additional": "",
  "browser.aboutwelcome.enabled": false,
  "browser.sessionstore.resume_from_crash": false,
  "browser.tabs.warnOnClose": false,
  "browser.warnOnQuit": false,
  "browser.uitour.enabled": false,
  "datareporting.policy.dataSubmissionPolicyBypassNotification": true,
  // No updates of the browser, its add-ons, plugins or search engines.
  "app.update.disabledForTesting": true,
  "app.update.auto": false,
  "extensions.update.enabled": false,
  "extensions.getAddons.cache.enabled": false,
  "extensions.blocklist.enabled": false,
  "extensions.systemAddon.update.enabled": false,
  "media.gmp-manager.updateEnabled": false,
  "browser.search.update": false,
  "browser.region.update.enabled": false,
  // No telemetry, studies, experiments or crash reports.
  "datareporting.policy.dataSubmissionEnabled": false,
  "datareporting.healthreport.uploadEnabled": false,
  "datareporting.usage.uploadEnabled": false,
  "toolkit.telemetry.enabled": false,
  "toolkit.telemetry.unified": false,
  "toolkit.telemetry.archive.enabled": false,
  "toolkit.telemetry.shutdownPingSender.enabled": false,
  "toolkit.telemetry.newProfilePing.enabled": false,
  "toolkit.telemetry.firstShutdownPing.enabled": false,
  "app.normandy.enabled": false,
  "app.shield.optoutstudies.enabled": false,
  "messaging-system.rsexperimentloader.enabled": false,
  "browser.crashReports.unsubmittedCheck.enabled": false,
  "browser.newtabpage.activity-stream.telemetry": false,
  "browser.newtabpage.activity-stream.feeds.telemetry": false,
  // No background connections: remote settings, safe browsing, captive
  // portal and connectivity checks, push, prefetching, new-tab content,
  // translations, location.
  "services.settings.server": "data:,#remote-settings-dummy/v1",
  "network.captive-portal-service.enabled": false,
  "network.connectivity-service.enabled": false,
  "network.dns.disablePrefetch": true,
  "network.prefetch-next": false,
  "network.predictor.enabled": false,
  "network.http.speculative-parallel-limit": 0,
  "network.trr.mode": 5,
  "dom.push.connection.enabled": false,
  "browser.safebrowsing.malware.enabled": false,
  "browser.safebrowsing.phishing.enabled": false,
  "browser.safebrowsing.downloads.enabled": false,
  "browser.safebrowsing.downloads.remote.enabled": false,
  "browser.safebrowsing.blockedURIs.enabled": false,
  "browser.newtabpage.enabled": false,
  "browser.newtabpage.activity-stream.feeds.topsites": false,
  "browser.newtabpage.activity-stream.feeds.section.topstories": false,
  "browser.topsites.contile.enabled": false,
  "browser.translations.enabled": false,
  "browser.ml.enable": false,
  "identity.fxaccounts.enabled": false,
  "extensions.pocket.enabled": false,
  "geo.enabled": false,
  "geo.provider.network.url": "",
  "security.remote_settings.crlite_filters.enabled": false,
  "security.remote_settings.intermediates.enabled": false,
  "network.proxy.type": 1,
  "network.proxy.http": DEAD_PROXY[0],
  "network.proxy.http_port": DEAD_PROXY[1],
  "network.proxy.ssl": DEAD_PROXY[0],
  "network.proxy.ssl_port": DEAD_PROXY[1],
  "network.proxy.no_proxies_on": "",
  // Downloads go where the remote agent says, without a question or panel.
  "browser.download.always_ask_before_handling_new_types": false,
  "browser.download.alwaysOpenPanel": false,
  "browser.download.panel.shown": true,
  "browser.download.manager.addToRecentDocs": false,
};

const KEYS = { Tab: "\uE004", Enter: "\uE007", Escape: "\uE00C", Backspace: "\uE003" };

// The value a remote value stands for: primitives, arrays and plain objects.
function deserialize(remote) {
  const { type, value } = remote;
  switch (type) {
    case "undefined":
      return undefined;
    case "null":
      return null;
    case "string":
    case "boolean":
      return value;
    case "number":
      return typeof value === "number" ? value : Number(value);
    case "bigint":
      return BigInt(value);
    case "array":
      return value.map(deserialize);
    case "object":
      return Object.fromEntries(value.map(([k, v]) => [typeof k === "string" ? k : deserialize(k), deserialize(v)]));
    default:
      return { type };
  }
}

// The browser and its agent's connection; its tabs are FirefoxTabs.
export class Firefox {
  // Starts firefox-esr and returns its first tab, which owns the browser;
  // onEvent receives the events of browsers.mjs.
  static async launch({ downloads, initScript, onEvent }) {
    const profile = mkdtempSync(path.join(tmpdir(), "corvexan-firefox-"));
    const lines = Object.entries(PREFS).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`);
    writeFileSync(path.join(profile, "user.js"), lines.join("\n") + "\n");
    const args = ["-headless", "-no-remote", "-profile", profile, "--remote-debugging-port", "0", "about:blank"];
    const child = spawn(FIREFOX, args, {
      stdio: ["ignore", "ignore", "pipe"],
      env: { ...process.env, MOZ_HEADLESS: "1", MOZ_CRASHREPORTER_DISABLE: "1", MOZ_REMOTE_SETTINGS_DEVTOOLS: "1" },
    });
    const browser = new Firefox(child, profile, onEvent);
    try {
      await browser.connect();
      return await browser.start(downloads, initScript);
    } catch (error) {
      await browser.close();
      throw new Error(`${error.message}\n${browser.stderr}`);
    }
  }

  constructor(child, profile, onEvent) {
    this.child = child;
    this.profile = profile;
    this.onEvent = onEvent;
    this.nextId = 1;
    this.pending = new Map();
    this.stderr = "";
    this.exited = new Promise((resolve) => {
      child.once("exit", resolve);
      child.once("error", resolve);
    });
    this.listening = new Promise((resolve, reject) => {
      child.stderr.on("data", (d) => {
        this.stderr = (this.stderr + d).slice(-20000);
        const found = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(this.stderr);
        if (found) resolve(found[1]);
      });
      child.once("exit", () => reject(new Error("firefox exited before its agent listened")));
      child.once("error", reject);
    });
    child.once("exit", () => {
      for (const { reject } of this.pending.values()) reject(new Error("firefox exited"));
      this.pending.clear();
    });
  }

  async connect() {
    const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error("firefox's agent did not start")), 60000));
    const url = await Promise.race([this.listening, timeout]);
    this.socket = await WebSocketClient.open(`${url}/session`);
    this.socket.onmessage = (text) => this.dispatch(JSON.parse(text));
  }

  async start(downloads, initScript) {
    await this.send("session.new", { capabilities: { alwaysMatch: { unhandledPromptBehavior: { default: "ignore" } } } });
    await this.send("session.subscribe", {
      events: [
        "network.beforeRequestSent",
        "script.realmCreated",
        "script.realmDestroyed",
        "browsingContext.downloadWillBegin",
        "browsingContext.downloadEnd",
      ],
    });
    await this.send("browser.setDownloadBehavior", { downloadBehavior: { type: "allowed", destinationFolder: downloads } });
    if (initScript) await this.send("script.addPreloadScript", { functionDeclaration: `() => { ${initScript} }` });
    // The window the browser opened at start never gets the focus, and
    // without it Enter on a button presses nothing: the page goes in a
    // window opened here instead.
    const { contexts } = await this.send("browsingContext.getTree", { maxDepth: 0 });
    const { context } = await this.send("browsingContext.create", { type: "window" });
    for (const old of contexts) await this.send("browsingContext.close", { context: old.context });
    return new FirefoxTab(this, context, true);
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiter) return;
      if (message.type === "error") waiter.reject(new Error(`${waiter.method}: ${message.error}: ${message.message}`));
      else waiter.resolve(message.result);
      return;
    }
    const event = this.translate(message);
    if (event) this.onEvent(event);
  }

  // The protocol's events as browsers.mjs names them.
  translate({ method, params }) {
    switch (method) {
      case "network.beforeRequestSent":
        return { type: "request", url: params.request.url };
      case "script.realmCreated":
        return params.type === "dedicated-worker" ? { type: "worker-start", id: params.realm } : null;
      case "script.realmDestroyed":
        return { type: "worker-end", id: params.realm };
      case "browsingContext.downloadWillBegin":
        return { type: "download-begin", id: params.url, name: params.suggestedFilename };
      case "browsingContext.downloadEnd":
        return {
          type: "download-end",
          id: params.url,
          state: params.status === "complete" ? "completed" : params.status,
          file: params.filepath ?? null,
        };
      default:
        return null;
    }
  }

  send(method, params = {}) {
    const id = this.nextId++;
    if (!this.socket) return Promise.reject(new Error("firefox is not connected"));
    this.socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
  }

  async close() {
    if (this.socket) {
      await Promise.race([this.send("browser.close").catch(() => {}), new Promise((r) => setTimeout(r, 5000))]);
      await this.socket.close();
    }
    const killed = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(killed);
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// A tab: the first owns the browser, and closing it ends the browser. Keys
// and clicks go to the tab that has the focus, so each takes it first.
export class FirefoxTab {
  constructor(firefox, context, owner) {
    this.name = "firefox";
    // Firefox has no way to emulate the colour scheme through its agent,
    // and reports no requests of file: and blob: addresses.
    this.supports = { colorScheme: false, fileRequests: false };
    this.firefox = firefox;
    this.context = context;
    this.owner = owner;
  }

  // Another tab of the same browser, its events reported with this one's.
  async newTab() {
    const { context } = await this.firefox.send("browsingContext.create", { type: "tab" });
    return new FirefoxTab(this.firefox, context, false);
  }

  async focus() {
    if (this.firefox.focused === this.context) return;
    await this.firefox.send("browsingContext.activate", { context: this.context });
    this.firefox.focused = this.context;
  }

  async navigate(url) {
    await this.firefox.send("browsingContext.navigate", { context: this.context, url, wait: "complete" });
  }

  async evaluate(expression) {
    const reply = await this.firefox.send("script.evaluate", {
      expression,
      target: { context: this.context },
      awaitPromise: true,
      serializationOptions: { maxObjectDepth: 20 },
    });
    if (reply.type === "exception") throw new Error(`in page: ${reply.exceptionDetails.text}`);
    return deserialize(reply.result);
  }

  async setFiles(selector, files) {
    const reply = await this.firefox.send("script.evaluate", {
      expression: `document.querySelector(${JSON.stringify(selector)})`,
      target: { context: this.context },
      awaitPromise: false,
    });
    if (reply.type === "exception" || reply.result.type !== "node") throw new Error(`no element ${selector}`);
    await this.firefox.send("input.setFiles", { context: this.context, element: { sharedId: reply.result.sharedId }, files });
  }

  async keys(actions) {
    await this.focus();
    return this.firefox.send("input.performActions", { context: this.context, actions: [{ type: "key", id: "keyboard", actions }] });
  }

  async insertText(text) {
    if (!text) return;
    await this.keys([...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]));
  }

  type(text) {
    return this.insertText(text);
  }

  async press(key) {
    const value = KEYS[key] ?? key;
    await this.keys([{ type: "keyDown", value }, { type: "keyUp", value }]);
  }

  async click(x, y) {
    const actions = [
      { type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport" },
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    await this.focus();
    await this.firefox.send("input.performActions", {
      context: this.context,
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
    });
  }

  async screenshot(file) {
    const { data } = await this.firefox.send("browsingContext.captureScreenshot", { context: this.context, origin: "document" });
    writeFileSync(file, Buffer.from(data, "base64"));
  }

  async setViewport(metrics) {
    await this.firefox.send("browsingContext.setViewport", {
      context: this.context,
      viewport: metrics ? { width: metrics.width, height: metrics.height } : null,
      devicePixelRatio: metrics ? metrics.scale : null,
    });
  }

  setColorScheme() {
    throw new Error("firefox cannot emulate a colour scheme");
  }

  async close() {
    if (this.owner) await this.firefox.close();
    else await this.firefox.send("browsingContext.close", { context: this.context });
  }
}
