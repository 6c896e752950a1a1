#include "app/account_state.h"

#include "online/account.h"

#include <mutex>
#include <shared_mutex>
#include <string>

namespace tarnfeld {

// The reading rules live with the session store in online/account.cpp, the one
// place that reads and writes account.json.
std::optional<Saved> parse_saved_login(std::string_view bytes) {
  auto stored = parse_session_text(bytes);
  if (!stored || !stored->token || stored->token->empty()) return std::nullopt;
  return Saved{std::move(*stored->token), std::move(stored->user)};
}

std::optional<Saved> read_saved_login(const std::filesystem::path& file) { return load_session(file); }

Reply account_state_command(CommandContext& ctx, const Json&) {
  JsonWriter out;
  std::shared_lock<std::shared_mutex> lock(ctx.account.lock);
  const auto& session = ctx.account.session;
  out.begin_object().key("loggedIn").value(session.has_value()).key("user");
  if (session) {
    out.value(session->user);
  } else {
    out.null();
  }
  out.end_object();
  return Reply::success(out.take());
}

}  // namespace tarnfeld
