// Stand-ins for the browser's save dialog and folder picker, which headless
// chromium cannot answer: installed in the page once it has loaded, they
// take the bytes the page writes, and the suite writes them into real files
// in a folder of its own, created there only if no file has the name. Their
// controls let a test fail a write or a close, hold the closes until it
// lets them go, and dismiss the dialog. Instruments for any browser make a
// worker die mid-run, or hold its replies from an offset on.
//   await installPickers(session, { existing: ["a.enc"] });
//   await session.evaluate("__pickers.failWriteFrom = 1 << 20");
//   const files = await collectSaved(session, dir);  // { name: Buffer }
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const STAND_INS = `(() => {
  const p = (window.__pickers = {
    files: new Map(), // name -> { chunks, bytes, closed, aborted }
    existing: new Set(),
    folderName: "results",
    dismiss: false,
    failWriteFrom: Infinity, // a write that would go past this offset fails
    failClose: false,
    closing: 0,
    closeHeld: null, // a promise every close waits for, while set
    looks: [], // every name the folder was asked about, in order
  });
  let releaseClose = null;
  p.holdCloses = () => { p.closeHeld = new Promise((r) => (releaseClose = r)); };
  p.releaseCloses = () => { const r = releaseClose; p.closeHeld = null; if (r) r(); };

  const writable = (name) => {
    const file = { chunks: [], bytes: 0, closed: false, aborted: false };
    p.files.set(name, file);
    return {
      async write(data) {
        const bytes = new Uint8Array(data.buffer ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data);
        if (file.bytes + bytes.length > p.failWriteFrom) throw new DOMException("stand-in write failed", "InvalidStateError");
        if (file.aborted) throw new DOMException("aborted", "AbortError");
        file.chunks.push(bytes);
        file.bytes += bytes.length;
      },
      async close() {
        p.closing += 1;
        if (p.closeHeld) await p.closeHeld;
        if (p.failClose) { file.aborted = true; throw new DOMException("stand-in close failed", "InvalidStateError"); }
        file.closed = true;
      },
      async abort() {
        file.aborted = true;
        file.chunks = [];
      },
    };
  };
  const handle = (name) => ({ kind: "file", name, createWritable: async () => writable(name) });

  window.showSaveFilePicker = async ({ suggestedName }) => {
    if (p.dismiss) throw new DOMException("dismissed", "AbortError");
    return handle(suggestedName);
  };
  window.showDirectoryPicker = async () => {
    if (p.dismiss) throw new DOMException("dismissed", "AbortError");
    return {
      kind: "directory",
      name: p.folderName,
      async getFileHandle(name, { create = false } = {}) {
        p.looks.push(create ? "create " + name : name);
        if (p.existing.has(name) || p.files.has(name)) return handle(name);
        if (!create) throw new DOMException("not found", "NotFoundError");
        return handle(name);
      },
    };
  };

  // Base64 of bytes [from, from + n) of a file written, encoded by the
  // browser itself. One Blob per file, made at its first read: a new one for
  // each piece would hold many copies of a large file at once, more than the
  // browser's blob storage takes.
  p.read = (name, from, n) =>
    new Promise((resolve, reject) => {
      const file = p.files.get(name);
      file.blob ??= new Blob(file.chunks);
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(",") + 1));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file.blob.slice(from, from + n));
    });
  p.list = () => [...p.files].map(([name, f]) => ({ name, bytes: f.bytes, closed: f.closed, aborted: f.aborted }));
})();`;

// In any browser: workers that die, and replies held back, for the runs
// of the page loaded last.
const INSTRUMENTS = `(() => {
  const w = (window.__workers = {
    crashFrom: Infinity, // the worker given a range at or past this offset dies
    holdFrom: Infinity, // replies to ranges at or past this offset wait for release()
    held: 0,
    starts: new Map(), // request id -> the range's start
  });
  let release = null;
  const released = new Promise((r) => (release = r));
  w.release = () => release();

  // A worker that dies as it is given a range: it is ended, and the page
  // hears of it as it hears of a worker's uncaught error.
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, transfer) {
    if (message && message.type === "range") {
      if (message.start >= w.crashFrom) {
        this.terminate();
        this.dispatchEvent(new ErrorEvent("error", { message: "stand-in: the worker died" }));
        return;
      }
      w.starts.set(message.id, message.start);
    }
    return post.call(this, message, transfer);
  };
  // The page's handler of replies, behind one that holds some back.
  const slot = Object.getOwnPropertyDescriptor(Worker.prototype, "onmessage");
  Object.defineProperty(Worker.prototype, "onmessage", {
    configurable: true,
    get() { return slot.get.call(this); },
    set(handler) {
      slot.set.call(this, (event) => {
        if ((w.starts.get(event.data && event.data.id) ?? -1) < w.holdFrom) return handler.call(this, event);
        w.held += 1;
        released.then(() => handler.call(this, event));
      });
    },
  });
})();`;

