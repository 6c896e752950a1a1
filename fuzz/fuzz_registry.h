// The targets linked into the replay test, by name.
#pragma once

#include <map>
#include <string>

#include "fuzz_target.h"

namespace tarnfeld::fuzz {

std::map<std::string, Target>& registered_targets();

}  // namespace tarnfeld::fuzz
