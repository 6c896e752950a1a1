// Helpers shared by the files of the database layer only.
#pragma once

#include <string>
#include <string_view>

#include "core/utf8_text.h"
#include "db/db.h"
#include "db/db_sqlite.h"
#include "db/journal.h"

// Returns the error of a failed Result or Status from the enclosing function.
#define TF_CONCAT_INNER(a, b) a##b
#define TF_CONCAT(a, b) TF_CONCAT_INNER(a, b)
#define TF_TRY(expr)                                         \
  do {                                                       \
    auto tf_status_ = (expr);                                \
    if (!tf_status_) return std::move(tf_status_).take_error(); \
  } while (0)
// Declares or assigns `lhs` from the value of a Result, or returns its error.
#define TF_TRY_ASSIGN(lhs, expr)                                                          \
  auto TF_CONCAT(tf_result_, __LINE__) = (expr);                                          \
  if (!TF_CONCAT(tf_result_, __LINE__)) return std::move(TF_CONCAT(tf_result_, __LINE__)).take_error(); \
  lhs = std::move(TF_CONCAT(tf_result_, __LINE__)).value()

namespace tarnfeld::db_detail {

using ::tarnfeld::is_valid_utf8;

// True when `text` is one complete, valid JSON value in valid UTF-8.
bool is_json_text(std::string_view text);

// The database library's description inside a "数据库出错：{}" text, for
// messages that name the failure in their own words.
std::string cause_of(const std::string& db_error);

// The statements that carry one moved photo's row and XMP digest to its new
// path, prepared once inside the caller's transaction.
class PhotoRowMover {
 public:
  static Result<PhotoRowMover> prepare(Conn& conn);
  Status move(const PhotoMove& move);
  Status remove(std::string_view path);
  // The row alone, stored (or replaced) at the record's path.
  Status insert(const Photo& photo, std::string_view root, std::string_view stamp);
  // The XMP digest alone, replacing one at `to` (or, `keep`, leaving both
  // as they are when `to` has one).
  Status rekey_digest(std::string_view from, std::string_view to, bool keep = false);

 private:
  Stmt remove_, insert_, rekey_, rekey_keep_;
};

// The statements that re-key one photo's marks, prepared once inside the
// caller's transaction; `at_target` says what a row already at the new path
// does (db.h).
class StateMover {
 public:
  static Result<StateMover> prepare(Conn& conn, StateAtTarget at_target);
  // The rows moved: 0 or 1.
  Result<uint64_t> move(std::string_view from, std::string_view to);

 private:
  Conn* conn_ = nullptr;
  bool replace_ = true;
  Stmt clear_, rekey_;
};

// Gives the record's path, folder and companion their places inside `to`
// where they lie inside `from`.
void move_photo_paths(Photo& photo, std::string_view from, std::string_view to);

// Every entry of the move journal, oldest first, read with the caller's
// connection; none when no move was ever journaled.
Result<std::vector<JournaledMove>> read_journal(Conn& conn);

// Whether the database has the table `name` (tables made when first needed).
Result<bool> has_table(Conn& conn, std::string_view name);

// Writes each entry's step and text with `update` ("UPDATE <table> SET done
// = ?2, entry = ?3 WHERE id = ?1"), in the caller's transaction.
Status rewrite_entries(Conn& conn, const char* update, const std::vector<JournaledMove>& entries);

// The table of the entries kept aside.
inline constexpr const char* kCreateAside =
    "CREATE TABLE IF NOT EXISTS move_aside (id INTEGER PRIMARY KEY, done INTEGER NOT NULL,"
    " entry TEXT NOT NULL, folders TEXT NOT NULL, rows TEXT NOT NULL)";

// The table of the library folders that could not be looked into as a
// folder that entries wait for left the library.
inline constexpr const char* kCreateAsideUnlooked =
    "CREATE TABLE IF NOT EXISTS aside_unlooked (folder TEXT NOT NULL, root TEXT NOT NULL,"
    " PRIMARY KEY (folder, root)) WITHOUT ROWID";

// Rewrites entries kept aside (their step and text, or the folders they
// wait for) and deletes settled ones, in the caller's transaction.
Status save_aside(Conn& conn, const std::vector<JournaledMove>& changed, const std::vector<AsideKeep>& folders,
                  const std::vector<int64_t>& forgotten);

// The entries kept aside that name a path inside `from` name it inside `to`
// instead, with their rows and the folders they wait for (a folder found at
// a new place), in the caller's transaction. Adds the paths they name inside
// `from` to `named`.
Status follow_aside_to(Conn& conn, std::string_view from, std::string_view to, std::string_view root,
                       std::vector<std::string>& named);

// A change stamp whose companion part names a path inside `from`, with that
// path given its place inside `to`: "{size}:{ms}|{companion}:{size}:{ms}".
std::string stamp_moved_with(const std::string& stamp, std::string_view from, std::string_view to);

}  // namespace tarnfeld::db_detail
