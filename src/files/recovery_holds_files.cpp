// Row 9 of the table in recovery.h: whether a place holds the files that an
// entry kept aside journaled in the folder it waits for, and how surely.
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
#include "files/recovery_finding.h"
#include "library/file_group.h"
#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld::settling {

namespace {

// Row 9g: whether `place` holds, as the move's source folder `folder`, a
// sidecar left under its old name with nothing under the photo's names beside
// it: a file that no move of the user carries (a sidecar goes only with its
// photo), as a trash's is. The move's other end never holds it so, wherever
// its folder is: the members go in turn, the photo first, and a move of the
// photo on from there takes its sidecar along. (A group going back leaves no
// such order, and a sidecar shared with another photo goes with that one too.)
// A place the entry names itself holds nothing.
bool holds_lone_sidecar(const GroupMove& move, const std::string& folder, const std::string& place) {
  if (move.step == MoveStep::back || move.spent) return false;
  std::vector<std::string> own = journal_entry_paths(JournalEntry(move));
  auto there = [&](const std::string& path) -> std::optional<std::string> {
    std::optional<std::string> moved = path_moved_with(path, folder, place);
    if (!moved || std::find(own.begin(), own.end(), *moved) != own.end()) return std::nullopt;
    return moved;
  };
  bool sidecar = false, photo = false;
  for (const auto& m : move.members) {
    std::optional<std::string> at = there(m.source);
    if (is_photo_path(m.source)) {
      photo = photo || !at || exists_no_follow(*at);
    } else if (!m.copy_only) {
      sidecar = sidecar || (at && is_journaled_file(*at, m.identity).value_or(false));
    }
  }
  return sidecar && !photo;
}

// The place found for the folder an entry kept aside waits for, as the
// finders below look into it: where a path the entry journaled in the
// folder would be there (none where the entry names that path itself: a
// move's target holds the file there, not in the folder found), and
// whether the file there is the one journaled.
class Look {
 public:
  Look(const JournalEntry& entry, const std::string& folder, const std::string& place)
      : folder_(folder), place_(place), own_(journal_entry_paths(entry)), one_volume_(one_volume(entry)) {}

  std::optional<std::string> there(const std::string& path) const {
    std::optional<std::string> moved = path_moved_with(path, folder_, place_);
    if (!moved || std::find(own_.begin(), own_.end(), *moved) != own_.end()) return std::nullopt;
    return moved;
  }

  bool holds(const std::string& path, const FileIdentity& identity, bool kept_inode = false,
             bool on_own_volume = false) const {
    std::optional<std::string> at = there(path);
    if (at && (one_volume_ || on_own_volume) && knows_volume(identity) && is_regular_file(*at) &&
        !on_one_volume(file_identity(*at), identity))
      return false;
    return at && is_journaled_file(*at, identity, kept_inode).value_or(false);
  }

 private:
  // Row 9l: a rename, and a move within one folder (a rename's step), never
  // takes a file off its volume, nor does a card found under another path:
  // under their names, a file on another volume is a copy, the photo moved on
  // there from the card since, and tells nothing of its folder.
  static bool one_volume(const JournalEntry& entry) {
    const auto* moving = std::get_if<GroupMove>(&entry);
    return std::holds_alternative<RenamePlan>(entry) ||
           (moving && std::all_of(moving->members.begin(), moving->members.end(), [](const FileGroupMember& m) {
              return parent_of(m.source) == parent_of(m.target);
            }));
  }

