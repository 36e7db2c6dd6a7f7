// The client side of a WebSocket (RFC 6455), as much as a browser's remote
// agent on the loopback needs: text messages both ways, fragments joined,
// pings answered. Nothing but node:net and node:crypto.
import { createHash, randomBytes } from "node:crypto";
import { connect } from "node:net";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

export class WebSocketClient {
  // Connects to ws://host:port/path; resolves once the upgrade is accepted.
  static open(url) {
    const { hostname, port, pathname } = new URL(url);
    const key = randomBytes(16).toString("base64");
    const socket = connect({ host: hostname, port: Number(port) });
    return new Promise((resolve, reject) => {
      let head = Buffer.alloc(0);
      const onData = (data) => {
        head = Buffer.concat([head, data]);
        const end = head.indexOf("\r\n\r\n");
        if (end < 0) return;
        socket.off("data", onData);
        socket.off("error", reject);
        const response = head.subarray(0, end).toString("latin1");
        const accept = createHash("sha1").update(key + GUID).digest("base64");
        if (!/^HTTP\/1\.1 101/.test(response) || !response.includes(`Sec-WebSocket-Accept: ${accept}`)) {
          socket.destroy();
          reject(new Error(`WebSocket upgrade refused: ${response.split("\r\n")[0]}`));
          return;
        }
        resolve(new WebSocketClient(socket, head.subarray(end + 4)));
      };
      socket.on("data", onData);
      socket.once("error", reject);
      socket.once("connect", () => {
        socket.write(
          [
            `GET ${pathname} HTTP/1.1`,
            `Host: ${hostname}:${port}`,
            "Upgrade: websocket",
            "Connection: Upgrade",
            `Sec-WebSocket-Key: ${key}`,
            "Sec-WebSocket-Version: 13",
            "",
            "",
          ].join("\r\n"),
        );
      });
    });
  }

  constructor(socket, rest) {
    this.socket = socket;
    this.buffered = Buffer.alloc(0);
    this.fragments = [];
    this.onmessage = () => {};
    this.closed = new Promise((resolve) => socket.once("close", resolve));
    socket.on("data", (data) => this.receive(data));
    socket.on("error", () => {});
    if (rest.length) this.receive(rest);
  }

  receive(data) {
    this.buffered = Buffer.concat([this.buffered, data]);
    for (;;) {
      const frame = this.nextFrame();
      if (!frame) return;
      this.handle(frame);
    }
  }

  // One whole frame off the front of the buffer, or null if it is not all in.
  nextFrame() {
    const b = this.buffered;
    if (b.length < 2) return null;
    let length = b[1] & 0x7f;
    let at = 2;
    if (length === 126) {
      if (b.length < 4) return null;
      length = b.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      if (b.length < 10) return null;
      length = Number(b.readBigUInt64BE(2));
      at = 10;
    }
    // A server never masks its frames.
    if (b.length < at + length) return null;
    const frame = { fin: (b[0] & 0x80) !== 0, opcode: b[0] & 0x0f, payload: b.subarray(at, at + length) };
    this.buffered = b.subarray(at + length);
    return frame;
  }

  handle({ fin, opcode, payload }) {
    if (opcode === 0x9) return this.sendFrame(0xa, payload);
    if (opcode === 0x8) return this.socket.end();
    if (opcode === 0x1 || opcode === 0x2 || opcode === 0x0) {
      this.fragments.push(Buffer.from(payload));
      if (!fin) return;
      const message = Buffer.concat(this.fragments).toString("utf8");
      this.fragments = [];
      this.onmessage(message);
    }
  }

  // Every frame a client sends is masked.
  sendFrame(opcode, payload) {
    const mask = randomBytes(4);
    const n = payload.length;
    const header = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
    header[0] = 0x80 | opcode;
    if (n < 126) header[1] = 0x80 | n;
    else if (n < 65536) {
      header[1] = 0x80 | 126;
      header.writeUInt16BE(n, 2);
    } else {
      header[1] = 0x80 | 127;
      header.writeBigUInt64BE(BigInt(n), 2);
    }
    const masked = Buffer.alloc(n);
    for (let i = 0; i < n; ++i) masked[i] = payload[i] ^ mask[i & 3];
    this.socket.write(Buffer.concat([header, mask, masked]));
  }

  send(text) {
    this.sendFrame(0x1, Buffer.from(text, "utf8"));
  }

  close() {
    if (!this.socket.destroyed) this.socket.destroy();
    return this.closed;
  }
}
