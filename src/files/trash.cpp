// Moving photos to the trash with their companions and sidecars. The trash's
// own answer is not trusted: what is gone from the disk afterwards decides.
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/file_locks.h"
#include "core/kill_point.h"
#include "core/state.h"
#include "core/utf8_text.h"
#include "db/db.h"
#include "files/files.h"
#include "files/group_move.h"
#include "files/photo_files.h"
#include "files/whereabouts.h"
#include "library/library.h"
#include "marks/sidecar.h"

namespace tarnfeld {

namespace {

// A file as a message names it: its own name, which the user knows.
std::string file_label(const std::string& path) { return utf8_lossy(file_name_of(path)); }

// The path with its folder made canonical and its own name kept, so that a
// link goes to the trash and not the file it points to.
Result<std::string> prepare_path(const std::string& path) {
  if (path.empty()) return fail("路径是空的");
  std::string_view folder = parent_of(path);
  char resolved[PATH_MAX];
  if (!::realpath(folder.empty() ? "." : std::string(folder).c_str(), resolved))
    return fail(file_label(path) + "：找不到它所在的文件夹");
  std::string out = resolved;
  if (out.back() != '/') out.push_back('/');
  return out + std::string(file_name_of(path));
}

// The user's words for why GIO left `path` where it is: what visibly holds
// it in place, else the common causes by GIO's error code, else GIO's own
// text.
std::string trash_failure_words(const std::string& path, const GError* error) {
  if (std::optional<std::string> why = why_unchangeable(path)) return *why;
  if (!error) return "回收站没有说明原因";
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_SUPPORTED: return "它所在的磁盘上没有回收站";
      case G_IO_ERROR_READ_ONLY: return "所在磁盘是只读的";
      case G_IO_ERROR_PERMISSION_DENIED: return "没有权限移动它";
      case G_IO_ERROR_NO_SPACE: return "磁盘已满";
      case G_IO_ERROR_NOT_FOUND: return "文件已经不在了";
      default: break;
    }
  }
  return error->message;
}

// Fails with "{file name}：{cause}"; GIO's own text, which names the whole
// path in English, goes to the log.
Status gio_trash(const std::string& path) {
  Result<std::string> prepared = prepare_path(path);
  if (!prepared) return std::move(prepared).take_error();
  GFile* file = g_file_new_for_path(prepared->c_str());
  GError* error = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string words = trash_failure_words(*prepared, error);
  std::fprintf(stderr, "tarnfeld: g_file_trash failed: %s\n", error ? error->message : prepared->c_str());
  if (error) g_error_free(error);
  return fail(file_label(path) + "：" + words);
}

// The original path a trash's info file records (the freedesktop trash:
// relative to the volume's top in a trash there, absolute in the home
// trash), unescaped; empty when it cannot be read.
std::string trashed_from(const std::filesystem::path& info) {
  std::ifstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Path=")) continue;
    char* unescaped = g_uri_unescape_string(line.c_str() + 5, nullptr);
    if (!unescaped) return {};
    std::string path = unescaped;
    g_free(unescaped);
    return path;
  }
  return {};
}

// Whether the trash at `dir` (its files/ and info/ folders) holds a file
// that stood at `original` (absolute, or relative to `top` where the info
// file gives it so) with the journaled size and time.
bool trash_dir_holds(const std::filesystem::path& dir, const std::string& top, const std::string& original,
                     const FileIdentity& identity) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir / "info", ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::filesystem::path& info = it->path();
    if (info.extension() != ".trashinfo") continue;
    std::string from = trashed_from(info);
    if (from.empty()) continue;
    if (from.front() != '/') from = (std::filesystem::path(top) / from).string();
    if (from != original) continue;
    std::filesystem::path file = dir / "files" / info.stem();
    if (same_size_and_time(file_identity(file.string()), identity)) return true;
  }
  return false;
}

// GIO has no request for many files: each file is handed over on its own.
class GioTrash : public Trash {
 public:
  Status trash_file(const std::string& path) override { return gio_trash(path); }

