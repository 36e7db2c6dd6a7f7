// corvexan whose input fails like a bad disk: every read that reaches past
// the offset in CORVEXAN_TEST_READ_FAULT_AT fails with EIO. The binary is
// linked with --wrap=fdopen,--wrap=fileno, so the stream the run opens on its
// input reads through here, and its descriptor still serves for the size.
// glibc's stream reads call the kernel directly, so a preloaded read() would
// not be seen. Test builds only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run.hpp"

extern "C" {
std::FILE* __real_fdopen(int fd, const char* mode);
int __real_fileno(std::FILE* fp);
std::FILE* __wrap_fdopen(int fd, const char* mode);
int __wrap_fileno(std::FILE* fp);
}

namespace {

struct FailingInput {
  int fd = -1;
  off_t fault_at = 0;
  std::FILE* stream = nullptr;
};
FailingInput input;

ssize_t read_input(void*, char* buf, std::size_t size) {
  const off_t position = lseek(input.fd, 0, SEEK_CUR);
  if (position < 0) return -1;
  if (position >= input.fault_at) {
    errno = EIO;
    return -1;
  }
  const auto room = static_cast<std::size_t>(input.fault_at - position);
  return read(input.fd, buf, size < room ? size : room);
}

ssize_t write_input(void*, const char* buf, std::size_t size) {
  return write(input.fd, buf, size);
}

int seek_input(void*, off64_t* offset, int whence) {
  const off_t to = lseek(input.fd, *offset, whence);
  if (to < 0) return -1;
  *offset = to;
  return 0;
}

int close_input(void*) {
  return close(input.fd);
}

}  // namespace

// The run opens its input, and only its input, for update.
std::FILE* __wrap_fdopen(int fd, const char* mode) {
  const char* fault_at = std::getenv("CORVEXAN_TEST_READ_FAULT_AT");
  if (input.stream != nullptr || fault_at == nullptr || std::strcmp(mode, "r+b") != 0) {
    return __real_fdopen(fd, mode);
  }
  input.fd = fd;
  input.fault_at = static_cast<off_t>(std::strtoll(fault_at, nullptr, 10));
  input.stream = fopencookie(nullptr, mode, {read_input, write_input, seek_input, close_input});
  return input.stream;
}

int __wrap_fileno(std::FILE* fp) {
  return fp != nullptr && fp == input.stream ? input.fd : __real_fileno(fp);
}

int main(int argc, char** argv) {
  return corvexan::corvexan_main(argc, argv);
}