  const std::string& folder_;
  const std::string& place_;
  std::vector<std::string> own_;
  bool one_volume_;
};

// Rows 9f, 9g, 9i and 9j: whether the place holds a move's files, by a
// temporary name of ours or a file at an end where the move may have it.
Holding move_holds(const GroupMove& move, const std::string& folder, const std::string& place, const Look& look) {
  // (A temporary name the entry gives at its own other end is no find.)
  std::vector<std::string> own_temps;
  for (const auto& m : move.members)
    for (const std::string* end : {&m.source, &m.target}) own_temps.push_back(move_temp_path(*end, move.id));
  // A file keeps its name as it moves, and so does its temporary copy:
  // under a name of one end, the place found may be the other end's
  // folder. Where one end's folder is on disk at its own path and the
  // other's is not, it is the other's, and tells nothing of this one.
  struct Ends {
    bool source_there, target_there;
    bool by_source() const { return !source_there || target_there; }
    bool by_target() const { return !target_there || source_there; }
  };
  auto ends_of = [](const FileGroupMember& m) {
    return Ends{is_existing_directory(std::string(parent_of(m.source))),
                is_existing_directory(std::string(parent_of(m.target)))};
  };
  // A temporary name of any member tells more than a member's own name.
  // Once the group was found whole at one end, that end's temporary files
  // went as it was looked into: one under a name both ends share is the
  // other end's. So is always that of a shared sidecar, whose copy is
  // only ever made at the target.
  const bool kept_source = move.copies_only && move.step == MoveStep::back;
  const bool kept_target = move.copies_only && move.step == MoveStep::on;
  for (const auto& m : move.members) {
    const Ends ends = ends_of(m);
    for (const auto& [end, by] : {std::pair{&m.source, !m.copy_only && !kept_source && ends.by_source()},
                                  std::pair{&m.target, !kept_target && ends.by_target()}})
      if (std::optional<std::string> temp = look.there(move_temp_path(*end, move.id));
          by && temp && std::find(own_temps.begin(), own_temps.end(), *temp) == own_temps.end() &&
          is_regular_file(*temp))
        return Holding::by_file_no_move_carries;
  }
  if (move.spent) return Holding::none;
  if (holds_lone_sidecar(move, folder, place)) return Holding::by_file_no_move_carries;
  // While the files were on their way and the source's folder is not on
  // disk at its own path, a name both ends give a file tells them apart
  // only by the group's order: the members go in turn, so a folder holding
  // any of them under its new name but not every member after it holds
  // the first ones that arrived (the photo file among them, whatever
  // another program made of it since). A source keeps each member only
  // while none has left, every later member still beside it. So with a
  // move that went back finding the group whole at its source: its copies
  // of ours at the target are the first ones made.
  const bool in_turn = (move.step == MoveStep::moving || (move.step == MoveStep::back && move.copies_only)) &&
                       move.members.size() > 1 && !ends_of(move.members[0]).source_there;
  auto a_later_member_missing = [&](size_t i, std::string FileGroupMember::*end) {
    return std::any_of(move.members.begin() + static_cast<std::ptrdiff_t>(i) + 1, move.members.end(),
                       [&](const FileGroupMember& m) {
                         std::optional<std::string> at = look.there(m.*end);
                         return at && !exists_no_follow(*at);
                       });
  };
  if (in_turn)
    for (size_t i = 0; i + 1 < move.members.size(); ++i)
      if (look.holds(move.members[i].target, move.members[i].identity, true) &&
          a_later_member_missing(i, &FileGroupMember::target))
        return Holding::by_name;
  // With the source's folder on disk at its own path, the first members
  // gone from it while a later one is still there under its old name
  // arrived at the target: a file under such a member's new name
  // elsewhere, the target's folder not on disk at its own path, is that
  // member, whatever another program made of it since. A member is gone
  // from its old name too when another file is there now (not its inode
  // with its size, nor its size and time): a camera wrote it after the
  // member left, perhaps on the inode that the member freed.
  if (move.step == MoveStep::moving)
    for (size_t i = 0; i + 1 < move.members.size(); ++i) {
      const FileGroupMember& m = move.members[i];
      const Ends ends = ends_of(m);
      if (!ends.source_there || ends.target_there ||
          (exists_no_follow(m.source) && is_journaled_file(m.source, m.identity).value_or(true)))
        break;
      const bool later_stayed = std::any_of(
          move.members.begin() + static_cast<std::ptrdiff_t>(i) + 1, move.members.end(),
          [](const FileGroupMember& later) { return is_journaled_file(later.source, later.identity).value_or(false); });
      if (std::optional<std::string> at = look.there(m.target); later_stayed && at && is_regular_file(*at))
        return Holding::by_name;
    }
  for (size_t i = 0; i < move.members.size(); ++i) {
    const FileGroupMember& m = move.members[i];
    const Ends ends = ends_of(m);
    const bool source_there = ends.source_there, target_there = ends.target_there;
    // By the same order, a member under its old name without every later
    // member beside it is one that arrived, not the source's.
    const bool went = in_turn && a_later_member_missing(i, &FileGroupMember::source);
    // Once the photo arrived, a file left at the source (one not moved yet,
    // or our copy) still tells the source's folder, where the target's is
    // on disk at its own path. Only on the journaled file's volume: the
    // source's files never leave it, and one on another is a copy.
    if ((move.step == MoveStep::on ? target_there : ends.by_source()) &&
        !went && look.holds(m.source, m.identity, false, true))
      return Holding::by_name;
    // A file at the target's place on the volume of the journaled one, with
    // its inode, came there by a rename, which never frees the inode: it
    // is the member, edited in place since or not.
    if ((move.step == MoveStep::on || (move.step == MoveStep::moving && source_there)) &&
        look.holds(m.target, m.identity, true))
      return Holding::by_name;
    // Neither end at its own path, a member under the name both ends
    // give it on another volume than its journaled file's, with its size
    // and time, is our copy at the target: the source keeps its files on
    // their volume.
    if (move.step == MoveStep::moving && !source_there && !target_there && knows_volume(m.identity) &&
        file_name_of(m.source) == file_name_of(m.target) && look.holds(m.target, m.identity))
      if (std::optional<std::string> at = look.there(m.target); at && !on_one_volume(file_identity(*at), m.identity))
        return Holding::by_name;
    // A move going back across volumes may have left its copy at the
    // target: the source's very bytes under the target's name, while the
    // source is on disk at its own path.
    if (move.step == MoveStep::back && source_there && is_regular_file(m.source))
      if (std::optional<std::string> at = look.there(m.target);
        at && is_regular_file(*at) && same_contents(m.source, *at))
        return Holding::by_name;
  }
  return Holding::none;
}

// Rows 9k and 9s: whether the place holds a trash's files, and how surely.
Holding trash_holds(const GroupTrash& trash, const Look& look) {
  // The sidecar of a group that had begun to go, with no file under the
  // photo's names beside it, holds the folder by a file that no later
  // move of the user carries (a sidecar goes only with its photo).
  // A file left under its name keeps its inode in use, as one in the
  // trash does: the inode tells it, edited in place since or not.
  bool held = false, sidecar = false;
  for (const auto& f : trash.files) {
    if (!look.holds(f.path, f.identity, true)) continue;
    held = true;
    sidecar |= f.path != trash.path && f.path != trash.raw_path;
  }
  if (!held) return Holding::none;
  for (const std::optional<std::string>& photo : {std::optional<std::string>(trash.path), trash.raw_path})
    if (photo)
      if (std::optional<std::string> at = look.there(*photo); !at || exists_no_follow(*at)) return Holding::by_name;
  return sidecar ? Holding::by_file_no_move_carries : Holding::by_name;
}

// Rows 9l, 9s and 9u: whether the place holds a rename's photo files, under
// any of their names.
Holding rename_holds(const RenamePlan& plan, const std::set<std::string>& untold, const Look& look) {
  // A step's photo file keeps its identity under each of its names; under
  // its temporary name, which only the rename gave it, its inode alone
  // tells it, edited in place by another program since or not.
  Holding found = Holding::none;
  for (const RenameStep& step : plan.steps) {
    if (untold.count(step.via)) continue;
    if (look.holds(step.via, step.identity, true)) {
      // (Its size and time are the photo's: only the inode tells a copy.)
      const FileIdentity& was = step.identity;
      FileIdentity now = file_identity(*look.there(step.via));
      if (!has_inode(was) || same_inode(now, was)) return Holding::by_temporary_name;
      if (put_back_copy(now, was)) return Holding::by_temporary_name;
      found = std::max(found, Holding::by_copied_temporary_name);
    } else if (look.holds(step.from, step.identity) || look.holds(step.to, step.identity)) {
      found = std::max(found, Holding::by_name);
    }
  }
  return found;
}

// Row 9f: whether `place` holds the files that the entry journaled in
// `folder`, at the same places inside it: one of them with its size and time
// (or, at a move's target, its inode), or a move's temporary file, whose name
// is the entry's own. A place that the entry names itself (a move's target)
// holds the file there, not in the folder found. The files of a move overtaken
// by a later one of its photo tell nothing: the photo may have gone anywhere
// since. A move's files are looked for at the end where the entry may have
// them: a file keeps its name as it moves, so the target's name in the place
// found may be the very file at the source, unless the source's folder is on
// disk at its own path; and once the files arrived, they are at the target,
// but for those not moved yet and our copies, which are at the source (told by
// them where the target's folder is on disk at its own path). A rename's photo
// file may be under its old, temporary or new name. A move's temporary file
// holds the folder by a name no later move of the user gives, and a trash's
// sidecar left without its photo by a file no move carries: only the folder
// itself has it. Files under ordinary names may have been moved on since, a
// name kept, to any folder. So may a rename's photo under its temporary name,
// which the library lists while the rename waits; but only the folder holds
// the very file renamed (its inode, which a rename keeps): a copy under that
// name on another inode (moved on across volumes) holds the folder less
// surely, yet more than an ordinary name. A rename's temporary name that tells
// no folder (`untold`: borne by files in two library folders) is left out, its
// step with it. A move's temporary file, or a sidecar left alone, which no
// move of the user carries, holds the folder more surely than a rename's photo
// under its temporary name, which the user may have moved on under it.
Holding holds_files_as(const JournalEntry& entry, const std::string& folder, const std::string& place,
                       const std::set<std::string>& untold = {}) {
  const Look look(entry, folder, place);
  if (const auto* move = std::get_if<GroupMove>(&entry)) return move_holds(*move, folder, place, look);
  if (const auto* trash = std::get_if<GroupTrash>(&entry)) return trash_holds(*trash, look);
  return rename_holds(std::get<RenamePlan>(entry), untold, look);
}


}  // namespace

