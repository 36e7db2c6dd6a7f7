// The command line as the oracle: runs the built binary in a scratch folder
// and returns the files it made. The pass phrase goes in as raw bytes
// (through printf), as a shell would give them.
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export class Cli {
  constructor(binary) {
    this.binary = binary;
    this.dir = mkdtempSync(path.join(tmpdir(), "corvexan-web-cli-"));
  }

  // Runs "corvexan name mode phrase" in the scratch folder on the given
  // input bytes; returns { out: stdout, result: bytes of the result or null }.
  run(name, mode, phraseBytes, input) {
    rmSync(this.dir, { recursive: true, force: true });
    this.dir = mkdtempSync(path.join(tmpdir(), "corvexan-web-cli-"));
    writeFileSync(path.join(this.dir, name), input);
    const escaped = [...phraseBytes].map((b) => `\\${b.toString(8).padStart(3, "0")}`).join("");
    let out;
    try {
      out = execFileSync("bash", ["-c", 'exec "$0" "$1" "$2" "$(printf "$3")"', this.binary, name, mode, escaped], {
        cwd: this.dir,
      });
    } catch (error) {
      // Every run ends with 255.
      if (error.status !== 255) throw error;
      out = error.stdout;
    }
    const resultName = `${name.replace(/^\.+/, "").split(".")[0]}.${mode[0] === "e" ? "enc" : "dec"}`;
    let result = null;
    try {
      result = readFileSync(path.join(this.dir, resultName));
    } catch {
      result = null;
    }
    return { out: out.toString("latin1"), result };
  }

  close() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// The bytes of a text in a code page, as glibc's iconv converts it: an
// oracle apart from the page's own tables.
export function iconvBytes(text, encoding) {
  if (encoding === "utf-8") return Buffer.from(text, "utf8");
  const name = { cp437: "IBM437", cp850: "IBM850" }[encoding];
  return execFileSync("iconv", ["-f", "UTF-8", "-t", name], { input: Buffer.from(text, "utf8") });
}

// Plain bytes of a given size from a fixed generator, the same on every run.
export function plainBytes(n) {
  const bytes = Buffer.alloc(n);
  let x = (n ^ 0x9e3779b9) >>> 0;
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}
