// Row 9 of the table in recovery.h: bringing back the entries kept aside
// whose folders are found again, and remembering the library folders to look
// into once they are on disk.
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
#include "library/library.h"

namespace tarnfeld::settling {

// Rows 9b, 9c, 9q and 9r: brings back the entries kept aside whose every
// folder is found again. A rename, whose steps journal no file, comes back
// with the moves of the same folder.
Status revive(Db& db, const Roots& roots, const SettleRequest& request) {
  Result<std::vector<AsideEntry>> aside = load_aside(db);
  if (!aside) return std::move(aside).take_error();
  std::vector<std::optional<JournalEntry>> entries;
  std::map<std::string, std::vector<const JournalEntry*>> speakers;  // by folder
  entries.reserve(aside->size());
  for (const AsideEntry& a : *aside) {
    Result<JournalEntry> e = read_journal_entry(a.entry.id, a.entry.step, a.entry.entry);
    entries.push_back(e ? std::optional<JournalEntry>(std::move(*e)) : std::nullopt);
  }
  for (size_t i = 0; i < aside->size(); ++i)
    for (const std::string& folder : (*aside)[i].folders) {
      std::vector<const JournalEntry*>& list = speakers[folder];
      if (entries[i] && speaks_for(*entries[i], folder)) list.push_back(&*entries[i]);
    }
  Result<std::map<std::string, std::set<std::string>>> unlooked = load_aside_unlooked(db);
  if (!unlooked) return std::move(unlooked).take_error();
  // The temporary names that entries kept aside for `folder` gave photos
  // which a library folder away lists (the folder leaving among them, when
  // it is away too), by that folder.
  auto listed_away = [&](const std::string& folder, const std::vector<const JournalEntry*>& list) {
    std::map<std::string, std::set<std::string>> vias;
    for (const std::string& root : roots) {
      if (path_lies_inside(folder, root) || path_lies_inside(root, folder) || roots.on_disk(root)) continue;
      for (const JournalEntry* e : list)
        if (const auto* plan = std::get_if<RenamePlan>(e))
          for (const RenameStep& step : plan->steps)
            if (std::optional<std::string> at = path_moved_with(step.via, folder, root);
                at && has_photo_at(db, *at).value_or(false))
              vias[root].insert(step.via);
    }
    return vias;
  };
  std::map<std::string, std::optional<Revival>> places;
  // As a folder leaves: by folder kept aside for, what folders away list.
  std::map<std::string, std::map<std::string, std::set<std::string>>> listed_leaving;
  for (const auto& [folder, list] : speakers) {
    std::map<std::string, std::set<std::string>> listed = listed_away(folder, list);
    if (request.leaving) listed_leaving[folder] = listed;
    places[folder] = found_again(folder, list, roots, request, (*unlooked)[folder], !listed.empty());
  }
  // A folder just added that holds files under names that the other end of
  // a move gives them, that end not on disk at its own path, is looked into
  // so once it is.
  std::vector<std::pair<std::string, std::string>> remember;
  if (request.arrived && *request.arrived == request.arrived_root)
    for (const auto& [folder, list] : speakers)
      if (!places[folder] && !path_lies_inside(folder, *request.arrived) &&
          !path_lies_inside(*request.arrived, folder) && held_under_other_ends_name(list, folder, *request.arrived))
        remember.emplace_back(folder, *request.arrived);
  if (Status s = remember_aside_unlooked(db, remember); !s) return s;
  std::vector<Revival> revivals, follows;
  for (const auto& [folder, r] : places)
    if (r && r->to != folder) follows.push_back(*r);
  for (const AsideEntry& a : *aside) {
    std::vector<Revival> found;
    for (const std::string& folder : a.folders) {
      const std::optional<Revival>& r = places[folder];
      if (!r) break;
      found.push_back(*r);
      found.back().id = a.entry.id;
    }
    if (found.size() != a.folders.size()) continue;
    revivals.insert(revivals.end(), found.begin(), found.end());
  }
  // A rename whose photos no one folder holds comes back with each photo
  // listed where it is, its own moves of them first.
  // (As a folder leaves: the paths that entries name, a photo's there on
  // its way elsewhere.)
  std::set<std::string> journaled;
  if (request.leaving || request.look_in_library) {
    Result<std::unordered_map<std::string, JournaledFile>> paths = load_journaled_paths(db);
    if (!paths) return std::move(paths).take_error();
    for (const auto& [path, file] : *paths) journaled.insert(path);
    for (size_t i = 0; i < aside->size(); ++i)
      if (entries[i] && !std::holds_alternative<RenamePlan>(*entries[i]))
        for (const std::string& path : journal_entry_paths(*entries[i])) journaled.insert(path);
  }
  std::vector<std::pair<int64_t, std::vector<RevivedPart>>> apart;
  for (size_t i = 0; i < aside->size(); ++i) {
    const AsideEntry& a = (*aside)[i];
    if (a.folders.size() != 1 || places[a.folders.front()]) continue;
    std::vector<Revival> along;
    if (std::optional<std::vector<RevivedPart>> parts =
            found_apart(i, *aside, entries, roots, request, listed_leaving[a.folders.front()], journaled, along)) {
      apart.push_back({a.entry.id, std::move(*parts)});
      revivals.insert(revivals.end(), along.begin(), along.end());
    }
  }
  if (Status s = revive_aside(db, revivals, follows); !s) return s;
  for (const auto& [id, parts] : apart)
    if (Status s = revive_aside_in_parts(db, id, parts); !s) return s;
  // A folder remembered as not looked into was looked into now if it is on
  // disk, unless it holds files under names the other end of a move gives
  // them and that end is not on disk at its own path yet; one out of the
  // library, or for a folder no entry waits for, is forgotten too.
  std::vector<std::pair<std::string, std::string>> looked;
  for (const auto& [folder, unseen] : *unlooked)
    for (const std::string& root : unseen)
      if (!speakers.count(folder) || std::find(roots.begin(), roots.end(), root) == roots.end() ||
          (roots.on_disk(root) && !held_under_other_ends_name(speakers[folder], folder, root)))
        looked.emplace_back(folder, root);
  return forget_aside_unlooked(db, looked);
}

}  // namespace tarnfeld::settling