export async function installInstruments(session) {
  await session.evaluate(INSTRUMENTS);
}

export async function installPickers(session, { existing = [] } = {}) {
  await session.evaluate(STAND_INS);
  await session.evaluate(`(() => { for (const n of ${JSON.stringify(existing)}) __pickers.existing.add(n); })()`);
}

// The files the page wrote and closed, written into `dir` (none is
// replaced); the names of those it left open or aborted.
export async function collectSaved(session, dir) {
  const saved = {};
  const unfinished = [];
  const piece = 4 << 20;
  for (const f of await session.evaluate("__pickers.list()")) {
    if (!f.closed) {
      unfinished.push(f.name);
      continue;
    }
    const parts = [];
    for (let at = 0; at < f.bytes || (at === 0 && parts.length === 0); at += piece) {
      parts.push(Buffer.from(await session.evaluate(`__pickers.read(${JSON.stringify(f.name)}, ${at}, ${piece})`), "base64"));
      if (f.bytes === 0) break;
    }
    const file = path.join(dir, f.name);
    if (existsSync(file)) throw new Error(`the page would replace ${f.name}`);
    writeFileSync(file, Buffer.concat(parts), { flag: "wx" });
    saved[f.name] = readFileSync(file);
  }
  return { saved, unfinished };
}

// The folder picker answered with a real folder: a fresh folder `name` in
// the page's origin-private file system (the page must be loaded over
// http). `failWrite` = { name, from }: writes to a file of that name past
// byte `from` fail, as on a full disk; everything else is the browser's
// own. `noMove`: the browser's move() is hidden, as where a browser lacks it.
export async function installOriginFolder(session, name, { failWrite = null, noMove = false, keep = false } = {}) {
  await session.evaluate(`(async () => {
    const root = await navigator.storage.getDirectory();
    if (!${keep}) await root.removeEntry(${JSON.stringify(name)}, { recursive: true }).catch(() => {});
    const folder = await root.getDirectoryHandle(${JSON.stringify(name)}, { create: true });
    window.showDirectoryPicker = async () => folder;
    const failWrite = ${JSON.stringify(failWrite)};
    if (failWrite) {
      const create = FileSystemFileHandle.prototype.createWritable;
      FileSystemFileHandle.prototype.createWritable = async function (...args) {
        const writable = await create.apply(this, args);
        if (!this.name.startsWith(failWrite.name)) return writable;
        let written = 0;
        const failing = (write) => async (data) => {
          written += data.byteLength ?? data.size;
          if (written > failWrite.from) throw new DOMException("stand-in: the disk is full", "QuotaExceededError");
          return write(data);
        };
        writable.write = failing(writable.write.bind(writable));
        const getWriter = writable.getWriter.bind(writable);
        writable.getWriter = () => {
          const writer = getWriter();
          writer.write = failing(writer.write.bind(writer));
          return writer;
        };
        return writable;
      };
    }
    if (${noMove}) {
      delete FileSystemHandle.prototype.move;
      delete FileSystemFileHandle.prototype.move;
    }
  })()`);
}

// Every file under the origin-private folder `name`: { "a/b.enc": Buffer }.
export async function readOriginFolder(session, name) {
  const listing = await session.evaluate(`(async () => {
    const root = await navigator.storage.getDirectory();
    const files = {};
    const walk = async (dir, prefix) => {
      for await (const [entry, handle] of dir.entries()) {
        if (handle.kind === "directory") { await walk(handle, prefix + entry + "/"); continue; }
        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        files[prefix + entry] = btoa(text);
      }
    };
    await walk(await root.getDirectoryHandle(${JSON.stringify(name)}), "");
    return files;
  })()`);
  return Object.fromEntries(Object.entries(listing).map(([k, v]) => [k, Buffer.from(v, "base64")]));
}

// Files put into the origin-private folder `name` before a run.
export async function seedOriginFolder(session, name, files) {
  const encoded = Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v).toString("base64")]));
  await session.evaluate(`(async () => {
    const root = await navigator.storage.getDirectory();
    const folder = await root.getDirectoryHandle(${JSON.stringify(name)}, { create: true });
    for (const [path, b64] of Object.entries(${JSON.stringify(encoded)})) {
      const parts = path.split("/");
      let dir = folder;
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
      const w = await (await dir.getFileHandle(parts.at(-1), { create: true })).createWritable();
      await w.write(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
      await w.close();
    }
  })()`);
}
