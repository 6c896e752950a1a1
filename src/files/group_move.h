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
#include "files/whereabouts.h"

namespace tarnfeld {

struct Db;
struct Inner;

// The temporary name under which move `id` writes a copy that is to become
// `path`. Only files of this form named by an entry are ever removed.
std::string move_temp_path(const std::string& path, int64_t id);

// A key that no other call's batch has (the process, the time and a count),
// given to the entries of one move or trash of several photos.
std::string new_batch_key();

// Moves (or copies) the members in order. When one fails, its message is
// returned and the members done stay where they are (put_back undoes them).
Status carry_out(const GroupMove& move);
// Brings every member that left back to its source, from what is on disk
// now. Fails, leaving the rest as it is, when a member cannot go back.
Status put_back(const GroupMove& move);
// Removes the temporary files of the move, where their folders are.
void remove_move_temps(const GroupMove& move);
// Whether the move's source folder is on disk with none of the files that
// leave it still there, under their names or ours: all of them went.
bool left_its_source(const GroupMove& move);

// Where a journaled path lies when the journal is settled: in a library
// folder that is there, in one that is away (a disk not connected), or out
// of the library (its folder removed, or never added).
enum class Place { present, away, out };

// The two ends of a move as the settling finds them. Files are moved or
// deleted only at an end that is present; an end out of the library may
// still be looked into while it is on disk.
struct MoveEnds {
  Place source = Place::present;
  Place target = Place::present;
  Sight sight;
  // What marks already stored at the new path do when the rows follow:
  // kept for an entry kept aside, whose new place the library may have
  // listed (and the user marked) meanwhile.
  StateAtTarget marks = StateAtTarget::replace;
};

// What settling a journaled move made of it.
struct MoveSettling {
  // What is left for a later settling: nothing; only copies of ours to
  // delete or temporary files (the group is whole, listed where it is);
  // or the group itself, which is not whole in one place yet.
  enum class Left { nothing, leftovers, group } left = Left::nothing;
  bool needs_source = false;  // what is left needs the source's folder
  bool needs_target = false;
  // Where the group is now: not decided yet, at its new place, back at its
  // old one, or apart (other files took names at both ends and each file
  // stayed where it was).
  enum class End { undecided, arrived, stayed, apart } end = End::undecided;
  // Files under the move's names that turned out to be other photos', left
  // where they are.
  std::vector<std::string> others;
};

// Settles a journaled move from what is on disk and what the ends allow.
// The caller has checked that the database holds the photo where the entry
// says (at `from` until the rows followed, at the new path after).
// - With both ends present, a moving group is finished when its files have
//   all arrived (the rows and marks then following) and put back otherwise;
//   when a file cannot go back because another has taken its old name, it
//   goes on instead; with other files at both ends each file stays and the
//   rows follow the photo file.
// - With one end not present, what the present end shows decides: a group
//   whose files all arrived is finished; one whose files are all still at
//   its old place stays there; when the old place leaves the library, a
//   group whose photo file arrived goes on (its rows follow now, the rest
//   later); when the new place leaves it, the group goes where its photo
//   file is. Otherwise the group waits, untouched.
// - A group that went on (or back) has its files brought on (back) and our
//   copies at the other end deleted as far as the ends allow.
// `move.step` is updated; a file that is another photo's is never moved or
// deleted. The entry itself is left to the caller.
Result<MoveSettling> settle_move(Db& db, GroupMove& move, const MoveEnds& ends);
// Removes the move's temporary files at the ends that are present.
void remove_move_temps(const GroupMove& move, const MoveEnds& ends);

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
// the move lock already held; `roots` are the library folders. The moves of
// one call the user made carry its `batch` key, so that a start that finds
// the call cut short can tell what became of it.
Result<MoveResult> run_moves(Inner& inner, Db& db, const std::vector<std::string>& roots,
                             const std::vector<Move>& moves, std::optional<std::string> batch = std::nullopt);

// What settling a journaled trash made of it.
struct TrashSettling {
  bool trashed = false;                // the photo went (its row with it)
  std::vector<std::string> others;     // files under its names that are other photos', left
  std::vector<KeptSidecar> kept;       // its own sidecar, which could not go and stays
};

// Settles one journaled trash as GroupTrash says, through `trash`, at a
// start where its folder is present: the rest of a group that had begun to
// go goes; a group none of whose files went stays. A file under one of its
// names that is not the one journaled is another photo's and stays. The
// sidecar goes when it can; one that cannot (locked, or refused by the
// trash) stays and is listed in `kept`, and the photo counts as trashed all
// the same, so that the entry is done and never tried again. The photo's
// row and the entry are the caller's to delete. Fails while the photo file
// or its RAW file is still in place.
Result<TrashSettling> settle_trash(Trash& trash, const GroupTrash& group);
// Whether none of the group's own files has gone, looking at them where
// they are (and, on a card, in `trash`); none when their folder cannot be
// looked into.
std::optional<bool> trash_not_begun(Trash& trash, const GroupTrash& group);

}  // namespace tarnfeld
