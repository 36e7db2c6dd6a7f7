// The -o directory: opened, or made with its missing parents (as mkdir -p),
// the existing part of its path resolved once and each new directory made
// and opened through its parent's descriptor.
#pragma once

#include <string>

#include "os/os.hpp"

namespace corvexan::batch {

struct OutputDirectory {
  os::Directory dir;     // open when it exists or was made
  bool missing = false;  // it does not exist, and was not to be made
  bool made = false;     // the run made it (0700: it takes its source's mode when done)
};

// With `make` false (a dry run) nothing is made: a directory that does not
// exist yet comes back missing. Missing parents are made as mkdir -p makes
// them; the directory itself is made readable by its owner alone.
OutputDirectory open_output_directory(const std::string& path, bool make);

}  // namespace corvexan::batch
