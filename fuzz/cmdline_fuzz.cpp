// The command line and key preparation over arbitrary argument words. The
// input is split at NUL bytes into words (empty words included). Each word
// is checked as a pass phrase and as a file name, and then the whole word
// list is run as a command line in a scratch directory holding a plain file
// a.txt and a container under two names, b.enc and c.bin, against a model of
// what the run must print and leave behind. File words have '/' mapped to '_' so that a run can
// only ever reach the scratch directory.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/container.hpp"
#include "driver/cipher_file.hpp"
#include "driver/placement.hpp"
#include "driver/run.hpp"
#include "driver/stream.hpp"
#include "expected_output.hpp"
#include "memory_stream.hpp"
#include "rules/keyprep.hpp"
#include "support/layout.hpp"
#include "support/scratch_dir.hpp"

namespace corvexan::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxWords = 8;

using expected::kLongKeyNotice;
using expected::kUsageA;
using expected::kUsageB;
using expected::name_taken;
using expected::rename_failed;
using expected::working_key;

// Standard output goes to an anonymous memory file that each check empties
// and reads back.
class CapturedStdout {
 public:
  CapturedStdout() {
    const int fd = memfd_create("stdout", 0);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) fail("capturing standard output");
    close(fd);
  }

  void clear() {
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
      fail("emptying captured output");
    }
  }

  std::string take() {
    std::fflush(stdout);
    const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    std::string s(static_cast<std::size_t>(end), '\0');
    if (end > 0 && pread(STDOUT_FILENO, s.data(), s.size(), 0) != end) fail("reading output");
    clear();
    return s;
  }
};

CapturedStdout* captured = nullptr;
fs::path scratch;

using Files = std::map<std::string, std::string>;

std::string run_pass(bool encrypt, const std::string& input, const KeyWords& key) {
  noisy = 0;
  InputStream in(input);
  OutputStream out;
  if (encrypt) {
    cipher_file(in.get(), out.get(), key, static_cast<std::int32_t>(input.size()));
  } else {
    decipher_file(in.get(), out.get(), key);
  }
  return out.contents();
}

const Files& initial_files() {
  static const Files files = [] {
    std::string plain;
    for (int i = 0; i < 37; ++i) plain += static_cast<char>(i * 7 + 1);
    const std::string container = run_pass(true, plain, working_key("fuzz"));
    return Files{{"a.txt", plain}, {"b.enc", container}, {"c.bin", container}};
  }();
  return files;
}

void reset_scratch() {
  for (const auto& e : fs::directory_iterator(scratch)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : initial_files()) {
    std::ofstream(scratch / name, std::ios::binary) << bytes;
  }
}

Files scratch_files() {
  Files files;
  for (const auto& e : fs::directory_iterator(scratch)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files[e.path().filename().string()] = s.str();
  }
  return files;
}

// The key depends on the first 8 bytes only, follows the packing and
// rotation rules, and the notice is due exactly for longer phrases (the run
// prints it; key preparation only says so, and prints nothing).
void check_key_preparation(const std::string& phrase) {
  KeyWords key{};
  captured->clear();
  const bool long_key = pre_pass_adjust(key, phrase.c_str());
  check(captured->take().empty(), "key preparation prints nothing");
  check(long_key == (phrase.size() > 8), "the notice is due iff the phrase is long");
  check(key == working_key(phrase), "the working key follows the packing and rotation");
  KeyWords first8{};
  pre_pass_adjust(first8, phrase.substr(0, 8).c_str());
  check(key == first8, "the working key depends on the first 8 bytes only");
}

// The result keeps the directory part and cuts the last component at its
// first '.' after any leading dots.
void check_derived_name(const std::string& file, corvexan::Direction direction) {
  const std::size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string base = file.substr(dir.size());
  const std::size_t lead = base.find_first_not_of('.');
  const auto name = derived_name(file, direction);
  check(name.has_value() == (lead != std::string::npos), "no name iff only dots are left");
  if (!name) return;
  const std::string suffix = direction == corvexan::Direction::encrypt ? ".enc" : ".dec";
  check(name->size() > dir.size() + suffix.size(), "a name has a token");
  check(name->compare(0, dir.size(), dir) == 0, "the directory part is kept");
  check(name->compare(name->size() - 4, 4, suffix) == 0, "the suffix follows the mode");
  const std::string token = name->substr(dir.size(), name->size() - dir.size() - 4);
  check(token.find_first_of("./") == std::string::npos, "the token holds no '.' or '/'");
  check(base.compare(lead, token.size(), token) == 0, "the token follows the leading dots");
  const std::size_t after = lead + token.size();
  check(after == base.size() || base[after] == '.', "the token ends at a '.' or the end");
}

// At least the length field, a length L >= 0, and exactly floor(L / 8) + 1
// blocks after it.
bool whole_container(const std::string& bytes) {
  if (bytes.size() < 4) return false;
  std::int64_t length = 0;
  for (std::size_t i = 4; i-- > 0;) length = length * 256 + static_cast<unsigned char>(bytes[i]);
  if (length > 0x7FFFFFFF) return false;  // negative as a signed 32-bit field
  return bytes.size() == test::container_size(static_cast<std::uint64_t>(length));
}

