#include "batch/phrase.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "batch/process_state.hpp"
#include "os/os.hpp"
#include "rules/keyprep.hpp"

namespace corvexan::batch {
namespace {

// Everything read from a phrase file or descriptor, and one line's bytes.
struct PhraseText {
  // Each phrase gets its longest length plus two bytes for a "\r\n" line end.
  std::array<char, kMaxPhrases*(kMaxPhraseBytes + 2)> text{};
  std::size_t size = 0;
  bool too_long = false;
  std::array<char, kMaxPhraseBytes + 1> line{};
  std::array<char, kMaxPhraseBytes + 1> encoded{};
};

// Reads with `read` (a descriptor's or an open file's) until the end or the limit.
template <typename Read>
bool read_all(const Read& read, PhraseText& t, std::size_t limit) {
  while (t.size < limit) {
    const std::int64_t n =
        read(std::span(reinterpret_cast<std::uint8_t*>(t.text.data()) + t.size, limit - t.size));
    if (n < 0) return false;
    if (n == 0) return true;
    t.size += static_cast<std::size_t>(n);
  }
  t.too_long = true;
  return true;
}

auto from_descriptor(int fd) {
  return [fd](std::span<std::uint8_t> data) { return os::read_descriptor(fd, data); };
}

std::string errno_text() {
  return os::last_failure().text.data();
}

// A descriptor the caller opened itself, named through /dev/fd or /proc.
bool names_own_descriptor(std::string_view path) {
  return path.starts_with("/dev/fd/") || path.starts_with("/proc/self/fd/") || path == "/dev/stdin";
}

// What the opened phrase file is, checked against the name it was opened by
// (looked at once more, without following it): a symbolic link is taken only
// to a file of this user, to a pipe, or as a descriptor of the caller's own.
// A name that is no link must still be the file opened.
bool checked_phrase_file(const std::string& path, const os::File& file,
                         const os::FileStatus& opened, PhraseFileCheck& check, std::string& error) {
  os::FileStatus named;
  if (!os::status_of_path(path.c_str(), named)) {
    error = path + ": " + errno_text();
    return false;
  }
  const bool via_link = named.kind == os::FileKind::symlink;
  if (!via_link && named.identity != opened.identity) {
    error = path + ": was replaced while it was opened";
    return false;
  }
  if (opened.kind == os::FileKind::directory) {
    error = path + ": is a directory";
    return false;
  }
  const bool pipe = os::is_pipe(file);
  if (via_link && !pipe && !names_own_descriptor(path) && opened.owner != os::effective_user()) {
    error = path + ": is a symbolic link to a file of another user (uid " +
            std::to_string(opened.owner) + "), who could have chosen the pass phrase: refused";
    return false;
  }
  if (opened.kind == os::FileKind::regular && (opened.mode & 044) != 0) {
    std::array<char, 8> mode{};
    (void)std::snprintf(mode.data(), mode.size(), "%04o", opened.full_mode);
    check.warning = "warning: the phrase file " + path + " can be read by " +
                    ((opened.mode & 004) != 0 ? "every user" : "its group") + " (mode " +
                    mode.data() + "); keep it private with chmod go-rwx";
  }
  return true;
}

// Opens the phrase file to read it, never to write it. Links are followed,
// so /dev/fd/N and <(...) work; a named FIFO is waited on until its writer
// comes, as cat would (an interrupt still ends the run there).
bool open_phrase_file(const std::string& path, os::File& file, PhraseFileCheck& check,
                      std::string& error) {
  file = os::open_to_read(path.c_str());
  if (!file) {
    error = path + ": " + errno_text();
    return false;
  }
  os::FileStatus opened;
  if (!os::status_of(file, opened)) {
    error = path + ": " + errno_text();
    return false;
  }
  return checked_phrase_file(path, file, opened, check, error);
}

// Reads the phrase source: for encrypt and decrypt, only up to the first line
// end is needed, but a file is read whole (up to the limit) either way.
bool read_source(const Request& r, PhraseText& t, PhraseFileCheck& check, std::string& error) {
  const std::size_t limit = t.text.size();
  if (r.phrase_source == PhraseSource::descriptor) {
    if (!read_all(from_descriptor(r.phrase_fd), t, limit)) {
      error = "--phrase-fd " + std::to_string(r.phrase_fd) + ": " + os::last_failure().text.data();
      return false;
    }
    return true;
  }
  if (r.phrase_file == "-") {
    if (!read_all(from_descriptor(0), t, limit)) {
      error = "standard input: " + std::string(os::last_failure().text.data());
      return false;
    }
    return true;
  }
  os::File file;
  if (!open_phrase_file(r.phrase_file, file, check, error)) return false;
  const auto from_file = [&file](std::span<std::uint8_t> data) {
    return os::read_next(file, data);
  };
  if (!read_all(from_file, t, limit)) {
    error = r.phrase_file + ": " + os::last_failure().text.data();
    return false;
  }
  return true;
}

// Turns one line into key words, in the request's encoding.
bool add_key(const Request& r, PhraseText& t, std::string_view line, unsigned number, KeySet& keys,
             std::string& error) {
  const std::string where = r.phrase_source == PhraseSource::terminal
                                ? std::string("the pass phrase")
                                : "pass phrase line " + std::to_string(number);
  // These checks come before the encoding: the size limit keeps the output and its terminator
  // inside t.encoded, and a NUL would end the phrase early, since pre_pass_adjust gets only a
  // pointer.
  if (line.empty()) {
    error = where + " is empty; corvexan cannot take an empty pass phrase";
    return false;
  }
  if (line.size() > kMaxPhraseBytes) {
    error = where + " is longer than " + std::to_string(kMaxPhraseBytes) + " bytes";
    return false;
  }
  if (line.find('\0') != std::string_view::npos) {
    error = where + " holds a NUL byte, which corvexan cannot take";
    return false;
  }
  const EncodedPhrase e = encode_phrase(line, r.encoding, {t.encoded.data(), line.size()});
  if (!e.ok) {
    error = e.missing == 0 ? where + " is not valid UTF-8"
                           : where + " holds a character that the chosen code page has no byte for";
    return false;
  }
  t.encoded[e.size] = '\0';
  // Must stand before keys.keys[keys.count] is written, which would otherwise run past the array.
  if (keys.count == kMaxPhrases) {
    error = "more than ";
    error += std::to_string(kMaxPhrases);
    error += " pass phrases";
    return false;
  }
  // The call stands left of || so that it runs for each phrase. The other way round, once one long
  // phrase had set the flag, later keys would never be made.
  keys.long_phrase = pre_pass_adjust(keys.keys[keys.count], t.encoded.data()) || keys.long_phrase;
  keys.lines[keys.count++] = number;
  secure_wipe(t.encoded);
  return true;
}

bool keys_from_text(const Request& r, PhraseText& t, KeySet& keys, std::string& error) {
  if (t.too_long) {
    error = "the pass phrase input is too long";
    return false;
  }
  // Check asks for one line more than it can hold, so that a 65th line reaches add_key and is
  // refused instead of being dropped unseen. Encrypt and decrypt take the first line and ignore
  // the rest.
  const std::size_t most = r.command == Command::check ? kMaxPhrases + 1 : 1;
  std::array<std::size_t, kMaxPhrases + 1> starts{};
  std::array<std::size_t, kMaxPhrases + 1> sizes{};
  const std::string_view text(t.text.data(), t.size);
  const std::size_t n = split_phrase_lines(text, most, starts.data(), sizes.data());
  if (n == 0) {
    error = "the pass phrase is empty; corvexan cannot take an empty pass phrase";
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!add_key(r, t, text.substr(starts[i], sizes[i]), static_cast<unsigned>(i + 1), keys,
                 error)) {
      return false;
    }
  }
  return true;
}

bool ask(const char* prompt, PhraseText& t, std::size_t& size, std::string& error) {
  switch (os::read_terminal_secret(g_terminal, prompt, {t.line.data(), kMaxPhraseBytes}, size)) {
    case os::TerminalRead::ok:
      return true;
    case os::TerminalRead::no_terminal:
      error = "no terminal to ask the pass phrase on: use --phrase-file or --phrase-fd";
      return false;
    case os::TerminalRead::too_long:
      error = "the pass phrase is longer than " + std::to_string(kMaxPhraseBytes) + " bytes";
      return false;
    case os::TerminalRead::failed:
      break;
  }
  error = "the pass phrase could not be read from the terminal";
  return false;
}

// Encrypt's phrase, typed twice: a mistyped confirmation asks again, both
// times, up to kConfirmations times. True once both answers agree.
bool confirmed(PhraseText& t, std::size_t& size, std::string& error) {
  for (unsigned attempt = 1; attempt <= kConfirmations; ++attempt) {
    const char* prompt =
        attempt == 1 ? "Pass phrase: " : "The two pass phrases differ; try again.\nPass phrase: ";
    if (!ask(prompt, t, size, error)) return false;
    if (size == 0) break;
    // The first answer waits in the text buffer while the second is read.
    std::memcpy(t.text.data(), t.line.data(), size);
    std::size_t again = 0;
    if (!ask("Pass phrase again: ", t, again, error)) return false;
    const bool same = again == size && std::memcmp(t.text.data(), t.line.data(), size) == 0;
    secure_wipe(t.text);
    if (same) return true;
  }
  if (size == 0) {
    error = "the pass phrase is empty; corvexan cannot take an empty pass phrase";
  } else {
    error = "the two pass phrases differ, " + std::to_string(kConfirmations) + " times";
  }
  return false;
}

bool keys_from_terminal(const Request& r, PhraseText& t, KeySet& keys, std::string& error) {
  std::size_t size = 0;
  if (r.command == Command::encrypt) {
    if (!confirmed(t, size, error)) return false;
  } else if (!ask("Pass phrase: ", t, size, error)) {
    return false;
  }
  if (size == 0) {
    error = "the pass phrase is empty; corvexan cannot take an empty pass phrase";
    return false;
  }
  return add_key(r, t, {t.line.data(), size}, 1, keys, error);
}

}  // namespace

