// Whether a pass phrase is right for a container, by its last block alone,
// and how far that can be trusted. A wrong phrase decrypts the fill after the
// announced length to zero by chance, 1 time in 2^(8 * fill bytes): for a
// plain length of 7 (mod 8) that is 1 in 256. So a file is replaced in place
// only on 32 bits or more: its own fill of 4 bytes or more, or a run in
// which every whole container opened and their fills together give 32 bits.
// Returns what happened; prints nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "batch/request.hpp"
#include "idea/idea.hpp"
#include "os/os.hpp"

namespace corvexan::batch {

// The fewest bits of checked fill on which a file is replaced in place.
inline constexpr unsigned kTrustedFillBits = 32;

struct FillProbe {
  enum class State {
    not_whole,   // not exactly a container's blocks: nothing to check
    opens,       // its fill decrypted to zero
    fails,       // it did not: the phrase is wrong for it (or the file damaged)
    unreadable,  // reading it failed
  };
  State state = State::not_whole;
  unsigned fill_bytes = 0;  // for opens and fails
};

// Reads the length field and the last block of the open `file` of `size`
// bytes, and deciphers that block under the decryption schedule `DK`.
FillProbe probe_fill(const os::File& file, std::int64_t size, const IDEAkey& DK);

// Every whole container the request's walk finds, checked by its last block
// before any is replaced: true when all of them opened under `DK` and their
// fills give kTrustedFillBits or more together. Stops at the first one that
// fails (or when `stop` is set: then false).
bool tree_confirms_phrase(const Request& request, const IDEAkey& DK, const std::atomic<bool>& stop);

// Why a file that opened is not replaced in place: empty when its check is
// enough (its own fill, the run's, or --accept-weak-check).
std::string weak_check_refusal(unsigned fill_bytes, bool run_confirms, bool accepted);

// What a container that failed its fill check is told.
std::string wrong_phrase_reason(unsigned fill_bytes);

}  // namespace corvexan::batch
