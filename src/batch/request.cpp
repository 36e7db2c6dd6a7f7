/*
 * Turns the command line's words, the first of them already past the program's name, into a
 * checked request, or into a usage error with its reason. Two scans of all words up to "--" come
 * first, one for a phrase given in the open and one for help or version. Then each word is taken
 * in turn as an option, the command or a path, and the whole is checked for contradictions at the
 * end, since options may come in any order. The steps share one parser's state, and the first
 * failure ends the parse.
 */
#include "batch/request.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvexan::batch {

// -h and --version are listed here but have no row in kOptions: asks_for_help_or_version handles
// them. The limits and encodings named here are spelled out again in the parser's error messages,
// so the two change together.
const char kHelpText[] =
    "Usage: corvexan-batch encrypt|decrypt|check [options] [--] PATH...\n"
    "Encrypt, decrypt or check many files with corvexan's containers.\n"
    "\n"
    "  -r, --recursive       walk directories (special files are skipped; symbolic links too,\n"
    "                        but -o makes them again)\n"
    "  -o, --output DIR      write each result under DIR (made with its parents if missing),\n"
    "                        at its path relative to its argument\n"
    "      --corvexan-names  name results as corvexan does (NAME up to its first dot, then\n"
    "                        .enc or .dec) instead of NAME.enc and back to NAME\n"
    "      --suffix          NAME.enc and back to NAME: the default, given explicitly\n"
    "      --in-place        replace each input by its result, then wipe the old file\n"
    "      --accept-weak-check  decrypt --in-place: also replace files whose check a wrong\n"
    "                        phrase would pass more often than 1 time in 2^32\n"
    "      --force           encrypt --in-place: also files that already open with the phrase\n"
    "      --skip-links      skip symbolic links instead of making them again under -o\n"
    "      --phrase-file F   read the pass phrase from the first line of F (- for standard\n"
    "                        input, /dev/fd/N and pipes too); check tries every line\n"
    "      --phrase-fd N     read the pass phrase from descriptor N\n"
    "      --ask             check: ask the pass phrase on the terminal\n"
    "      --encoding E      utf-8 (default), cp437 or cp850: the bytes the phrase is keyed\n"
    "                        with, typed or read from --phrase-file or --phrase-fd\n"
    "  -j, --jobs N          files at once, 1 to 8 (default: the cores, at most 8)\n"
    "  -n, --dry-run         walk and check names, inputs and the pass phrase, write\n"
    "                        nothing, and list what would be done\n"
    "      --exclude PAT     leave out what PAT matches (a glob on the path below its\n"
    "                        argument, or on the name alone when PAT has no /); repeatable\n"
    "      --files-from F    take more PATHs from F, one a line (- for standard input)\n"
    "  -0, --null            the names in --files-from end in NUL, not a line end\n"
    "      --fail-fast       start no more files after the first failure\n"
    "  -v, --verbose         a line per file done on standard output\n"
    "  -q, --quiet           no progress line, no skip notes and no summary\n"
    "      --json            JSON Lines: one JSON object per file on standard output\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "The pass phrase is never taken from the command line. Without --phrase-file or\n"
    "--phrase-fd, encrypt and decrypt ask for it on the terminal (twice for encrypt).\n"
    "Results are named NAME.enc on encryption and NAME again on decryption (NAME.dec for\n"
    "a container whose name does not end in .enc). An existing file is never replaced.\n"
    "Output comes in the order of the walk: the arguments as given, and the names in each\n"
    "directory sorted by their bytes. Exit status: 0 when every file succeeded, 1 when any\n"
    "failed or was refused, 2 for a usage error.\n";

