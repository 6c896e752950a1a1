// Rows 3 and 9 of the table in recovery.h as a settling meets them: an entry
// that waits behind another for the same folder, what is left of an entry
// that waits for a folder away, and what is kept aside for a folder out of
// the library.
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
#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld::settling {

namespace {

// The photos an entry moves, trashes or renames, by the paths that are each
// photo's own in it, so that entries naming one photo count it once: a
// move's both ends (a later move of the photo starts where it ended), a
// rename's old and temporary names and the old name of each of its moves (a
// photo's new name in a rename is another photo's old one).
std::vector<std::vector<std::string>> photos_of(const JournalEntry& entry) {
  if (const auto* move = std::get_if<GroupMove>(&entry)) {
    if (!move->batch) return {{move->from}};
    return {{move->from, move->photo.path}};
  }
  if (const auto* trash = std::get_if<GroupTrash>(&entry)) return {{trash->path}};
  std::vector<std::vector<std::string>> out;
  for (const RenameStep& step : std::get<RenamePlan>(entry).steps) out.push_back({step.from, step.via});
  return out;
}

}  // namespace

// Rows 3, 9a and 9b: what is left of an entry: it waits for folders away, and
// is kept aside when it needs one out of the library. `group`: the group
// itself is not whole yet, as opposed to copies of ours left to delete.
void JournalSettler::keep(Entry& e, const std::vector<std::string>& needed, bool group) {
  std::vector<std::string> out;
  std::optional<std::string> away;
  // A group not whole that waits aside holds back the rename steps of
  // its photo: they go aside with it, for the same folders.
  auto hold = [&](const std::vector<std::string>& folders) {
    if (group && !folders.empty() && std::holds_alternative<GroupMove>(e.entry))
      for (const std::string& path : e.paths) held_aside_[path] = folders;
  };
  for (const std::string& path : needed) {
    Place place = places_.place(path);
    if (place == Place::out) out.push_back(path);
    if (place == Place::away && !away) away = places_.away_folder(path);
  }
  if (e.aside) {
    // It stays aside, now waiting for the folders of what it still needs:
    // those it waited for that hold it, and the folders of the rest (a
    // folder back in the library but away brings it back next time).
    AsideKeep keep{e.row.id, {}};
    for (const std::string& path : needed) {
      auto it = std::find_if(e.folders.begin(), e.folders.end(),
                             [&](const std::string& f) { return path_lies_inside(path, f); });
      std::string folder = it != e.folders.end() ? *it : places_.folder_out(path);
      if (std::find(keep.folders.begin(), keep.folders.end(), folder) == keep.folders.end())
        keep.folders.push_back(folder);
    }
    hold(keep.folders);
    if (keep.folders != e.folders) pending_.aside_folders.push_back(std::move(keep));
  } else if (!out.empty()) {
    aside_out(e.row.id, out);
    hold(aside_.back().folders);
  } else if (group && away) {
    wait_for(e, *away);
  }
  // Whatever it keeps, its step or text may have changed.
  refresh(e);
}

// Row 9b: the entry waits for the folders out of the library that hold
// `paths`. A path in no folder, or in the one leaving, waits for the folder
// that holds it: its parent as the library would know it when it comes back.
AsideKeep JournalSettler::aside_keep(int64_t id, const std::vector<std::string>& paths) {
  AsideKeep keep{id, {}};
  for (const std::string& path : paths) {
    if (places_.place(path) != Place::out) continue;
    std::string folder = places_.folder_out(path);
    if (std::find(keep.folders.begin(), keep.folders.end(), folder) == keep.folders.end())
      keep.folders.push_back(folder);
  }
  return keep;
}

void JournalSettler::aside_out(int64_t id, const std::vector<std::string>& paths) {
  aside_.push_back(aside_keep(id, paths));
}

// Row 3: the folders out of the library that a move sharing a path with this
// entry waits for aside, its group not whole; none when there is none.
const std::vector<std::string>* JournalSettler::held_aside(const std::vector<std::string>& paths) const {
  for (const std::string& path : paths)
    if (auto it = held_aside_.find(path); it != held_aside_.end()) return &it->second;
  return nullptr;
}

// Row 3: the folder that an entry sharing a path with this one waits for.
std::optional<std::string> JournalSettler::waited_behind(const std::vector<std::string>& paths) const {
  for (const std::string& path : paths)
    if (auto it = waiting_.find(path); it != waiting_.end()) return it->second;
  return std::nullopt;
}

// Rows 3 and 9a: the entry waits for `folder`, and so does every entry settled
// after it that shares one of its paths; the page is told of its photos. One
// kept aside waits aside instead.
void JournalSettler::wait_for(const Entry& e, const std::string& folder) {
  if (e.aside) return;
  for (const std::string& path : e.paths) waiting_.emplace(path, folder);
  waits_.push_back({photos_of(e.entry), folder, places_.other_volume_at(folder)});
}

// An entry that could not be settled this time stays as it is for another
// try; the page is told why, and its batch counts it as such, not as
// waiting for a folder.
void JournalSettler::not_settled(const Entry& e, std::string_view what, const std::string& path, const std::string& why) {
  unsettled_.insert(e.row.id);
  news_.not_settled(what, path, why);
}

// What an entry left after its settling waits for, in its batch's count:
// another try when it could not be settled, a folder out of the library when
// it is kept aside, else a folder away.
uint64_t BatchCount::*JournalSettler::still_to_settle(const Entry& e) const {
  if (unsettled_.contains(e.row.id)) return &BatchCount::unsettled;
  if (e.aside || std::any_of(aside_.begin(), aside_.end(), [&](const AsideKeep& a) { return a.id == e.row.id; }))
    return &BatchCount::aside;
  return &BatchCount::away;
}

// Row 9a: our copies at an end away are told only by the group's files they
// copy, at the end it kept: no entry settled after this one takes those on
// from their names before the copies went.
void JournalSettler::hold_copied(const GroupMove& move, const std::vector<std::string>& needed) {
  for (const std::string& path : needed) {
    if (places_.place(path) != Place::away) continue;
    std::string folder = *places_.away_folder(path);
    for (const FileGroupMember& m : move.members)
      waiting_.emplace(move.step == MoveStep::on ? m.target : m.source, folder);
    return;
  }
}

}  // namespace tarnfeld::settling
