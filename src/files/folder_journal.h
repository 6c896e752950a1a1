// The move journal as library folders come and go: each time a folder comes
// into the library, is found there again or leaves it, the moves, renames
// and trashes cut short are settled as far as the folders now allow
// (recovery.h), and the folders waited for are kept for the listings.
#pragma once

#include <string>

#include "core/result.h"
#include "core/state.h"

namespace tarnfeld {

struct Db;

// After a folder came into the library at `place` (added, or found at a new
// place) with the library root `root`, before it is scanned; `wait` for a
// move under way to end first, else leave the settling to the next time.
JournalNews journal_folder_arrived(Inner& inner, Db& db, const std::string& place, const std::string& root, bool wait);
// Takes the library folder `root` out of the library, settling what the
// folders that stay allow and keeping aside what needs it.
Result<JournalNews> journal_folder_leaving(Inner& inner, Db& db, const std::string& root);

}  // namespace tarnfeld
