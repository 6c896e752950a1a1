/*
 * Raises the shared stop flag; a repeated call just stores true again.
 */
#include "app/cancel_export.h"

#include "core/state.h"

namespace tarnfeld {

Reply cancel_export_command(CommandContext&, const Json&) {
  export_cancel_flag.store(true);
  return Reply::null_success();
}

}  // namespace tarnfeld
