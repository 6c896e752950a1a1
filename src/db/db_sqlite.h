// A small RAII layer over the SQLite C API: one connection, prepared
// statements with parameter binding, typed column reads and a transaction
// guard. Every failure becomes the database layer's one error text,
// "数据库出错：{}", so that callers only pass it on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarnfeld {

// How long a statement waits for another process that holds the database.
inline constexpr int kBusyTimeoutMs = 5000;

// The detail of a database error when another program holds the library
// longer than a statement waits for it.
inline constexpr std::string_view kLibraryBusy = "图库正被另一个程序占用";

// "数据库出错：{detail}", the error text of every database operation.
std::string db_err(std::string_view detail);

class Stmt;

class Conn {
 public:
  Conn() = default;
  explicit Conn(sqlite3* handle) : db_(handle) {}
  ~Conn();
  Conn(Conn&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens `path` with the SQLITE_OPEN_* `flags` (the connection's own mutex
  // is always left off: the owner serialises every use), with extended
  // result codes and a busy timeout of 5000 ms. Fails with db_err.
  static Result<Conn> open(const std::string& path, int flags);

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements without parameters and ignores their rows.
  Status exec(const char* sql);
  Result<Stmt> prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  // The connection's description of its last failure, wrapped by db_err.
  std::string last_error() const;

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  ~Stmt();
  Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are numbered from 1, as in the SQL text (?1, ?2, ...).
  // Texts are bound as UTF-8 and copied by SQLite.
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t v);
  Status bind(int index, int v) { return bind(index, static_cast<int64_t>(v)); }
  Status bind(int index, double v);
  Status bind_null(int index);
  template <class T>
  Status bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind_null(index);
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end (for statements without rows), then resets the
  // statement and clears its bindings so that it can run again.
  Status run();
  void reset();

  // Column reads of the current row, indexed from 0. The typed forms fail
  // with db_err when the column holds another type ("Invalid column type").
  int column_type(int i) const;
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  // The text of a TEXT column, valid until the next step or reset.
  Result<std::string_view> text(int i) const;
  // NULL reads as none; any other non-text type fails.
  Result<std::optional<std::string_view>> optional_text(int i) const;
  Result<int64_t> integer(int i) const;
  // NULL, INTEGER (taken as a double) or REAL.
  Result<std::optional<double>> optional_real(int i) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  std::string error() const;
  Status column_type_error(int i) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// "BEGIN DEFERRED" on construction through begin(); "ROLLBACK" on
// destruction unless commit() succeeded. A failed commit is rolled back too,
// so a change either lands whole or leaves the database as it was.
class Transaction {
 public:
  static Result<Transaction> begin(Conn& conn);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;

  Status commit();

 private:
  explicit Transaction(Conn& conn) : conn_(&conn) {}
  Conn* conn_ = nullptr;  // null once committed or rolled back
};

// Reads the header field `user_version`; failure as db_err.
Result<int64_t> read_user_version(Conn& conn);

}  // namespace tarnfeld
