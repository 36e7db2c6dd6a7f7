// Helpers for the result-placement tests: expected outputs of one run, the
// tree of files a run leaves behind, a reference container, a scratch
// directory on another file system, and a check that an unprivileged user
// can run the binary at all.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "expected_output.hpp"
#include "harness.hpp"

namespace corvexan::cli::placement {

inline constexpr const char* kPhrase = "quilt";
inline constexpr uid_t kNobody = 65534;

using expected::kTemp;
using expected::name_taken;
using expected::rename_failed;

inline std::string removal_failure(const std::string& file) {
  return "\nERROR removing old file <" + file + ">\n" +
         "encoded data remains in temporary file <tempfile.$$$>\n";
}

inline std::string input_changed(const std::string& file) {
  return "\n" + file +
         " changed or was replaced during the run: it was left as it was, and the result is in "
         "tempfile.$$$\n";
}

inline std::string temp_replaced(const std::string& file) {
  return "\ntempfile.$$$ was moved or replaced during the run: " + file + " was left as it was\n";
}

// The line after a lost name: where the run wrote the result again.
inline std::string result_rescued(const std::string& copy) {
  return "The result was written again to " + copy + ", readable by its owner only.\n";
}

inline std::string gained_hard_link(const std::string& file) {
  return "\n" + file +
         " gained another hard link during the run, so its old contents were not wiped; the "
         "result has its name\n";
}

// The old file grew during its wipe: where it is kept depends on the order.
inline std::string written_during_wipe(const std::string& file, bool exchanged) {
  return exchanged ? "\n" + file +
                         " was written to while it was wiped, so its old file was kept in "
                         "tempfile.$$$; the result has its name\n"
                   : "\n" + file +
                         " was written to while it was wiped, so it was kept under its name; the "
                         "result is in tempfile.$$$\n";
}

// Overwrite mode gives the result the input's name in one exchange, before
// anything is wiped; the plain-POSIX and Windows builds keep the order wipe,
// delete, rename.
inline bool exchange_order() {
#ifdef CORVEXAN_PORTABLE
  return false;
#else
  return !windows_target();
#endif
}

inline RunOptions from(const fs::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

inline RunOptions as_user(uid_t uid) {
  RunOptions options;
  options.uid = uid;
  return options;
}

enum class Pass { encrypt, decrypt };

inline void PrintTo(Pass pass, std::ostream* os) {
  *os << (pass == Pass::encrypt ? "encrypt" : "decrypt");
}

inline const char* mode_word(Pass pass, bool overwrite) {
  if (pass == Pass::encrypt) return overwrite ? "ew" : "e";
  return overwrite ? "dw" : "d";
}

inline const char* suffix(Pass pass) {
  return pass == Pass::encrypt ? ".enc" : ".dec";
}

// What a successful pass prints for `file`, whose plain side has n bytes:
// both passes walk the words of the plain side.
inline std::string pass_output(Pass pass, const std::string& file, std::uint64_t plain_size) {
  const std::string line = pass == Pass::encrypt ? encoding_line(file) : decoding_line(file);
  return line + dots_for_words(words_of_plain(plain_size));
}

// Exact output, nothing on standard error, and the one exit status.
inline void expect_run(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
}

// The container the binary makes of `plain` under kPhrase, from a run in a
// directory of its own; its size and length field are checked here.
inline std::string reference_container(const std::string& plain) {
  const ScratchDir scratch("corvexan-placement-");
  write_file(scratch.path() / "plain", plain);
  const RunResult r = run_corvexan({"plain", "e", kPhrase}, from(scratch.path()));
  if (r.status != 255) {
    throw std::runtime_error("reference run ended with status " + std::to_string(r.status) +
                             ", printing \"" + r.out + "\" and on standard error \"" + r.err +
                             "\"");
  }
  std::string container = read_file(scratch.path() / "plain.enc");
  const auto n = static_cast<std::uint32_t>(plain.size());
  const std::string length{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                           static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
  if (container.size() != container_size(plain.size()) || container.substr(0, 4) != length) {
    throw std::runtime_error("reference container malformed");
  }
  return container;
}

// The bytes a pass reads and the bytes it must produce, for one plain text.
struct Job {
  std::string input;
  std::string result;
  std::uint64_t plain_size = 0;
};

inline Job make_job(Pass pass, const std::string& plain) {
  std::string container = reference_container(plain);
  if (pass == Pass::encrypt) return {plain, std::move(container), plain.size()};
  return {std::move(container), plain, plain.size()};
}

// Everything below `root`, relative to it and sorted: directories end in '/',
// symlinks show as "name -> target" and are not followed.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      name += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      name += "/";
    }
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `paths` (relative, normalised) with every directory above them, as tree()
// lists them.
inline std::vector<std::string> with_parents(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& p : paths) {
    names.push_back(p.string());
    for (fs::path up = p.parent_path(); !up.empty(); up = up.parent_path()) {
      names.push_back(up.string() + "/");
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

inline dev_t device_of(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path.string());
  return st.st_dev;
}

inline void set_mode(const fs::path& path, unsigned mode) {
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw std::runtime_error("chmod " + path.string());
  }
}

inline void give_to(const fs::path& path, uid_t uid) {
  if (chown(path.c_str(), uid, static_cast<gid_t>(uid)) != 0) {
    throw std::runtime_error("chown " + path.string());
  }
}

// Why an unprivileged run cannot happen here, if it cannot. The run goes
// through a copy of the binary that any user can reach, so a run that cannot
// start (126/127: the directory or the binary out of reach) is a failure.
inline std::optional<std::string> unprivileged_blocker(const fs::path& cwd) {
  if (geteuid() != 0) return "needs root: changing user (runs as uid 65534)";
  RunOptions options = as_user(kNobody);
  options.cwd = cwd;
  const RunResult r = run_corvexan({}, options);
  EXPECT_TRUE(r.status != 126 && r.status != 127)
      << "uid 65534 cannot enter " << cwd << " or execute " << binary_for(options);
  return std::nullopt;
}

}  // namespace corvexan::cli::placement
