// The container's two chunk transforms and the progress-dot count, on bytes
// in memory only: no files, no printing, no OS. A file pass drives them chunk
// by chunk and prints the dots; any other front end (a page in the browser)
// can drive them the same way and just count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/wipe.hpp"
#include "idea/idea.hpp"

namespace corvexan {

// One chunk of the input on its way through a pass. Every chunk before the
// last has the same size.
struct Chunk {
  std::span<std::uint8_t> data;  // the chunk's storage, a multiple of 8 bytes
  std::size_t filled = 0;        // bytes read into it
  bool last = false;             // the input ended during it (filled < data.size())
  std::uint64_t offset = 0;      // bytes the pass read before it
  // Set by the transform:
  std::size_t to_write = 0;            // bytes from data's start to write
  std::uint64_t words = 0;             // words counted for progress dots
  std::uint64_t dots = 0;              // dots due before its bytes are written
  std::array<std::uint8_t, 8> kept{};  // a block the in-order step needs
  std::size_t fill_seen = 0;           // bytes of the zero fill among its whole blocks
  bool fill_zero = true;               // and all of them deciphered to 0
};

// Where the zero fill after `length` plain bytes ends: the end of the block
// that holds byte `length`, so it is 8 - length mod 8 bytes, one to eight.
constexpr std::int64_t fill_end(std::int64_t length) {
  return (length / 8 + 1) * 8;
}

class ChunkTransform {
 public:
  // Transforms a chunk in place and sets to_write, words and kept. Called on
  // several threads at once, in any order, so it only reads shared state.
  virtual void transform(Chunk& chunk) const = 0;

  // Called for each transformed chunk in input order, on one thread, just
  // before its bytes are written: sets dots, and carries what passes from
  // chunk to chunk.
  virtual void in_order(Chunk& chunk) = 0;

 protected:
  ~ChunkTransform() = default;
};

// The words a pass counts for its dots over `bytes` bytes of its body (the
// plain bytes for encryption, the bytes after the length field for
// decryption), with `ends` when the input ends there: encryption then counts
// its zero-filled last block, decryption the whole words of a partial block.
constexpr std::uint64_t words_counted(bool encrypting, std::uint64_t bytes, bool ends) {
  if (encrypting) return 4 * (bytes / 8 + (ends ? 1 : 0));
  return 4 * (bytes / 8) + (ends ? bytes % 8 / 2 : 0);
}

// Progress dots: counting a pass's words from 0, one dot before word 0, 256,
// 512 and so on.
class Progress {
 public:
  // Accounts for the next `words` words; gives the dots they cross.
  std::uint64_t advance(std::uint64_t words);

  // The dots crossed so far.
  std::uint64_t dots() const { return (count_ + 255) / 256; }

 private:
  std::uint64_t count_ = 0;
};

// Plain bytes enter the cipher as big-endian words; cipher words leave it
// little-endian. The chunk during which the input ends is zero-filled to a
// whole block, and gets a block of 8 zero bytes when it ended on a boundary.
class EncryptChunks final : public ChunkTransform {
 public:
  explicit EncryptChunks(const IDEAkey& Z) : Z_(Z) {}

  void transform(Chunk& chunk) const override;
  void in_order(Chunk& chunk) override { chunk.dots = progress_.advance(chunk.words); }

 private:
  const IDEAkey& Z_;
  Progress progress_;
};

// Cipher words are stored little-endian and plain words leave big-endian.
// Exactly the announced number of plain bytes is written: the length counts
// down over every byte position of every whole word read, fill included.
// Every chunk before the last is whole, so the length left at a chunk follows
// from its offset alone.
class DecryptChunks final : public ChunkTransform {
 public:
  // `length` is the container's length field.
  DecryptChunks(const IDEAkey& DK, std::int32_t length);

  void transform(Chunk& chunk) const override;
  void in_order(Chunk& chunk) override;

  // After the pass: the fill after the announced length was there in whole
  // blocks and deciphered to zero, as encryption writes it. Under a wrong pass
  // phrase this holds by chance only (2^-8 for one fill byte, 2^-64 for eight).
  bool fill_was_zero() const;

 private:
  void remember_block(std::span<const std::uint8_t, 8> block);
  void decipher_partial_block(std::span<std::uint8_t> tail, std::size_t tail_bytes);
  void check_fill(Chunk& chunk) const;

  const IDEAkey& DK_;
  const std::int64_t length_;
  Progress progress_;
  Secret<Block> previous_;
  std::size_t fill_seen_ = 0;
  bool fill_zero_ = true;
};

// The check of the fill that DecryptChunks makes, on the container's last
// block alone, for a reader that has only that block: whether `stored`, the
// block as the file holds it, deciphers under DK to the zero fill after
// `length` plain bytes.
bool last_block_fill_is_zero(const IDEAkey& DK, std::int32_t length,
                             std::span<const std::uint8_t, 8> stored);

}  // namespace corvexan