std::size_t split_phrase_lines(std::string_view text, std::size_t most, std::size_t* starts,
                               std::size_t* sizes) {
  std::size_t n = 0;
  std::size_t at = 0;
  // For "ab\r\ncd" the first pass finds '\n' at 3, drops the '\r' and stores start 0, size 2; the
  // second finds no line end and stores start 4, size 2. A final line end starts no extra line, an
  // empty line is stored with size 0, and a '\r' with no '\n' after it stays in the line.
  while (at < text.size() && n < most) {
    std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t size = end - at;
    if (end < text.size() && size > 0 && text[end - 1] == '\r') --size;
    starts[n] = at;
    sizes[n] = size;
    ++n;
    at = next;
  }
  return n;
}

void PhraseSchedules::make(std::span<const KeyWords> keys) {
  Secret<IDEAkey> Z;
  for (std::size_t k = 0; k < std::min(keys.size(), kMaxPhrases); ++k) {
    // The decryption schedule is derived from the encryption one, so Z is filled first for each
    // key. Slot k belongs to keys[k], and so to the line number in KeySet::lines[k].
    en_key_idea(keys[k], Z.value);
    de_key_idea(Z.value, decryption_.value[k]);
  }
}

bool obtain_keys(const Request& request, Secret<KeySet>& keys, PhraseSchedules& schedules,
                 PhraseFileCheck& check, std::string& error) {
  keys.value.count = 0;
  if (request.phrase_source == PhraseSource::none) return true;
  // Large: on the heap, wiped before it is freed.
  auto text = std::make_unique<Secret<PhraseText>>();
  const bool read = request.phrase_source == PhraseSource::terminal
                        ? keys_from_terminal(request, text->value, keys.value, error)
                        : read_source(request, text->value, check, error) &&
                              keys_from_text(request, text->value, keys.value, error);
  if (read && request.command == Command::check) {
    schedules.make(std::span(keys.value.keys).first(keys.value.count));
    secure_wipe(keys.value.keys);
  }
  return read;
}

}  // namespace corvexan::batch
