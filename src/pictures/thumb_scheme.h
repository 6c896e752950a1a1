// The `thumb` scheme's handler as start-up registers it: each request goes to
// the thumbnail pool, where the preview server answers it.
#pragma once

#include "core/managed.h"
#include "core/scheme.h"

namespace tarnfeld {

// Queues the request on Inner.thumb_pool and returns at once.
void serve_thumb_request(const StateRegistry& states, SchemeRequest request, SchemeResponder respond);

}  // namespace tarnfeld