namespace {

// An option: its long name, its short letter (0 for none), whether it takes
// a value.
struct OptionEntry {
  // With its dashes, as typed. flag and with_value compare against this same text, so a spelling
  // changed here must change there too.
  std::string_view name;
  char letter;
  // Decides the route: false leads to flag, true through value_of to with_value.
  bool takes_value;
};

// A new option needs a row here and a branch in flag or with_value. With the row alone it would be
// accepted and do nothing, as both return true for a name they don't test.
constexpr std::array kOptions{
    OptionEntry{"--recursive", 'r', false},
    OptionEntry{"--quiet", 'q', false},
    OptionEntry{"--verbose", 'v', false},
    OptionEntry{"--json", 0, false},
    OptionEntry{"--suffix", 0, false},
    OptionEntry{"--corvexan-names", 0, false},
    OptionEntry{"--in-place", 0, false},
    OptionEntry{"--ask", 0, false},
    OptionEntry{"--dry-run", 'n', false},
    OptionEntry{"--fail-fast", 0, false},
    OptionEntry{"--null", '0', false},
    OptionEntry{"--output", 'o', true},
    OptionEntry{"--phrase-file", 0, true},
    OptionEntry{"--phrase-fd", 0, true},
    OptionEntry{"--encoding", 0, true},
    OptionEntry{"--jobs", 'j', true},
    OptionEntry{"--exclude", 0, true},
    OptionEntry{"--files-from", 0, true},
    OptionEntry{"--accept-weak-check", 0, false},
    OptionEntry{"--force", 0, false},
    OptionEntry{"--skip-links", 0, false},
};

// Matches the whole name only, so "--rec" is unknown rather than short for --recursive. Returns
// null for an unknown name; otherwise the pointer goes into the constant table and stays good.
const OptionEntry* long_option(std::string_view name) {
  const auto* it = std::find_if(kOptions.begin(), kOptions.end(),
                                [&](const OptionEntry& o) { return o.name == name; });
  return it == kOptions.end() ? nullptr : &*it;
}

const OptionEntry* short_option(char letter) {
  const auto* it = std::find_if(kOptions.begin(), kOptions.end(),
                                [&](const OptionEntry& o) { return o.letter == letter; });
  return it == kOptions.end() ? nullptr : &*it;
}

constexpr char kNoPhraseOnCommandLine[] =
    "the pass phrase is never taken from the command line, where other users and the shell's "
    "history can read it: give it with --phrase-file FILE or --phrase-fd N, or type it when "
    "asked on the terminal";

// State of one parse. Handlers that return false have called fail first, so their callers just
// pass the false on. It refers to the caller's words without copying the vector, which must
// outlive it.
struct Parser {
  explicit Parser(const std::vector<std::string_view>& a) : args(a) {}

  const std::vector<std::string_view>& args;
  // Index of the word being read. A member, not a local of run, so that value_of can step over a
  // word it takes as a value.
  std::size_t i = 0;
  ParsedCommandLine out;
  // Kept apart from phrase_given because whether --ask is allowed depends on the command, which
  // may come later; the consistency checks settle it.
  bool ask = false;
  bool phrase_given = false;
  bool output_given = false;

  // Returns false so that a handler can record the reason and stop in one statement.
  bool fail(std::string message) {
    out.kind = ParsedCommandLine::Kind::usage_error;
    out.error = std::move(message);
    return false;
  }

  // Counts sources, not kinds: --phrase-file given twice is refused just as --phrase-file with
  // --phrase-fd is.
  bool phrase_source(PhraseSource source) {
    if (phrase_given) return fail("give the pass phrase one way only");
    phrase_given = true;
    out.request.phrase_source = source;
    return true;
  }

  // The number must fill the whole value: "4" is taken, while "4x" stops short of the end, and an
  // empty value, "-1" or an overflowing number sets ec. When -j is repeated the last one counts.
  // The message spells the limit out, so it must follow kMaxJobs.
  bool jobs(std::string_view v) {
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > kMaxJobs) {
      return fail("-j takes a number from 1 to 8");
    }
    out.request.jobs = n;
    return true;
  }

