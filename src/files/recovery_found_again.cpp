// Row 9 of the table in recovery.h: which library folder is the folder that
// entries kept aside wait for, found again at its own path, as the folder
// just added, or as another library folder that holds their files.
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

// Row 9u: whether the entry kept aside can tell where its folder `folder` is
// now: a move or a trash journaled files there, a rename the photo file of a
// step.
bool speaks_for(const JournalEntry& entry, const std::string& folder) {
  if (const auto* move = std::get_if<GroupMove>(&entry))
    return std::any_of(move->members.begin(), move->members.end(), [&](const FileGroupMember& m) {
      return path_lies_inside(m.source, folder) || path_lies_inside(m.target, folder);
    });
  if (const auto* trash = std::get_if<GroupTrash>(&entry))
    return std::any_of(trash->files.begin(), trash->files.end(),
                       [&](const TrashFile& f) { return path_lies_inside(f.path, folder); });
  const auto& steps = std::get<RenamePlan>(entry).steps;
  return std::any_of(steps.begin(), steps.end(), [&](const RenameStep& s) { return path_lies_inside(s.from, folder); });
}

namespace {

// Row 9h: the library folder that is `folder`, one end of a move whose files
// were on their way, neither end's folder on disk at its own path, by a member
// under the name both ends give it: our partial copy of it in one library
// folder and its very file (its inode, on its volume) in another. A partial
// copy is made only across volumes, where the very file stays at the source
// until its copy arrived, and the way back copies only a member no longer at
// the source: the folder of the copy is the target's, that of the file the
// source's. None when no move tells it so.
std::optional<std::string> copied_end(const std::string& folder, const std::vector<const JournalEntry*>& speakers,
                                      const Roots& roots, const SettleRequest& request) {
  for (const JournalEntry* e : speakers) {
    const auto* move = std::get_if<GroupMove>(e);
    if (!move || move->step != MoveStep::moving || move->spent || move->copies_only) continue;
    for (const FileGroupMember& m : move->members) {
      const bool at_source = path_lies_inside(m.source, folder);
      const std::string source(parent_of(m.source)), target(parent_of(m.target));
      if (m.copy_only || at_source == path_lies_inside(m.target, folder) ||
          file_name_of(m.source) != file_name_of(m.target) || !has_inode(m.identity) ||
          is_existing_directory(source) || is_existing_directory(target))
        continue;
      const std::string& own = at_source ? m.source : m.target;
      std::vector<std::string> copy_in, file_in;
      for (const std::string& root : roots) {
        if (root == request.leaving || path_lies_inside(folder, root) || path_lies_inside(root, folder) ||
            !roots.on_disk(root))
          continue;
        if (std::optional<std::string> at = path_moved_with(move_temp_path(own, move->id), folder, root);
            at && is_regular_file(*at))
          copy_in.push_back(root);
        if (std::optional<std::string> at = path_moved_with(own, folder, root);
            at && is_regular_file(*at) && same_inode(file_identity(*at), m.identity))
          file_in.push_back(root);
      }
      if (copy_in.size() != 1 || file_in.size() != 1 || copy_in == file_in) continue;
      return at_source ? file_in.front() : copy_in.front();
    }
  }
  return std::nullopt;
}

// Row 9m: whether a rename that `place` holds by a photo under its temporary
// name has another photo elsewhere that never took it: its very file (its
// inode, on its volume) under its old name in another library folder. The
// photographer moved the one on under its temporary name from the card
// listed under another path, which still holds the other: `place` tells the
// folder of that photo alone, and the rename's photos are found apart.
bool renamed_apart(const std::vector<const JournalEntry*>& speakers, const std::string& folder,
                   const std::string& place, const std::vector<std::string>& candidates) {
  for (const JournalEntry* e : speakers) {
    const auto* plan = std::get_if<RenamePlan>(e);
    if (!plan) continue;
    for (const RenameStep& step : plan->steps) {
      if (!has_inode(step.identity)) continue;
      for (const std::string& root : candidates) {
        if (root == place) continue;
        if (std::optional<std::string> at = path_moved_with(step.from, folder, root);
            at && is_regular_file(*at) && same_inode(file_identity(*at), step.identity))
          return true;
      }
    }
  }
  return false;
}

// Row 9q: the paths of entries kept aside for `folder` whose rows are an old
// listing, not to be brought back where nothing is at `place`: a rename's
// new names that are no photo's old or temporary name in it any more (the
// photo whose old name it was left the rename, a later move taking it on
// from there), and the names of a move taken over (its photo went on from
// there since). Their marks stay where they are too.
std::set<std::string> old_listings(const std::vector<const JournalEntry*>& speakers, const std::string& folder,
                                   const std::string& place) {
  std::set<std::string> out;
  auto nothing_there = [&](const std::string& path) {
    std::optional<std::string> at = path_moved_with(path, folder, place);
    return at && !exists_no_follow(*at);
  };
  for (const JournalEntry* e : speakers) {
    if (const auto* move = std::get_if<GroupMove>(e); move && move->spent) {
      for (const FileGroupMember& m : move->members)
        for (const std::string* path : {&m.source, &m.target})
          if (nothing_there(*path)) out.insert(*path);
      continue;
    }
    const auto* plan = std::get_if<RenamePlan>(e);
    if (!plan) continue;
    for (const RenameStep& step : plan->steps) {
      if (std::any_of(plan->steps.begin(), plan->steps.end(),
                      [&](const RenameStep& s) { return s.from == step.to || s.via == step.to; }))
        continue;
      if (nothing_there(step.to)) out.insert(step.to);
    }
  }
  return out;
}

}  // namespace

