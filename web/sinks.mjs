// Where results go: the save dialog, a folder chosen once (both written as
// they are made), or the browser's downloads (each result assembled, then
// handed over, one at a time or all in one .zip). A sink takes the result's
// bytes in order: write(bytes), then close() or abort(); one that
// `gathers` is given them in fewer, larger writes. `how` says where the
// result went, and `disk` whether the page saw it written.
//
// In a folder no result's name ever shows a partial result: the result is
// written under NAME.cvx-part and moved to its name once closed, where the
// browser can move a file; elsewhere NAME.cvx-part marks NAME as unfinished
// until it is closed, and both go on any abort. A rerun finds either left
// by a closed tab, and knows it as its own.
import { RunError, WRITE_ERROR } from "./messages.mjs";
import { ZipWriter } from "./zip.mjs";

export const hasSaveDialog = () => typeof window.showSaveFilePicker === "function";
export const hasFolderPicker = () => typeof window.showDirectoryPicker === "function";
export const PARTIAL = ".cvx-part";

const openFailed = (what, error) =>
  new RunError(
    `error: the browser did not open its ${what} (${error.message}). ` +
      "Open the page with #download at the end of its address to get the results as downloads.",
  );

// The save dialog for one result; null when the user closed it.
export async function saveDialogSink(name) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name });
  } catch (error) {
    if (error.name === "AbortError") return null;
    throw openFailed("save dialog", error);
  }
  const writer = writerOf(await openWritable(handle));
  return {
    name: handle.name,
    disk: true,
    gathers: true,
    how: `saved as ${handle.name}`,
    write: (bytes) => writer.write(bytes),
    close: () => writer.close(),
    abort: () => writer.abort(),
  };
}

// The stream's own writer, which queues a write behind the one in progress
// (the writable's write() takes the lock for each write, one at a time).
const writerOf = (writable) => (typeof writable.getWriter === "function" ? writable.getWriter() : writable);

async function openWritable(handle) {
  try {
    return await handle.createWritable();
  } catch (error) {
    throw new RunError(
      `error: ${handle.name} cannot be written (${error.message}). Choose another place or name, and try again.`,
    );
  }
}

// The folder the results of a batch go into; null when the user closed
// the picker.
export async function pickFolder() {
  try {
    return await window.showDirectoryPicker({ mode: "readwrite" });
  } catch (error) {
    if (error.name === "AbortError") return null;
    throw openFailed("folder picker", error);
  }
}

// A file's own trouble in the folder: its line says it, and the batch goes on.
export class Refused extends Error {}

const removeQuietly = (dir, name) => dir.removeEntry(name).catch(() => {});

async function lookUp(dir, name) {
  try {
    return await dir.getFileHandle(name);
  } catch (error) {
    if (error.name === "NotFoundError") return null;
    if (error.name === "TypeMismatchError") return "folder";
    if (error.name === "TypeError") throw new Refused(`the folder does not take the name ${name} (${error.message})`);
    throw new Refused(`the folder cannot be read at ${name} (${error.message})`);
  }
}

async function sizeOf(handle) {
  try {
    return (await handle.getFile()).size;
  } catch {
    return -1;
  }
}

// The results of one batch in a folder, subfolders made as they are needed.
export class FolderTarget {
  constructor(folder) {
    this.folder = folder;
    this.dirs = new Map(); // "a/deep" -> its handle
    this.dirs.set("", folder);
  }

  get name() {
    return this.folder.name;
  }

  async dirOf(parts) {
    let dir = this.folder;
    for (let i = 0; i < parts.length; ++i) {
      const key = parts.slice(0, i + 1).join("/");
      if (!this.dirs.has(key)) {
        try {
          this.dirs.set(key, await dir.getDirectoryHandle(parts[i], { create: true }));
        } catch (error) {
          const what = error.name === "TypeMismatchError" ? "a file has that name" : error.message;
          throw new Refused(`the subfolder ${key} cannot be made in the folder ${this.name} (${what})`);
        }
      }
      dir = this.dirs.get(key);
    }
    return dir;
  }

  // What the folder holds under a result's path: "free", "taken" (a file
  // of the user's), or "unfinished" (empty, or marked as a result this page
  // did not finish), with the names it found.
  async look(parts, name) {
    const dir = await this.dirOf(parts);
    const found = await lookUp(dir, name);
    const marker = await lookUp(dir, name + PARTIAL);
    if (found === null) return { state: "free", leftover: marker ? name + PARTIAL : null };
    if (found === "folder") return { state: "taken", folder: true };
    if (marker || (await sizeOf(found)) === 0) return { state: "unfinished", marker: !!marker };
    return { state: "taken" };
  }

