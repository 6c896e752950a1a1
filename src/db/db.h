// The library database: opening with its schema upgrades and verified
// backups, the connection lock, and every query on the tables `folder`,
// `photo`, `photo_state` and `xmp_written` (the move journal is db/journal.h).
//
// Every operation takes the managed `Db`, locks its one connection for the
// whole call (`lock_conn`), and returns its result or one error text: the
// stored open-failure text, or "数据库出错：{}". Every multi-row change runs
// in one transaction and leaves the database unchanged when it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/db_sqlite.h"
#include "db/photo.h"

namespace tarnfeld {

// The schema version that this program writes (SQLite's `user_version`).
inline constexpr int64_t kSchemaVersion = 4;

// The managed database state. Nothing but `lock_conn` touches `conn`.
struct Db {
  // The folder that holds library.db; none on the in-memory fallback.
  std::optional<std::filesystem::path> data_dir;
  // "图库数据库打不开：{}。原来的数据没有改动，保存在 {}" when library.db could
  // not be used; every operation then answers with it.
  std::optional<std::string> open_error;

  Conn conn;          // guarded by `mutex`
  std::mutex mutex;
  bool poisoned = false;  // guarded by `mutex`: an operation ended by an exception
  bool closed = false;    // guarded by `mutex`: the program is ending (close_library_db)
  int log_pages = 0;      // guarded by `mutex`: pages in the write-ahead log after the last commit
};

// Opens, checks, backs up and upgrades library.db at `db_file`. Never fails:
// on any problem the file is left as it was, the open-failure text goes to
// standard error, and the in-memory fallback is returned. Only an in-memory
// database that cannot be opened ends the program ("内存数据库").
std::unique_ptr<Db> open_library_db(const std::filesystem::path& db_file);

// Ends the run's use of the library when the program ends: waits for the
// operation under way (at most `wait`), moves the write-ahead log into
// library.db and closes the connection, so that the library stands in its
// own file. Every later operation answers that the library is closed. False
// when the operation under way did not end in time; the file is then left to
// the next start, which reads the log as it is.
bool close_library_db(Db& db, std::chrono::milliseconds wait = std::chrono::seconds(10));

// The connection, locked for as long as this object lives. An exception that
// leaves the holder's scope marks the lock broken for the rest of the run.
class LockedConn {
 public:
  LockedConn(Db& db);
  ~LockedConn();
  LockedConn(LockedConn&& other) noexcept;
  LockedConn& operator=(LockedConn&&) = delete;
  LockedConn(const LockedConn&) = delete;

  Conn& conn() { return db_->conn; }
  Conn* operator->() { return &db_->conn; }
  Conn& operator*() { return db_->conn; }

