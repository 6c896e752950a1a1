#include "library/relocate.h"

#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/state.h"
#include "db/db.h"
#include "db/journal.h"
#include "library/library.h"
#include "library/scan.h"

namespace tarnfeld {
namespace {

// What makes two records the same picture when their paths differ.
using PhotoIdentity = std::tuple<std::string, uint64_t, std::optional<std::string>, std::optional<uint32_t>>;

PhotoIdentity identity_of(const Photo& p) {
  return {p.file_name, p.size_bytes, p.exif.taken_at, p.exif.subsec_ms};
}

Status check_relocation(Db& db, const std::string& old_root, const std::string& p) {
  if (auto ok = check_library_folder(db, old_root); !ok) return ok;
  if (!is_existing_directory(p)) return fail("找不到文件夹：" + p);
  if (path_lies_inside(p, old_root) || path_lies_inside(old_root, p)) {
    return fail("新位置和原来的位置是同一个文件夹，或者一个在另一个里面，不需要重新定位");
  }
  return {};
}

// The paths of the states stored under `folder`.
Result<std::unordered_set<std::string>> marked_under(Db& db, std::string_view folder) {
  auto states = load_states_under(db, folder);
  if (!states) return std::move(states).take_error();
  std::unordered_set<std::string> paths;
  for (auto& s : *states) paths.insert(std::move(s.path));
  return paths;
}

// The old folder's photos and the paths of its marks.
struct OldFolder {
  std::vector<Photo> photos;
  std::vector<std::string> state_paths;
};

Result<OldFolder> read_old_folder(Db& db, const std::string& old_root) {
  auto rows = load_folder_photos(db, std::string_view(old_root));
  if (!rows) return std::move(rows).take_error();
  auto states = load_states_under(db, old_root);
  if (!states) return std::move(states).take_error();
  OldFolder old;
  for (auto& r : *rows) old.photos.push_back(std::move(r.photo));
  for (auto& s : *states) old.state_paths.push_back(std::move(s.path));
  return old;
}

// The marked photos that the old folder listed and that found no photo at
// the new place. Marks left without a photo (trashed, or gone before a
// folder check) are no photo of the folder to be found.
uint64_t count_lost(const OldFolder& old, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::unordered_set<std::string_view> listed, paired;
  for (const auto& photo : old.photos) listed.insert(photo.path);
  for (const auto& pair : pairs) paired.insert(pair.first);
  uint64_t lost = 0;
  for (const auto& path : old.state_paths) lost += listed.contains(path) && !paired.contains(path);
  return lost;
}

// The photos of the new place whose marks came with the relocation, carried
// by the journal or matched: marked now, and neither marked before it nor
// marked from their sidecars by it.
uint64_t count_moved(const std::vector<PhotoState>& states, const std::vector<Photo>& new_photos,
                     const std::unordered_set<std::string>& marked_before,
                     const std::unordered_set<std::string>& imported) {
  std::unordered_set<std::string_view> listed;
  for (const auto& photo : new_photos) listed.insert(photo.path);
  uint64_t moved = 0;
  for (const auto& s : states)
    moved += listed.contains(s.path) && !marked_before.contains(s.path) && !imported.contains(s.path);
  return moved;
}

// The steps of the command up to the roots refresh; a failing step ends
// them with its message, and what earlier steps committed stays.
Result<std::string> relocate(Inner& inner, Db& db, const std::string& old_root, std::string_view new_place,
                             MarksImport import_marks, const FolderJournal& journal) {
  std::vector<JournalWait> waits = journal_waits(inner);
  std::string p = normalize_folder_path(new_place);
  if (auto ok = check_relocation(db, old_root, p); !ok) return std::move(ok).take_error();
  auto marked_before = marked_under(db, p);
  if (!marked_before) return std::move(marked_before).take_error();

  auto reg = claim_library_folder(db, p);
  if (!reg) return std::move(reg).take_error();
  // Moves cut short on the old place go on at the new one: their entries and
  // the rows they rely on go there before the scan, which keeps those rows.
  if (auto ok = follow_journal_to(db, old_root, p, reg->root); !ok) return std::move(ok).take_error();
  // ... and are settled there now, before the scan lists what they leave.
  std::optional<std::string> place;
  if (!reg->covered) place = p;
  JournalNews news = journal.arrived(inner, db, place, reg->root);
  if (auto ok = scan_claimed_folder(db, *reg, nullptr); !ok) return std::move(ok).take_error();
  // The old folder is read as the journal left it: the photos and marks it
  // carried to the new place (a rename or move cut short, finished or put
  // back there; a trash, done) are no longer the old folder's to match or
  // to miss.
  auto old = read_old_folder(db, old_root);
  if (!old) return std::move(old).take_error();
  if (auto ok = delete_folders(db, old_root); !ok) return std::move(ok).take_error();

  std::vector<Photo> new_photos;
  for (const auto& photo : reg->photos) {
    if (path_lies_inside(photo.path, p)) new_photos.push_back(photo);
  }
  auto pairs = match_moved_states(old_root, p, old->state_paths, old->photos, new_photos);
  if (auto moved = move_states(db, pairs, StateAtTarget::keep); !moved) return std::move(moved).take_error();
  std::unordered_set<std::string> imported;
  if (import_marks) {
    auto stored = import_marks(db, reg->root, new_photos);
    if (!stored) return std::move(stored).take_error();
    for (auto& s : *stored) imported.insert(std::move(s.path));
  }
  auto states = load_states_under(db, reg->root);
  if (!states) return std::move(states).take_error();
  reg->states = std::move(*states);

  JsonWriter w;
  w.begin_object();
  write_registration_members(w, *reg);
  w.key("moved").value(count_moved(reg->states, new_photos, *marked_before, imported));
  w.key("lost").value(count_lost(*old, pairs));
  write_journal_news(w, inner, db, news, waits);
  w.end_object();
  return w.take();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> match_moved_states(
    const std::string& old_root, const std::string& new_root, const std::vector<std::string>& state_paths,
    const std::vector<Photo>& old_photos, const std::vector<Photo>& new_photos) {
  std::unordered_map<std::string_view, const Photo*> new_by_path, old_by_path;
  for (const auto& n : new_photos) new_by_path.emplace(n.path, &n);
  for (const auto& o : old_photos) old_by_path.emplace(o.path, &o);
  std::map<PhotoIdentity, std::vector<const Photo*>> new_by_identity;
  std::map<PhotoIdentity, size_t> old_identity_count;
  for (const auto& n : new_photos) new_by_identity[identity_of(n)].push_back(&n);
  for (const auto& o : old_photos) ++old_identity_count[identity_of(o)];

  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_set<std::string> claimed;
  std::vector<const std::string*> by_identity;
  for (const auto& path : state_paths) {
    if (!path_lies_inside(path, old_root)) {
      by_identity.push_back(&path);
      continue;
    }
    std::string candidate = path_moved_with(path, old_root, new_root).value_or(std::string());
    auto found = new_by_path.find(candidate);
    if (found == new_by_path.end()) {
      by_identity.push_back(&path);
      continue;
    }
    auto old = old_by_path.find(path);
    if (old != old_by_path.end() && old->second->size_bytes != found->second->size_bytes) {
      by_identity.push_back(&path);
      continue;
    }
    claimed.insert(candidate);
    pairs.emplace_back(path, std::move(candidate));
  }
  if (old_photos.empty()) return pairs;
  for (const auto* path : by_identity) {
    auto old = old_by_path.find(*path);
    if (old == old_by_path.end()) continue;
    PhotoIdentity id = identity_of(*old->second);
    auto news = new_by_identity.find(id);
    if (old_identity_count[id] != 1 || news == new_by_identity.end() || news->second.size() != 1) continue;
    const std::string& target = news->second.front()->path;
    if (!claimed.insert(target).second) continue;
    pairs.emplace_back(*path, target);
  }
  return pairs;
}

Reply relocate_folder_command(CommandContext& ctx, const Json& args, MarksImport import_marks,
                              const FolderJournal& journal) {
  auto old_root = read_string(args, "old");
  if (!old_root) return Reply::failure(argument_error(args, "relocate_folder", "old", old_root.error()));
  auto new_place = read_string(args, "new");
  if (!new_place) return Reply::failure(argument_error(args, "relocate_folder", "new", new_place.error()));
  auto result = relocate(*ctx.state, ctx.db, *old_root, *new_place, import_marks, journal);
  // The roots follow the folder table after every outcome, and a failed
  // refresh is the answer.
  if (auto ok = refresh_library_roots(*ctx.state, ctx.db); !ok) return Reply::failure(ok.error());
  if (!result) return Reply::failure(result.error());
  return Reply::success(std::move(*result));
}

}  // namespace tarnfeld
