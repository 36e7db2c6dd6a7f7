// Where results go: the save dialog, a folder chosen once (both written as
// they are made), or the browser's downloads (each result assembled, then
// handed over). A sink takes the result's bytes in order: write(bytes),
// then close() or abort(). `how` says where the result went, and `done`
// whether the page saw it written (true once closed, for the disk).
import { RunError, WRITE_ERROR } from "./messages.mjs";

export const hasSaveDialog = () => typeof window.showSaveFilePicker === "function";
export const hasFolderPicker = () => typeof window.showDirectoryPicker === "function";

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
  return fileSink(handle, `saved as ${handle.name}`);
}

async function fileSink(handle, how) {
  let writable;
  try {
    writable = await handle.createWritable();
  } catch (error) {
    throw new RunError(
      `error: ${handle.name} cannot be written (${error.message}). Choose another place or name, and try again.`,
    );
  }
  return {
    name: handle.name,
    disk: true,
    how,
    write: (bytes) => writable.write(bytes),
    close: () => writable.close(),
    abort: () => writable.abort(),
  };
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

// A new file in the folder, or { exists: true } when the folder has a file
// of that name: looked up just before it would be created, and never
// replaced.
export async function folderSink(folder, name) {
  try {
    await folder.getFileHandle(name);
    return { exists: true };
  } catch (error) {
    if (error.name === "TypeMismatchError") return { exists: true };
    if (error.name !== "NotFoundError") throw new RunError(`error: the folder cannot be read (${error.message}).`);
  }
  let handle;
  try {
    handle = await folder.getFileHandle(name, { create: true });
  } catch (error) {
    throw new RunError(`error: ${name} cannot be created in the folder ${folder.name} (${error.message}).`);
  }
  return fileSink(handle, `saved as ${name} in the folder ${folder.name}`);
}

// The link of the result last handed to the downloads, for "save again".
export class Downloads {
  constructor(onOffered) {
    this.url = null;
    this.onOffered = onOffered;
  }

  // A result gathered as blobs of its chunks, handed over once complete.
  sink(name) {
    let parts = [];
    return {
      name,
      disk: false,
      how: `handed to the browser's downloads as ${name}`,
      write: async (bytes) => {
        parts.push(new Blob([bytes]));
      },
      close: async () => {
        const blob = new Blob(parts, { type: "application/octet-stream" });
        parts = [];
        this.offer(blob, name);
      },
      abort: async () => {
        parts = [];
      },
    };
  }

  // The previous result is let go: the browser has it from its link.
  offer(blob, name) {
    this.forget();
    this.url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = this.url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    this.onOffered(this.url, name);
  }

  forget() {
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = null;
  }
}

export const writeFailed = () => new RunError(WRITE_ERROR);
