// Shared pieces of the fuzz targets: streams over memory, so the passes run
// on the fuzzer's bytes without touching a file, and a loud failure that
// libFuzzer records as a crash together with the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "idea/idea.hpp"

namespace corvexan::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// A read-only stream over a private copy of `bytes`.
class InputStream {
 public:
  explicit InputStream(std::span<const std::uint8_t> bytes) : copy_(bytes.begin(), bytes.end()) {
    copy_.push_back(0);  // never an empty buffer; not part of the stream
    fp_ = fmemopen(copy_.data(), bytes.size(), "rb");
    if (fp_ == nullptr) fail("fmemopen");
  }
  explicit InputStream(const std::string& bytes)
      : InputStream(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {}
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream() { std::fclose(fp_); }

  std::FILE* get() const { return fp_; }

 private:
  std::vector<std::uint8_t> copy_;
  std::FILE* fp_ = nullptr;
};

// A write-only stream into a growing buffer. It has no file descriptor, so
// the passes write into it through the stream itself.
class OutputStream {
 public:
  OutputStream() : fp_(open_memstream(&data_, &size_)) {
    if (fp_ == nullptr) fail("open_memstream");
  }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream() {
    close();
    std::free(data_);
  }

  std::FILE* get() const { return fp_; }

  // Closes the stream and returns everything written to it.
  std::string contents() {
    close();
    return std::string(data_, size_);
  }

 private:
  void close() {
    if (fp_ != nullptr && std::fclose(fp_) != 0) fail("closing a memory stream");
    fp_ = nullptr;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* fp_ = nullptr;
};

// Eight key words from 16 bytes, big-endian pairs; missing bytes count as 0.
inline KeyWords key_from_bytes(std::span<const std::uint8_t> bytes) {
  KeyWords key{};
  for (std::size_t i = 0; i < 16 && i < bytes.size(); ++i) {
    const auto shift = i % 2 == 0 ? 8 : 0;
    key[i / 2] = static_cast<uint16>(key[i / 2] | bytes[i] << shift);
  }
  return key;
}

}  // namespace corvexan::fuzz
