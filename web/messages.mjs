// The page's words: numbers and names put into texts without patterns (a
// "$&" in a file name is text), names cut to what the browser takes, and the
// verdict on a decrypted file told as the command line reads it.
import { CUT, EXTRA_BYTES, NOT_A_CONTAINER, WHOLE } from "./cvx.mjs";

// A run that stops with a text for the user. `file` marks a failure of the
// one file (its read), after which a batch goes on with the next.
export class RunError extends Error {
  constructor(text, { file = false } = {}) {
    super(text);
    this.text = text;
    this.file = file;
  }
}

export const READ_ERROR =
  "error: the file could not be read to its end (it was moved, changed, or its drive was removed). " +
  "Pick the file again and retry; nothing was saved.";
export const WRITE_ERROR =
  "error: the result could not be written (the disk may be full, or the place is not writable). " +
  "Make room or choose another place, then try again; nothing was saved.";

export function moduleError(message) {
  return `error: the cipher stopped unexpectedly (${message}). Reload the page and try again; nothing was saved.`;
}

// A printf format's "%s" places filled with the parts, in order, by
// splitting: nothing in a part is read as a pattern.
export function fillIn(format, ...parts) {
  const pieces = format.split("%s");
  return pieces.reduce((text, piece, i) => text + (i > 0 ? String(parts[i - 1] ?? "") : "") + piece, "");
}

export const number = (n) => n.toLocaleString("en-US");
export const count = (n, one, many) => `${number(n)} ${n === 1 ? one : many}`;
export const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");

const KiB = 1024;
const MiB = 1024 * KiB;
export const GiB = 1024 * MiB;
export const megabytes = (n) =>
  n >= GiB
    ? `${(n / GiB).toFixed(2)} GiB`
    : n >= MiB
      ? `${(n / MiB).toFixed(1)} MiB`
      : n >= KiB
        ? `${(n / KiB).toFixed(1)} KiB`
        : `${Math.round(n)} bytes`;

// The longest name, in UTF-8 bytes, that browsers save: a file system takes
// 255, and the browser adds its own suffix while it writes (".crdownload").
export const NAME_LIMIT_BYTES = 244;

const utf8Length = (text) => new TextEncoder().encode(text).length;

// The name cut to `limit` bytes on a character boundary, keeping its suffix
// (".enc" or ".dec"): { name, cut } with cut true when it was shortened.
export function fitName(name, limit = NAME_LIMIT_BYTES) {
  if (utf8Length(name) <= limit) return { name, cut: false };
  const dot = name.lastIndexOf(".");
  const suffix = dot > 0 ? name.slice(dot) : "";
  let stem = [...name.slice(0, name.length - suffix.length)];
  const room = limit - utf8Length(suffix);
  while (stem.length > 0 && utf8Length(stem.join("")) > room) stem.pop();
  return { name: stem.join("") + suffix, cut: true };
}

// The verdict on a decrypted file: `short`, a clause for the file's line,
// and `warning`, what the user must know, or "".
export function describeVerdict(v, fileName) {
  const parts = [];
  const warnings = [];
  switch (v.form) {
    case NOT_A_CONTAINER:
      parts.push("not a corvexan container");
      warnings.push(
        `${fileName} is not a corvexan container: ${notContainerReason(v)}. ` +
          "The result is what the command line's d gives for it.",
      );
      break;
    case CUT:
      parts.push(`the container is cut: ${count(v.missing, "byte is", "bytes are")} missing`);
      warnings.push(
        `${fileName} is cut: its length field announces ${count(v.length, "byte", "bytes")}, a container of ` +
          `${number(v.announcedSize)} bytes, but the file has ${number(v.size)}, so ` +
          `${count(v.missing, "byte is", "bytes are")} missing (or it is not a corvexan container at all). ` +
          "The end of the result is not a faithful decryption, and without the last block nothing tells " +
          "whether the pass phrase is right.",
      );
      break;
    case WHOLE:
      parts.push("the container is whole");
      break;
    case EXTRA_BYTES:
      parts.push(`the container is followed by ${count(v.extra, "extra byte", "extra bytes")}, ignored as d ignores them`);
      warnings.push(
        `${fileName} is not a complete container: ${count(v.extra, "byte follows", "bytes follow")} its last block. ` +
          "d ignores them, as the page did; dw would refuse the file as not a complete container.",
      );
      break;
  }
  if (v.fill === 1) {
    parts.push(
      `its fill decrypted to zero, so the pass phrase is right ` +
        `(a wrong one does this by chance once in 2^${8 * v.fillBytes})`,
    );
  } else if (v.fill === 0) {
    parts.push("its fill did not decrypt to zero: the pass phrase is wrong, or the container's last block is damaged");
    warnings.push(
      `The end of ${fileName} did not decrypt to its zero fill: either the pass phrase is wrong, or the ` +
        "container's last block is damaged; nothing tells the two apart. " +
        "The result is offered all the same, as the command line's d gives it; dw would refuse to overwrite the file.",
    );
  }
  return { short: parts.join("; "), warning: warnings.join(" ") };
}

function notContainerReason(v) {
  if (v.length === null) return `it has ${count(v.size, "byte", "bytes")}, fewer than its 4-byte length field`;
  if (v.length < 0) return `its length field is negative (${number(v.length)})`;
  return `it has ${count(v.size, "byte", "bytes")}, fewer than a length field and one 8-byte block`;
}
