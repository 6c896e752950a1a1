// The move of one photo's file group as the move journal records it
// (db/journal.h), the file steps that carry it out, and those that finish it
// or put it back when a crash cut it short.
//
// Order of one move: the entry is journaled (synced) before any file is
// touched; the members move one by one, copies across volumes under a
// temporary name of the entry's own; then the photo's rows and marks follow
// and the entry is marked done in one transaction; done entries are deleted
// once the folders of their files have been synced. So the database is never
// behind the disk by more than the group in flight, and every entry left by
// a crash says what a later run must finish or put back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/journal.h"
#include "files/files.h"
#include "files/photo_files.h"

namespace tarnfeld {

struct Db;
struct Inner;

// The temporary name under which move `id` writes a copy that is to become
// `path`. Only files of this form named by an entry are ever removed.
std::string move_temp_path(const std::string& path, int64_t id);

// Moves (or copies) the members in order. When one fails, its message is
// returned and the members done stay where they are (put_back undoes them).
Status carry_out(const GroupMove& move);
// Brings every member that left back to its source, from what is on disk
// now. Fails, leaving the rest as it is, when a member cannot go back.
Status put_back(const GroupMove& move);
// Removes the temporary files of the move, where their folders are.
void remove_move_temps(const GroupMove& move);

// How a move that a crash cut short was settled.
enum class MoveSettled {
  finished,  // the group is whole at its new place, the rows there
  put_back,  // the group is whole at its old place, the rows there
  // Neither way was free (other files took names at both ends): each file
  // stays where it is and the rows follow the photo file.
  left_as_is,
};

// Settles a journaled move from what is on disk, at a start where its folders
// are all there and the database holds its photo where the entry says (at
// `from` while unfinished, at the new path once done). A file is the move's
// own when it is the one the entry journaled; any other file under one of
// its names is another photo's and is left alone. A done move's files are
// brought on to their targets (a copy left at an old name deleted). An
// unfinished one is finished when its files have all arrived, its rows and
// marks then following, and put back otherwise; when a file cannot go back
// because another has taken its old name, it goes on instead. The entry
// itself is left to the caller.
Result<MoveSettled> settle_move(Db& db, const GroupMove& move, bool done);

// Syncs the folders that hold the paths, each once.
void sync_folders_of(const std::vector<std::string>& paths);
// Syncs the folders of every member's source and target.
void sync_member_folders(const std::vector<FileGroupMember>& members);

// Held by whoever works on journal entries, so that a second instance of the
// program starting meanwhile leaves a live move alone. The lock is the
// file "moves.lock" in the data directory; without a data directory (the
// in-memory database) nothing is locked and nothing journaled survives.
class MoveLock {
 public:
  // Waits for the lock.
  static MoveLock wait(const Db& db);
  // Takes the lock only when nobody holds it.
  static MoveLock try_take(const Db& db);
  MoveLock(MoveLock&& other) noexcept : fd_(other.fd_), held_(other.held_) { other.fd_ = -1; }
  MoveLock(const MoveLock&) = delete;
  MoveLock& operator=(const MoveLock&) = delete;
  MoveLock& operator=(MoveLock&&) = delete;
  ~MoveLock();
  // False only when another holder was found.
  bool held() const { return held_; }

 private:
  static MoveLock take(const Db& db, bool wait);
  MoveLock(int fd, bool held) : fd_(fd), held_(held) {}
  int fd_ = -1;
  bool held_ = false;
};

// Carries out the moves, each group journaled before its files move, with
// the move lock already held; `roots` are the library folders.
Result<MoveResult> run_moves(Inner& inner, Db& db, const std::vector<std::string>& roots,
                             const std::vector<Move>& moves);

// Settles one journaled trash as GroupTrash says, through `trash`: the
// photo's row goes once its file and companion are gone, and the entry with
// it. Fails, and the entry stays, while a file that should go is still in
// place.
Status settle_trash(Db& db, Trash& trash, const GroupTrash& group);

}  // namespace tarnfeld
