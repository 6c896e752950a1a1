#include "files/group_move.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/json.h"
#include "core/kill_point.h"
#include "db/db.h"
#include "files/files.h"
#include "files/photo_files.h"
#include "files/rename_plan.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// Where one member is on disk now.
enum class Place {
  source,       // only at its source
  target,       // only at its target
  copied,       // at both, the target a whole copy of the source
  conflict,     // at both, the target another file
  one_file,     // both names are one file (a change of letter case on a volume that ignores case)
  missing,      // at neither
};

// Two symbolic links, not one under two spellings.
bool two_links(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode) && (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino);
}

Place place_of(const FileGroupMember& m) {
  bool at_source = exists_no_follow(m.source), at_target = exists_no_follow(m.target);
  if (at_source && at_target) {
    // A link is moved by making it anew at the target before removing it at
    // the source: two links that name one file are that move cut short.
    if (two_links(m.source, m.target)) return same_file(m.source, m.target) ? Place::copied : Place::conflict;
    if (same_file(m.source, m.target)) return Place::one_file;
    return same_contents(m.source, m.target) ? Place::copied : Place::conflict;
  }
  return at_source ? Place::source : at_target ? Place::target : Place::missing;
}

// Removes the temporary files that this move may have left at either end:
// only regular files under the names of this entry.
void remove_temps(const GroupMove& move) {
  for (const auto& m : move.members) {
    for (const std::string* end : {&m.source, &m.target}) {
      std::string temp = move_temp_path(*end, move.id);
      struct stat st;
      if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
    }
  }
}

// True when every file that moves (not the copies) is at its target, so that
// only cleaning up is left; the photo file itself must be there.
bool arrived(const GroupMove& move) {
  for (size_t i = 0; i < move.members.size(); ++i) {
    const auto& m = move.members[i];
    if (m.copy_only) continue;
    Place p = place_of(m);
    if (p == Place::source || p == Place::conflict) return false;
    if (i == 0 && p == Place::missing) return false;
  }
  return true;
}

Result<FileGroupMember> read_member(const Json& item) {
  if (!item.is_object()) return fail(invalid_type(item, "struct FileGroupMember"));
  Result<std::string> source = read_string(item, "source");
  if (!source) return std::move(source).take_error();
  Result<std::string> target = read_string(item, "target");
  if (!target) return std::move(target).take_error();
  Result<bool> copy_only = read_bool(item, "copyOnly");
  if (!copy_only) return std::move(copy_only).take_error();
  return FileGroupMember{std::move(*source), std::move(*target), *copy_only};
}

}  // namespace

std::string group_move_entry(const GroupMove& move) {
  JsonWriter w;
  w.begin_object().key("from").value(move.from).key("root").value(move.root).key("photo");
  write_photo(w, move.photo);
  w.key("members").begin_array();
  for (const auto& m : move.members)
    w.begin_object().key("source").value(m.source).key("target").value(m.target).key("copyOnly").value(m.copy_only).end_object();
  w.end_array().key("covers").begin_array();
  for (const auto& m : move.members) w.value(m.source).value(m.target);
  return w.end_array().end_object().take();
}

std::string group_trash_entry(const GroupTrash& trash) {
  JsonWriter w;
  w.begin_object().key("trash").begin_object().key("path").value(trash.path).key("rawPath").value(trash.raw_path);
  w.key("files").begin_array();
  for (const std::string& file : trash.files) w.value(file);
  w.end_array().end_object().key("covers").begin_array().value(trash.path);
  if (trash.raw_path) w.value(*trash.raw_path);
  for (const std::string& file : trash.files) w.value(file);
  return w.end_array().end_object().take();
}

std::string rename_plan_entry(const RenamePlan& plan) {
  JsonWriter w;
  w.begin_object().key("rename").begin_array();
  for (const RenameStep& step : plan.steps)
    w.begin_object().key("from").value(step.from).key("via").value(step.via).key("to").value(step.to).end_object();
  w.end_array().key("covers").begin_array();
  for (const RenameStep& step : plan.steps) w.value(step.from).value(step.via).value(step.to);
  return w.end_array().end_object().take();
}

