// Where the paths of the move journal lie as a settling finds them: the
// place of a path (present, away, or out of the library) and whether it can
// be looked into, the terms in which the table in recovery.h is written.
// Only the files of the settling include this.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "files/group_move.h"
#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld::settling {

// Where the paths of the journal lie: in which library folder, and whether
// that folder is there. Each folder is looked at once a settling.
//
// A path names a place, not a volume: a folder is there only on the volume
// it is known on. A library folder is known on the volume it was added on
// (`away_roots`: those on disk on another one, or not at all: an empty
// mount point, another card of the camera at the card's path); a folder of
// an entry's end, on the volume the entry journaled there (`expect`).
class Places {
 public:
  Places(std::vector<std::string> roots, std::optional<std::string> leaving, std::set<std::string> away_roots = {})
      : roots_(std::move(roots)), leaving_(std::move(leaving)), away_roots_(std::move(away_roots)) {}

  // The entry settled from now on: each folder of its ends is there only on
  // the volume it journaled there.
  void expect(const JournalEntry& entry) {
    expected_.clear();
    auto note = [&](std::string_view path, const std::optional<std::string>& volume) {
      if (volume) expected_[std::string(parent_of(path))] = *volume;
    };
    if (const auto* move = std::get_if<GroupMove>(&entry)) {
      note(move->from, move->source_volume);
      note(move->photo.path, move->target_volume);
    } else if (const auto* trash = std::get_if<GroupTrash>(&entry)) {
      note(trash->path, trash->volume);
    } else {
      for (const RenameStep& step : std::get<RenamePlan>(entry).steps) note(step.from, step.volume);
    }
  }

  // Whether `folder` is on disk at its path but as another volume than the
  // one it is known on: the remedy is the volume it was, not a folder.
  bool other_volume_at(const std::string& folder) {
    return !there(folder) && is_existing_directory(folder);
  }

  // The library folder that holds the path; none when it lies in none (or
  // in the one leaving).
  std::optional<std::string> root_of(std::string_view path) const {
    std::optional<std::string> found;
    for (const std::string& root : roots_)
      if (path_lies_inside(path, root) && (!found || root.size() > found->size())) found = root;
    if (found && leaving_ && *found == *leaving_) return std::nullopt;
    return found;
  }

  // A path whose library folder is not there, or whose own folder inside it
  // is not, is away: a disk not connected, a card not in its reader. A
  // missing file in a folder that is there is missing for good.
  Place place(std::string_view path) {
    std::optional<std::string> root = root_of(path);
    if (!root) return Place::out;
    return away_folder(path, *root) ? Place::away : Place::present;
  }

  // The folder that a path away waits for: its library folder when that is
  // not there, else the outermost folder between them that is not.
  std::optional<std::string> away_folder(std::string_view path) {
    std::optional<std::string> root = root_of(path);
    return root ? away_folder(path, *root) : std::nullopt;
  }

  // A path in a present folder has been looked for once its folder's
  // listing is read; one out of the library can still be looked for while
  // its folder is on disk; one that is away cannot.
  bool seen(std::string_view path) {
    Place p = place(path);
    if (p == Place::present) return true;
    if (p == Place::away) return false;
    return there(std::string(parent_of(path)));
  }

  MoveEnds ends(const GroupMove& move) {
    return {place(move.from), place(move.photo.path), Sight{seen(move.from), seen(move.photo.path)}};
  }

  bool in_library(std::string_view path) const { return root_of(path).has_value(); }

  // Whether the library lists the path's folder still: those in the folder
  // leaving are listed until the settling ends.
  bool listed(std::string_view path) const {
    return in_library(path) || (leaving_ && path_lies_inside(path, *leaving_));
  }

  // The folder that a path out of the library waits to see again: the
  // library folder leaving, when it lies there, else its own folder.
  std::string folder_out(std::string_view path) const {
    if (leaving_ && path_lies_inside(path, *leaving_)) return *leaving_;
    return std::string(parent_of(path));
  }

 private:
  bool there(const std::string& folder) {
    if (away_roots_.count(folder)) return false;
    auto expected = expected_.find(folder);
    const std::string key = expected == expected_.end() ? std::string() : expected->second;
    auto [it, fresh] = there_.try_emplace(folder + '\n' + key);
    if (fresh) it->second = folder_on_volume(folder, key);
    return it->second;
  }

  std::optional<std::string> away_folder(std::string_view path, const std::string& root) {
    if (!there(root)) return root;
    std::string folder(parent_of(path));
    if (there(folder)) return std::nullopt;
    for (std::string up(parent_of(folder)); up.size() > root.size() && !there(up); up = std::string(parent_of(up)))
      folder = up;
    return folder;
  }

  std::vector<std::string> roots_;
  std::optional<std::string> leaving_;
  std::set<std::string> away_roots_;
  std::unordered_map<std::string, std::string> expected_;  // folder → the volume its entry journaled there
  std::unordered_map<std::string, bool> there_;            // by folder and expected volume
};

}  // namespace tarnfeld::settling
