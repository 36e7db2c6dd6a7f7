// What became of each file of a run, in words: one outcome each, whatever
// stopped the run. `kind` is one of
//   saved    on the disk, closed, under its name (`how` says where);
//   handed   handed over to the browser's downloads (`how`), which the page
//            cannot see;
//   refused  not done, for a reason of its own (`why`);
//   failed   begun, and stopped (`why`); nothing of it is kept;
//   untried  never begun, as the run stopped before it (`why`).
import { GiB, NAME_LIMIT_BYTES, count, describeVerdict, number } from "./messages.mjs";

export const KINDS = ["saved", "handed", "refused", "failed", "untried"];

// A name as it is shown: control characters (a newline, a tab) as their
// visible pictures, so that "a\nb" does not read as "a b".
export const shownName = (name) =>
  name.replace(/[\u0000-\u001f\u007f]/g, (c) => String.fromCharCode(c === "\u007f" ? 0x2421 : 0x2400 + c.charCodeAt(0)));

const capitalized = (text) => text.charAt(0).toUpperCase() + text.slice(1);
export const verbOf = (encrypting) => (encrypting ? "Encrypted" : "Decrypted");

// One file's line: where its result is or why it is not there, and for a
// decryption the verdict.
export function outcomeText(o, encrypting, note = "") {
  const shown = shownName(o.item.path);
  if (o.kind === "refused") return `${shown}: refused: ${o.why}`;
  if (o.kind === "failed") return `${shown}: failed: ${o.why}`;
  if (o.kind === "untried") return `${shown}: not tried: ${o.why}`;
  let text = `${verbOf(encrypting)} ${shown} into ${count(o.outputBytes, "byte", "bytes")}, ${shownName(o.how)}`;
  text += o.kind === "saved" ? ": done." : ".";
  if (note) text += ` ${note}`;
  if (o.item.cut) {
    const suffix = o.item.name.slice(o.item.name.lastIndexOf("."));
    text += ` Its name was cut to ${NAME_LIMIT_BYTES} bytes, the most a browser saves, keeping ${suffix}.`;
  }
  if (o.verdict) text += ` ${capitalized(describeVerdict(o.verdict, shown).short)}.`;
  return text;
}

const KIND_WORDS = {
  saved: (n, where) => `${number(n)} saved${where ? ` into the folder ${shownName(where)}` : ""}`,
  handed: (n) => `${number(n)} handed over`,
  refused: (n) => `${number(n)} refused`,
  failed: (n) => `${number(n)} failed`,
  untried: (n) => `${number(n)} not tried`,
};

// "Encrypted 3 of 5 files: 2 saved into the folder r, 1 refused, ..."
export function tallyText(outcomes, encrypting, folderName) {
  const done = outcomes.filter((o) => o.kind === "saved" || o.kind === "handed").length;
  const parts = KINDS.map((kind) => [kind, outcomes.filter((o) => o.kind === kind).length])
    .filter(([, n]) => n > 0)
    .map(([kind, n]) => KIND_WORDS[kind](n, folderName));
  return `${verbOf(encrypting)} ${number(done)} of ${count(outcomes.length, "file", "files")}: ${parts.join(", ")}.`;
}

// The warnings of the decrypted files, each naming its file.
export function warningsOf(outcomes) {
  return outcomes
    .filter((o) => o.verdict)
    .map((o) => describeVerdict(o.verdict, shownName(o.item.path)).warning)
    .filter(Boolean);
}

// Downloads handed over past 1 GiB, [{ name, bytes }]: the browser may still
// cancel or fail them once the page has let go (Chromium was seen to cancel
// one of 2 GiB), and the page cannot see it. The words for them, or "".
export function largeDownloadsNote(downloads) {
  const large = downloads.filter((d) => d.bytes > GiB);
  if (large.length === 0) return "";
  const each = large.map((d) => `${shownName(d.name)} is ${count(d.bytes, "byte", "bytes")}`).join(", ");
  return (
    `Past 1 GiB the browser may still cancel or fail a download after this page has handed it over, and the page cannot see that: ` +
    `check that the download finished whole (${each}). Where it did not, use the save dialog (this page without #download at the end of its address, in a browser that has one) or the command line.`
  );
}
