// Row 9 of the table in recovery.h as folders come and go: whether a place
// holds the files of an entry kept aside, which library folder is the folder
// it waits for, and bringing it back from there.
// Only the files of the settling include this.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/journal.h"
#include "files/recovery.h"
#include "library/library.h"

namespace tarnfeld::settling {

// The library folders as a settling finds them, and which are on disk: one
// at whose path another volume stands now (another card of the camera, a
// disk's mount point standing empty) is not, as one that is not there.
struct Roots {
  std::vector<std::string> all;
  std::set<std::string> away;  // there at their path, but as another volume

  bool on_disk(const std::string& root) const { return !away.count(root) && is_existing_directory(root); }
  auto begin() const { return all.begin(); }
  auto end() const { return all.end(); }
};

// How surely a place holds an entry's files, least first
// (recovery_holds_files.cpp).
enum class Holding { none, by_name, by_copied_temporary_name, by_temporary_name, by_file_no_move_carries };
Holding holds_files_of(const JournalEntry& entry, const std::string& folder, const std::string& place,
                       const std::set<std::string>& untold = {});

// Which library folder is a folder kept aside for (recovery_found_again.cpp).
bool speaks_for(const JournalEntry& entry, const std::string& folder);
std::optional<Revival> found_again(const std::string& folder, const std::vector<const JournalEntry*>& speakers,
                                   const Roots& roots, const SettleRequest& request,
                                   const std::set<std::string>& unlooked, bool listed_away);
bool held_under_other_ends_name(const std::vector<const JournalEntry*>& speakers, const std::string& folder,
                                const std::string& place);

// A rename found in parts (recovery_found_apart.cpp).
std::optional<std::vector<RevivedPart>> found_apart(size_t which, const std::vector<AsideEntry>& aside,
                                                    const std::vector<std::optional<JournalEntry>>& entries,
                                                    const Roots& roots, const SettleRequest& request,
                                                    const std::map<std::string, std::set<std::string>>& listed_away,
                                                    const std::set<std::string>& journaled,
                                                    std::vector<Revival>& along);

// Brings back what was kept aside (recovery_bring_back.cpp).
Status revive(Db& db, const Roots& roots, const SettleRequest& request);

}  // namespace tarnfeld::settling
