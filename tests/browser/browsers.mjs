// The browsers the page is tested in, each driven through a client of the
// suite's own: chromium through the DevTools protocol (cdp.mjs), firefox-esr
// through WebDriver BiDi (bidi.mjs). Both give tabs with one interface:
//   launchBrowser(name, { downloads, initScript, onEvent }) starts the
//     browser headless with a fresh profile; downloads go into the folder
//     `downloads`; `initScript` (statements) runs in every document before
//     its own scripts; onEvent(event) receives
//       { type: "request", url }              a request of the page or a worker
//       { type: "worker-start", id }          a dedicated worker began
//       { type: "worker-end", id }            it ended
//       { type: "download-begin", id, name }  name: the name the page asked for
//       { type: "download-end", id, state, file }  state "completed" or other
//   tab.name, tab.supports = { colorScheme, fileRequests }
//   tab.navigate(url)            resolves once the page has loaded
//   tab.evaluate(expression)     its value, awaited; throws what the page threw
//   tab.setFiles(selector, files)  sets the files of an <input type=file>
//   tab.insertText(text), tab.type(text), tab.press("Tab" | "Enter" | char)
//   tab.click(x, y)              a mouse click at a point of the viewport
//   tab.screenshot(file)         the whole document as PNG
//   tab.setViewport({ width, height, scale, mobile } | null)
//   tab.setColorScheme("light" | "dark" | null)  only if supports.colorScheme
//   tab.newTab()                 another tab of the same browser
//   tab.close()                  closes the tab; the first ends the browser
//                                and removes its profile
import { Chromium, CHROMIUM } from "./cdp.mjs";
import { Firefox, FIREFOX } from "./bidi.mjs";

export const BROWSERS = {
  chromium: { binary: CHROMIUM, launch: (options) => Chromium.launch(options) },
  firefox: { binary: FIREFOX, launch: (options) => Firefox.launch(options) },
};

export function launchBrowser(name, options) {
  const browser = BROWSERS[name];
  if (!browser) throw new Error(`no browser ${name}: ${Object.keys(BROWSERS).join(", ")}`);
  return browser.launch(options);
}