  // Parsed as a signed number, so "-1" reads well and needs the check for n < 0. Only the form is
  // checked here, not whether the descriptor is open.
  bool descriptor(std::string_view v) {
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
      return fail("--phrase-fd takes a descriptor number");
    }
    out.request.phrase_fd = n;
    return phrase_source(PhraseSource::descriptor);
  }

  bool encoding(std::string_view v) {
    const auto e = phrase_encoding_named(v);
    if (!e) return fail("--encoding takes utf-8, cp437 or cp850");
    out.request.encoding = *e;
    return true;
  }

  // naming_given tells an explicit choice from the default. Thus --suffix twice passes, --suffix
  // with --corvexan-names fails, and consistent can refuse either one beside --in-place.
  bool naming(bool suffix) {
    Request& r = out.request;
    if (r.naming_given && r.suffix != suffix) {
      return fail("--suffix and --corvexan-names name results two ways: give one");
    }
    r.naming_given = true;
    r.suffix = suffix;
    return true;
  }

  bool flag(std::string_view name) {
    Request& r = out.request;
    if (name == "--recursive") r.recursive = true;
    if (name == "--quiet") r.quiet = true;
    if (name == "--verbose") r.verbose = true;
    if (name == "--json") r.json = true;
    if (name == "--in-place") r.in_place = true;
    if (name == "--ask") ask = true;
    if (name == "--dry-run") r.dry_run = true;
    if (name == "--fail-fast") r.fail_fast = true;
    if (name == "--null") r.null_separated = true;
    if (name == "--accept-weak-check") r.accept_weak_check = true;
    if (name == "--force") r.force = true;
    if (name == "--skip-links") r.skip_links = true;
    // The two naming options return their own result because, unlike the flags above, they can
    // contradict an earlier word.
    if (name == "--suffix") return naming(true);
    if (name == "--corvexan-names") return naming(false);
    return true;
  }

  bool with_value(std::string_view name, std::string_view v) {
    Request& r = out.request;
    if (name == "--output") {
      // An empty value does get this far, from "--output=" or from an empty next word.
      if (v.empty()) return fail("-o needs a directory");
      if (output_given) return fail("give -o once");
      output_given = true;
      r.output_dir = std::string(v);
    } else if (name == "--phrase-file") {
      if (v.empty()) return fail("--phrase-file needs a file");
      r.phrase_file = std::string(v);
      return phrase_source(PhraseSource::file);
    } else if (name == "--phrase-fd") {
      return descriptor(v);
    } else if (name == "--encoding") {
      return encoding(v);
    } else if (name == "--jobs") {
      return jobs(v);
    } else if (name == "--exclude") {
      if (v.empty()) return fail("--exclude needs a pattern");
      // Patterns add up over repeated options, where -o and --files-from are refused the second
      // time.
      r.excludes.emplace_back(v);
    } else if (name == "--files-from") {
      if (v.empty()) return fail("--files-from needs a file");
      if (r.files_from) return fail("give --files-from once");
      r.files_from = std::string(v);
    }
    return true;
  }

  // The value of an option: the text given with it, or the next word.
  bool value_of(const OptionEntry& entry, std::string_view shown,
                std::optional<std::string_view> v) {
    if (!v) {
      if (i + 1 >= args.size()) return fail("option " + std::string(shown) + " needs a value");
      // The next word is taken whatever it looks like: "-o -r" makes "-r" the directory. For
      // "encrypt -o DIR a", i goes from 1 to 2 here, and run's loop goes on with "a" at 3.
      v = args[++i];
    }
    return with_value(entry.name, *v);
  }

  // "--phrase X" or "--phrase=X" anywhere before "--": refused before
  // anything else is said, with the word that holds the phrase named for
  // the caller to wipe.
  bool phrase_on_command_line() {
    // Looks at raw words without knowing which are values, so "--phrase" is refused even where
    // another option would have taken it. "--phrase-file" passes, as the prefix tested includes
    // the '='.
    for (std::size_t k = 0; k < args.size() && args[k] != "--"; ++k) {
      if (args[k] == "--phrase" || args[k].starts_with("--phrase=")) {
        // In "encrypt --phrase X" the phrase is word 2, the one after k; in "encrypt --phrase=X"
        // it is word 1 itself. A "--phrase" at the very end has no phrase to point at.
        if (args[k] == "--phrase" && k + 1 < args.size()) out.phrase_word = k + 1;
        if (args[k] != "--phrase") out.phrase_word = k;
        return fail(kNoPhraseOnCommandLine);
      }
    }
    return true;
  }

  // "--name" or "--name=value".
  bool long_word(std::string_view word) {
    // Splits at the first '=' only, so "--exclude=a=b" has the value "a=b". Without one, substr up
    // to npos gives the whole word as the name.
    const auto eq = word.find('=');
    const std::string_view name = word.substr(0, eq);
    const OptionEntry* entry = long_option(name);
    if (entry == nullptr) return fail("unknown option " + std::string(name));
    if (eq == std::string_view::npos) {
      return entry->takes_value ? value_of(*entry, name, std::nullopt) : flag(name);
    }
    if (!entry->takes_value) {
      return fail("option " + std::string(name) + " takes no value");
    }
    // An empty text after '=' is still a value given: "--output=" is refused as empty and does not
    // take the next word.
    return value_of(*entry, name, word.substr(eq + 1));
  }

  // "-rq", "-oDIR", "-j8", "-r -o DIR": letters, the last of them may take
  // the rest of the word or the next word as its value.
  bool short_word(std::string_view word) {
    // In "-rj4", r is set as a flag at k = 1, then j at k = 2 takes the rest, "4", and ends the
    // word. The rest is taken as it stands, so "-o=DIR" names the directory "=DIR".
    for (std::size_t k = 1; k < word.size(); ++k) {
      const OptionEntry* entry = short_option(word[k]);
      const std::string shown = std::string("-") + word[k];
      if (entry == nullptr) return fail("unknown option " + shown);
      if (!entry->takes_value) {
        if (!flag(entry->name)) return false;
        continue;
      }
      const std::string_view rest = word.substr(k + 1);
      // An empty rest becomes no value at all, which makes value_of take the next word.
      return value_of(*entry, shown, rest.empty() ? std::nullopt : std::optional(rest));
    }
    return true;
  }

  bool command(std::string_view word) {
    if (word == "encrypt") {
      out.request.command = Command::encrypt;
    } else if (word == "decrypt") {
      out.request.command = Command::decrypt;
    } else if (word == "check") {
      out.request.command = Command::check;
    } else {
      return fail("unknown command " + std::string(word) + ": encrypt, decrypt or check");
    }
    return true;
  }

  // Called by consistent for check only; besides refusing what doesn't apply, it settles where the
  // phrase comes from.
  bool consistent_check() {
    Request& r = out.request;
    if (r.output_dir || r.naming_given || r.in_place) {
      return fail(
          "check writes nothing: -o, --suffix, --corvexan-names and --in-place do not apply");
    }
    if (r.dry_run) return fail("check writes nothing already: --dry-run does not apply");
    if (ask && phrase_given) return fail("give the pass phrase one way only");
    if (ask) r.phrase_source = PhraseSource::terminal;
    // Without this, a check given no phrase option would keep the request's preset source instead
    // of trying no phrase.
    if (!ask && !phrase_given) r.phrase_source = PhraseSource::none;
    return true;
  }

  // Runs once all words are read, since a rule may join a command, an option before it and one
  // after it.
  bool consistent() {
    Request& r = out.request;
    if (r.paths.empty() && !r.files_from) return fail("no PATH given");
    if (r.command == Command::check) {
      if (!consistent_check()) return false;
    } else if (ask) {
      return fail("--ask is for check; encrypt and decrypt ask by default");
    }
    if (r.in_place && (r.output_dir || r.naming_given)) {
      return fail("--in-place replaces each input: -o, --suffix and --corvexan-names do not apply");
    }
    if (r.null_separated && !r.files_from) return fail("-0 is for the names of --files-from");
    if (r.quiet && r.verbose) return fail("-q and -v ask for opposite things: give one");
    const bool phrase_on_stdin = r.phrase_source == PhraseSource::file && r.phrase_file == "-";
    // Standard input can be read through only once, so it can't serve both as phrase and as list
    // of names.
    if (phrase_on_stdin && r.files_from == "-") {
      return fail("the pass phrase and --files-from cannot both come from standard input");
    }
    return true;
  }

  // Takes only whole words: "-h" counts, but in "-rh" the h reaches short_word, which refuses it
  // as unknown. Words after "--" are left to be paths.
  bool asks_for_help_or_version() {
    for (const std::string_view word : args) {
      if (word == "--") return false;
      if (word == "-h" || word == "--help") {
        out.kind = ParsedCommandLine::Kind::help;
        return true;
      }
      if (word == "--version") {
        out.kind = ParsedCommandLine::Kind::version;
        return true;
      }
    }
    return false;
  }

  // The first word that is no option is the command, even after "--"; later ones are paths. A lone
  // "-" is too short for an option and counts as a plain word, and a second "--" is a path.
  bool word(std::string_view w, bool& have_command, bool& only_paths) {
    if (!only_paths && w == "--") {
      only_paths = true;
      return true;
    }
    if (!only_paths && w.starts_with("--")) return long_word(w);
    if (!only_paths && w.size() > 1 && w[0] == '-') return short_word(w);
    if (!have_command) {
      have_command = true;
      return command(w);
    }
    if (w.empty()) return fail("an empty PATH");
    out.request.paths.emplace_back(w);
    return true;
  }

  bool run() {
    // Before the help scan, so that a phrase given beside --help is still refused and its word
    // still reported to the caller.
    if (!phrase_on_command_line()) return false;
    // Success without a command or paths: the caller goes by the kind, and the request is not
    // checked.
    if (asks_for_help_or_version()) return true;
    bool have_command = false;
    bool only_paths = false;
    for (i = 0; i < args.size(); ++i) {
      if (!word(args[i], have_command, only_paths)) return false;
    }
    if (!have_command) return fail("no command given: encrypt, decrypt or check");
    if (!consistent()) return false;
    // Set last, so this kind is reached only by a request that passed every check above.
    out.kind = ParsedCommandLine::Kind::run;
    return true;
  }
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args) {
  Parser parser(args);
  // The result can be dropped: out.kind already tells run, help, version or usage error.
  parser.run();
  // A member of a local is not moved from by itself on return; without std::move the whole result
  // would be copied.
  return std::move(parser.out);
}

}  // namespace corvexan::batch
