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

// The page's ES modules joined into one script: each module becomes a
// function scope that returns its exports, in the order of their imports,
// and each import takes the names it asked for from the module's exports.
// The page's modules import only named bindings of each other, one import
// on a line, and export declarations only.
const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*"\.\/([\w-]+\.mjs)";\s*$/gm;
const EXPORT = /^export\s+(?:async\s+)?(?:function\*?|class|const|let)\s+([A-Za-z_$][\w$]*)/gm;

function joinModules(entry) {
  const order = [];
  const visiting = new Set();
  const visit = (name) => {
    if (order.includes(name)) return;
    if (visiting.has(name)) throw new Error(`${name} imports itself through others`);
    visiting.add(name);
    for (const [, , dependency] of source(name).matchAll(IMPORT)) visit(dependency);
    order.push(name);
  };
  visit(entry);
  const scope = (name) => `__${name.replace(/\W/g, "_")}`;
  return order
    .map((name) => {
      const code = source(name);
      if (/^\s*(import|export)\b(?!\s*\{[^}]*\}\s*from|\s+(async\s+)?(function|class|const|let)\b)/m.test(code)) {
        throw new Error(`${name}: an import or export the bundler does not join`);
      }
      const exported = [...code.matchAll(EXPORT)].map((m) => m[1]);
      const body = code
        .replace(IMPORT, (_, names, dependency) => `const {${names}} = ${scope(dependency)};`)
        .replace(/^export\s+/gm, "");
      return `const ${scope(name)} = (() => {\n"use strict";\n${body}\nreturn { ${exported.join(", ")} };\n})();`;
    })
    .join("\n");
}

const workerSource = [moduleCode, joinModules("worker.mjs")].join("\n");

const style = source("style.css");
const moduleScript = inlineScript(moduleCode);
const pageScript = inlineScript(
  `(() => {\nconst WORKER_SOURCE = ${stringLiteral(workerSource)};\n${joinModules("app.mjs")}\n` +
    "__app_mjs.startPage(WORKER_SOURCE);\n})();\n",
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
