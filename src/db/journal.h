// The move journal (table `move_journal`): one entry per photo group whose
// move, trash or rename has begun and whose files are not yet known to be
// settled, so that one cut short by a crash is finished or put back at the
// next start. The table lives beside the versioned schema: it is created at
// the first move and left out of the schema version and its upgrades, which
// neither read nor need it.
//
// An entry lives only while every folder it names lies in the library:
// removing a folder drops the entries that name it, and relocating one takes
// their paths along to the new place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/db.h"
#include "db/photo.h"

namespace tarnfeld {

// One file of a group being moved. A copy-only member (a sidecar shared with
// another photo) is copied and its source stays.
struct FileGroupMember {
  std::string source;
  std::string target;
  bool copy_only = false;
  // The photo file's and the companion's size and modification time when the
  // move was journaled, by which a later start tells the file from another
  // one under the same name. None for a sidecar, which the marks may rewrite
  // meanwhile, and in entries of older versions.
  std::optional<uint64_t> size = std::nullopt;
  std::optional<uint64_t> modified_ms = std::nullopt;

  bool operator==(const FileGroupMember&) const = default;
};

// A row that the library held at a move's new path when the move was
// journaled, for a file that was gone by then: the move replaces it. Told
// by its file's size and time, so that a later start knows it from a row of
// a photo moved there since.
struct StaleRow {
  uint64_t size_bytes = 0;
  uint64_t modified_ms = 0;
  bool operator==(const StaleRow&) const = default;
};

// The move of one photo's file group.
struct GroupMove {
  int64_t id = 0;  // the journal entry's id, which names the temporary files
  std::string from;
  std::string root;   // the library root of the new place
  Photo photo;        // the record at the new place
  std::vector<FileGroupMember> members;  // photo, companion, sidecar
  std::optional<StaleRow> replaces = std::nullopt;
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
// short is finished at the next start. The moves of its photos are journaled
// as GroupMove entries of their own besides.
struct RenamePlan {
  int64_t id = 0;
  bool second_step = false;  // every photo has left its old name (the entry's `done`)
  std::vector<RenameStep> steps;
};

using JournalEntry = std::variant<GroupMove, GroupTrash, RenamePlan>;

// The entry's text (everything but the id and `done`) and its reader.
std::string group_move_entry(const GroupMove& move);
std::string group_trash_entry(const GroupTrash& trash);
std::string rename_plan_entry(const RenamePlan& plan);
std::string journal_entry_text(const JournalEntry& entry);
Result<JournalEntry> read_journal_entry(int64_t id, bool done, std::string_view text);

// Every path the entry names: the files it moves, trashes or renames at
// both their ends.
std::vector<std::string> journal_entry_paths(const JournalEntry& entry);

// The entry with every path inside `from` given its place inside `to`; the
// root of a move's new place becomes `root` when it lay inside `from`.
void move_journal_entry_paths(JournalEntry& entry, std::string_view from, std::string_view to,
                              std::string_view root);

struct JournaledMove {
  int64_t id = 0;
  // The rows and marks have followed the files (the entry waits only for its
  // folders to be synced); for a rename, its second step has begun.
  bool done = false;
  std::string entry;  // the entry's text
};

// Records moves about to begin (one transaction) and returns their ids in
// order. The entries are on disk (the log synced) before this returns,
// whatever the connection's setting.
Result<std::vector<int64_t>> journal_moves(Db& db, const std::vector<std::string>& entries);
// Moves the photo's row, its XMP digest and its marks to the new path and
// marks the entry done, all in one transaction.
Status commit_move(Db& db, int64_t id, const PhotoMove& move);
// Deletes the entries (one transaction). Also with no ids it fails with the
// `lock_conn` text on an unavailable database.
Status forget_moves(Db& db, const std::vector<int64_t>& ids);
// Deletes the photo rows at `trashed` and the entries `ids`, in one
// transaction: a trash journaled as moves is settled together with the rows
// of the photos it took. Marks and XMP digests stay, so that a photo put back
// from the trash finds them again.
Status commit_trash(Db& db, const std::vector<std::string>& trashed, const std::vector<int64_t>& ids);
// Every entry, oldest first; none when no move was ever journaled.
Result<std::vector<JournaledMove>> load_move_journal(Db& db);
// Marks one entry done without touching any row (a rename of several photos
// whose second step begins). Synced like a new entry.
Status mark_move_done(Db& db, int64_t id);
// The paths that the entries name: the files of every move, trash and rename
// that has begun and is not settled. A folder scan keeps the rows of these
// paths as they are and adds none for them, so that it never undoes what the
// next start is to finish or put back. Entries that cannot be read name
// nothing.
Result<std::unordered_set<std::string>> load_journaled_paths(Db& db);
// A library folder now found at `to` (a disk mounted at another path): every
// entry that names a path inside `from` names it inside `to` instead, and the
// photo rows at those paths move there with their XMP digests, their root
// becoming `root` (one transaction). Run before the new place is scanned, so
// that the scan keeps those rows and a move cut short is settled there.
Status follow_journal_to(Db& db, std::string_view from, std::string_view to, std::string_view root);

}  // namespace tarnfeld
