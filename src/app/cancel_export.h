// `cancel_export`: asks a running export to start no further photo.
#pragma once

#include "core/command.h"

namespace tarnfeld {

// Sets export_cancel_flag; answered at once, never fails. The export keeps
// what it has written and reports itself cancelled.
Reply cancel_export_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
