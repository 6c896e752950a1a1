// The move journal as library folders come and go: each time a folder comes
// into the library, is found there again or leaves it, the moves, renames
// and trashes cut short are settled as far as the folders now allow
// (recovery.h), and the folders waited for are kept for the listings.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "core/state.h"

namespace tarnfeld {

struct Db;

// After a folder came into the library at `place` (added, or found at a new
// place: a move under way ends first) with the library root `root`, or was
// found there again (no place: a check, which leaves the settling to a later
// one while a move is under way), before it is scanned.
JournalNews journal_folder_arrived(Inner& inner, Db& db, const std::optional<std::string>& place,
                                   const std::string& root);
// Takes the library folder `root` out of the library, settling what the
// folders that stay allow and keeping aside what needs it.
Result<JournalNews> journal_folder_leaving(Inner& inner, Db& db, const std::string& root);

}  // namespace tarnfeld
