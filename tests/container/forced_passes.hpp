// The passes as cipher_file and decipher_file run them (dots while `noisy`
// is set, a failed read or write fatal), on a cipher thread count a test
// forces for a scope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "container/container.hpp"
#include "driver/dots.hpp"
#include "driver/fatal.hpp"
#include "driver/stream.hpp"

namespace corvexan::test {

// 0: the measured count.
inline unsigned& forced_workers() {
  static unsigned workers = 0;
  return workers;
}

struct ForcedWorkers {
  explicit ForcedWorkers(unsigned n) { forced_workers() = n; }
  ~ForcedWorkers() { forced_workers() = 0; }
  ForcedWorkers(const ForcedWorkers&) = delete;
  ForcedWorkers& operator=(const ForcedWorkers&) = delete;
};

inline PassSettings forced_settings() {
  return {.progress = dots_on_stdout(), .workers = forced_workers(), .buffer = {}};
}

inline void forced_cipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key,
                               std::int32_t length) {
  end_of_file = 0;
  const PassEnd end = encrypt_pass(in, out, key, length, forced_settings());
  end_of_file = 1;
  end_run_for(end);
}

inline void forced_decipher_file(std::FILE* in, std::FILE* out, std::span<const uint16, 8> key) {
  DecryptionSummary summary;
  end_of_file = 0;
  const PassEnd end = decrypt_pass(in, out, key, forced_settings(), summary);
  end_of_file = 1;
  end_run_for(end);
}

}  // namespace corvexan::test
