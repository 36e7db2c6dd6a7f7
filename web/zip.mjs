// A .zip the page writes itself: entries stored as they are (no
// compression), names in UTF-8 with their folders, each entry's CRC-32 taken
// as its bytes go by. The archive is a list of Blob parts: the bytes are
// not copied again, and the browser may keep them on disk.
//   const zip = new ZipWriter();
//   const entry = zip.begin("a/b.enc"); entry.add(bytes); ...; entry.end();
//   const blob = zip.finish();
// Without the 64-bit extension an archive holds less than 4 GiB.
export const ZIP_LIMIT = 0xffffffff;

const encoder = new TextEncoder();

// Slicing-by-8 tables of the CRC-32 of zip (reflected 0xEDB88320).
const CRC_TABLES = (() => {
  const t = new Uint32Array(8 * 256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  for (let n = 0; n < 256; ++n) {
    for (let k = 1; k < 8; ++k) t[k * 256 + n] = (t[(k - 1) * 256 + n] >>> 8) ^ t[t[(k - 1) * 256 + n] & 0xff];
  }
  return t;
})();

// The CRC-32 of `bytes` continued from `crc` (0 to start).
export function crc32(bytes, crc = 0) {
  const t = CRC_TABLES;
  let c = ~crc >>> 0;
  let i = 0;
  const n = bytes.length;
  for (; i + 8 <= n; i += 8) {
    const a = (c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24))) >>> 0;
    c =
      t[7 * 256 + (a & 0xff)] ^
      t[6 * 256 + ((a >>> 8) & 0xff)] ^
      t[5 * 256 + ((a >>> 16) & 0xff)] ^
      t[4 * 256 + (a >>> 24)] ^
      t[3 * 256 + bytes[i + 4]] ^
      t[2 * 256 + bytes[i + 5]] ^
      t[256 + bytes[i + 6]] ^
      t[bytes[i + 7]];
  }
  for (; i < n; ++i) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// MS-DOS date and time of `date`, as zip keeps them.
function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

const UTF8_NAMES = 0x0800;
const VERSION = 20;

function header(size, fields) {
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  for (const [at, width, value] of fields) {
    if (width === 2) view.setUint16(at, value, true);
    else view.setUint32(at, value, true);
  }
  return bytes;
}

function localHeader(e) {
  return header(30 + e.name.length, [
    [0, 4, 0x04034b50],
    [4, 2, VERSION],
    [6, 2, UTF8_NAMES],
    [8, 2, 0],
    [10, 2, e.time],
    [12, 2, e.day],
    [14, 4, e.crc],
    [18, 4, e.size],
    [22, 4, e.size],
    [26, 2, e.name.length],
    [28, 2, 0],
  ]);
}

function centralHeader(e) {
  return header(46 + e.name.length, [
    [0, 4, 0x02014b50],
    [4, 2, VERSION],
    [6, 2, VERSION],
    [8, 2, UTF8_NAMES],
    [10, 2, 0],
    [12, 2, e.time],
    [14, 2, e.day],
    [16, 4, e.crc],
    [20, 4, e.size],
    [24, 4, e.size],
    [28, 2, e.name.length],
    [30, 2, 0],
    [32, 2, 0],
    [34, 2, 0],
    [36, 2, 0],
    [38, 4, 0],
    [42, 4, e.offset],
  ]);
}

const withName = (bytes, name, at) => {
  bytes.set(name, at);
  return bytes;
};

export class ZipWriter {
  constructor(now = new Date()) {
    this.parts = [];
    this.entries = [];
    this.offset = 0;
    this.stamp = dosTime(now);
  }

  // The room an entry of `size` bytes named `name` takes in the archive.
  static room(name, size) {
    const n = encoder.encode(name).length;
    return 30 + n + size + 46 + n;
  }

  static get END_ROOM() {
    return 22;
  }

  // A new entry, its bytes added in order; end() writes its header, abort()
  // drops it. One entry is open at a time.
  begin(path) {
    const e = { name: encoder.encode(path), crc: 0, size: 0, offset: this.offset, ...this.stamp };
    const first = this.parts.length;
    const data = [];
    return {
      add: (bytes) => {
        e.crc = crc32(bytes, e.crc);
        e.size += bytes.length;
        data.push(new Blob([bytes]));
      },
      end: () => {
        const local = withName(localHeader(e), e.name, 30);
        this.parts.splice(first, 0, local, ...data);
        this.offset += local.length + e.size;
        this.entries.push(e);
      },
      abort: () => {
        data.length = 0;
      },
    };
  }

  get count() {
    return this.entries.length;
  }

  finish() {
    const start = this.offset;
    const central = this.entries.map((e) => withName(centralHeader(e), e.name, 46));
    const size = central.reduce((sum, c) => sum + c.length, 0);
    const end = header(22, [
      [0, 4, 0x06054b50],
      [4, 2, 0],
      [6, 2, 0],
      [8, 2, this.entries.length],
      [10, 2, this.entries.length],
      [12, 4, size],
      [16, 4, start],
      [20, 2, 0],
    ]);
    const blob = new Blob([...this.parts, ...central, end], { type: "application/zip" });
    this.parts = [];
    return blob;
  }
}
