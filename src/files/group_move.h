// The move of one photo's file group as the move journal records it, the
// file steps that carry it out, finish it or put it back, and the recovery
// that settles, at start, the moves that a crash cut short.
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
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/photo.h"
#include "files/files.h"
#include "files/photo_files.h"

namespace tarnfeld {

struct Db;
struct Inner;
class Trash;

struct GroupMove {
  int64_t id = 0;  // the journal entry's id, which names the temporary files
  std::string from;
  std::string root;   // the library root of the new place
  Photo photo;        // the record at the new place
  std::vector<FileGroupMember> members;  // photo, companion, sidecar
};

// One photo group on its way to the system trash. The journal holds it
// from before the first of its files is handed over until its row is gone,
// so that a crash in between never leaves the group split: the next start
// trashes what is left of a group that had begun to go (the user confirmed
// it, and the trash is where it can be restored from), and leaves a group
// none of whose files went where it is.
struct GroupTrash {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> raw_path;
  std::vector<std::string> files;  // the listed files that were there when the trash began
};

// One photo of a rename whose new names meet current ones: it goes to a
// temporary name `via` first, and to its new name once every photo of the
// batch has left its old one.
struct RenameStep {
  std::string from;
  std::string via;
  std::string to;
};

// Such a rename, journaled before its first photo moves so that one cut
// short is finished at the next start (rename_plan.h). The moves of its
// photos are journaled as GroupMove entries of their own besides.
struct RenamePlan {
  int64_t id = 0;
  bool second_step = false;  // every photo has left its old name (the entry's `done`)
  std::vector<RenameStep> steps;
};

using JournalEntry = std::variant<GroupMove, GroupTrash, RenamePlan>;

// The journal entry's text (everything but the id) and its reader. Each
// entry lists the paths it covers (load_journaled_paths).
std::string group_move_entry(const GroupMove& move);
std::string group_trash_entry(const GroupTrash& trash);
std::string rename_plan_entry(const RenamePlan& plan);
Result<JournalEntry> read_journal_entry(int64_t id, std::string_view entry);

// The temporary name under which move `id` writes a copy that is to become
// `path`. Only files of this form named by an entry are ever removed.
std::string move_temp_path(const std::string& path, int64_t id);

// Moves (or copies) the members in order. When one fails, its message is
// returned and the members done stay where they are (put_back undoes them).
Status carry_out(const GroupMove& move);
// Brings every member back to its source, from what is on disk now.
Status put_back(const GroupMove& move);
// Brings every member to its target, from what is on disk now.
Status complete(const GroupMove& move);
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
// it. Fails, and the entry stays, while a folder of the group is not there
// or a file that should go is still in place.
Status settle_trash(Db& db, Trash& trash, const GroupTrash& group);

// Settles every journaled move: a done entry's files are brought to their
// targets; an unfinished one is finished when all its moved members have
// arrived (its rows and marks then follow), else put back; then the entry
// is deleted. An entry acts only while the database still holds its photo
// where the entry says (at `from` while unfinished, at the new path once
// done): one that the user's later moves have overtaken is deleted and
// touches nothing. While a folder of an entry is not there (a volume away)
// the entry stays and nothing of it is touched. Trashes are settled by
// settle_trash through `trash`, renames by settle_rename once every move is
// settled. An entry that cannot be settled stays for the next start.
// Returns the number of entries settled, or the first failure's message.
// Never run while another instance holds the move lock.
Result<size_t> recover_moves(Db& db, Trash& trash);
// The same through the system trash.
Result<size_t> recover_moves(Db& db);

}  // namespace tarnfeld
