// The stored login as start-up reads it from account.json, and the
// `account_state` command that tells the page whether someone is logged in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/command.h"
#include "core/state.h"

namespace tarnfeld {

// One `Saved` JSON object: `token` (a non-empty text) and `user` (any value,
// null when absent), or the same as an array [token, user]. Anything else,
// an empty token included, is no login.
std::optional<Saved> parse_saved_login(std::string_view bytes);

// Reads account.json (and the token from the Secret Service when the file
// says it is kept there); a missing or unreadable file is no login. Nothing
// is reported: an unusable login file means "logged out".
std::optional<Saved> read_saved_login(const std::filesystem::path& file);

// {loggedIn, user}, read under the session's read lock. Never fails.
Reply account_state_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