// The line after "Error opening File" for a name the scratch directory does
// not hold (a word holds no '/').
std::string open_reason(const std::string& file) {
  if (file == "." || file == "..") return "It is a directory, not a file.\n";
  if (file.size() > 255) return "The system's reason: File name too long\n";
  return "There is no such file.\n";
}

struct Expected {
  std::string out;
  Files files;
  bool key_wiped = false;
};

Expected model_run(const std::vector<std::string>& words) {
  Expected e{"", initial_files()};
  std::vector<std::string> args;
  for (const auto& w : words) {
    if (!w.empty()) args.push_back(w);
  }
  if (args.size() != 3) return {kUsageA, e.files};
  const std::string& file = args[0];
  const std::string& mode = args[1];
  const std::string& phrase = args[2];
  if (mode[0] != 'e' && mode[0] != 'd') return {kUsageB, e.files};
  e.key_wiped = true;
  if (phrase.size() > 8) e.out = kLongKeyNotice;
  const auto input = e.files.find(file);
  if (input == e.files.end()) {
    e.out += "\nError opening File " + file + "\n" + open_reason(file);
    return e;
  }
  const bool encrypt = mode[0] == 'e';
  const bool overwriting = mode.size() > 1 && mode[1] == 'w';
  const std::string& bytes = input->second;
  if (!encrypt && overwriting && !whole_container(bytes)) {
    e.out += "\nFile " + file +
             " is not a complete container, so it was not overwritten; d decrypts it to a new "
             "file\n";
    return e;
  }
  const std::uint64_t words_moved =
      encrypt ? test::words_of_plain(bytes.size()) : test::words_of_container(bytes.size());
  e.out += (encrypt ? "\nEncoding file " : "\nDecoding file ") + file + "   " +
           test::dots_for_words(words_moved);
  std::string result = run_pass(encrypt, bytes, working_key(phrase));
  // The fill decrypted to zero exactly when encrypting the result gives the
  // container back; otherwise "dw" leaves it alone.
  if (overwriting && !encrypt && run_pass(true, result, working_key(phrase)) != bytes) {
    e.out += expected::wrong_phrase(file);
    return e;
  }
  if (overwriting) {
    input->second = std::move(result);
    return e;
  }
  const std::string destination = file.substr(0, file.find('.')) + (encrypt ? ".enc" : ".dec");
  if (e.files.count(destination) == 0) {
    e.files[destination] = std::move(result);
    return e;
  }
  // An existing file is never replaced: the result stays in the temporary file.
  e.out += rename_failed(name_taken(destination));
  e.files["tempfile.$$$"] = std::move(result);
  return e;
}

void check_run(const std::vector<std::string>& words) {
  std::vector<std::string> storage{"corvexan"};
  for (const auto& w : words) {
    storage.push_back(w);
    std::replace(storage.back().begin(), storage.back().end(), '/', '_');
  }
  const std::vector<std::string> mapped(storage.begin() + 1, storage.end());
  const Expected expected = model_run(mapped);

  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The run works in the scratch directory; libFuzzer keeps its own paths
  // relative to where it was started.
  const fs::path started_in = fs::current_path();
  fs::current_path(scratch);
  captured->clear();
  const int status = corvexan_main(static_cast<int>(storage.size()), argv.data());
  const std::string out = captured->take();
  fs::current_path(started_in);

  check(status == -1, "every run ends with status -1");
  check(out == expected.out, "the run prints what the model prints");
  check(scratch_files() == expected.files, "the run leaves the files the model leaves");
  if (expected.key_wiped) {
    std::size_t seen = 0;
    for (const auto& s : storage) {
      if (&s == &storage.front() || s.empty() || ++seen != 3) continue;
      check(std::all_of(s.begin(), s.end(), [](char c) { return c == 0; }),
            "the pass phrase is wiped from the argument memory");
    }
  }
}

std::vector<std::string> split_words(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      words.back() += static_cast<char>(data[i]);
    } else if (words.size() == kMaxWords) {
      break;
    } else {
      words.emplace_back();
    }
  }
  return words;
}

}  // namespace
}  // namespace corvexan::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace corvexan::fuzz;
  // Removed as the process exits, after the last run.
  static const corvexan::test::ScratchDir dir("corvexan-fuzz-", fs::temp_directory_path(),
                                              fs::perms::owner_all);
  scratch = dir.path();
  captured = new CapturedStdout;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexan::fuzz;
  const std::vector<std::string> words = split_words(data, size);
  for (const auto& w : words) {
    check_key_preparation(w);
    for (const auto direction : {corvexan::Direction::encrypt, corvexan::Direction::decrypt}) {
      check_derived_name(w, direction);
    }
  }
  reset_scratch();
  check_run(words);
  return 0;
}
