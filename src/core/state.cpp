/*
 * Defines the one export cancel flag the whole program shares, initially clear.
 */
#include "core/state.h"

namespace tarnfeld {

std::atomic<bool> export_cancel_flag{false};

}  // namespace tarnfeld
