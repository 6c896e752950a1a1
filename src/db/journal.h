// The move journal (table `move_journal`): one entry per photo group whose
// move, trash or rename has begun and whose files are not yet known to be
// settled, so that one cut short by a crash is finished or put back at the
// next start. The table lives beside the versioned schema: it is created at
// the first move and left out of the schema version and its upgrades, which
// neither read nor need it.
//
// An entry is settled file by file, as far as the folders of its files
// allow: what needs a folder that is away waits for it; what needs a folder
// taken out of the library is kept aside (table `move_aside`) with the
// photo rows it relies on, until a folder holding those files comes back
// into the library. Relocating a folder takes the entries' paths along.
// The library folders that were away as such a folder left, or were added
// while what they hold could not be told, are remembered for it (table
// `aside_unlooked`) until they have been looked into.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/db.h"
#include "db/photo.h"

namespace tarnfeld {

// What a journal entry knows of one of its files when it is journaled, by
// which a later start tells the file from another one that took one of its
// names: its size and modification time, its device and inode, which a
// rename and an edit in place keep, and the volume it lies on (the key of
// library/identity.h), which tells whether the inode tells anything. Each
// is none in entries of older versions (and for their sidecars).
struct FileIdentity {
  std::optional<uint64_t> size = std::nullopt;
  std::optional<uint64_t> modified_ms = std::nullopt;
  std::optional<uint64_t> device = std::nullopt;
  std::optional<uint64_t> inode = std::nullopt;
  std::optional<std::string> volume = std::nullopt;

