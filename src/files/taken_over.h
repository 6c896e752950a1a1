// Whether a later move, trash or rename of the user took over an earlier one
// still in the journal: whether the later one carries the very photo file
// that the earlier one journaled. The live move asks as it ends, before its
// own entry goes (move_photos.cpp), and a start asks of the entries it finds
// (recovery_taken_over.cpp, recovery_renames.cpp, recovery_trash.cpp, and
// recovery_moves.cpp for a file put back under a temporary name): both ask
// here, so that the two never tell one photo file differently. Rows 2 and 8
// of the table in recovery.h. What a file and its volume are is
// library/identity.h's to say.
#pragma once

#include <optional>
#include <string>

#include "db/journal.h"

namespace tarnfeld {

// Whether a later entry that journaled `later` as its photo file carries the
// very file journaled as `earlier`: its inode, on a volume that keeps inode
// numbers, with its size and time unchanged. A copy never has its inode; on
// a card, which numbers its files anew at every mount, no number tells it.
bool carries_very_file(const FileIdentity& later, const FileIdentity& earlier);

// Whether a move of the user, carried out from `later_from` with its photo
// file `later` as it is now, takes over the earlier move `before` of that
// photo file: its very file (carries_very_file), or its inode under a name
// `before` gives it, touched or edited by another program since. The user
// took the photo on from wherever `before` left it, its folder perhaps listed
// under another path meanwhile.
bool takes_over_move(const GroupMove& before, const std::string& later_from, const FileIdentity& later);

// Whether a later move of the photo's own file (its first member goes from
// the photo's path `later_from`, as `later`) takes on the copy that the
// earlier move `before` across volumes made of its photo: its size and time,
// on another volume than the file `before` journaled, under the name `before`
// gives it, from a folder other than either end's of `before`. The photo had
// arrived, and the user took it on from its new folder listed under another
// path. (Whether `before`'s group left its source is for the caller to look.)
bool takes_on_its_copy(const GroupMove& before, const std::string& later_from, const FileIdentity& later);

// Whether `file`, which a later move or trash of the user took from the old
// name of `step`, is that step's own photo file: by its inode where the
// volume keeps inode numbers; on a card, which numbers its files anew at
// every mount, by its size and time. Once the plan's second step began, the
// old name may hold another photo of the plan under its new name, and on a
// card nothing tells the two apart while that photo has the same size and
// time (a burst): then it is not, for a step left journaled for a photo
// moved on does nothing, and one dropped for a photo under its temporary
// name strands it there.
bool takes_steps_photo(const RenamePlan& plan, const RenameStep& step, const FileIdentity& file);

// Whether a later move of the photo's own file, from `later_from` as
// `later`, took the very photo file of `step` (carries_very_file) on from
// the step's temporary name in its folder listed under another path. The
// step is not taken over: should that move go back, the photo is under the
// temporary name again, and only the step gives it its new name there.
bool takes_on_from_temporary_name(const RenameStep& step, const std::string& later_from, const FileIdentity& later);

// Whether a later move or trash of the user, from `later_from` to
// `later_to` (empty for a trash), takes a photo out of the earlier rename
// `plan` at `step`: the photographer moved it on under the name the page
// showed, and it is not renamed after. `later` is the photo file it
// journaled from `later_from` as its photo's own, none when it journaled
// none there. From the step's old name, unless the later one goes to a name
// of the step (the rename's own moves): the step's own photo file
// (takes_steps_photo), or anything an entry that journaled no photo file
// took from there. From its old name in another folder (its folder listed
// under another path since): only its very file (carries_very_file), to any
// name but its temporary one, which only the rename's own move gives.
bool takes_over_step(const RenamePlan& plan, const RenameStep& step, const std::string& later_from,
                     const std::string& later_to, const std::optional<FileIdentity>& later);

// Whether a later move of the user, which journaled `moved` as its photo file
// from the path of the photo that a trash cut short was to trash as
// `trashed`, moves that very file: by its inode, which the trash never frees,
// where inode numbers tell; on a card by its size and time. That move then
// settles where the group goes.
bool moves_trashed_file(const FileIdentity& moved, const FileIdentity& trashed);

// Whether two journaled identities can be of one photo file: its inode on a
// volume that keeps them, or (moved across volumes and back) its size and
// time. What was not journaled tells nothing apart.
bool one_photo_file(const FileIdentity& a, const FileIdentity& b);

}  // namespace tarnfeld
