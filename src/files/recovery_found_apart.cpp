// Row 9 of the table in recovery.h: a rename kept aside that no one library
// folder holds, its photos found apart, each in the folder that holds it.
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

// Rows 9m, 9n and 9p: a rename kept aside for `folder` that no one library
// folder holds, whose photos are each found by the very file renamed (its
// inode, on its volume) under its temporary name in exactly one library
// folder, and in none other under that name: some were moved on under it
// since, within the volume (or across volumes: on another volume, a copy with
// its size and time), from the folder found under another path that holds the
// rest. Its steps by the folder holding each, in two folders or more (or in
// one, where every photo is such a copy on another volume, all moved on
// there), every row kept for it a photo's of one of them; none otherwise. A
// photo under neither its temporary nor its old name any more was taken on
// since (a file on its volume under its temporary name with another inode is
// another's): its step goes with the first part where no such file is, to find
// it elsewhere, its rows and marks left out. The rename's own moves of those
// photos to their temporary names, kept aside with it, go along with their
// steps (`along`), each whole where its photo is, once none of their files is
// left at an old name (a new file there is another photo's); so do its moves
// of them on to their new names, once none of their files is at a new name
// (nothing of them arrived). Any other entry kept aside that names a path of
// the rename holds it back.
std::optional<std::vector<RevivedPart>> found_apart(size_t which, const std::vector<AsideEntry>& aside,
                                                    const std::vector<std::optional<JournalEntry>>& entries,
                                                    const Roots& roots, const SettleRequest& request,
                                                    const std::map<std::string, std::set<std::string>>& listed_away,
                                                    const std::set<std::string>& journaled,
                                                    std::vector<Revival>& along) {
  const AsideEntry& a = aside[which];
  const auto* plan = entries[which] ? std::get_if<RenamePlan>(&*entries[which]) : nullptr;
  if (!plan || a.folders.size() != 1) return std::nullopt;
  const std::string& folder = a.folders.front();
  std::vector<std::string> candidates;
  for (const std::string& root : roots)
    if (root != request.leaving && !path_lies_inside(folder, root) && !path_lies_inside(root, folder) &&
        roots.on_disk(root))
      candidates.push_back(root);
  std::vector<RevivedPart> parts;
  std::vector<std::string> step_in(plan->steps.size());  // per step, the folder holding it
  std::vector<size_t> nowhere, staying;
  std::vector<bool> arrived(plan->steps.size());  // per step, found under its new name
  std::vector<bool> old_name(plan->steps.size());  // per step, found under its old name
  // Per step, the folders where another file bears its temporary name.
  std::vector<std::set<std::string>> taken_name(plan->steps.size());
  // How many photos were found as copies on another volume, moved on
  // there under their temporary names.
  size_t copied_across = 0;
  // As a library folder leaves, the card found under another path, a photo
  // it holds under its temporary name (listed there while it is away, the
  // very file while it is on disk) is that card's: its step follows the
  // card out of the library and waits for it. One that a journaled move of
  // the user takes on from there, or that a library folder away lists
  // under that name, stays for the folder kept aside for, to be found where
  // it is once that can be looked into.
  auto on_card = [&](const RenameStep& step) {
    if (!request.leaving) return false;
    std::optional<std::string> at = path_moved_with(step.via, folder, *request.leaving);
    if (!at || journaled.count(*at)) return false;
    if (auto it = listed_away.find(*request.leaving); it != listed_away.end() && it->second.count(step.via))
      return true;
    return is_regular_file(*at) && same_inode(file_identity(*at), step.identity);
  };
  auto stays = [&](const RenameStep& step) {
    std::optional<std::string> at =
        request.leaving ? path_moved_with(step.via, folder, *request.leaving) : std::nullopt;
    return (at && journaled.count(*at)) ||
           std::any_of(listed_away.begin(), listed_away.end(),
                       [&](const auto& listed) { return listed.second.count(step.via) > 0; });
  };
  for (size_t i = 0; i < plan->steps.size(); ++i) {
    const RenameStep& step = plan->steps[i];
    if (!path_lies_inside(step.from, folder) || !has_inode(step.identity)) return std::nullopt;
    std::optional<std::string> in;
    for (const std::string& root : candidates) {
      std::optional<std::string> at = path_moved_with(step.via, folder, root);
      if (!at || !exists_no_follow(*at)) continue;
      const FileIdentity now = file_identity(*at);
      // A file on the photo's volume under another inode is not the photo,
      // which a move within its volume never parts from its inode: another
      // program's file that took the name the photo left.
      const bool put_back = put_back_copy(now, step.identity);
      if (is_regular_file(*at) && inodes_tell(now, step.identity) && !same_inode(now, step.identity) && !put_back) {
        taken_name[i].insert(root);
        continue;
      }
      // On another volume, one with its size and time is the photo moved on
      // under that name across volumes, which copies it; so is it on a
      // volume whose inode numbers tell nothing (a card mounted again).
      if (in || !is_regular_file(*at) ||
          (!same_inode(now, step.identity) && !same_size_and_time(now, step.identity)))
        return std::nullopt;
      in = root;
      copied_across += !on_one_volume(now, step.identity);
    }
    if (!in) {
      // Still under its old name, it would be renamed wherever it is: only
      // right after the folder left, by its very file (its inode, on its
      // volume) in one library folder alone, not on its way elsewhere, is
      // it on the card found under another path. (A move of the user that
      // took it on from its old name, there or anywhere, took it out of the
      // rename.)
      for (const std::string& root : candidates)
        if (std::optional<std::string> at = path_moved_with(step.from, folder, root);
            at && exists_no_follow(*at) && is_journaled_file(*at, step.identity, true).value_or(true)) {
          if (!request.look_in_library || is_existing_directory(folder) || in || journaled.count(*at) ||
              !is_regular_file(*at) || !same_inode(file_identity(*at), step.identity))
            return std::nullopt;
          in = root;
        }
      if (in) {
        old_name[i] = true;
        step_in[i] = *in;
        auto part = std::find_if(parts.begin(), parts.end(), [&](const RevivedPart& p) { return p.place.to == *in; });
        if (part == parts.end())
          part = parts.insert(parts.end(), RevivedPart{{}, Revival{a.entry.id, folder, *in, *in}});
        part->steps.push_back(i);
        continue;
      }
      // Arrived under its new name (the very file, its inode), in one
      // library folder only: the rename's move on to it got that far there.
      for (const std::string& root : candidates)
        if (std::optional<std::string> at = path_moved_with(step.to, folder, root);
            at && is_regular_file(*at) && same_inode(file_identity(*at), step.identity)) {
          if (in) return std::nullopt;
          in = root;
        }
      if (in) {
        arrived[i] = true;
      } else if (on_card(step)) {
        in = *request.leaving;
      } else {
        (stays(step) ? staying : nowhere).push_back(i);
        continue;
      }
    }
    step_in[i] = *in;
    auto part = std::find_if(parts.begin(), parts.end(), [&](const RevivedPart& p) { return p.place.to == *in; });
    if (part == parts.end()) part = parts.insert(parts.end(), RevivedPart{{}, Revival{a.entry.id, folder, *in, *in}});
    part->steps.push_back(i);
    if (!arrived[i]) part->under_temporary_name.insert(i);
  }
  // One folder alone holds them when every photo was moved on there across
  // volumes, copied under its temporary name: no folder of the rename's,
  // yet each photo is there; or when the rest stay, listed in a folder away.
  if (parts.empty() || (parts.size() < 2 && staying.empty() && copied_across != plan->steps.size()))
    return std::nullopt;
  for (size_t i : nowhere) {
    // In a folder where no other file bears its temporary name, which the
    // step would take for its photo.
    auto part = std::find_if(parts.begin(), parts.end(),
                             [&](const RevivedPart& p) { return !taken_name[i].count(p.place.to); });
    if (part == parts.end()) return std::nullopt;
    part->steps.push_back(i);
    part->place.left_out.insert({plan->steps[i].from, plan->steps[i].via});
    step_in[i] = part->place.to;
  }
  // (A photo that arrived under its new name may have had its rows follow
  // it there: a row at that name is that photo's. One at the new name of a
  // photo that did not arrive is of another photo whose step a later move
  // or trash took over from that name, its old one: the photo went on with
  // that one's rows, and this one, the old listing, is left out.)
  for (const AsideRow& row : a.rows)
    if (std::none_of(plan->steps.begin(), plan->steps.end(), [&](const RenameStep& s) {
          return row.path == s.from || row.path == s.via || row.path == s.to;
        }))
      return std::nullopt;
  std::vector<std::string> names;
  for (const RenameStep& step : plan->steps) names.insert(names.end(), {step.from, step.via, step.to});
  for (size_t j = 0; j < aside.size(); ++j) {
    if (j == which) continue;
    if (!entries[j]) return std::nullopt;
    std::vector<std::string> paths = journal_entry_paths(*entries[j]);
    if (std::none_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return std::find(names.begin(), names.end(), p) != names.end(); }))
      continue;
    const auto* move = std::get_if<GroupMove>(&*entries[j]);
    if (!move || aside[j].folders != a.folders) return std::nullopt;
    auto step = std::find_if(plan->steps.begin(), plan->steps.end(), [&](const RenameStep& s) {
      return s.from == move->from && s.via == move->photo.path;
    });
    // Its move on from the temporary name to the new one goes along too,
    // its files where the photo is, once none of them is at a new name.
    const bool second = step == plan->steps.end();
    if (second)
      step = std::find_if(plan->steps.begin(), plan->steps.end(),
                          [&](const RenameStep& s) { return s.via == move->from && s.to == move->photo.path; });
    // (The move of a photo whose step a later move took over, itself taken
    // over with it, holds back nothing of the rename's: it stays aside, only
    // temporary files of ours left to remove where its folder can be looked
    // into.)
    if (step == plan->steps.end() && move->spent) continue;
    if (step == plan->steps.end()) return std::nullopt;
    const size_t k = static_cast<size_t>(step - plan->steps.begin());
    const std::string& in = step_in[k];
    // (The move of a photo whose step stays for the card stays with it.)
    if (in.empty()) continue;
    // (A photo that arrived under its new name has its move on there.)
    for (const FileGroupMember& m : move->members)
      for (const std::string& root : candidates) {
        if (second && arrived[k] && root == in) continue;
        // (A photo under its old name has its move to its temporary name,
        // not begun or gone back, there.)
        if (!second && old_name[k] && root == in) continue;
        if (std::optional<std::string> at = path_moved_with(second ? m.target : m.source, folder, root);
            at && exists_no_follow(*at) && is_journaled_file(*at, m.identity).value_or(true))
          return std::nullopt;
      }
    Revival with{aside[j].entry.id, folder, in, in};
    // (The move of a photo to its temporary name that the user took over,
    // moving the photo on under that name before the rows followed it
    // there: the rows and marks it keeps at the old names are the photo's,
    // and go with its step to the name it is under.)
    if (move->spent && !second && !old_name[k] && !arrived[k])
      for (const FileGroupMember& m : move->members) with.left_out.insert(m.source);
    along.push_back(std::move(with));
  }
  return parts;
}

}  // namespace tarnfeld::settling
