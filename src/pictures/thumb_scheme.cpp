#include "pictures/thumb_scheme.h"

#include <exception>

#include "core/state.h"
#include "pictures/thumb.h"

namespace tarnfeld {

namespace {

// The preview server (the preview maker and its cache); no exception may
// leave the pool's job.
SchemeResponse serve(const std::shared_ptr<Inner>& inner, const SchemeRequest& request) {
  try {
    return serve_thumb(inner, request);
  } catch (const std::exception& e) {
    return SchemeResponse::text(500, std::string("内部错误：") + e.what());
  }
}

}  // namespace

void serve_thumb_request(const StateRegistry& states, SchemeRequest request, SchemeResponder respond) {
  std::shared_ptr<Inner> inner = states.state<Inner>();
  ThreadPool& pool = *inner->thumb_pool;
  pool.submit([inner = std::move(inner), request = std::move(request), respond = std::move(respond)]() mutable {
    SchemeResponse response = serve(inner, request);
    // The page reads thumb answers from its own app:// origin (fetch as
    // well as <img>), so they are marked readable by it.
    response.headers.emplace_back("Access-Control-Allow-Origin", "app://localhost");
    respond(std::move(response));
  });
}

}  // namespace tarnfeld