 private:
  Db* db_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_;
};

// The entry of every database operation: the open-failure text at once when
// opening failed, "数据库出错：poisoned lock: another task failed inside"
// after an operation ended abnormally, "数据库出错：程序正在退出，图库数据库已经关闭"
// once close_library_db has run, otherwise the locked connection.
Result<LockedConn> lock_conn(Db& db);

// Copies the database into `data_dir`/backups as "library-{time}-{tag}.db"
// (a counter is added when the name is taken), proves the copy with
// "PRAGMA quick_check", and keeps the six newest backups by name. The caller
// holds the connection. Returns the new backup's path, or
// "建不了备份文件夹：{}", "备份数据库失败：{}", "备份出来的数据库校验没通过：{}".
Result<std::filesystem::path> backup_database(Conn& conn, const std::filesystem::path& data_dir,
                                              std::string_view tag);

// What the database holds, as two counters that move with every row written:
// by this connection, and by any other. Two equal versions taken at two
// times mean that nothing was written in between.
struct DbVersion {
  int64_t own_changes = 0;   // rows this connection changed since it opened
  int64_t data_version = 0;  // moves when another connection commits
  bool operator==(const DbVersion&) const = default;
};
Result<DbVersion> db_version(Db& db);

// ---------------------------------------------------------------------------
// Folders and photos.

// A photo found by a scan, with its change stamp.
struct ScannedPhoto {
  Photo photo;
  std::string stamp;
};

// A photo row as stored: its change stamp and its record.
struct StoredPhoto {
  std::string stamp;
  Photo photo;
};

// One photo that moved: its old path, the folder root and stamp to store, and
// the record at its new path (`photo.path` is the new key).
struct PhotoMove {
  std::string from;
  std::string root;
  std::string stamp;
  Photo photo;
};

// Folder roots, oldest addition first, ties by path. The caller holds the lock.
Result<std::vector<std::string>> list_folders(Conn& conn);
// The same, locking for the call.
Result<std::vector<std::string>> load_folders(Db& db);
// Every stored `meta` text that is a JSON object with text `path`, `fileName`
// and `folder`, exactly as stored, in row order; other rows are left out
// silently (a text that is not valid UTF-8 included).
Result<std::vector<std::string>> load_photo_metas(Db& db);
// The same texts written as one JSON array value into `w`, spliced straight
// from the rows into the result: the `library` listing's path, which keeps
// its time and memory near those of reading the rows. On failure `w` holds
// a partial text and is to be dropped. `ends`, when given, receives the
// offset in `w` just past each text written, in order.
Status write_photo_metas(Db& db, JsonWriter& w, std::vector<size_t>* ends = nullptr);
// The volume each library folder was added on (the key of
// library/identity.h), kept in the table `folder_volume` beside the
// versioned schema: made when a folder is first recorded so, and read as
// empty before. A folder added by an older version has none until it is
// found holding files.
Result<std::map<std::string, std::string>> load_folder_volumes(Db& db);
// Records the volume of the folder `root`, replacing what was recorded. The
// caller holds the lock (it records a folder in the transaction that adds it).
Status record_folder_volume(Conn& conn, std::string_view root, std::string_view key);
// Forgets the volume of a folder that leaves the library, in the caller's
// transaction.
Status forget_folder_volume(Conn& conn, std::string_view root);
// Whether the library lists any photo in `root`.
Result<bool> folder_has_photos(Db& db, std::string_view root);
// Replaces every photo row of `root` with `items` (one transaction).
Status replace_folder_photos(Db& db, std::string_view root, const std::vector<ScannedPhoto>& items);
// Deletes the photo rows and the folder row of `root`, used exactly as passed,
// and the move journal's entries that name a path inside it: what they left
// on disk stays as it is, and the folders still in the library list it at
// their next scan. Marks and XMP digests stay.
Status delete_folders(Db& db, std::string_view root);
// The photos of `root` (every photo when none); unreadable records skipped.
Result<std::vector<StoredPhoto>> load_folder_photos(Db& db, std::optional<std::string_view> root);
// A photo row of one folder with its record still as stored text: the scan
// reads the records on its worker threads, and only those it needs.
struct StoredPhotoRow {
  std::string path;
  std::string stamp;
  std::string meta;
};
// The photo rows of `root`, their records unread.
Result<std::vector<StoredPhotoRow>> load_folder_photo_rows(Db& db, std::string_view root);
// The records stored at `paths`, in their order; missing or unreadable ones skipped.
Result<std::vector<Photo>> load_photos_at(Db& db, const std::vector<std::string>& paths);
// Whether a readable record is stored at `path`.
Result<bool> has_photo_at(Db& db, const std::string& path);
// Re-keys the photo rows and XMP digests of moved photos (one transaction).
Status apply_moves(Db& db, const std::vector<PhotoMove>& moves);

// ---------------------------------------------------------------------------
// Photo states and XMP digests.

// An identification as stored: `species_json` and `result_json` are the
// stored JSON texts, unchanged, for splicing into a result.
struct StoredIdentification {
  std::string status;
  std::optional<std::string> species_json;
  std::string result_json;
};

struct StoredPhotoState {
  std::string path;
  uint8_t rating = 0;
  std::optional<std::string> flag;
  bool favorite = false;
  std::optional<StoredIdentification> identification;
  std::optional<double> sharpness;
};

// Writes a stored state in the JSON form of `PhotoState`, splicing its
// stored JSON texts.
void write_stored_state(JsonWriter& w, const StoredPhotoState& state);

// Every state, with species and result as the stored texts.
Result<std::vector<StoredPhotoState>> load_states(Db& db);
// The states whose path starts with `folder` followed by "/" (a plain,
// case-sensitive prefix), with species and result parsed.
Result<std::vector<PhotoState>> load_states_under(Db& db, std::string_view folder);
// Normalises and stores each state in order; a state with no mark left
// deletes its row (one transaction).
Status store_states(Db& db, const std::vector<PhotoState>& states);
// What re-keying a state does when `to` already has a state of its own.
enum class StateAtTarget {
  // The target keeps its marks and the source row stays where it is: a
  // relocated folder may meet marks already stored at the new place.
  keep,
  // The target row goes and the moving marks (or none) take its place: a
  // moved file never replaces one, so a row at its new name is stale.
  replace,
};

// Re-keys the state of each (from, to) pair in order (one transaction);
// returns the rows moved. A pair may follow a row that an earlier pair of
// the same call has just moved.
Result<uint64_t> move_states(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs,
                             StateAtTarget at_target);

using XmpDigests = std::unordered_map<std::string, std::string>;
Result<XmpDigests> load_xmp_digests(Db& db);
// For each (path, digest or none): store the digest, or delete the row.
Status write_xmp_digests(Db& db,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& items);

}  // namespace tarnfeld