  // GIO puts a file into the trash at the top of its volume (.Trash/UID,
  // else .Trash-UID), or into the home trash when it lies on the home
  // folder's volume; each file has an info file naming where it stood.
  bool holds(const std::string& path, const FileIdentity& identity) override {
    Result<std::string> prepared = prepare_path(path);
    if (!prepared) return false;
    std::optional<Volume> volume = volume_at(std::string(parent_of(*prepared)));
    if (!volume) return false;
    const std::string& top = volume->mount_point;
    const std::string uid = std::to_string(::getuid());
    const std::filesystem::path root(top);
    for (const std::filesystem::path& dir :
         {root / ".Trash" / uid, root / (".Trash-" + uid), std::filesystem::path(g_get_user_data_dir()) / "Trash"})
      if (trash_dir_holds(dir, top, *prepared, identity)) return true;
    return false;
  }
};

// The files of one photo that go to the trash with it.
struct TrashGroup {
  std::string path;
  std::optional<std::string> raw_path;
  std::vector<std::string> listed;
  std::optional<std::string> sidecar;  // the last of `listed`, when listed
};

TrashGroup build_group(const Photo& photo) {
  TrashGroup group{photo.path, photo.raw_path, {photo.path}, std::nullopt};
  if (photo.raw_path) group.listed.push_back(*photo.raw_path);
  std::string sidecar = sidecar_path(photo.path, photo.raw_path);
  if (!is_regular_file(sidecar)) return group;
  std::optional<std::string> raw = group_raw_path(photo.raw_path, photo.path);
  // A sidecar that another photo of the same name uses stays on disk for it.
  if (raw && sidecar_is_shared(group.listed, *raw)) return group;
  group.listed.push_back(sidecar);
  group.sidecar = std::move(sidecar);
  return group;
}

// A photo is trashed once its file and its companion are gone.
bool photo_gone(const std::string& path, const std::optional<std::string>& raw_path) {
  return !exists_no_follow(path) && !(raw_path && exists_no_follow(*raw_path));
}

std::string trash_message(const std::string& description) {
  return "Error during a `trash` operation: " + description;
}

// The cause in the trash's failure "{file name}：{cause}", without the name.
std::string failure_cause(const std::string& path, const std::string& message) {
  std::string named = file_label(path) + "：";
  return message.starts_with(named) ? message.substr(named.size()) : message;
}

// Hands the sidecar of a photo that went to the trash after it, unless it
// visibly cannot go (locked): it never holds its photo back. Returns it
// with the cause when it stays.
std::optional<KeptSidecar> trash_sidecar(Trash& trash, const std::string& file) {
  if (std::optional<std::string> why = why_unchangeable(file)) return KeptSidecar{file, *why};
  Status s = trash.trash_file(file);
  if (!s && exists_no_follow(file)) return KeptSidecar{file, failure_cause(file, s.error())};
  kill_point();
  return std::nullopt;
}

// What became of one group: the message of a failure that held its photo
// back, and its sidecar when that stayed.
struct GroupOutcome {
  std::optional<std::string> message;
  std::optional<KeptSidecar> kept;
};

// Hands one photo's present files (photo, companion, sidecar, in this order)
// to the trash and keeps the photo and its companion together where it
// can: one of them that visibly cannot go (locked, in a read-only folder)
// holds the group back before anything is handed over, and the photo's own
// file goes first, so that when it fails nothing of the group has moved.
// Only a companion that fails after the photo went, for a reason no look
// could tell, leaves the group split; the photo then counts as not trashed
// and keeps its row. The sidecar holds nothing back: it goes last, and
// when it cannot go it stays where it is, the photo counting as trashed
// all the same. It stays listed in the journal, so that a start after a
// crash tries it once more and, when it stays again, names it.
GroupOutcome trash_group(Trash& trash, const std::vector<std::string>& files, const std::optional<std::string>& sidecar) {
  auto is_sidecar = [&](const std::string& file) { return sidecar && file == *sidecar; };
  for (const std::string& file : files)
    if (!is_sidecar(file))
      if (std::optional<std::string> why = why_unchangeable(file))
        return {trash_message(file_label(file) + "：" + *why), std::nullopt};
  GroupOutcome outcome;
  for (const std::string& file : files) {
    if (is_sidecar(file)) {
      outcome.kept = trash_sidecar(trash, file);
      continue;
    }
    Status s = trash.trash_file(file);
    if (!s && exists_no_follow(file)) return {trash_message(s.error()), std::nullopt};
    kill_point();
  }
  return outcome;
}

}  // namespace

