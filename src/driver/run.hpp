// The program's whole run: command line, key preparation, one pass, placement.
#pragma once

namespace corvexan {

// Runs "corvexan <filename.ext> [e|d[w]] <key>" and returns the exit status,
// which is -1 (255 to the shell) on every path, success included.
int corvexan_main(int argc, char** argv);

}  // namespace corvexan
