// The command that stores the marks the page changed.
#pragma once

#include "core/command.h"

namespace tarnfeld {

// `save_states {states}`: stores the complete marks of each photo in one
// transaction; a photo with no mark left loses its row. Result null.
Reply save_states_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