namespace {

Result<GroupMove> read_group_move(int64_t id, const Json& j) {
  GroupMove move;
  move.id = id;
  Result<std::string> from = read_string(j, "from");
  if (!from) return std::move(from).take_error();
  move.from = std::move(*from);
  Result<std::string> root = read_string(j, "root");
  if (!root) return std::move(root).take_error();
  move.root = std::move(*root);
  Result<const Json*> photo = read_object(j, "photo");
  if (!photo) return std::move(photo).take_error();
  Result<Photo> record = deserialize_photo(to_json_text(**photo));
  if (!record) return std::move(record).take_error();
  move.photo = std::move(*record);
  Result<const Json*> members = read_array(j, "members");
  if (!members) return std::move(members).take_error();
  Result<std::vector<FileGroupMember>> list = read_list<FileGroupMember>(**members, read_member);
  if (!list) return std::move(list).take_error();
  if (list->empty()) return fail("a move without files");
  move.members = std::move(*list);
  return move;
}

Result<GroupTrash> read_group_trash(int64_t id, const Json& j) {
  GroupTrash trash;
  trash.id = id;
  Result<std::string> path = read_string(j, "path");
  if (!path) return std::move(path).take_error();
  trash.path = std::move(*path);
  Result<std::optional<std::string>> raw = read_optional_string(j, "rawPath");
  if (!raw) return std::move(raw).take_error();
  trash.raw_path = std::move(*raw);
  Result<const Json*> files = read_array(j, "files");
  if (!files) return std::move(files).take_error();
  Result<std::vector<std::string>> list = read_list<std::string>(**files, as_string);
  if (!list) return std::move(list).take_error();
  trash.files = std::move(*list);
  return trash;
}

Result<RenameStep> read_rename_step(const Json& item) {
  if (!item.is_object()) return fail(invalid_type(item, "struct RenameStep"));
  RenameStep step;
  for (auto [key, field] : {std::pair{"from", &step.from}, {"via", &step.via}, {"to", &step.to}}) {
    Result<std::string> text = read_string(item, key);
    if (!text) return std::move(text).take_error();
    *field = std::move(*text);
  }
  return step;
}

}  // namespace

Result<JournalEntry> read_journal_entry(int64_t id, std::string_view entry) {
  std::optional<Json> j = parse_json(entry);
  if (!j || !j->is_object()) return fail("not a JSON object");
  if (j->contains("trash")) {
    Result<const Json*> trash = read_object(*j, "trash");
    if (!trash) return std::move(trash).take_error();
    Result<GroupTrash> read = read_group_trash(id, **trash);
    if (!read) return std::move(read).take_error();
    return JournalEntry(std::move(*read));
  }
  if (j->contains("rename")) {
    Result<const Json*> steps = read_array(*j, "rename");
    if (!steps) return std::move(steps).take_error();
    Result<std::vector<RenameStep>> list = read_list<RenameStep>(**steps, read_rename_step);
    if (!list) return std::move(list).take_error();
    return JournalEntry(RenamePlan{id, false, std::move(*list)});
  }
  Result<GroupMove> move = read_group_move(id, *j);
  if (!move) return std::move(move).take_error();
  return JournalEntry(std::move(*move));
}

std::string move_temp_path(const std::string& path, int64_t id) {
  return path + ".tfd-move-" + std::to_string(id);
}

Status carry_out(const GroupMove& move) {
  for (const auto& m : move.members) {
    std::string temp = move_temp_path(m.target, move.id);
    Status done = m.copy_only ? copy_file(m.source, m.target, temp) : move_file(m.source, m.target, temp);
    if (!done) return done;
    kill_point();
  }
  return {};
}

Status put_back(const GroupMove& move) {
  remove_temps(move);
  Status first;
  for (size_t k = move.members.size(); k-- > 0;) {
    const auto& m = move.members[k];
    Place place = place_of(m);
    // A copy whose source is gone is the only one left: it stays.
    if (place == Place::target && !m.copy_only) {
      Status back = move_file(m.target, m.source, move_temp_path(m.source, move.id));
      if (!back && first) first = std::move(back);
    } else if (place == Place::copied) {
      // The source is whole, so the target is the copy this move made.
      ::unlink(m.target.c_str());
    } else {
      continue;
    }
    kill_point();
  }
  return first;
}

Status complete(const GroupMove& move) {
  remove_temps(move);
  for (const auto& m : move.members) {
    Place place = place_of(m);
    if (place == Place::source) {
      std::string temp = move_temp_path(m.target, move.id);
      if (Status s = m.copy_only ? copy_file(m.source, m.target, temp) : move_file(m.source, m.target, temp); !s)
        return s;
    } else if (place == Place::copied && !m.copy_only) {
      // A move across volumes that stopped before deleting its source.
      ::unlink(m.source.c_str());
    } else if (place == Place::conflict && !m.copy_only) {
      // A shared sidecar's copy is a courtesy; a moved file must arrive.
      return fail(m.target + " 已经存在");
    } else {
      continue;
    }
    kill_point();
  }
  return {};
}

void sync_folders_of(const std::vector<std::string>& paths) {
  std::set<std::string_view> folders;
  for (const std::string& path : paths) folders.insert(parent_of(path));
  for (std::string_view folder : folders) sync_directory(std::string(folder));
}

