#include "batch/request.hpp"

#include <charconv>

namespace corvexan::batch {

const char kHelpText[] =
    "Usage: corvexan-batch encrypt|decrypt|check [options] PATH...\n"
    "Encrypt, decrypt or check many files with corvexan's containers.\n"
    "\n"
    "  -r, --recursive       walk directories (symbolic links and special files are skipped)\n"
    "  -o, --output DIR      write each result under DIR, at its path relative to its argument\n"
    "      --suffix          name results NAME.enc on encryption, drop .enc on decryption\n"
    "      --in-place        replace each input by its result, then wipe the old file\n"
    "      --accept-weak-check  decrypt --in-place: also replace files whose check a wrong\n"
    "                        phrase would pass more often than 1 time in 2^32\n"
    "      --force           encrypt --in-place: also files that already open with the phrase\n"
    "      --skip-links      skip symbolic links instead of making them again under -o\n"
    "      --phrase-file F   read the pass phrase from the first line of F (- for standard\n"
    "                        input); check tries every line\n"
    "      --phrase-fd N     read the pass phrase from descriptor N\n"
    "      --ask             check: ask the pass phrase on the terminal\n"
    "      --encoding E      utf-8 (default), cp437 or cp850: the bytes the phrase is keyed with\n"
    "  -j, --jobs N          files at once, 1 to 8 (default: the cores, at most 8)\n"
    "  -q, --quiet           no progress line and no summary\n"
    "      --json            one JSON object per file on standard output\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "Without --phrase-file or --phrase-fd, encrypt and decrypt ask the pass phrase on the\n"
    "terminal (twice for encrypt). An existing file is never replaced. Exit status: 0 when\n"
    "every file succeeded, 1 when any failed or was refused, 2 for a usage error.\n";

namespace {

struct Parser {
  explicit Parser(const std::vector<std::string_view>& a) : args(a) {}

  const std::vector<std::string_view>& args;
  std::size_t i = 0;
  ParsedCommandLine out;
  bool ask = false;
  bool phrase_given = false;

  bool fail(std::string message) {
    out.kind = ParsedCommandLine::Kind::usage_error;
    out.error = std::move(message);
    return false;
  }

  // The value of an option: the rest of "--opt=value", or the next word.
  bool value(std::string_view name, std::string_view inline_value, bool has_inline,
             std::string_view& v) {
    if (has_inline) {
      v = inline_value;
      return true;
    }
    if (i + 1 >= args.size()) return fail("option " + std::string(name) + " needs a value");
    v = args[++i];
    return true;
  }

  bool phrase_source(PhraseSource source) {
    if (phrase_given) return fail("give the pass phrase one way only");
    phrase_given = true;
    out.request.phrase_source = source;
    return true;
  }

  bool jobs(std::string_view v) {
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > kMaxJobs) {
      return fail("-j takes a number from 1 to 8");
    }
    out.request.jobs = n;
    return true;
  }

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

  // One word that starts with '-'; false on a usage error.
  bool option(std::string_view word) {
    Request& r = out.request;
    std::string_view name = word;
    std::string_view inline_value;
    bool has_inline = false;
    if (word.starts_with("--")) {
      const auto eq = word.find('=');
      if (eq != std::string_view::npos) {
        name = word.substr(0, eq);
        inline_value = word.substr(eq + 1);
        has_inline = true;
      }
    }
    std::string_view v;
    if (name == "-r" || name == "--recursive") {
      r.recursive = true;
    } else if (name == "-q" || name == "--quiet") {
      r.quiet = true;
    } else if (name == "--json") {
      r.json = true;
    } else if (name == "--suffix") {
      r.suffix = true;
    } else if (name == "--in-place") {
      r.in_place = true;
    } else if (name == "--accept-weak-check") {
      r.accept_weak_check = true;
    } else if (name == "--force") {
      r.force = true;
    } else if (name == "--skip-links") {
      r.skip_links = true;
    } else if (name == "--ask") {
      ask = true;
    } else if (name == "-o" || name == "--output") {
      if (!value(name, inline_value, has_inline, v)) return false;
      if (v.empty()) return fail("-o needs a directory");
      r.output_dir = std::string(v);
    } else if (name == "--phrase-file") {
      if (!value(name, inline_value, has_inline, v)) return false;
      if (v.empty()) return fail("--phrase-file needs a file");
      r.phrase_file = std::string(v);
      return phrase_source(PhraseSource::file);
    } else if (name == "--phrase-fd") {
      return value(name, inline_value, has_inline, v) && descriptor(v);
    } else if (name == "--encoding") {
      return value(name, inline_value, has_inline, v) && encoding(v);
    } else if (name == "-j" || name == "--jobs") {
      return value(name, inline_value, has_inline, v) && jobs(v);
    } else if (name.starts_with("-j") && name.size() > 2) {
      return jobs(name.substr(2));
    } else {
      return fail("unknown option " + std::string(word));
    }
    if (has_inline) return fail("option " + std::string(name) + " takes no value");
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

  bool consistent() {
    Request& r = out.request;
    if (r.paths.empty()) return fail("no PATH given");
    if (r.command == Command::check) {
      if (r.output_dir || r.suffix || r.in_place) {
        return fail("check writes nothing: -o, --suffix and --in-place do not apply");
      }
      if (ask && phrase_given) return fail("give the pass phrase one way only");
      if (ask) r.phrase_source = PhraseSource::terminal;
      if (!ask && !phrase_given) r.phrase_source = PhraseSource::none;
    } else if (ask) {
      return fail("--ask is for check; encrypt and decrypt ask by default");
    }
    if (r.in_place && (r.output_dir || r.suffix)) {
      return fail("--in-place replaces each input: -o and --suffix do not apply");
    }
    return true;
  }

  bool run() {
    bool have_command = false;
    bool only_paths = false;
    for (; i < args.size(); ++i) {
      const std::string_view word = args[i];
      if (!only_paths && (word == "-h" || word == "--help")) {
        out.kind = ParsedCommandLine::Kind::help;
        return true;
      }
      if (!only_paths && word == "--version") {
        out.kind = ParsedCommandLine::Kind::version;
        return true;
      }
    }
    for (i = 0; i < args.size(); ++i) {
      const std::string_view word = args[i];
      if (!only_paths && word == "--") {
        only_paths = true;
      } else if (!only_paths && word.size() > 1 && word[0] == '-') {
        if (!option(word)) return false;
      } else if (!have_command) {
        if (!command(word)) return false;
        have_command = true;
      } else if (word.empty()) {
        return fail("an empty PATH");
      } else {
        out.request.paths.emplace_back(word);
      }
    }
    if (!have_command) return fail("no command given: encrypt, decrypt or check");
    if (!consistent()) return false;
    out.kind = ParsedCommandLine::Kind::run;
    return true;
  }
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args) {
  Parser parser(args);
  parser.run();
  return std::move(parser.out);
}

}  // namespace corvexan::batch
