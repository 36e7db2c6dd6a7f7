// Opening the input and creating the temporary file, with every check made
// before anything is created.
#pragma once

#include <optional>

#include "base/direction.hpp"
#include "placement/place_result.hpp"

namespace corvexan {

// Opens the input's directory and the current directory once, opens the
// input, makes placement's up-front checks (preflight) and then creates
// tempfile.$$$: the request placement is given at the end. Each refusal prints its
// message; nothing is then left open or created.
std::optional<PlacementRequest> open_run_files(const char* filename, Direction direction);

}  // namespace corvexan
