// The encrypted container: a 4-byte little-endian signed length, then
// floor(length / 8) + 1 IDEA blocks (ECB, zero fill), cipher words stored low
// byte first. Both passes count a progress dot before every 256th word and
// report them to their caller through a callback; they print nothing, set no
// global and return how they ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "idea/idea.hpp"

namespace corvexan {

// The largest plain file the length field can announce.
inline constexpr std::int64_t kMaxPlainLength = 2147483647;

// What a pass tells its caller as it goes: after each chunk, in input order
// and just before the chunk's bytes are written, the progress dots it crossed
// and the input bytes read so far. Called on whichever thread writes the
// chunk, one call at a time. Returning false stops the pass there: the chunk
// is not written (PassEnd::stopped). Without a callback, nothing is reported.
struct PassProgress {
  bool (*report)(void* context, std::uint64_t dots, std::uint64_t bytes_read) = nullptr;
  void* context = nullptr;
};

// Faults a test makes the threaded pass meet.
struct PassFaults {
  bool no_buffers = false;     // its chunk buffers cannot be had
  unsigned failing_start = 0;  // its k-th thread start (from 1) fails; 0 for none
};

// How a pass runs, for a caller that runs several at once.
struct PassSettings {
  PassProgress progress;
  // Cipher threads for an input of more than one chunk; 0 for pass_workers().
  unsigned workers = 0;
  // The caller's buffer for a pass in the calling thread, a non-zero
  // multiple of 8 bytes, for one pass at a time; empty for one the pass takes
  // from the heap for itself (or, with none to be had, a small one on its
  // stack). Wiped where it held data.
  std::span<std::uint8_t> buffer;
};

// For tests: faults forced on the threaded pass, and how many cipher threads
// the pass ran on (0: the calling thread alone).
struct PassProbe {
  PassFaults faults;
  unsigned threads_run = 0;
};

enum class PassEnd {
  done,
  write_failed,  // nothing was written after the failed write
  read_failed,   // nothing after the failed read was written
  stopped,       // the progress callback stopped it; nothing after was written
};

// What a decryption pass found beyond the bytes it wrote.
struct DecryptionSummary {
  // The zero fill after the announced length (8 - length mod 8 bytes) was
  // there and deciphered to zero, as encryption writes it: false for a wrong
  // pass phrase, but for a chance of 2^-8 (one fill byte) to 2^-64 (eight).
  bool fill_was_zero = false;
};

// The passes: they print, throw and set nothing but their output and
// summary, so several may run at once, each with a buffer of its own. `length` is the input's size
// at the start of the pass.
PassEnd encrypt_pass(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                     std::int32_t length, const PassSettings& settings, PassProbe* probe = nullptr);
PassEnd decrypt_pass(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                     const PassSettings& settings, DecryptionSummary& summary,
                     PassProbe* probe = nullptr);

}  // namespace corvexan
