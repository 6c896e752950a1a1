// A file holding the current input, for the readers that take a path.
#pragma once

#include <string>
#include <string_view>

#include "fuzz_target.h"

namespace tarnfeld::fuzz {

// Writes `input` to the file `name` in a folder of this process's own under
// the temporary folder (removed at exit) and returns its path.
std::string scratch_file(std::string_view name, Input input);

}  // namespace tarnfeld::fuzz
