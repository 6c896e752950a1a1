#include "files/group_move.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "core/kill_point.h"
#include "db/db.h"
#include "files/files.h"
#include "files/photo_files.h"
#include "files/whereabouts.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// Every moving member has left its source, the photo file among them, so
// that only cleaning up is left. A copy-only member may stay behind. When
// the source could not be looked into, every member must be seen at its
// target, a shared sidecar's copy too: it can only be made from there.
bool arrived(const GroupMove& move, const std::vector<Whereabouts>& where, bool source_seen) {
  if (!where[0].at_target) return false;
  for (size_t i = 0; i < move.members.size(); ++i) {
    if (move.members[i].copy_only) {
      if (!source_seen && !where[i].at_target && !where[i].other_at_target) return false;
      continue;
    }
    if (source_seen ? where[i].only_at_source() : !where[i].at_target) return false;
  }
  return true;
}

// No moving member has left its source: the group is whole there. When the
// target could not be looked into, every member must be seen at its source.
bool whole_at_source(const GroupMove& move, const std::vector<Whereabouts>& where, bool target_seen) {
  for (size_t i = 0; i < move.members.size(); ++i) {
    if (move.members[i].copy_only) continue;
    if (target_seen ? where[i].only_at_target() : !where[i].at_source) return false;
  }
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

// Another file has the new name of a member that has not arrived.
bool name_taken_at_target(const GroupMove& move, const std::vector<Whereabouts>& where) {
  for (size_t i = 0; i < move.members.size(); ++i)
    if (!move.members[i].copy_only && where[i].other_at_target) return true;
  return false;
}

// What is left of a group going on or back, after the steps its ends allow.
struct Going {
  bool group = false;      // a file of the group is not at its place yet
  bool leftovers = false;  // a copy of ours may be left at the other end
  bool blocked = false;    // another file has a name the group needs: each file stays
  bool needs_source = false;
  bool needs_target = false;
  Status error;

  void left(bool whole, bool source, bool target) {
    (whole ? leftovers : group) = true;
    needs_source |= source;
    needs_target |= target;
  }
  void failed(Status s) {
    if (error) error = std::move(s);
  }
};

void remove_file_if_regular(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

// Brings the members on to their targets from where they are, as far as the
// ends allow; another file's name is never taken and another file never
// removed.
Going bring_on(const GroupMove& move, const std::vector<Whereabouts>& where, const MoveEnds& ends) {
  const bool source = ends.source == Place::present, target = ends.target == Place::present;
  Going going;
  for (size_t i = 0; i < move.members.size(); ++i) {
    const FileGroupMember& m = move.members[i];
    const Whereabouts& w = where[i];
    if (m.copy_only) {
      // A shared sidecar's copy goes on; its source stays for the other photo.
      if (w.at_source && !w.at_target && !w.other_at_target) {
        if (!(source && target)) {
          going.left(false, !source, !target);
          continue;
        }
        if (Status s = copy_file(m.source, m.target, move_temp_path(m.target, move.id)); !s) going.failed(std::move(s));
        kill_point();
      } else if (!ends.sight.source && !w.at_target && !w.other_at_target) {
        // Not looked for at the source, and its copy not made yet: it can
        // only be made from there, and the group is not whole till then.
        going.left(false, true, false);
      }
      continue;
    }
    if (w.copy()) {
      // A move across volumes that stopped before deleting its source.
      if (!source) {
        going.left(true, true, false);
        continue;
      }
      ::unlink(m.source.c_str());
    } else if (w.only_at_source()) {
      if (w.other_at_target) {
        going.blocked = true;
        continue;
      }
      if (!(source && target)) {
        going.left(false, !source, !target);
        continue;
      }
      if (Status s = move_file(m.source, m.target, move_temp_path(m.target, move.id)); !s) {
        going.failed(std::move(s));
        continue;
      }
    } else if (!ends.sight.source && !w.other_at_source) {
      // Not looked for at the source: a copy there may be left to delete, or
      // the file itself may still be there.
      going.left(w.at_target, true, false);
      continue;
    } else if (!ends.sight.target && w.other_at_source) {
      // Not looked for at the target: the file under its old name may be
      // the member itself, edited by another program since, that never
      // left. Which it is shows once the target is seen.
      going.left(false, !source, true);
      continue;
    } else {
      continue;
    }
    kill_point();
  }
  return going;
}

// A file that went to a volume keeping coarser times (a card keeps whole
// seconds) lost the fraction of its time there, which its way back does not
// give back: the file that comes back as the journaled one (`there`, its
// size and time as the coarser volume keeps them) gets its journaled time
// again, so that the stamp listed for it holds and the next folder check
// does not read it again as changed.
void give_back_time(const std::string& path, const FileIdentity& there, const FileIdentity& was) {
  if (!was.modified_ms || there.modified_ms == was.modified_ms || !same_size_and_time(there, was)) return;
  const uint64_t ms = *was.modified_ms;
  // (exfat-fuse keeps a time only when both are given.)
  const timespec times[2] = {{0, UTIME_NOW},
                             {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Brings the members that left back to their sources, last first, as far as
// the ends allow.
Going bring_back(const GroupMove& move, const std::vector<Whereabouts>& where, const MoveEnds& ends) {
  const bool source = ends.source == Place::present, target = ends.target == Place::present;
  Going going;
  for (size_t k = move.members.size(); k-- > 0;) {
    const FileGroupMember& m = move.members[k];
    const Whereabouts& w = where[k];
    if (w.copy()) {
      // The source is whole, so the target is the copy this move made.
      if (!target) {
        going.left(true, false, true);
        continue;
      }
      ::unlink(m.target.c_str());
    } else if (w.only_at_target() && !m.copy_only) {
      // (A copy whose source is gone is the only one left: it stays.)
      if (w.other_at_source) {
        going.failed(fail(m.source + " 已经有别的文件"));
        continue;
      }
      if (!(source && target)) {
        going.left(false, !source, !target);
        continue;
      }
      const FileIdentity there = file_identity(m.target);
      if (Status s = move_file(m.target, m.source, move_temp_path(m.source, move.id)); !s) {
        going.failed(std::move(s));
        continue;
      }
      give_back_time(m.source, there, m.identity);
    } else if (!ends.sight.target && !w.other_at_target) {
      // The group stayed whole at its old place: all a target not looked at
      // can hold is a copy of ours (a member missing there now left by
      // another hand).
      going.left(true, false, true);
      continue;
    } else {
      continue;
    }
    kill_point();
  }
  return going;
}

// The photo as its new place lists it: its RAW file named only once that
// is there. The rows follow the photo file before the rest of the group
// when the old place is not present (out of the library, the rest comes
// once it is added again), and the folder check keeps that row as it is
// while the move waits: naming a RAW still at the old place, it would list
// a file the folder does not hold, for good should that folder never come
// back.
Photo listed_as_it_is(Photo photo) {
  if (photo.raw_path && !exists_no_follow(*photo.raw_path)) {
    photo.raw_path.reset();
    if (photo.formats.size() > 1) photo.formats.resize(1);
  }
  return photo;
}

// The photo's rows and marks follow it to its new place, and the entry is
// marked done with them; outside the library only the marks and digest go.
Status commit(Db& db, const GroupMove& move, const MoveEnds& ends) {
  Photo photo = listed_as_it_is(move.photo);
  std::string stamp = moved_photo_stamp(photo);
  return commit_move(db, move.id, {move.from, move.root, std::move(stamp), std::move(photo)},
                     ends.target == Place::out ? Listed::no : Listed::yes, ends.marks);
}

// Once the RAW file of a photo whose rows went ahead of it has arrived, the
// row at the new place names it, with a stamp of the two as they are (none
// when the photo file changed since it was listed, so that the folder check
// reads it again). A row that names a RAW file already, and a RAW file
// listed as a photo of its own, are left as they are.
Status list_arrived_raw(Db& db, const GroupMove& move) {
  if (!move.photo.raw_path || !exists_no_follow(*move.photo.raw_path)) return {};
  Result<std::vector<Photo>> listed = load_photos_at(db, {move.photo.path, *move.photo.raw_path});
  if (!listed) return std::move(listed).take_error();
  std::vector<Photo>& rows = *listed;
  if (rows.size() != 1 || rows.front().path != move.photo.path || rows.front().raw_path) return {};
  Photo photo = std::move(rows.front());
  photo.raw_path = move.photo.raw_path;
  photo.formats = move.photo.formats;
  std::string stamp = moved_photo_stamp(photo);
  return apply_moves(db, {PhotoMove{photo.path, move.root, std::move(stamp), photo}});
}

// The files under the move's names that are not its own.
std::vector<std::string> other_files(const GroupMove& move, const std::vector<Whereabouts>& where) {
  std::vector<std::string> out;
  for (size_t i = 0; i < move.members.size(); ++i) {
    if (where[i].other_at_source && !move.members[i].copy_only) out.push_back(move.members[i].source);
    if (where[i].other_at_target) out.push_back(move.members[i].target);
  }
  return out;
}

// The group was found whole at the end it keeps: each whole copy of a file
// of it at the other end goes, once both ends are seen; nothing else is
// touched there.
MoveSettling delete_copies(const GroupMove& move, const std::vector<Whereabouts>& where, const MoveEnds& ends) {
  const bool keep_target = move.step == MoveStep::on;
  MoveSettling out;
  out.end = keep_target ? MoveSettling::End::arrived : MoveSettling::End::stayed;
  // No file under its names at the end of the copies, which is looked
  // into, while the end it keeps is in the library: there is no copy left
  // to delete (a file there later is another's), and no row waits aside.
  const bool copies_seen = keep_target ? ends.sight.source : ends.sight.target;
  const bool kept_listed = (keep_target ? ends.target : ends.source) != Place::out;
  if (copies_seen && kept_listed && std::none_of(move.members.begin(), move.members.end(), [&](const FileGroupMember& m) {
        return keep_target ? !m.copy_only && exists_no_follow(m.source) : exists_no_follow(m.target);
      }))
    return out;
  // A copy is told by the group's own file at the end it keeps: while
  // either end cannot be looked into, the copies wait.
  if (!ends.sight.source || !ends.sight.target) {
    out.left = MoveSettling::Left::leftovers;
    out.needs_source = !ends.sight.source;
    out.needs_target = !ends.sight.target;
    return out;
  }
  for (size_t i = 0; i < move.members.size(); ++i) {
    const FileGroupMember& m = move.members[i];
    if (m.copy_only && keep_target) continue;  // a shared sidecar stays for the other photo
    // Once the files arrived, the journaled file itself left at the source
    // is what the move was to delete, though its copy at the target changed
    // since (a sidecar the program wrote the marks into).
    bool original_left = keep_target && exists_no_follow(m.target) && is_journaled_file(m.source, m.identity).value_or(false);
    if (where[i].copy() || original_left) remove_file_if_regular(keep_target ? m.source : m.target);
  }
  sync_member_folders(move.members);
  kill_point();
  return out;
}

// Where the group goes when both ends are present: on when its files
// arrived, back otherwise, on instead when the way back is taken; with
// other files at both ends, nowhere.
MoveSettling::End decide_with_both(const GroupMove& move, const std::vector<Whereabouts>& where) {
  bool stuck = back_blocked(move, where);
  if (arrived(move, where, true) ||
      (stuck && !forward_blocked(move, where) && (where[0].at_source || where[0].at_target)))
    return MoveSettling::End::arrived;
  return stuck ? MoveSettling::End::apart : MoveSettling::End::stayed;
}

// Where the group goes when an end is not present, from what the other
// shows; undecided when the group must wait for it.
MoveSettling::End decide_with_one(const GroupMove& move, const std::vector<Whereabouts>& where, const MoveEnds& ends) {
  const bool source = ends.source == Place::present, target = ends.target == Place::present;
  if (target && arrived(move, where, ends.sight.source)) return MoveSettling::End::arrived;
  if (source && whole_at_source(move, where, ends.sight.target)) return MoveSettling::End::stayed;
  // The old place leaves the library: a group whose photo file arrived goes
  // on, the rest following once the folder is back, unless another file
  // at the new place has the name of a member still to come, which could
  // not follow: then it waits, untouched, for that folder.
  if (target && ends.source == Place::out && where[0].at_target && !name_taken_at_target(move, where))
    return MoveSettling::End::arrived;
  // The new place leaves it: a group whose photo file went there goes with
  // it (a group still whole at its old place stayed, as above), unless
  // another file there has the name of a member still to come: that one
  // could not follow, and the group waits for the folder to be back.
  if (source && ends.target == Place::out && where[0].only_at_target() && !forward_blocked(move, where))
    return MoveSettling::End::arrived;
  return MoveSettling::End::undecided;
}

}  // namespace

std::string move_temp_path(const std::string& path, int64_t id) {
  return path + ".tfd-move-" + std::to_string(id);
}

std::string new_batch_key() {
  static std::atomic<uint64_t> calls{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(::getpid()) + "-" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) +
         "-" + std::to_string(calls++);
}

void remove_move_temps(const GroupMove& move, const MoveEnds& ends) {
  // Our temporary names go wherever their folder is on disk, in the library
  // or out of it: a folder out of it that is looked at is not waited for.
  const bool source = ends.source == Place::present || (ends.source == Place::out && ends.sight.source);
  const bool target = ends.target == Place::present || (ends.target == Place::out && ends.sight.target);
  for (const auto& m : move.members) {
    if (source) remove_file_if_regular(move_temp_path(m.source, move.id));
    if (target) remove_file_if_regular(move_temp_path(m.target, move.id));
  }
}

void remove_move_temps(const GroupMove& move) { remove_move_temps(move, MoveEnds{}); }

bool left_its_source(const GroupMove& move) {
  if (!is_existing_directory(std::string(parent_of(move.from)))) return false;
  struct stat st;
  return std::none_of(move.members.begin(), move.members.end(), [&](const FileGroupMember& m) {
    return !m.copy_only && (::lstat(m.source.c_str(), &st) == 0 || ::lstat(move_temp_path(m.source, move.id).c_str(), &st) == 0);
  });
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
  remove_move_temps(move);
  return bring_back(move, whereabouts(move, Sight{}), MoveEnds{}).error;
}

Result<MoveSettling> settle_move(Db& db, GroupMove& move, const MoveEnds& ends) {
  std::vector<Whereabouts> where = whereabouts(move, ends.sight);
  const bool both = ends.source == Place::present && ends.target == Place::present;
  remove_move_temps(move, ends);
  MoveSettling out;
  if (move.copies_only) return delete_copies(move, where, ends);
  const bool was_moving = move.step == MoveStep::moving;
  if (was_moving) {
    out.end = both ? decide_with_both(move, where) : decide_with_one(move, where, ends);
    switch (out.end) {
      case MoveSettling::End::undecided:
        out.left = MoveSettling::Left::group;
        out.needs_source = ends.source != Place::present;
        out.needs_target = ends.target != Place::present;
        return out;
      case MoveSettling::End::arrived:
        // The rows follow first when an end is not here: the photo is to be
        // listed where its file is from now on, whatever is left to bring.
        if (!both)
          if (Status s = commit(db, move, ends); !s) return std::move(s).take_error();
        move.step = MoveStep::on;
        break;
      case MoveSettling::End::stayed:
        move.step = MoveStep::back;
        break;
      case MoveSettling::End::apart:
        // Other files stand at both ends: nothing more is moved, and the rows
        // go where the photo file is.
        if (where[0].only_at_target())
          if (Status s = commit(db, move, ends); !s) return std::move(s).take_error();
        out.others = other_files(move, where);
        sync_member_folders(move.members);
        kill_point();
        return out;
    }
  } else {
    out.end = move.step == MoveStep::on ? MoveSettling::End::arrived : MoveSettling::End::stayed;
  }

  Going going = move.step == MoveStep::on ? bring_on(move, where, ends) : bring_back(move, where, ends);
  if (!going.error) return std::move(going.error).take_error();
  // With both ends present, the rows follow once the files are there.
  if (both && was_moving && move.step == MoveStep::on)
    if (Status s = commit(db, move, ends); !s) return std::move(s).take_error();
  // Rows that went ahead list the RAW file once it came after them.
  if (move.step == MoveStep::on && !going.group && ends.target == Place::present)
    if (Status s = list_arrived_raw(db, move); !s) return std::move(s).take_error();
  if (going.blocked) out.end = MoveSettling::End::apart;
  out.left = going.group ? MoveSettling::Left::group
                         : going.leftovers ? MoveSettling::Left::leftovers : MoveSettling::Left::nothing;
  out.needs_source = going.needs_source;
  out.needs_target = going.needs_target;
  out.others = other_files(move, where);
  sync_member_folders(move.members);
  kill_point();
  return out;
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