namespace {

// The group's own files still under their names, and the other photos'
// files that took one of them since.
struct TrashLeft {
  std::vector<std::string> ours, others;
};

// A file under a member's name that its size and time do not tell for the
// member is another's where the volume keeps inode numbers (the member kept
// its inode all along, in place or in the trash). On a card, which keeps
// none, it is the member changed in place by another program (touched,
// edited) unless the trash holds the member: the start must not take a
// photo edited before it went for one that went, and trash the rest of its
// group away from it.
bool ours_at_name(Trash& trash, const TrashFile& file) {
  std::optional<bool> journaled = is_journaled_file(file.path, file.identity, true);
  if (journaled.value_or(true)) return true;
  std::optional<Volume> volume = volume_at(std::string(parent_of(file.path)));
  if (!volume || volume->keeps_inodes()) return false;
  return !trash.holds(file.path, file.identity);
}

TrashLeft trash_left(Trash& trash, const GroupTrash& group) {
  TrashLeft left;
  for (const TrashFile& file : group.files) {
    if (!exists_no_follow(file.path)) continue;
    (ours_at_name(trash, file) ? left.ours : left.others).push_back(file.path);
  }
  return left;
}

bool contains(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// The group's files go in their order, the photo file first: while it is
// still there, nothing of the group went, whatever became of the others
// (another program may have edited the sidecar meanwhile).
bool not_begun(const GroupTrash& group, const TrashLeft& left) {
  return !group.files.empty() && contains(left.ours, group.files.front().path);
}

}  // namespace

std::optional<bool> trash_not_begun(Trash& trash, const GroupTrash& group) {
  if (!is_existing_directory(std::string(parent_of(group.path)))) return std::nullopt;
  return not_begun(group, trash_left(trash, group));
}

Result<TrashSettling> settle_trash(Trash& trash, const GroupTrash& group) {
  TrashLeft left = trash_left(trash, group);
  TrashSettling settled;
  settled.others = left.others;
  // None of its files went: the group stays whole where it is, with its row.
  if (not_begun(group, left)) return settled;
  auto photo_file = [&](const std::string& path) { return path == group.path || path == group.raw_path; };
  // The photo's own files first; while one of them stays, so does the
  // sidecar, beside it and its row.
  std::optional<std::string> message;
  for (const std::string& file : left.ours) {
    if (!photo_file(file)) continue;
    Status s = trash.trash_file(file);
    if (!s && !message && exists_no_follow(file)) message = trash_message(s.error());
    if (s) kill_point();
  }
  for (const std::string& file : left.ours)
    if (photo_file(file) && exists_no_follow(file)) return fail(message.value_or("系统没有把文件移进回收站"));
  // A sidecar that cannot go stays: the photo went all the same, and the
  // entry is done rather than tried again at every start.
  for (const std::string& file : left.ours)
    if (!photo_file(file))
      if (std::optional<KeptSidecar> kept = trash_sidecar(trash, file)) settled.kept.push_back(std::move(*kept));
  if (!left.ours.empty()) sync_folders_of(left.ours);
  // The photo went once none of its own files is under its names: another
  // photo's file there now is listed by the next scan.
  auto gone = [&](const std::string& path) {
    return !exists_no_follow(path) || contains(left.others, path) ||
           std::none_of(group.files.begin(), group.files.end(), [&](const TrashFile& f) { return f.path == path; });
  };
  settled.trashed = gone(group.path) && (!group.raw_path || gone(*group.raw_path));
  return settled;
}

Trash& system_trash() {
  static GioTrash trash;
  return trash;
}

Result<TrashResult> trash_photos(Inner& inner, Db& db, const std::vector<std::string>& paths, Trash& trash) {
  std::vector<std::string> kept;
  for (const std::string& path : paths)
    if (is_inside_library(inner, path)) kept.push_back(path);
  Result<std::vector<Photo>> photos = load_photos_at(db, kept);
  if (!photos) return std::move(photos).take_error();
  TrashResult result;
  if (photos->empty()) return result;

  std::vector<TrashGroup> groups;
  std::vector<std::vector<std::string>> present_by_group;
  std::vector<std::string> present;
  std::vector<std::string> entries;
  // One key for the call, so that a start that finds it cut short tells how
  // many of its photos went and how many stayed.
  const std::string batch = new_batch_key();
  for (const Photo& photo : *photos) {
    groups.push_back(build_group(photo));
    GroupTrash entry{0, photo.path, photo.raw_path, {}};
    if (std::optional<Volume> volume = volume_at(std::string(parent_of(photo.path)))) entry.volume = volume->key();
    entry.batch = batch;
    std::vector<std::string> files;
    for (const std::string& file : groups.back().listed) {
      if (!exists_no_follow(file)) continue;
      // Journaled with its size and time, so that a start tells it from a
      // new file that took its name after it went.
      entry.files.push_back({file, file_identity(file)});
      files.push_back(file);
    }
    present.insert(present.end(), files.begin(), files.end());
    present_by_group.push_back(std::move(files));
    entries.push_back(group_trash_entry(entry));
  }

  // Every group is journaled, in one synced write, before its first file
  // goes, and its entry leaves with its row: a crash in between is settled
  // at the next start (settle_trash) and never leaves a group split.
  MoveLock lock = MoveLock::wait(db);
  Result<std::vector<int64_t>> ids = journal_moves(db, entries);
  if (!ids) return std::move(ids).take_error();
  kill_point();

  // Each photo is tried on its own: a failure holds back only its group.
  std::vector<std::optional<KeptSidecar>> sidecars_kept;
  for (size_t i = 0; i < groups.size(); ++i) {
    GroupOutcome outcome = trash_group(trash, present_by_group[i], groups[i].sidecar);
    if (outcome.message && !result.error) result.error = std::move(outcome.message);
    sidecars_kept.push_back(std::move(outcome.kept));
  }

  for (size_t i = 0; i < groups.size(); ++i) {
    const TrashGroup& group = groups[i];
    if (photo_gone(group.path, group.raw_path)) {
      result.photos.push_back(group.path);
      if (sidecars_kept[i]) result.kept.push_back(std::move(*sidecars_kept[i]));
    } else {
      ++result.failed;
    }
    for (const std::string& file : group.listed)
      if (!exists_no_follow(file)) ++result.files;
  }
  if (result.failed > 0 && !result.error) result.error = "系统没有把文件移进回收站";
  // The files' leaving their folders is made durable before the rows go, so
  // that the database is never ahead of the disk.
  sync_folders_of(present);
  Status committed = commit_trash(db, result.photos, *ids);
  // Without rows to delete the command has no database step to fail: the
  // entries left are settled at the next start.
  if (!committed && !result.photos.empty()) return std::move(committed).take_error();
  kill_point();
  return result;
}

std::string trash_result_json(const TrashResult& result) {
  JsonWriter w;
  w.begin_object().key("photos").begin_array();
  for (const auto& p : result.photos) w.value(p);
  w.end_array();
  w.key("files").value(result.files).key("failed").value(result.failed).key("error").value(result.error);
  w.key("kept").begin_array();
  for (const KeptSidecar& k : result.kept) w.begin_object().key("path").value(k.path).key("why").value(k.why).end_object();
  return w.end_array().end_object().take();
}

Reply trash_photos_command(CommandContext& ctx, const Json& args) {
  auto paths_arg = read_array(args, "paths");
  if (!paths_arg) return Reply::failure(argument_error(args, "trash_photos", "paths", paths_arg.error()));
  Result<std::vector<std::string>> paths = read_list<std::string>(**paths_arg, as_string);
  if (!paths) return Reply::failure(invalid_args("paths", "trash_photos", paths.error()));
  Result<TrashResult> result = trash_photos(*ctx.state, ctx.db, *paths, system_trash());
  if (!result) return Reply::failure(result.error());
  return Reply::success(trash_result_json(*result));
}

}  // namespace tarnfeld
