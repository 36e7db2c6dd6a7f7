// Real FILE streams over temporary files, for driving the passes and the
// stream routines in tests.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace corvexan::test {

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, StreamCloser>;

// A new empty file, removed when it is closed.
inline std::FILE* temporary_file() {
#ifdef _WIN32
  // msvcrt's tmpfile() numbers its files from the same start in every
  // process, so test processes run side by side would collide.
  static std::mt19937_64 unique{std::random_device{}()};
  const auto name = std::filesystem::temp_directory_path() /
                    ("corvexan-test-" + std::to_string(unique()) + ".tmp");
  return std::fopen(name.string().c_str(), "w+bD");  // D: deleted on close
#else
  return std::tmpfile();
#endif
}

// A temporary file holding `size` bytes from `data`, positioned at its start.
inline File file_holding(const void* data, std::size_t size) {
  File f(temporary_file());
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

#if defined(__GLIBC__)
#define CORVEXAN_HAVE_FAILING_STREAM 1
// A read-only stream over `bytes` whose reads fail with EIO, like a bad disk,
// once they reach `fault_at`; it has no descriptor, so its size is unknown.
// Made with glibc's fopencookie.
inline File failing_at(std::string_view bytes, std::size_t fault_at) {
  struct Source {
    std::string bytes;
    std::size_t fault_at;
    std::size_t position = 0;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
    auto* s = static_cast<Source*>(cookie);
    if (s->position >= s->fault_at) {
      errno = EIO;
      return -1;
    }
    const std::size_t n =
        std::min({size, s->fault_at - s->position, s->bytes.size() - s->position});
    std::memcpy(buf, s->bytes.data() + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    delete static_cast<Source*>(cookie);
    return 0;
  };
  return File(fopencookie(new Source{std::string(bytes), fault_at}, "rb", io));
}

// A write-only stream that takes `room` bytes and fails every write after
// with ENOSPC, like a full disk; `*taken` counts the bytes it took. It has no
// descriptor, so the passes write to it through the stream.
inline File full_after(std::size_t room, std::size_t* taken) {
  struct Sink {
    std::size_t room;
    std::size_t* taken;
  };
  *taken = 0;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    auto* s = static_cast<Sink*>(cookie);
    // A short count is the stream's error, as fopencookie defines it.
    const std::size_t n = std::min(size, s->room - *s->taken);
    if (n < size) errno = ENOSPC;
    *s->taken += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    delete static_cast<Sink*>(cookie);
    return 0;
  };
  return File(fopencookie(new Sink{room, taken}, "wb", io));
}
#endif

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
