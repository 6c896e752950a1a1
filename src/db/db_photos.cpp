// Queries on the tables `folder` and `photo`, and the re-keying of XMP
// digests when photos move.
#include <map>

#include "db/db.h"
#include "db/db_internal.h"

namespace tarnfeld {

namespace db_detail {

// Takes the prefix from db_err itself, so the two cannot drift apart: "数据库出错：disk I/O error" gives
// "disk I/O error". A text without the prefix comes back unchanged.
std::string cause_of(const std::string& db_error) {
  static const std::string prefix = db_err("");
  return db_error.starts_with(prefix) ? db_error.substr(prefix.size()) : db_error;
}

}  // namespace db_detail

// Works on a connection the caller has already locked; load_folders is the form that takes the
// lock itself. Folders added at the same time are ordered by path, which keeps the list stable
// between calls.
Result<std::vector<std::string>> list_folders(Conn& conn) {
  TF_TRY_ASSIGN(auto stmt, conn.prepare("SELECT path FROM folder ORDER BY added_at, path"));
  std::vector<std::string> out;
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TF_TRY_ASSIGN(auto path, stmt.text(0));
    out.emplace_back(path);
  }
  return out;
}

Result<std::vector<std::string>> load_folders(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  return list_folders(lock.conn());
}

namespace {

// Made by the first record_folder_volume, so the functions that read or delete ask has_table
// first: a statement on a missing table fails when it is prepared.
constexpr const char* kCreateFolderVolume =
    "CREATE TABLE IF NOT EXISTS folder_volume (path TEXT PRIMARY KEY, volume TEXT NOT NULL) WITHOUT ROWID";

}  // namespace

Result<std::map<std::string, std::string>> load_folder_volumes(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  std::map<std::string, std::string> out;
  TF_TRY_ASSIGN(bool there, db_detail::has_table(lock.conn(), "folder_volume"));
  if (!there) return out;
  TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT path, volume FROM folder_volume"));
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TF_TRY_ASSIGN(auto path, stmt.text(0));
    TF_TRY_ASSIGN(auto volume, stmt.text(1));
    out.emplace(path, volume);
  }
  return out;
}

// Keeps one key for each root; a later call replaces the earlier one. It opens no transaction, so
// it can run inside the caller's.
Status record_folder_volume(Conn& conn, std::string_view root, std::string_view key) {
  TF_TRY(conn.exec(kCreateFolderVolume));
  TF_TRY_ASSIGN(auto stmt, conn.prepare("INSERT OR REPLACE INTO folder_volume (path, volume) VALUES (?1, ?2)"));
  TF_TRY(stmt.bind(1, root));
  TF_TRY(stmt.bind(2, key));
  return stmt.run();
}

// Succeeds when the table or the row is missing. delete_folders calls it inside its own
// transaction, so it must not begin another: SQLite does not nest BEGIN.
Status forget_folder_volume(Conn& conn, std::string_view root) {
  TF_TRY_ASSIGN(bool there, db_detail::has_table(conn, "folder_volume"));
  if (!there) return {};
  TF_TRY_ASSIGN(auto stmt, conn.prepare("DELETE FROM folder_volume WHERE path = ?1"));
  TF_TRY(stmt.bind(1, root));
  return stmt.run();
}

// The first matching row answers the question, so LIMIT 1 spares reading the rest; step() is true
// exactly when there is one.
Result<bool> folder_has_photos(Db& db, std::string_view root) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT 1 FROM photo WHERE root = ?1 LIMIT 1"));
  TF_TRY(stmt.bind(1, root));
  return stmt.step();
}

namespace {

// Shared by folder scans and photo moves, both through insert_photo, which binds the parameters in
// this order.
constexpr const char* kInsertPhoto = "INSERT OR REPLACE INTO photo (path, root, stamp, meta) VALUES (?1, ?2, ?3, ?4)";

// The path column and the stored text come from the same record, so they are written together. The
// 512 bytes are only a first reservation; a longer text grows past it. All four values are bound
// on each call because run() clears the bindings.
Status insert_photo(Stmt& insert, const Photo& photo, std::string_view root, std::string_view stamp) {
  std::string meta;
  meta.reserve(512);
  serialize_photo(photo, meta);
  TF_TRY(insert.bind(1, photo.path));
  TF_TRY(insert.bind(2, root));
  TF_TRY(insert.bind(3, stamp));
  TF_TRY(insert.bind(4, meta));
  return insert.run();
}

}  // namespace

// The old rows go and the new ones come in one transaction, so a failure at any item keeps the
// former list. Empty `items` leaves the root without photos.
Status replace_folder_photos(Db& db, std::string_view root, const std::vector<ScannedPhoto>& items) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto clear, conn.prepare("DELETE FROM photo WHERE root = ?1"));
  TF_TRY(clear.bind(1, root));
  TF_TRY(clear.run());
  TF_TRY_ASSIGN(auto insert, conn.prepare(kInsertPhoto));
  for (const auto& item : items) TF_TRY(insert_photo(insert, item.photo, root, item.stamp));
  return tx.commit();
}