// Row 9g: the same, placing both ends of a move together: where neither end's
// folder is on disk at its own path, a place that holds the entry's files as
// the other end's folder too (our partial copy, whose name both ends share, or
// a file at the other end's names) may be either, and is taken for neither. So
// does a place that holds, while the files were on their way, the very photo
// file (its inode) under a name both ends give it: a move within one volume
// keeps the inode, and the photo may have arrived there as well as stayed.
// Once the photo arrived, so does one holding a member's very file so with
// every later member beside it: a move across volumes leaves each file at the
// source until its copy arrived.
Holding holds_files_of(const JournalEntry& entry, const std::string& folder, const std::string& place,
                       const std::set<std::string>& untold) {
  Holding held = holds_files_as(entry, folder, place, untold);
  const auto* move = std::get_if<GroupMove>(&entry);
  if (held == Holding::none || !move) return held;
  // A sidecar left alone under its old name is the source's, wherever the
  // target's folder is: the target never holds it so.
  if (holds_lone_sidecar(*move, folder, place)) return held;
  for (const auto& m : move->members) {
    const std::string source(parent_of(m.source)), target(parent_of(m.target));
    const bool at_source = path_lies_inside(m.source, folder);
    if (source == target || at_source == path_lies_inside(m.target, folder) || is_existing_directory(source) ||
        is_existing_directory(target))
      continue;
    std::optional<std::string> end_there = path_moved_with(at_source ? source : target, folder, place);
    if (end_there && holds_files_as(entry, at_source ? target : source, *end_there) != Holding::none)
      return Holding::none;
    // (Only a place holding every later member beside it may be the
    // source: the members leave it in turn.)
    auto later_beside = [&] {
      return std::all_of(move->members.begin() + (&m - move->members.data()) + 1, move->members.end(),
                         [&](const FileGroupMember& later) {
                           std::optional<std::string> at = path_moved_with(later.source, source, *end_there);
                           return at && exists_no_follow(*at);
                         });
    };
    if (end_there && (at_source ? move->step == MoveStep::moving && &m == &move->members.front()
                                : move->step == MoveStep::on && later_beside())) {
      std::optional<std::string> as_source = path_moved_with(m.source, source, *end_there);
      std::optional<std::string> as_target = path_moved_with(m.target, target, *end_there);
      const FileIdentity now = as_source && as_source == as_target ? file_identity(*as_source) : FileIdentity{};
      if (same_inode(now, m.identity)) return Holding::none;
    }
  }
  return held;
}

}  // namespace tarnfeld::settling
