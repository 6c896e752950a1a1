// A rename of several photos whose new names meet current ones (names
// swapped, numbers shifted, a change of letter case): every photo first goes
// to a temporary name of its own, and only when all have left their old
// names does each go on to its new one. The plan is journaled before the
// first photo moves, so that a rename cut short by a crash is finished at the
// next start instead of leaving photos under their temporary names; each
// photo's move is journaled besides, as every move is (group_move.h).
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "files/group_move.h"
#include "files/photo_files.h"

namespace tarnfeld {

// Carries out `moves` with the move lock held: those with a `via` as one
// journaled plan in two steps (every photo to its `via`; then each photo
// that got there to its `to`, whether or not others failed; one whose new
// name cannot be taken goes back to its old name), the others directly in
// the second step. Each photo is reported under its `from`: in `moved` at
// its new name, in `failed` when it is back at its old one, in both when it
// had to stay at its temporary name.
Result<MoveResult> rename_through(Inner& inner, Db& db, const std::vector<std::string>& roots,
                                  const std::vector<Move>& moves);

// A photo of a rename carried on at start that did not reach its new name:
// where it is now (its old name, its temporary one `via`, or where an
// earlier rename still journaled took it on from there), and why.
struct RenameMiss {
  std::string from, to, now, why, via;
};

// Goes on with a journaled rename at start from where its photos' rows are:
// before the second step began, every photo still at its old or temporary
// name is renamed as above; after, the photos at their temporary names go
// on. The entry is left to the caller to delete. Run only while every
// folder of the plan is there and no entry that waits shares a file with it.
// Answers the photos that did not reach their new names.
Result<std::vector<RenameMiss>> settle_rename(Db& db, const RenamePlan& plan);

}  // namespace tarnfeld
