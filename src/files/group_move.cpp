#include "files/group_move.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/kill_point.h"
#include "db/db.h"
#include "files/files.h"
#include "files/photo_files.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// Where the file that one member moves is now, and whether another file
// stands under one of its names.
struct Whereabouts {
  bool at_source = false;        // the move's own file is at the source
  bool at_target = false;        // ... at the target (at both: a whole copy, or one file under two spellings)
  bool other_at_source = false;  // another file has the source's name
  bool other_at_target = false;  // another file has the target's name
  bool one_file = false;         // both names are one file (a change of letter case on a volume that ignores case)

  bool only_at_source() const { return at_source && !at_target; }
  bool only_at_target() const { return at_target && !at_source; }
};

// Two symbolic links, not one under two spellings.
bool two_links(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode) && (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino);
}

// Whether the file at `path` is the one the member journaled: the same size,
// and the same time give or take the two seconds that some volumes round it
// to. None when nothing was journaled to tell it by.
std::optional<bool> is_journaled_file(const std::string& path, const FileGroupMember& m) {
  if (!m.size || !m.modified_ms) return std::nullopt;
  std::optional<FileStat> st = file_size_and_mtime(path);
  if (!st || !is_regular_file(path)) return false;
  uint64_t a = st->modified_ms, b = *m.modified_ms;
  return st->size == *m.size && (a > b ? a - b : b - a) <= 2000;
}

// `done`: the rows have followed the files, so a file at the target that
// cannot be told from one at the source is the move's own.
Whereabouts whereabouts(const FileGroupMember& m, bool done) {
  Whereabouts w;
  bool source = exists_no_follow(m.source), target = exists_no_follow(m.target);
  if (source && target) {
    // A link is moved by making it anew at the target before removing it at
    // the source: two links that name one file are that move cut short.
    bool copy;
    if (two_links(m.source, m.target)) {
      copy = same_file(m.source, m.target);
    } else if (same_file(m.source, m.target)) {
      copy = w.one_file = true;
    } else {
      copy = same_contents(m.source, m.target);
    }
    if (copy) {
      w.at_source = w.at_target = true;
      return w;
    }
    std::optional<bool> source_ours = is_journaled_file(m.source, m), target_ours = is_journaled_file(m.target, m);
    bool ours_at_target = source_ours && target_ours && *source_ours != *target_ours ? *target_ours : done;
    w.at_target = w.other_at_source = ours_at_target;
    w.at_source = w.other_at_target = !ours_at_target;
    return w;
  }
  // At one end only, a file is the move's own unless what was journaled
  // says otherwise.
  if (source) {
    w.at_source = is_journaled_file(m.source, m).value_or(true);
    w.other_at_source = !w.at_source;
  }
  if (target) {
    w.at_target = is_journaled_file(m.target, m).value_or(true);
    w.other_at_target = !w.at_target;
  }
  return w;
}

std::vector<Whereabouts> whereabouts(const GroupMove& move, bool done) {
  std::vector<Whereabouts> out;
  for (const auto& m : move.members) out.push_back(whereabouts(m, done));
  return out;
}

// Every moving member has left its source, the photo file among them, so
// that only cleaning up is left. A copy-only member may stay behind.
bool arrived(const GroupMove& move, const std::vector<Whereabouts>& where) {
  if (!where[0].at_target) return false;
  for (size_t i = 0; i < move.members.size(); ++i)
    if (!move.members[i].copy_only && where[i].only_at_source()) return false;
  return true;
}

// A member that left cannot go back: another file has taken its old name.
bool back_blocked(const GroupMove& move, const std::vector<Whereabouts>& where) {
  for (size_t i = 0; i < move.members.size(); ++i)
    if (!move.members[i].copy_only && where[i].only_at_target() && where[i].other_at_source) return true;
  return false;
}

// A member that stayed cannot go on: another file has taken its new name.
bool forward_blocked(const GroupMove& move, const std::vector<Whereabouts>& where) {
  for (size_t i = 0; i < move.members.size(); ++i)
    if (!move.members[i].copy_only && where[i].only_at_source() && where[i].other_at_target) return true;
  return false;
}

