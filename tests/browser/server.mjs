// The page over HTTP on 127.0.0.1, a secure context, where the browser gives
// the page its origin-private folder (navigator.storage.getDirectory()): a
// real implementation of the folder API for the suite to write into. It
// serves the one file and nothing else.
//   const server = await servePage(file);  // server.url, then server.close()
import { createServer } from "node:http";
import { readFileSync } from "node:fs";

export async function servePage(file) {
  const server = createServer((request, response) => {
    if (new URL(request.url, "http://127.0.0.1").pathname !== "/corvexan.html") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    response.end(readFileSync(file));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}/corvexan.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
