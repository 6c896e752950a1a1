// Row 2 of the table in recovery.h: whether a later entry, or the user's
// later moves, took a journaled move over, so that it is dropped with only
// its temporary files removed.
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
#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld::settling {

// Row 2: a move acts only while the database holds its photo where the entry
// has it: at `from` until the rows followed, with nothing at the new path but
// the stale row the move replaces, and at the new path after. Otherwise the
// user's later moves overtook it (a move of the photo again, to the same place
// or another, from a card then found under another path), and acting on it
// would take the files away again or replace the marks set since. A path out
// of the library holds no row, and tells nothing; one in the folder leaving
// still holds its rows while the folder leaves.
Result<bool> overtaken(Db& db, const GroupMove& move, Places& places) {
  const bool source = places.listed(move.from), target = places.listed(move.photo.path);
  if (move.step == MoveStep::on) {
    if (!target) return false;
    Result<bool> there = has_photo_at(db, move.photo.path);
    if (!there) return std::move(there).take_error();
    return !*there;
  }
  if (source) {
    Result<bool> at_from = has_photo_at(db, move.from);
    if (!at_from) return std::move(at_from).take_error();
    if (!*at_from) return true;
  }
  if (move.step == MoveStep::back || !target) return false;
  Result<std::vector<Photo>> at_target = load_photos_at(db, {move.photo.path});
  if (!at_target) return std::move(at_target).take_error();
  if (at_target->empty()) return false;
  // The row that the move was to replace is no later move's, and neither is
  // one of another program's file that a folder check found there since.
  const Photo& row = at_target->front();
  if (move.replaces && *move.replaces == StaleRow{row.size_bytes, row.modified_ms}) return false;
  return !(places.seen(move.photo.path) && is_journaled_file(move.photo.path, move.members[0].identity) == false);
}

// Row 2: a later move or trash of the photo from where a move has it takes
// over from that move. Notes, for each path and each photo file, the
// entries that take it on, so that an older entry can tell it was taken over.
void JournalSettler::note_later_entries(const std::vector<Entry>& entries) {
  auto carry = [&](Carried c) {
    const Carried& kept = carried_.emplace_back(std::move(c));
    if (std::optional<FileKey> key = file_key(kept.file)) carried_by_file_[*key].push_back(&kept);
  };
  for (const Entry& e : entries) {
    const std::string* from = nullptr;
    std::string to;
    std::optional<FileIdentity> file;
    if (const auto* move = std::get_if<GroupMove>(&e.entry)) {
      from = &move->from, to = move->photo.path;
      auto& [id, photo] = later_move_[move->from];
      if (e.row.id > id) id = e.row.id, photo = move->members.front().identity;
      if (move->members.front().source == move->from) file = move->members.front().identity;
      const FileIdentity& journaled = move->members.front().identity;
      if (has_inode(journaled))
        carry({e.row.id, journaled, move->from, {}, move->photo.path,
               move->members.front().source == move->from ? Carried::kPhotosMove : Carried::kMove});
      int64_t& into = newest_to_[move->photo.path];
      into = std::max(into, e.row.id);
    }
    if (const auto* trash = std::get_if<GroupTrash>(&e.entry)) {
      from = &trash->path;
      if (!trash->files.empty() && trash->files.front().path == trash->path) file = trash->files.front().identity;
    }
    // A later rename takes the very photo file on too, from wherever the
    // move left it (its first moves may have ended since).
    if (const auto* plan = std::get_if<RenamePlan>(&e.entry))
      for (const RenameStep& step : plan->steps)
        if (has_inode(step.identity))
          carry({e.row.id, step.identity, step.from, step.via, step.to, Carried::kRenameStep});
    if (!from) continue;
    taken_from_[*from].push_back({e.row.id, std::move(to), file});
  }
}

// Row 2: whether a later journaled entry took the move over, by its paths or
// by its very photo file.
bool JournalSettler::later_entry_took_over(const Entry& e, const GroupMove& move) const {
  // A later entry that moves the photo from where this one has it, or its
  // very file from anywhere, took over: the user moved it again before
  // this one was settled.
  bool taken_over = newest_from(move.step == MoveStep::on ? move.photo.path : move.from) > e.row.id ||
                    moved_later(move, e.row.id);
  // A later move to its new path while its photo file had not arrived
  // there (the photo moved again from its folder found at another path):
  // the file there now is that one's.
  if (move.step == MoveStep::moving) taken_over = taken_over || newest_to(move.photo.path) > e.row.id;
  return taken_over;
}

// Row 2: a move taken over (`gone`), or one that has only its temporary files
// left (`move.spent`), lets go of the group.
void JournalSettler::let_go(Entry& e, GroupMove& move, const MoveEnds& ends, bool gone) {
  // Its temporary files are ours whatever became of the photo; nothing
  // else is touched. Those in a folder not there go when it is. Its
  // batch counts it where its rows were when the user took it on.
  if ((gone || move.spent) && !move.told) {
    MoveSettling took_on;
    took_on.end = move.step == MoveStep::on ? MoveSettling::End::arrived : MoveSettling::End::stayed;
    tell_move(move, took_on);
  }
  remove_move_temps(move, ends);
  // One once found whole at an end has them only at the other: those at
  // the end it kept went when the group was found there.
  const bool kept_source = move.copies_only && move.step == MoveStep::back;
  const bool kept_target = move.copies_only && move.step == MoveStep::on;
  std::vector<std::string> needed;
  if (!kept_source && ends.source != Place::present && !ends.sight.source) needed.push_back(move.from);
  if (!kept_target && ends.target != Place::present && !ends.sight.target) needed.push_back(move.photo.path);
  if (needed.empty()) {
    forget(e);
  } else {
    move.spent = true;
    keep(e, needed, false);
  }
}

