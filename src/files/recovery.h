// Settling, at start, the moves, trashes and renames that a crash cut short
// (the move journal, db/journal.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/state.h"

namespace tarnfeld {

struct Db;
class Trash;

// What the start made of the journal: the news for the page (the folders
// that entries wait for, each once, in the order met; what could not be
// settled as it should, each said once, the entries of those that failed
// staying for the next start), and how many entries were settled or
// dropped.
struct Recovery : JournalNews {
  size_t settled = 0;
};

// Settles every journaled entry that can be settled now, oldest first, each
// from what the database and the disk hold:
// - an entry that names a folder no longer in the library is dropped and
//   touches nothing;
// - a move that the user's later moves have overtaken (its photo no longer
//   where the entry has it, or a photo already at its target) is dropped and
//   touches nothing, so the marks set last stay;
// - an entry waits while a folder it names is not there (a volume away), and
//   so does an entry that shares a file with one that waits;
// - the others are settled: a move is finished or put back (settle_move), a
//   trash finished (settle_trash), a rename carried on from where its photos
//   are (settle_rename).
// Never run while another instance holds the move lock (nothing is done).
Result<Recovery> recover_moves(Db& db, Trash& trash);
// The same through the system trash.
Result<Recovery> recover_moves(Db& db);

// The start's words for an entry that waits for `wait.folder`, with what the
// user can do about it.
std::string journal_wait_text(const JournalWait& wait);

}  // namespace tarnfeld
