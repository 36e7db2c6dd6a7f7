// corvexan's placement: its fixed temporary file, the overwrite flag, the
// result's derived name, and the placement library's outcome printed in the
// program's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/direction.hpp"
#include "placement/place_result.hpp"

namespace corvexan {

// The fixed name of corvexan's temporary file, in the current directory.
inline constexpr const char* kTempFileName = "tempfile.$$$";

// 1 when the input is to be replaced by the result ("w" in the mode).
extern int overwrite;

// The result's name beside the input: the directory part is kept, and the
// last component is cut at its first '.' after any leading dots, followed by
// ".enc" or ".dec" by the direction. Empty when no name is left.
std::optional<std::string> derived_name(std::string_view file, Direction direction);

// The memory corvexan lends to preflight and placement (one run, one call
// at a time).
std::span<std::uint8_t> placement_memory();

// corvexan's placement: place_result for tempfile.$$$ in the current
// directory (the request open_run_files made), with interrupts held, its
// outcome printed; a run that did not place its result ends (FatalExit).
void swap_files_and_clean_up(PlacementRequest& files);

}  // namespace corvexan
