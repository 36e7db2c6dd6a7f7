// One file's pass for the file calls: the input through the container's
// passes into the result's temporary, with the caller's progress callback
// and cancel flag met on the calling thread between chunks.
#pragma once

#include <corvexan.h>

#include <cstdint>

#include "base/direction.hpp"
#include "container/container.hpp"
#include "idea/idea.hpp"
#include "os/os.hpp"

namespace corvexan::capi {

struct FileCallOptions {
  bool overwrite = false;
  const char* output = nullptr;
  unsigned threads = 0;
  void (*progress)(void* user, std::uint64_t done, std::uint64_t total) = nullptr;
  void* user = nullptr;
  const volatile int* cancel = nullptr;

  bool cancelled() const { return cancel != nullptr && *cancel != 0; }
};

struct FilePassEnd {
  PassEnd end = PassEnd::done;
  bool closed = true;      // the result's stream was closed with every byte written
  bool fill_zero = false;  // decryption: the fill decrypted to zero
  bool no_memory = false;  // its buffers could not be had; nothing was read
  os::Failure why;         // a failed read or write, as the system told it
};

// Runs the pass from `input` (read from its start) into `temp`, whose
// contents it writes from the start. `size` is the input's size when opened.
FilePassEnd run_file_pass(Direction direction, const KeyWords& key, const os::File& input,
                          std::int64_t size, const os::File& temp, const FileCallOptions& options);

}  // namespace corvexan::capi
