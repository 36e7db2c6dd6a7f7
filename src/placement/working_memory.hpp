// The memory one placement call works in: the rescue's copy and check, and
// the mount table read to choose the order. The caller's where it lent
// enough, else the heap's for the call alone; wiped as it goes, since a
// rescue's copy passes plain text through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace corvexan {

class WorkingMemory {
 public:
  // Less than this is not used; the heap gives kPlacementScratchBytes then.
  static constexpr std::size_t kLeast = std::size_t{16} << 10;

  explicit WorkingMemory(std::span<std::uint8_t> lent);
  ~WorkingMemory();
  WorkingMemory(const WorkingMemory&) = delete;
  WorkingMemory& operator=(const WorkingMemory&) = delete;

  // Empty where none could be had: no rescue can be written then, and no
  // FUSE mount is trusted.
  std::span<std::uint8_t> bytes() const { return bytes_; }
  std::span<char> chars() const { return {reinterpret_cast<char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::unique_ptr<std::uint8_t[]> own_;
  std::span<std::uint8_t> bytes_;
};

}  // namespace corvexan
