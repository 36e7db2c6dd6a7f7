#include "driver/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "container/container.hpp"
#include "container/fatal.hpp"
#include "container/stream.hpp"
#include "driver/keyprep.hpp"
#include "driver/placement.hpp"
#include "idea/wipe.hpp"

namespace corvexan {
namespace {

constexpr int kExitStatus = -1;

constexpr std::array kUsageA = {
    "Corvexan v1.0 by Halvorick\n\n\n",
    "\nUsage: corvexan <filename.ext> [e|d[w]] <key>\n",
    "          e=encode   d=decode   w=overwrite file\n",
};
constexpr std::array kUsageB = {
    "Corvexan v1.0 by Halvorick\n\n\n",
    "\nUsage: corvexan filename.ext [e|d[w]] key\n",
    "\t\te=encrypt d=decrypt w=overwrite file\n",
};
constexpr std::array kUsageExamples = {
    " Examples: corvexan file.ext ew quilt  --  This encyphers file.ext with quilt\n",
    "                            and overwrites file.ext with the encyphered copy.\n",
    "           corvexan file.ext d quilt  --  This decyphers a file that has been\n",
    "                            encyphered with quilt and outputs to file.dec.",
    "       NOTE: Key must be no longer than 8 characters long!!!\n",
};

void print_usage(const std::array<const char*, 3>& head) {
  for (const char* line : head) std::printf("%s", line);
  for (const char* line : kUsageExamples) std::printf("%s", line);
}

// Unbuffered on a terminal so each dot shows at once; 512-byte blocks otherwise.
void configure_stdout() {
  static char buffer[512];
  if (isatty(STDOUT_FILENO)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

struct StreamCloser {
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

struct Arguments {
  const char* file = nullptr;
  const char* mode = nullptr;
  char* key = nullptr;
};

// Empty words do not count as arguments.
bool collect_arguments(int argc, char** argv, Arguments& args) {
  std::array<char*, 3> words{};
  std::size_t n = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') continue;
    if (n == words.size()) return false;
    words[n++] = argv[i];
  }
  if (n != words.size()) return false;
  args = {words[0], words[1], words[2]};
  return true;
}

// An existing regular file that may be written: opened for update, so a
// read-only file is refused, for root too. A FIFO or device never blocks the open.
Stream open_input(const char* filename) {
  const int fd = open(filename, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 &&
                      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  std::FILE* fp = usable ? fdopen(fd, "r+b") : nullptr;
  if (fp == nullptr) close(fd);
  return Stream(fp);
}

// Created exclusively, never truncating an earlier result or following a
// symlink, and readable by the owner only while it is written.
Stream create_temp_file() {
  const int fd = open(kTempFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const bool exists = errno == EEXIST;
    std::printf("\nError opening temporary file\n");
    if (exists) std::printf("Move or delete the existing tempfile.$$$ and try again.\n");
    return nullptr;
  }
  std::FILE* fp = fdopen(fd, "w+b");
  if (fp == nullptr) {
    close(fd);
    unlink(kTempFileName);
    std::printf("\nError opening temporary file\n");
  }
  return Stream(fp);
}

// Both streams are closed before placement; closing the result writes its
// last buffered bytes, so that close is checked.
void close_streams(Stream input, Stream temp) {
  input.reset();
  if (std::fclose(temp.release()) != 0) fatal_write_error();
}

void run_pass(const char* filename, int to_or_from, std::span<const uint16, 8> userkey) {
  Stream fp = open_input(filename);
  const auto size = fp ? file_size(fp.get()) : std::nullopt;
  if (!size) {
    std::printf("\nError opening File %s\n", filename);
    return;
  }
  if (to_or_from == 1 && *size > kMaxPlainLength) {
    std::printf("\nFile %s too large: at most 2147483647 bytes can be encoded\n", filename);
    return;
  }
  Stream temp = create_temp_file();
  if (!temp) return;
  if (to_or_from == 1) {
    std::printf("\nEncoding file %s   ", filename);
    cipher_file(fp.get(), temp.get(), userkey, static_cast<std::int32_t>(*size));
  } else {
    std::printf("\nDecoding file %s   ", filename);
    decipher_file(fp.get(), temp.get(), userkey);
  }
  close_streams(std::move(fp), std::move(temp));
  swap_files_and_clean_up(filename, to_or_from);
}

}  // namespace

int corvexan_main(int argc, char** argv) {
  noisy = 1;
  overwrite = 0;
  configure_stdout();
  Arguments args;
  if (!collect_arguments(argc, argv, args)) {
    print_usage(kUsageA);
    return kExitStatus;
  }
  int to_or_from = 0;
  switch (args.mode[0]) {
    case 'e':
      to_or_from = 1;
      break;
    case 'd':
      to_or_from = 0;
      break;
    default:
      print_usage(kUsageB);
      return kExitStatus;
  }
  if (args.mode[1] == 'w') overwrite = 1;

  Secret<KeyWords> userkey;
  pre_pass_adjust(userkey.value, args.key);
  // The pass phrase is no longer needed: take it out of the process list.
  secure_wipe(args.key, std::strlen(args.key));
  try {
    run_pass(args.file, to_or_from, userkey.value);
  } catch (const FatalExit&) {
    // The message is printed; the run ends like every other.
  } catch (...) {
    // Nothing may reach the C++ runtime's message on stderr; the partial
    // result stays in tempfile.$$$ as after any failure.
  }
  return kExitStatus;
}

}  // namespace corvexan