// Rows 9b, 9d, 9e, 9k and 9l: where a folder kept aside for is found again: at
// its own path inside a library folder; else at `arrived` (a folder just
// added), or, right after it left, in the one library folder, that holds the
// files of an entry that can tell (a card added under another path before its
// old path was taken out). Not every entry's files need be there: a move that
// was going back may have left nothing in the folder.
std::optional<Revival> found_again(const std::string& folder, const std::vector<const JournalEntry*>& speakers,
                                   const Roots& roots, const SettleRequest& request,
                                   const std::set<std::string>& unlooked, bool listed_away) {
  for (const std::string& root : roots)
    if (root != request.leaving && path_lies_inside(folder, root)) return Revival{0, folder, folder, root};
  if (speakers.empty()) return std::nullopt;
  std::set<std::string> untold;
  auto holding = [&](const std::string& place) {
    Holding most = Holding::none;
    for (const JournalEntry* e : speakers)
      if ((most = std::max(most, holds_files_of(*e, folder, place, untold))) == Holding::by_file_no_move_carries) break;
    return most;
  };
  if (request.arrived && !path_lies_inside(folder, *request.arrived) && holding(*request.arrived) != Holding::none)
    return Revival{0, folder, *request.arrived, request.arrived_root,
                   old_listings(speakers, folder, *request.arrived)};
  if (std::optional<std::string> root = copied_end(folder, speakers, roots, request))
    return Revival{0, folder, *root, *root};
  // The one library folder that holds them; of several, the one that holds
  // them under a temporary name: the others hold files the user moved there
  // from it since. Later than right after the folder left, only a temporary
  // name of ours tells it: files under their own names may be photos the
  // user moved there since.
  // A rename's temporary name borne by files in two of them tells neither:
  // the photo was moved on under it, and another file took the name where
  // it was. The rename's other photos still tell its folder.
  // A library folder that could not be looked into as the folder left is
  // looked into so the first time it is on disk again: the user moved
  // nothing into it in between.
  // Right after it left, while it is still on disk at its own path with a
  // file of the entry's there, it is there, not elsewhere: a library folder
  // holding the entry's files under their own names holds photos the user
  // moved on from it, and the entry waits for it to be added again.
  auto still_here = [&] {
    for (const JournalEntry* e : speakers)
      for (const std::string& path : journal_entry_paths(*e))
        if (path_lies_inside(path, folder) && exists_no_follow(path)) return true;
    return false;
  };
  const bool by_name_now = request.look_in_library && !still_here();
  auto least = [&](const std::string& root) {
    return by_name_now || unlooked.count(root) ? Holding::by_name : Holding::by_temporary_name;
  };
  std::vector<std::string> candidates;
  std::set<std::string> temporary_names;
  for (const std::string& root : roots) {
    if (root == request.leaving || path_lies_inside(folder, root) || path_lies_inside(root, folder) ||
        !roots.on_disk(root))
      continue;
    candidates.push_back(root);
    for (const JournalEntry* e : speakers)
      if (const auto* plan = std::get_if<RenamePlan>(e))
        for (const RenameStep& step : plan->steps)
          if (std::optional<std::string> at = path_moved_with(step.via, folder, root);
              at && is_regular_file(*at) && !temporary_names.insert(step.via).second)
            untold.insert(step.via);
  }
  std::optional<Revival> found;
  Holding best = Holding::none;
  bool tied = false;
  for (const std::string& root : candidates) {
    Holding held = holding(root);
    if (held < least(root) || held < best) continue;
    tied = held == best;
    best = held;
    found = Revival{0, folder, root, root};
  }
  if (tied) return std::nullopt;  // two folders hold them alike: neither is taken for it
  if (found && best == Holding::by_temporary_name &&
      renamed_apart(speakers, folder, found->to, candidates))
    return std::nullopt;
  // A library folder away that lists a photo under a temporary name of
  // the entry's is the card listed under another path: files under their
  // own names elsewhere were moved on from it, and so may a rename's photo
  // under its temporary name have been; it tells once back.
  if (best <= Holding::by_temporary_name && listed_away) return std::nullopt;
  // The file under a temporary name that told nothing is another's, not
  // the photo the rows kept for it are of: those stay out.
  if (found) {
    found->left_out = old_listings(speakers, folder, found->to);
    found->left_out.insert(untold.begin(), untold.end());
  }
  return found;
}

// Row 9c: whether `place` holds a file under a name that a move kept aside for
// `folder` gives a file at both its ends, the other end's folder not on disk
// at its own path: the file may be that end's, and the place tells nothing of
// `folder` until that end can be looked into.
bool held_under_other_ends_name(const std::vector<const JournalEntry*>& speakers, const std::string& folder,
                                const std::string& place) {
  for (const JournalEntry* e : speakers)
    if (const auto* move = std::get_if<GroupMove>(e))
      for (const FileGroupMember& m : move->members) {
        const bool at_source = path_lies_inside(m.source, folder);
        if (at_source == path_lies_inside(m.target, folder) || file_name_of(m.source) != file_name_of(m.target) ||
            is_existing_directory(std::string(parent_of(at_source ? m.target : m.source))))
          continue;
        std::optional<std::string> at = path_moved_with(at_source ? m.source : m.target, folder, place);
        if (at && exists_no_follow(*at)) return true;
      }
  return false;
}

}  // namespace tarnfeld::settling