// Brings the members on to their targets from where they are; another
// file's name is never taken and another file never removed.
Status bring_on(const GroupMove& move, const std::vector<Whereabouts>& where) {
  remove_move_temps(move);
  for (size_t i = 0; i < move.members.size(); ++i) {
    const FileGroupMember& m = move.members[i];
    const Whereabouts& w = where[i];
    if (w.at_source && w.at_target && !w.one_file && !m.copy_only) {
      // A move across volumes that stopped before deleting its source.
      ::unlink(m.source.c_str());
    } else if (w.only_at_source() && !w.other_at_target) {
      std::string temp = move_temp_path(m.target, move.id);
      if (Status s = m.copy_only ? copy_file(m.source, m.target, temp) : move_file(m.source, m.target, temp); !s)
        return s;
    } else {
      continue;
    }
    kill_point();
  }
  return {};
}

// Brings the members that left back to their sources, last first.
Status bring_back(const GroupMove& move, const std::vector<Whereabouts>& where) {
  remove_move_temps(move);
  Status first;
  for (size_t k = move.members.size(); k-- > 0;) {
    const FileGroupMember& m = move.members[k];
    const Whereabouts& w = where[k];
    if (w.at_source && w.at_target && !w.one_file) {
      // The source is whole, so the target is the copy this move made.
      ::unlink(m.target.c_str());
    } else if (w.only_at_target() && !m.copy_only) {
      // (A copy whose source is gone is the only one left: it stays.)
      Status back;
      if (w.other_at_source)
        back = fail(m.source + " 已经有别的文件");
      else
        back = move_file(m.target, m.source, move_temp_path(m.source, move.id));
      if (!back) {
        if (first) first = std::move(back);
        continue;
      }
    } else {
      continue;
    }
    kill_point();
  }
  return first;
}

// The photo's rows and marks follow it to its new place, and the entry is
// marked done with them.
Status commit(Db& db, const GroupMove& move) {
  std::string stamp = photo_stamp(move.photo.path, move.photo.raw_path).value_or("");
  return commit_move(db, move.id, {move.from, move.root, std::move(stamp), move.photo});
}

}  // namespace

std::string move_temp_path(const std::string& path, int64_t id) {
  return path + ".tfd-move-" + std::to_string(id);
}

void remove_move_temps(const GroupMove& move) {
  for (const auto& m : move.members) {
    for (const std::string* end : {&m.source, &m.target}) {
      std::string temp = move_temp_path(*end, move.id);
      struct stat st;
      if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
    }
  }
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

Status put_back(const GroupMove& move) { return bring_back(move, whereabouts(move, false)); }

Result<MoveSettled> settle_move(Db& db, const GroupMove& move, bool done) {
  std::vector<Whereabouts> where = whereabouts(move, done);
  bool stuck = back_blocked(move, where);
  MoveSettled settled;
  if (done) {
    if (Status s = bring_on(move, where); !s) return std::move(s).take_error();
    settled = forward_blocked(move, where) ? MoveSettled::left_as_is : MoveSettled::finished;
  } else if (arrived(move, where) ||
             (stuck && !forward_blocked(move, where) && (where[0].at_source || where[0].at_target))) {
    if (Status s = bring_on(move, where); !s) return std::move(s).take_error();
    if (Status s = commit(db, move); !s) return std::move(s).take_error();
    settled = MoveSettled::finished;
  } else if (!stuck) {
    if (Status s = bring_back(move, where); !s) return std::move(s).take_error();
    settled = MoveSettled::put_back;
  } else {
    // Other files stand at both ends: nothing more is moved, and the rows go
    // where the photo file is.
    remove_move_temps(move);
    if (where[0].only_at_target())
      if (Status s = commit(db, move); !s) return std::move(s).take_error();
    settled = MoveSettled::left_as_is;
  }
  sync_member_folders(move.members);
  kill_point();
  return settled;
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

}  // namespace tarnfeld
