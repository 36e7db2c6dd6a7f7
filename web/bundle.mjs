// Builds the one-file page: the HTML template with the style sheet, the
// single-file module (its wasm inlined) and the page's scripts inlined, and a
// Content-Security-Policy that admits exactly those inline scripts and that
// style by their hashes, the compilation of wasm, and workers made from blobs:
// no network at all.
//   node bundle.mjs --module corvexan_web_single.js --out corvexan.html
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => {
    if (arg.startsWith("--")) pairs.push([arg.slice(2), all[i + 1]]);
    return pairs;
  }, []),
);
if (!args.module || !args.out) {
  console.error("usage: node bundle.mjs --module MODULE.js --out corvexan.html");
  process.exit(2);
}

const source = (name) => readFileSync(path.join(here, name), "utf8");

// Text that may stand inside a <script> element: nothing in it can end the
// element or open a comment there.
function inlineScript(code) {
  const safe = code.replace(/<\/(script)/gi, "<\\/$1").replace(/<!--/g, "<\\!--");
  if (/<\/script|<!--/i.test(safe)) throw new Error("script text cannot be inlined");
  return safe;
}

// A JavaScript string literal that is safe anywhere in HTML.
const stringLiteral = (text) =>
  JSON.stringify(text).replace(/</g, "\\u003c").replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");

const hash = (text) => `'sha256-${createHash("sha256").update(text, "utf8").digest("base64")}'`;

// The module in a scope of its own, where fetch does not exist: emscripten
// 3.1.6 would fetch its own inlined data: URI (which the policy refuses)
// before decoding it, and decodes it directly when it cannot fetch.
const moduleCode = `const createCorvexan = (() => {
const fetch = undefined;
${readFileSync(args.module, "utf8")}
return createCorvexan;
})();`;
const shared = ["codepages.js", "plan.js", "cvx.js"].map(source).join("\n");
const workerSource = [moduleCode, source("cvx.js"), source("worker.js")].join("\n");

const style = source("style.css");
const moduleScript = inlineScript(moduleCode);
const pageScript = inlineScript(
  `(() => {\n"use strict";\nconst WORKER_SOURCE = ${stringLiteral(workerSource)};\n${shared}\n${source("app.js")}\n})();\n`,
);

const csp = [
  "default-src 'none'",
  `script-src ${hash(moduleScript)} ${hash(pageScript)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  "worker-src blob:",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const template = source("corvexan.html");
const fill = { CSP: csp, STYLE: style, MODULE: moduleScript, SCRIPT: pageScript };
const page = template.replace(/@(CSP|STYLE|MODULE|SCRIPT)@/g, (_, key) => fill[key]);

const temporary = `${args.out}.part`;
writeFileSync(temporary, page);
renameSync(temporary, args.out);
