/*
 * Turns the bytes of a stored login into a Saved, and reports the live session to the page.
 * Reading runs from file to bytes to parser, and a failure at any step gives the same empty
 * result, so a caller cannot tell a missing file from a damaged one.
 */
#include "account_state.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tarnfeld {

std::optional<Saved> parse_saved_login(std::string_view bytes) {
  auto json = parse_json(bytes);
  if (!json || !json->is_object()) return std::nullopt;
  auto token = json->find("token");
  if (token == json->end() || !token->is_string()) return std::nullopt;
  Saved saved;
  saved.token = token->get<std::string>();
  if (saved.token.empty()) return std::nullopt;
  auto user = json->find("user");
  // A token without a user still counts as a login.
  saved.user = user == json->end() ? Json(nullptr) : *user;
  return saved;
}

std::optional<Saved> read_saved_login(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_saved_login(bytes);
}

Reply account_state_command(CommandContext& ctx, const Json&) {
  JsonWriter out;
  // Held until the reply is built, because `session` below refers into the shared account.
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