void sync_member_folders(const std::vector<FileGroupMember>& members) {
  std::vector<std::string> ends;
  for (const auto& m : members) {
    ends.push_back(m.source);
    ends.push_back(m.target);
  }
  sync_folders_of(ends);
}

MoveLock MoveLock::take(const Db& db, bool wait) {
  // Without a data directory or a lock file there is nothing to coordinate
  // with: go ahead.
  if (!db.data_dir) return MoveLock(-1, true);
  std::string path = (*db.data_dir / "moves.lock").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return MoveLock(-1, true);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return MoveLock(fd, rc == 0);
}

MoveLock MoveLock::wait(const Db& db) { return take(db, true); }
MoveLock MoveLock::try_take(const Db& db) { return take(db, false); }

MoveLock::~MoveLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The first folder of `paths` that is not there: a volume away, a card out
// of its reader. Without its folder a file only seems to be missing, so
// nothing may be decided from it.
std::optional<std::string> missing_folder(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string folder(parent_of(path));
    if (!is_existing_directory(folder)) return folder;
  }
  return std::nullopt;
}

// Settles one journaled move from what is on disk and in the database; a
// failure leaves the entry for the next start.
Status settle_move(Db& db, const GroupMove& move, bool done) {
  std::vector<std::string> ends;
  for (const auto& m : move.members) {
    ends.push_back(m.source);
    ends.push_back(m.target);
  }
  if (std::optional<std::string> away = missing_folder(ends))
    return fail("文件夹不在，可能所在的硬盘没连接：" + *away);
  // The entry acts only while the photo's row is where the entry has it: at
  // `from` until the rows followed, at the new path after. Otherwise a later
  // move by the user has overtaken it (a failed commit left it behind), and
  // acting on it would take the files away again or drop the marks there.
  Result<std::vector<Photo>> row = load_photos_at(db, {done ? move.photo.path : move.from});
  if (!row) return std::move(row).take_error();
  if (row->empty()) return {};
  Status s;
  if (done) {
    s = complete(move);
  } else if (arrived(move)) {
    s = complete(move);
    if (s) {
      std::string stamp = photo_stamp(move.photo.path, move.photo.raw_path).value_or("");
      s = commit_move(db, move.id, {move.from, move.root, std::move(stamp), move.photo});
    }
  } else {
    s = put_back(move);
  }
  if (!s) return s;
  sync_member_folders(move.members);
  return {};
}

}  // namespace

Result<size_t> recover_moves(Db& db, Trash& trash) {
  MoveLock lock = MoveLock::try_take(db);
  if (!lock.held()) return size_t{0};
  Result<std::vector<JournaledMove>> entries = load_move_journal(db);
  if (!entries) return std::move(entries).take_error();

  // Moves are forgotten together at the end; a trash forgets its entry in
  // the transaction that deletes its row, a rename once it is finished.
  std::vector<int64_t> settled;
  std::vector<RenamePlan> renames;
  size_t others = 0;
  bool moves_wait = false;
  std::optional<std::string> first_error;
  auto note = [&](const std::string& message) {
    if (!first_error) first_error = message;
  };
  for (const JournaledMove& entry : *entries) {
    Result<JournalEntry> read = read_journal_entry(entry.id, entry.entry);
    if (!read) {
      // Nothing can be done with an entry that cannot be read; it is dropped
      // so that it does not come back at every start.
      note("移动记录 " + std::to_string(entry.id) + " 读不了：" + read.error());
      settled.push_back(entry.id);
      continue;
    }
    if (const GroupTrash* group = std::get_if<GroupTrash>(&*read)) {
      if (Status s = settle_trash(db, trash, *group); !s)
        note(group->path + "：" + s.error());
      else
        ++others;
      continue;
    }
    if (RenamePlan* plan = std::get_if<RenamePlan>(&*read)) {
      plan->second_step = entry.done;
      renames.push_back(std::move(*plan));
      continue;
    }
    const GroupMove& move = std::get<GroupMove>(*read);
    if (Status s = settle_move(db, move, entry.done); !s) {
      note(move.from + "：" + s.error());
      moves_wait = true;
      continue;
    }
    settled.push_back(entry.id);
  }
  if (Status s = forget_moves(db, settled); !s) {
    note(s.error());
    moves_wait = true;
  }
  // A rename goes on from where the moves of its photos stand, so it waits
  // while any move is left (that move has its reason noted).
  for (const RenamePlan& plan : renames) {
    if (moves_wait) break;
    if (Status s = settle_rename(db, plan); !s)
      note(plan.steps.empty() ? s.error() : plan.steps.front().from + "：" + s.error());
    else
      ++others;
  }
  if (first_error) return fail(*first_error);
  return settled.size() + others;
}

Result<size_t> recover_moves(Db& db) { return recover_moves(db, system_trash()); }

}  // namespace tarnfeld
