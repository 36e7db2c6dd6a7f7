// How a run is cut into ranges of the input for the workers. ECB blocks are
// independent, so each range is ciphered on its own: every range but the last
// is a whole number of chunks, cut on a block boundary (decryption: after the
// length field, which stays with the first range). The last range
// holds more than one chunk, so a cut or damaged container's partial last
// block always follows a whole block of its own range.

export const CHUNK_BYTES = 4 << 20;
const MAX_WORKERS = 4;

// [{ start, end, last }] covering 0..size in order; head: the bytes before
// the first block (decryption: the length field's, encryption: none).
export function planRanges(size, head, chunk = CHUNK_BYTES) {
  const ranges = [];
  let start = 0;
  let end = head + chunk;
  while (size - end > chunk) {
    ranges.push({ start, end, last: false });
    start = end;
    end += chunk;
  }
  ranges.push({ start, end: size, last: true });
  return ranges;
}

// Workers for a run: one per range, at most one per core and MAX_WORKERS.
export function workerCount(ranges, cores) {
  return Math.max(1, Math.min(MAX_WORKERS, cores || 1, ranges.length));
}