// Removes the root's photos, its folder row and its recorded volume, all or none. Marks and XMP
// digests are not touched here.
Status delete_folders(Db& db, std::string_view root) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  for (const char* sql : {"DELETE FROM photo WHERE root = ?1", "DELETE FROM folder WHERE path = ?1"}) {
    TF_TRY_ASSIGN(auto stmt, conn.prepare(sql));
    TF_TRY(stmt.bind(1, root));
    TF_TRY(stmt.run());
  }
  TF_TRY(forget_folder_volume(conn, root));
  return tx.commit();
}

// Without a root, ?1 is NULL and the condition holds for each row, so the photos of all folders
// are loaded.
Result<std::vector<StoredPhoto>> load_folder_photos(Db& db, std::optional<std::string_view> root) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT stamp, meta FROM photo WHERE ?1 IS NULL OR root = ?1"));
  TF_TRY(stmt.bind(1, root));
  std::vector<StoredPhoto> out;
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TF_TRY_ASSIGN(auto stamp, stmt.text(0));
    TF_TRY_ASSIGN(auto meta, stmt.text(1));
    auto photo = deserialize_photo(meta);
    // A row whose text cannot be read back as a photo is left out, so the list may be shorter than
    // the table.
    if (photo) out.push_back(StoredPhoto{std::string(stamp), std::move(*photo)});
  }
  return out;
}

// Unlike load_folder_photos, this leaves the stored text unparsed, so rows with an unreadable text
// are returned as well.
Result<std::vector<StoredPhotoRow>> load_folder_photo_rows(Db& db, std::string_view root) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT path, stamp, meta FROM photo WHERE root = ?1"));
  TF_TRY(stmt.bind(1, root));
  std::vector<StoredPhotoRow> out;
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TF_TRY_ASSIGN(auto path, stmt.text(0));
    TF_TRY_ASSIGN(auto stamp, stmt.text(1));
    TF_TRY_ASSIGN(auto meta, stmt.text(2));
    out.push_back(StoredPhotoRow{std::string(path), std::string(stamp), std::string(meta)});
  }
  return out;
}

// The result does not line up with `paths`: a path without a row, or with an unreadable text, adds
// nothing. Asking for {a, b, c} when b has no row gives the photos of a and c at indexes 0 and 1.
Result<std::vector<Photo>> load_photos_at(Db& db, const std::vector<std::string>& paths) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare("SELECT meta FROM photo WHERE path = ?1"));
  std::vector<Photo> out;
  for (const auto& path : paths) {
    TF_TRY(stmt.bind(1, path));
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (row) {
      TF_TRY_ASSIGN(auto meta, stmt.text(0));
      auto photo = deserialize_photo(meta);
      if (photo) out.push_back(std::move(*photo));
    }
    // One step may leave the statement on a row, and SQLite refuses new bindings until it is
    // reset. The reset waits until here because it ends the life of the `meta` view.
    stmt.reset();
  }
  return out;
}

// A row whose text cannot be read counts as no photo, since load_photos_at drops it.
Result<bool> has_photo_at(Db& db, const std::string& path) {
  TF_TRY_ASSIGN(auto photos, load_photos_at(db, {path}));
  return !photos.empty();
}

namespace db_detail {

// All four statements are prepared before any row changes, so a failing prepare leaves nothing
// half done, and a list of moves reuses them.
Result<PhotoRowMover> PhotoRowMover::prepare(Conn& conn) {
  PhotoRowMover m;
  TF_TRY_ASSIGN(m.remove_, conn.prepare("DELETE FROM photo WHERE path = ?1"));
  TF_TRY_ASSIGN(m.insert_, conn.prepare(kInsertPhoto));
  TF_TRY_ASSIGN(m.rekey_, conn.prepare("UPDATE OR REPLACE xmp_written SET path = ?2 WHERE path = ?1"));
  TF_TRY_ASSIGN(m.rekey_keep_, conn.prepare("UPDATE OR IGNORE xmp_written SET path = ?2 WHERE path = ?1"));
  return m;
}

// The old row is removed before the new one is stored. When both paths are equal, the other order
// would delete the row just written.
Status PhotoRowMover::move(const PhotoMove& move) {
  TF_TRY(remove(move.from));
  TF_TRY(insert(move.photo, move.root, move.stamp));
  return rekey_digest(move.from, move.photo.path);
}

Status PhotoRowMover::remove(std::string_view path) {
  TF_TRY(remove_.bind(1, path));
  return remove_.run();
}

Status PhotoRowMover::insert(const Photo& photo, std::string_view root, std::string_view stamp) {
  return insert_photo(insert_, photo, root, stamp);
}

// A photo without a digest matches no row, which still counts as success.
Status PhotoRowMover::rekey_digest(std::string_view from, std::string_view to, bool keep) {
  Stmt& rekey = keep ? rekey_keep_ : rekey_;
  TF_TRY(rekey.bind(1, from));
  TF_TRY(rekey.bind(2, to));
  return rekey.run();
}

}  // namespace db_detail

// Carries rows and digests only; marks and the journal stay as they are. The moves run in list
// order, all or none, so a path must be vacated before another photo takes it: with b to c and a
// to b, b to c has to come first, or a's record replaces b's row and is then removed by the second
// move.
Status apply_moves(Db& db, const std::vector<PhotoMove>& moves) {
  if (moves.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto mover, db_detail::PhotoRowMover::prepare(conn));
  for (const auto& move : moves) TF_TRY(mover.move(move));
  return tx.commit();
}

}  // namespace tarnfeld