// The newest entry that moves a photo to `path`; 0 for none.
int64_t JournalSettler::newest_to(const std::string& path) const {
  auto it = newest_to_.find(path);
  return it == newest_to_.end() ? 0 : it->second;
}

// The newest entry that moves or trashes a photo from `path`; 0 for none.
int64_t JournalSettler::newest_from(const std::string& path) const {
  auto it = taken_from_.find(path);
  return it == taken_from_.end() ? 0 : it->second.back().id;
}

// The entries that carry on the photo file `file` by its inode: none where
// the inode does not tell it (file_key).
const std::vector<const JournalSettler::Carried*>& JournalSettler::carrying(const FileIdentity& file) const {
  static const std::vector<const Carried*> kNone;
  std::optional<FileKey> key = file_key(file);
  if (!key) return kNone;
  auto it = carried_by_file_.find(*key);
  return it == carried_by_file_.end() ? kNone : it->second;
}

// Row 2: whether a later entry moves the very photo file that this move
// journaled (carries_very_file): the user took the photo on from wherever
// this one left it, its folder perhaps listed under another path meanwhile,
// so that no path of this entry tells of that move.
bool JournalSettler::moved_later(const GroupMove& move, int64_t id) const {
  const FileIdentity& file = move.members.front().identity;
  if (!has_inode(file) || !file.size || !file.modified_ms) return false;
  const auto& later_ones = carrying(file);
  if (std::any_of(later_ones.begin(), later_ones.end(), [&](const Carried* later) {
        return later->id > id && carries_very_file(later->file, file) && !own_rename_step(move, later->id);
      }))
    return true;
  // So did a later move of the photo's copy that this one made on another
  // volume (its size and time, under the name this one gives it), from its
  // new folder listed under another path: the user took it on from there.
  return copy_taken_from(move, id).has_value();
}

// Row 2: whether entry `id` is the rename whose step this move carries out
// (both its ends are names of that step): a rename's steps in one folder set
// apart as an entry of their own make an entry newer than the moves the rename
// had journaled, which takes none of them over.
bool JournalSettler::own_rename_step(const GroupMove& move, int64_t id) const {
  const auto& carried = carrying(move.members.front().identity);
  return std::any_of(carried.begin(), carried.end(), [&](const Carried* step) {
    auto named = [&](const std::string& path) { return path == step->from || path == step->via || path == step->to; };
    return step->by == Carried::kRenameStep && step->id == id && named(move.from) && named(move.photo.path);
  });
}

// Row 2: the folder that a later move took the photo's copy on from, as above.
std::optional<std::string> JournalSettler::copy_taken_from(const GroupMove& move, int64_t id) const {
  std::optional<std::string> folder = copy_moved_on_from(move, id);
  return folder && left_its_source(move) ? folder : std::nullopt;
}

// Row 2: the folder that a later move of the user took the photo's copy on
// from (takes_on_its_copy), other than either end's: the photo had arrived,
// whatever is left of the group at its source.
std::optional<std::string> JournalSettler::copy_moved_on_from(const GroupMove& move, int64_t id) const {
  for (const Carried& later : carried_)
    if (later.id > id && later.by == Carried::kPhotosMove && takes_on_its_copy(move, later.from, later.file))
      return std::string(parent_of(later.from));
  return std::nullopt;
}

// Row 2: whether the photo file of a move whose rows had followed it has left
// its new place since, which can be looked into: the photo arrived there
// before the rows followed, so it was taken on (or away) from there later, and
// no file at its old place is its own any more.
bool JournalSettler::left_new_place(const GroupMove& move) {
  return move.step == MoveStep::on && places_.seen(move.photo.path) && !exists_no_follow(move.photo.path);
}

// Row 2: whether the photo file of a move whose rows had followed it left its
// new place since, which can be looked into, while the file under its old name
// is another: on the journaled volume but not the journaled file, which keeps
// its inode as it moves within it where the volume keeps inode numbers, and
// its size and time on a card, which numbers its files anew at every mount.
// The photo was taken on from its new place under a listing of its folder at
// another path (a rename there among them), and a camera wrote the file at
// its old name after it went.
bool JournalSettler::another_at_old_place(const GroupMove& move) {
  if (!left_new_place(move)) return false;
  const FileGroupMember& photo = move.members.front();
  if (!places_.seen(photo.source) || !exists_no_follow(photo.source)) return false;
  const FileIdentity now = file_identity(photo.source);
  if (inodes_tell(now, photo.identity)) return !same_inode(now, photo.identity);
  return on_one_volume(now, photo.identity) && photo.identity.size && photo.identity.modified_ms &&
         !same_size_and_time(now, photo.identity);
}

// Row 2: whether the photo file of a move whose files were on their way is
// under neither of its names, both ends present, and no file there is a member
// journaled (its inode or its size and time): the photo goes first and is at
// one end or the other until the move is done, so the user took the group on
// since, under a listing of its folder at another path. A file at its names
// now is another's, which a camera wrote there.
bool JournalSettler::photo_left_both_ends(const GroupMove& move) {
  if (move.step != MoveStep::moving || places_.place(move.from) != Place::present ||
      places_.place(move.photo.path) != Place::present)
    return false;
  const FileGroupMember& photo = move.members.front();
  if (exists_no_follow(photo.source) || exists_no_follow(photo.target)) return false;
  return std::none_of(move.members.begin(), move.members.end(), [](const FileGroupMember& m) {
    return is_journaled_file(m.source, m.identity).value_or(true) ||
           is_journaled_file(m.target, m.identity).value_or(true);
  });
}

}  // namespace tarnfeld::settling
