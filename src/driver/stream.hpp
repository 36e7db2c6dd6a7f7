// The byte and word stream routines the reference passes move data through
// one at a time, and the flags the passes share with the run.
#pragma once

#include <cstdio>

#include "idea/idea.hpp"

namespace corvexan {

// 1 once a read came up short. Cleared only by the passes, at their start.
extern int end_of_file;

// 1 while progress dots are printed.
extern int noisy;

// The reads: one that fails, rather than finds the end, is fatal (see
// fatal.hpp).

// One byte, 0 when none was left (and end_of_file is raised).
char read_char_from_file(std::FILE* fp);

// One word, low byte first; a short read leaves 0, or the one byte that was
// left in the low half, and raises end_of_file.
uint16 read_word16_from_file(std::FILE* fp);

// Failures are fatal: the message is printed and the run ends.
void write_char_to_file(char data, std::FILE* fp);
void write_word16_to_file(uint16 data, std::FILE* fp);

}  // namespace corvexan
