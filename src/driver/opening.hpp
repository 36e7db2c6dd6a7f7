// Opening the input and creating the temporary file, with every check made
// before anything is created.
#pragma once

#include <optional>

#include "driver/run_files.hpp"

namespace corvexan {

// Opens the input's directory and the current directory once, opens and
// locks the input, makes the checks in their order (overwrite mode on links,
// then on whether its name can be removed and taken from the current
// directory, another run on the input, the size limit of encryption, a whole
// container for "dw"), then creates tempfile.$$$. Each refusal prints its
// message; nothing is then left open or created.
std::optional<RunFiles> open_run_files(const char* filename, int to_or_from);

}  // namespace corvexan