  bool operator==(const FileIdentity&) const = default;
};

// One file of a group being moved. A copy-only member (a sidecar shared with
// another photo) is copied and its source stays.
struct FileGroupMember {
  std::string source;
  std::string target;
  bool copy_only = false;
  FileIdentity identity = {};  // the file at the source when the move was journaled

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

// The moves that one call asked for, so that a start that finds the call cut
// short can say how many arrived and how many stayed. `size` counts the
// call's moves that nobody has been told about yet, journaled or not.
struct MoveBatch {
  std::string key;
  uint64_t size = 0;
  bool operator==(const MoveBatch&) const = default;
};

// Where a journaled move has got to (the entry's `step`).
enum class MoveStep {
  moving = 0,  // the files are on their way; the rows are at `from`
  on = 1,      // the rows have followed to the new place; files left behind go on
  back = 2,    // the group stays at its old place; copies left at the new one go
};

// The move of one photo's file group.
struct GroupMove {
  int64_t id = 0;  // the journal entry's id, which names the temporary files
  std::string from;
  std::string root;   // the library root of the new place
  Photo photo;        // the record at the new place
  std::vector<FileGroupMember> members;  // photo, companion, sidecar
  std::optional<StaleRow> replaces = std::nullopt;
  // None for the moves of a rename, whose plan tells what became of them.
  std::optional<MoveBatch> batch = std::nullopt;
  bool told = false;  // a start has told where the group went
  // A folder of it was found at another place (relocated, or added again
  // elsewhere), where the library may have listed its files meanwhile, or
  // an end of it was out of the library while it stayed journaled: its rows
  // there tell of no later move.
  bool found_elsewhere = false;
  // Overtaken by the user's later moves: all it has left to do is remove its
  // temporary files where a folder was not there to remove them from. It
  // keeps no row or file of the library as it is.
  bool spent = false;
  // Found whole at the end it went to (or stayed at): all it has left is
  // to delete its whole copies at the other end once that end is seen. A
  // file there that is no copy of the one kept is left alone, whatever
  // became of the one kept since (another program's new file, the user's
  // rename).
  bool copies_only = false;
  // Its photo's copy taken on by the user from its new folder listed under
  // another path, while its source's folder was not on disk to look into:
  // the photo had arrived, which the next settling tells.
  bool copy_moved_on = false;
  // The volumes its old and new folders were on when it was journaled (the
  // keys of library/identity.h): a folder on another volume at that path now
  // is not that end. None in entries of older versions, and for an end whose
  // folder was found at another path since.
  std::optional<std::string> source_volume = std::nullopt;
  std::optional<std::string> target_volume = std::nullopt;
  MoveStep step = MoveStep::moving;  // kept in the entry's `step`, not its text
};

// One photo group on its way to the system trash. The journal holds it
// from before the first of its files is handed over until its row is gone,
// so that a crash in between never leaves the group split: the next start
// trashes what is left of a group that had begun to go (the user confirmed
// it, and the trash is where it can be restored from), and leaves a group
// none of whose files went where it is. Its sidecar is listed whether or
// not it can go: the start tries it once more, and one that still cannot
// go stays where it is without holding its photo back, as in the live
// trash, so that the entry is done and not tried again at every start.
struct TrashFile {
  std::string path;
  // A file under the name that is not this one is another photo's, and stays.
  FileIdentity identity = {};
  bool operator==(const TrashFile&) const = default;
};

struct GroupTrash {
  int64_t id = 0;
  std::string path;
  std::optional<std::string> raw_path;
  std::vector<TrashFile> files;  // the listed files that were there when the trash began
  std::optional<std::string> volume = std::nullopt;  // of its folder, as GroupMove's
  // The key of the call that trashed it with others, so that a start can say
  // how many of them went and how many stayed; empty when the entry names
  // none, and such entries count together.
  std::string batch = {};
};

// One photo of a rename whose new names meet current ones: it goes to a
// temporary name `via` first, and to its new name once every photo of the
// batch has left its old one.
struct RenameStep {
  std::string from;
  std::string via;
  std::string to;
  FileIdentity identity = {};  // the photo file's when the rename was journaled
  std::optional<std::string> volume = std::nullopt;  // of its folder, as GroupMove's
};

// Such a rename, journaled before its first photo moves so that one cut
// short is finished at the next start. The moves of its photos are journaled
// as GroupMove entries of their own besides.
struct RenamePlan {
  int64_t id = 0;
  bool second_step = false;  // every photo has left its old name (the entry's `step` 1)
  std::vector<RenameStep> steps;
};

using JournalEntry = std::variant<GroupMove, GroupTrash, RenamePlan>;

// The entry's text (everything but the id and `step`) and its reader.
std::string group_move_entry(const GroupMove& move);
std::string group_trash_entry(const GroupTrash& trash);
std::string rename_plan_entry(const RenamePlan& plan);
std::string journal_entry_text(const JournalEntry& entry);
Result<JournalEntry> read_journal_entry(int64_t id, int step, std::string_view text);
// The entry's step as the table keeps it.
int journal_entry_step(const JournalEntry& entry);

// Every path the entry names: the files it moves, trashes or renames at
// both their ends.
std::vector<std::string> journal_entry_paths(const JournalEntry& entry);

// The entry with every path inside `from` given its place inside `to`; the
// root of a move's new place becomes `root` when it lay inside `from`.
void move_journal_entry_paths(JournalEntry& entry, std::string_view from, std::string_view to,
                              std::string_view root);

struct JournaledMove {
  int64_t id = 0;
  // For a move, its MoveStep; for a rename, 1 once its second step has begun.
  int step = 0;
  std::string entry;  // the entry's text
};

// A journal entry kept aside while a folder it needs is out of the library:
// the entry, the library roots it waits to see again, and the photo rows
// that it relies on and that left the library with those folders.
struct AsideRow {
  std::string path;
  std::string stamp;
  std::string meta;
};

struct AsideEntry {
  JournaledMove entry;
  std::vector<std::string> folders;
  std::vector<AsideRow> rows;
};

// Records moves about to begin (one transaction) and returns their ids in
// order. The entries are on disk (the log synced) before this returns,
// whatever the connection's setting.
Result<std::vector<int64_t>> journal_moves(Db& db, const std::vector<std::string>& entries);
// Whether a moved photo is listed at its new path: no when that lies in a
// folder out of the library (one taken out), where its marks and digest
// wait for the folder to come back and its row has no place.
enum class Listed { yes, no };
// Moves the photo's row, its XMP digest and its marks to the new path and
// marks the entry done, all in one transaction.
// `marks`: what marks already stored at the new path do; they are stale
// (replaced) unless the photo was listed there meanwhile (kept).
Status commit_move(Db& db, int64_t id, const PhotoMove& move, Listed listed = Listed::yes,
                   StateAtTarget marks = StateAtTarget::replace);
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
// Rewrites entries whose step or text a start changed (one transaction).
Status update_journal(Db& db, const std::vector<JournaledMove>& entries);
// An entry to keep aside, and the folders out of the library it waits for.
struct AsideKeep {
  int64_t id = 0;
  std::vector<std::string> folders;
};

// What a settling tells the page: a text, and whether it is a failure (what
// could not be settled) or an outcome.
struct JournalNote {
  bool failure = false;
  std::string text;
  bool operator==(const JournalNote&) const = default;
};

// What one step of a settling wrote, saved in one synced transaction: the
// entries that changed, the entries settled or dropped, the photo rows of
// the photos a trash took, and the notes for the page. The notes wait in the
// table `journal_news` until a listing or a folder command tells them, so
// that a start killed after settling loses none; a note already waiting is
// not added twice.
struct JournalSave {
  std::vector<JournaledMove> changed;
  std::vector<int64_t> forgotten;
  std::vector<std::string> trashed;
  std::vector<JournalNote> notes;
  // The same for entries kept aside, which stay so (their rows as they are).
  std::vector<AsideKeep> aside_folders;
  std::vector<JournaledMove> aside_changed;
  std::vector<int64_t> aside_forgotten;
  bool empty() const {
    return changed.empty() && forgotten.empty() && trashed.empty() && notes.empty() && aside_folders.empty() &&
           aside_changed.empty() && aside_forgotten.empty();
  }
};
Status save_settling(Db& db, const JournalSave& save);
// The notes waiting to be told, oldest first, taken (deleted) in one
// transaction.
Result<std::vector<JournalNote>> take_journal_notes(Db& db);

// Gives entry `id` the text `kept` and journals `part` as a new entry at
// `step`, in one synced transaction: a rename settled in one folder while
// its photos in another wait. Returns the new entry's id.
Result<int64_t> split_journal_entry(Db& db, int64_t id, const std::string& kept, const std::string& part, int step);
// The paths that the entries name: the files of every move, trash and rename
// that has begun and is not settled, each with the identity of the file the
// entry journaled there (empty when it journaled none, or when entries
// disagree). A folder scan keeps the rows of these paths as they are and
// adds none for the entries' own files, so that it never undoes what the
// next settling is to finish or put back. Entries that cannot be read name
// nothing. A move's file also names its other place (its source at the
// target, its target at the source), where entries agree on it. A move kept
// aside once its rows followed its photo names its new place too.
struct JournaledFile {
  FileIdentity identity = {};
  std::string other = {};
};
Result<std::unordered_map<std::string, JournaledFile>> load_journaled_paths(Db& db);
// A library folder now found at `to` (a disk mounted at another path): every
// entry that names a path inside `from` names it inside `to` instead, and the
// photo rows at those paths move there with their XMP digests, their root
// becoming `root` (one transaction). Run before the new place is scanned, so
// that the scan keeps those rows and a move cut short is settled there.
Status follow_journal_to(Db& db, std::string_view from, std::string_view to, std::string_view root);

// Removes a library folder (as delete_folders) and, in the same transaction,
// keeps aside the entries `keep` with the rows they rely on inside it; an
// entry already aside that names a path inside it keeps those rows too.
// `unlooked`: the other library folders that cannot be looked into now (not
// on disk), remembered for it while entries wait for it.
Status delete_folder_keeping_aside(Db& db, std::string_view root, const std::vector<AsideKeep>& keep,
                                   const std::vector<std::string>& unlooked = {});
// Keeps aside the entries `keep`, whose folders are out of the library
// already, so that no rows go with them.
Status keep_aside(Db& db, const std::vector<AsideKeep>& keep);
Result<std::vector<AsideEntry>> load_aside(Db& db);
// The library folders remembered as not looked into when a folder that
// entries wait for left: folder that left → those roots.
Result<std::map<std::string, std::set<std::string>>> load_aside_unlooked(Db& db);
// Remembers so a library folder just added that could not tell yet whether
// it holds what waits for a folder that left: folder that left → root.
Status remember_aside_unlooked(Db& db, const std::vector<std::pair<std::string, std::string>>& folder_roots);
// Forgets those of them: looked into now, out of the library, or the folder
// that left waited for no more.
Status forget_aside_unlooked(Db& db, const std::vector<std::pair<std::string, std::string>>& folder_roots);
// An entry kept aside comes back to the journal, its folder `from` found at
// `to` (the same path when the folder was added again where it was): its
// paths, its rows (given `root`) and the marks and digests at those paths
// follow, in one transaction with the others, but for those at `left_out`
// (paths inside `from` whose files there now are not the ones the entry
// kept rows for): they do not come back.
struct Revival {
  int64_t id = 0;
  std::string from, to, root;
  std::set<std::string> left_out = {};
};
// `follows`: folders found at another place (no id) for entries that still
// wait for other folders too: those stay aside, their paths, folders and
// rows inside the folder, and the marks at those paths, following it there.
Status revive_aside(Db& db, const std::vector<Revival>& revivals, const std::vector<Revival>& follows = {});
// A rename kept aside whose photos are found apart, each part of its steps
// (by index) in the folder that holds it: it comes back to the journal with
// each step listed where its part is, with the rows kept for its photos and
// the marks at their names, but for those at the part's `left_out`.
struct RevivedPart {
  std::vector<size_t> steps;
  Revival place;  // `from`: the folder kept aside for; `to`, `root`: where the part is
  // Of `steps`, those whose photo the part's folder holds under its
  // temporary name: the marks kept at its old name (the rename's move there
  // cut short before they followed) go to that name, and no row is listed
  // at its old name there.
  std::set<size_t> under_temporary_name = {};
};
Status revive_aside_in_parts(Db& db, int64_t id, const std::vector<RevivedPart>& parts);

}  // namespace tarnfeld
