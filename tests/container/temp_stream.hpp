// Real FILE streams over temporary files, for driving the passes and the
// stream routines in tests.
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

namespace corvexan::test {

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, StreamCloser>;

// A temporary file holding `size` bytes from `data`, positioned at its start.
inline File file_holding(const void* data, std::size_t size) {
  File f(std::tmpfile());
  if (size > 0) std::fwrite(data, 1, size, f.get());
  std::rewind(f.get());
  return f;
}

inline File file_holding(std::string_view bytes) {
  return file_holding(bytes.data(), bytes.size());
}

inline File file_holding(std::span<const unsigned char> bytes) {
  return file_holding(bytes.data(), bytes.size());
}

// Everything written to `f` so far.
template <class Bytes>
Bytes contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  Bytes s;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.insert(s.end(), buf, buf + n);
  return s;
}

}  // namespace corvexan::test
