// Row 6 of the table in recovery.h: a journaled trash, dropped when a later
// move took its photo file on, else settled where its folder is present
// (group_move.h carries the files) or kept for it, and what the page is told
// of the trash it belonged to.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/files.h"
#include "files/group_move.h"
#include "files/recovery_settler.h"
#include "files/taken_over.h"
#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld::settling {

// Row 6: a trash is settled where its folder is present, and waits or is kept
// aside otherwise, unless a later move took its photo file on (row 2).
void JournalSettler::settle_group_trash(Entry& e, const GroupTrash& trash) {
  // A later entry moves the photo file that this one was to trash
  // (moves_trashed_file): the user moved the photo after the trash was cut
  // short, and that move settles where its files go. Trashing what is left
  // would split the group.
  if (auto later = later_move_.find(trash.path); later != later_move_.end() && later->second.first > e.row.id) {
    const FileIdentity& moved = later->second.second;
    if (!trash.files.empty() && trash.files.front().path == trash.path &&
        moves_trashed_file(moved, trash.files.front().identity)) {
      forget(e);
      return;
    }
  }
  if (std::optional<std::string> folder = waited_behind(e.paths)) {
    wait_for(e, *folder);
    count_trash(trash, still_to_settle(e));
    return;
  }
  Place place = places_.place(trash.path);
  if (place == Place::present) {
    Result<TrashSettling> settled = settle_trash(trash_, trash);
    if (!settled) {
      not_settled(e, "删除", trash.path, settled.error());
      count_trash(trash, &BatchCount::unsettled);
      return;
    }
    // The photo's row goes with the entry.
    if (settled->trashed) pending_.trashed.push_back(trash.path);
    if (!settled->others.empty()) news_.others_left(trash.path, settled->others);
    for (const KeptSidecar& kept : settled->kept) news_.sidecar_kept(trash.path, kept);
    count_trash(trash, settled->trashed ? &BatchCount::arrived : &BatchCount::stayed);
    forget(e);
    return;
  }
  // A group none of whose files went stays where it is, wherever that is.
  if (place == Place::out && trash_not_begun(trash_, trash).value_or(false)) {
    count_trash(trash, &BatchCount::stayed);
    forget(e);
    return;
  }
  keep(e, {trash.path}, true);
  count_trash(trash, still_to_settle(e));
}

// Counts what became of a trash in the trash it belonged to: trashed, stayed,
// or still to settle, by what it waits for.
void JournalSettler::count_trash(const GroupTrash& trash, uint64_t BatchCount::*outcome) {
  BatchCount& batch = trash_batches_[trash.batch];
  batch.trash = true;
  ++(batch.*outcome);
}

// Tells each trash of which photos went or stayed now what became of all of
// its photos: one that settled nothing this time tells nothing.
void JournalSettler::finish_trash_batches() {
  for (const auto& [key, batch] : trash_batches_)
    if (batch.arrived + batch.stayed > 0) news_.batch(batch);
}

}  // namespace tarnfeld::settling