  // A sink for the result; `replace` lets it take the place of an
  // unfinished result found by look().
  async open(parts, name, { replace = false } = {}) {
    const dir = await this.dirOf(parts);
    const shown = [...parts, name].join("/");
    const temporary = await createFile(dir, name + PARTIAL);
    const moves = typeof temporary.move === "function";
    const target = moves ? temporary : await createFile(dir, name);
    let writable;
    try {
      writable = writerOf(await target.createWritable());
    } catch (error) {
      await removeQuietly(dir, name + PARTIAL);
      if (!moves) await removeQuietly(dir, name);
      throw new Refused(`${shown} cannot be written in the folder ${this.name} (${error.message})`);
    }
    const abort = async () => {
      await writable.abort().catch(() => {});
      if (!moves) await removeQuietly(dir, name);
      await removeQuietly(dir, name + PARTIAL);
    };
    return {
      name: shown,
      disk: true,
      gathers: true,
      how: `saved as ${shown} in the folder ${this.name}`,
      write: (bytes) => writable.write(bytes),
      close: async () => {
        try {
          await writable.close();
        } catch (error) {
          await abort();
          throw error;
        }
        await (moves ? this.settle(dir, temporary, name, replace) : this.unmark(dir, name));
      },
      abort,
    };
  }

  // The closed result loses its mark; if the mark stays, it is whole all the same.
  async unmark(dir, name) {
    try {
      await dir.removeEntry(name + PARTIAL);
    } catch (error) {
      const refused = new Refused(
        `the result ${name} is whole, but its mark ${name + PARTIAL} could not be removed (${error.message}); ` +
          "remove it yourself",
      );
      refused.kept = true;
      throw refused;
    }
  }

  // The closed result takes its name, unless a file of the user's took it
  // meanwhile (a move would replace it).
  async settle(dir, temporary, name, replace) {
    const there = await lookUp(dir, name).catch(() => "unknown");
    if (there !== null && !(replace && there !== "folder")) {
      const refused = new Refused(
        `a file named ${name} appeared in the folder during the run, and was left as it is; ` +
          `the result is whole in ${name + PARTIAL}`,
      );
      refused.kept = true;
      throw refused;
    }
    try {
      await temporary.move(name);
    } catch (error) {
      // The result is whole: it stays where it is (kept), and the line says so.
      const refused = new Refused(
        `the result is whole in ${name + PARTIAL}, but the folder did not let it take the name ${name} ` +
          `(${error.message}); rename it yourself`,
      );
      refused.kept = true;
      throw refused;
    }
  }
}

async function createFile(dir, name) {
  try {
    return await dir.getFileHandle(name, { create: true });
  } catch (error) {
    if (error.name === "TypeError") throw new Refused(`the folder does not take the name ${name} (${error.message})`);
    throw new Refused(`${name} cannot be created in the folder (${error.message})`);
  }
}

// Results handed to the browser's downloads, each at least PACE_MS after
// the one before: a browser drops links clicked faster (Chromium started
// 10 of 15 clicked at once). Every link stays valid until forget(), so
// that each result can be saved again.
const PACE_MS = 400;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Downloads {
  constructor(onOffered) {
    this.kept = []; // { url, name }
    this.last = -Infinity;
    this.onOffered = onOffered;
  }

  // A result gathered as blobs of its chunks, handed over once complete,
  // unless `wanted()` says the run no longer wants it by then.
  sink(name, wanted) {
    let parts = [];
    return {
      name,
      disk: false,
      how: `handed over to the browser's downloads as ${name}`,
      write: async (bytes) => {
        parts.push(new Blob([bytes]));
      },
      close: async () => {
        const blob = new Blob(parts, { type: "application/octet-stream" });
        parts = [];
        await this.offer(blob, name, wanted);
      },
      abort: async () => {
        parts = [];
      },
    };
  }

  // A sink that adds the result to a .zip, handed over by handZip().
  zipSink(zip, path, zipName) {
    let entry = null;
    return {
      name: path,
      disk: false,
      how: `handed over in ${zipName} as ${path}`,
      write: async (bytes) => {
        entry ??= zip.begin(path);
        entry.add(bytes);
      },
      close: async () => {
        (entry ??= zip.begin(path)).end();
      },
      abort: async () => {
        if (entry) entry.abort();
      },
    };
  }

  async offer(blob, name, wanted = () => true) {
    const wait = this.last + PACE_MS - performance.now();
    if (wait > 0) await pause(wait);
    if (!wanted()) return;
    const url = URL.createObjectURL(blob);
    this.kept.push({ url, name });
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    this.last = performance.now();
    this.onOffered(this.kept);
  }

  forget() {
    for (const { url } of this.kept) URL.revokeObjectURL(url);
    this.kept = [];
    this.onOffered(this.kept);
  }
}

export const newZip = () => new ZipWriter();
export const writeFailed = () => new RunError(WRITE_ERROR);
