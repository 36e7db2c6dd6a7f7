// The pass phrases of a run: asked on the terminal without echo, or read
// from a file or an inherited descriptor, turned into the bytes they are
// keyed with, and keyed as corvexan keys them. The phrases themselves are
// wiped as soon as they are keyed; only the working keys, or for check their
// decryption schedules, are kept.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "base/wipe.hpp"
#include "batch/request.hpp"
#include "idea/idea.hpp"

namespace corvexan::batch {

// Phrases check tries, at most; lines after these are refused.
inline constexpr std::size_t kMaxPhrases = 64;

// The longest phrase line taken, in bytes.
inline constexpr std::size_t kMaxPhraseBytes = 1024;

struct KeySet {
  // For check, wiped once its phrases' schedules are made: it tries those.
  std::array<KeyWords, kMaxPhrases> keys{};
  std::array<unsigned, kMaxPhrases> lines{};  // the line each came from (1 for a typed one)
  std::size_t count = 0;
  bool long_phrase = false;  // some phrase has more than 8 bytes: only its first 8 count
};

// The decryption schedule of each phrase check tries, made once and used for
// every file. Wiped on destruction.
class PhraseSchedules {
 public:
  // Makes the schedule of each key, in order; keys past kMaxPhrases are left.
  void make(std::span<const KeyWords> keys);
  const IDEAkey& decryption(std::size_t phrase) const { return decryption_.value[phrase]; }

 private:
  Secret<std::array<IDEAkey, kMaxPhrases>> decryption_;
};

// How often encrypt asks for its phrase twice before it gives up.
inline constexpr unsigned kConfirmations = 3;

// What the program tells of the phrase file it read.
struct PhraseFileCheck {
  std::string warning;  // a phrase file others may read, with its mode
};

// Fills `keys` for the request: none for a check without a phrase, one for
// encrypt and decrypt, one per line for check with --phrase-file or
// --phrase-fd; for check, makes their schedules too. False with the reason
// when no usable phrase was had. A phrase file reached through a symbolic
// link to another user's file is refused (a pipe, and /dev/fd/N, are taken).
bool obtain_keys(const Request& request, Secret<KeySet>& keys, PhraseSchedules& schedules,
                 PhraseFileCheck& check, std::string& error);

// The lines of `text` (after its line ends "\n" or "\r\n"), as obtain_keys
// takes them: at most `most` lines, the last without a line end counted too.
// Pure, for the tests of the reading rules. Returns the count; each line's
// start and size go into `starts` and `sizes`.
std::size_t split_phrase_lines(std::string_view text, std::size_t most, std::size_t* starts,
                               std::size_t* sizes);

}  // namespace corvexan::batch
