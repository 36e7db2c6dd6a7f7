// The batch program's command line as one typed request, and its checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/direction.hpp"
#include "rules/encodings.hpp"

namespace corvexan::batch {

enum class Command { encrypt, decrypt, check };

// The pass a command runs (check reads as decryption does).
constexpr Direction direction_of(Command command) {
  return command == Command::encrypt ? Direction::encrypt : Direction::decrypt;
}

enum class PhraseSource {
  none,        // check without a phrase: the layout only
  terminal,    // asked on the terminal without echo
  file,        // --phrase-file (a path, or "-" for standard input)
  descriptor,  // --phrase-fd
};

// The most files at once; also the default's cap.
inline constexpr unsigned kMaxJobs = 8;

struct Request {
  Command command = Command::encrypt;
  std::vector<std::string> paths;
  bool recursive = false;
  std::optional<std::string> output_dir;
  // Results named NAME.enc, and back without the .enc (NAME.dec for a name
  // without it); false with --corvexan-names: corvexan's own rule.
  bool suffix = true;
  bool naming_given = false;  // --suffix or --corvexan-names was given
  bool in_place = false;
  PhraseSource phrase_source = PhraseSource::terminal;
  std::string phrase_file;
  int phrase_fd = -1;
  PhraseEncoding encoding = PhraseEncoding::utf8;
  unsigned jobs = 0;  // 0: the cores, at most kMaxJobs
  bool quiet = false;
  bool verbose = false;  // a line per file done
  bool json = false;
  bool dry_run = false;                   // walk and check, write nothing
  bool fail_fast = false;                 // start no file after the first failure
  std::vector<std::string> excludes;      // glob patterns on the path below its argument
  std::optional<std::string> files_from;  // more paths, one a line ("-": standard input)
  bool null_separated = false;            // -0: those paths end in NUL, not a line end
  bool accept_weak_check = false;  // decrypt --in-place: replace on a fill check under 32 bits
  bool force = false;              // encrypt --in-place: also what already opens with the phrase
  bool skip_links = false;         // -o: skip symbolic links instead of making them again
};

struct ParsedCommandLine {
  enum class Kind { run, help, version, usage_error };
  Kind kind = Kind::usage_error;
  Request request;
  std::string error;  // for usage_error
  // The index of a word that held a pass phrase (--phrase), for the caller
  // to wipe from the process's arguments.
  std::optional<std::size_t> phrase_word;
};

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args);

// The help text, for --help.
extern const char kHelpText[];

}  // namespace corvexan::batch
