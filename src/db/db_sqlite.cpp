#include "db/db_sqlite.h"

#include <cerrno>
#include <cstdio>

namespace tarnfeld {

std::string db_err(std::string_view detail) { return "数据库出错：" + std::string(detail); }

namespace {

// SQLite reports a full disk as "database or disk is full", or, when the
// write that failed was to the journal or the shared-memory file, as a
// "disk I/O error" whose system error is ENOSPC.
bool disk_is_full(sqlite3* db, int rc) {
  const int code = (db ? sqlite3_extended_errcode(db) : rc) & 0xFF;
  if (code == SQLITE_FULL) return true;
  if (code != SQLITE_IOERR && code != SQLITE_CANTOPEN) return false;
  const int err = db ? sqlite3_system_errno(db) : 0;
  return err == ENOSPC || err == EDQUOT;
}

// Another program (a second copy of this one, a database tool) held the
// library's lock for longer than a statement waits.
bool held_by_another(sqlite3* db, int rc) { return ((db ? sqlite3_extended_errcode(db) : rc) & 0xFF) == SQLITE_BUSY; }

// The database library's description of a failure; a full disk is named as
// such, with the library's own words after it. A library held by another
// program is named in the user's words alone, since it is what the page
// tells while it saves the marks again and again; the library's words go
// to the log.
std::string describe(sqlite3* db, int rc, std::string_view text) {
  if (disk_is_full(db, rc)) return "磁盘已满，没有空间写入（" + std::string(text) + "）";
  if (held_by_another(db, rc)) {
    std::fprintf(stderr, "tarnfeld: the library database is busy: %.*s\n", static_cast<int>(text.size()), text.data());
    return std::string(kLibraryBusy);
  }
  return std::string(text);
}

std::string errmsg(sqlite3* db, int rc) { return describe(db, rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)); }

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Conn

Conn::~Conn() { close(); }

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

void Conn::close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<Conn> Conn::open(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Conn conn(handle);
  if (rc != SQLITE_OK) return fail(db_err(errmsg(handle, rc)));
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  return conn;
}

Status Conn::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message ? describe(db_, rc, message) : errmsg(db_, rc);
  sqlite3_free(message);
  return fail(db_err(text));
}

Result<Stmt> Conn::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(db_err(errmsg(db_, rc)));
  }
  return Stmt(db_, stmt);
}

int64_t Conn::changes() const { return sqlite3_changes64(db_); }

std::string Conn::last_error() const { return db_err(errmsg(db_, SQLITE_ERROR)); }

// ---------------------------------------------------------------------------
// Stmt

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

std::string Stmt::error() const { return db_err(errmsg(db_, SQLITE_ERROR)); }

Status Stmt::bind(int index, std::string_view text) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = text.data() ? text.data() : "";
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return fail(error());
  return {};
}

Status Stmt::bind(int index, int64_t v) {
  if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) return fail(error());
  return {};
}

Status Stmt::bind(int index, double v) {
  if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK) return fail(error());
  return {};
}

Status Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error());
  return {};
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error());
}

Status Stmt::run() {
  for (;;) {
    auto row = step();
    if (!row) {
      reset();
      return std::move(row).take_error();
    }
    if (!*row) break;
  }
  reset();
  return {};
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Stmt::column_type(int i) const { return sqlite3_column_type(stmt_, i); }

Status Stmt::column_type_error(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return fail(db_err(std::string("Invalid column type ") + type_name(column_type(i)) + " at index: " +
                     std::to_string(i) + ", name: " + (name ? name : "")));
}

Result<std::string_view> Stmt::text(int i) const {
  if (column_type(i) != SQLITE_TEXT) return column_type_error(i).take_error();
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

Result<std::optional<std::string_view>> Stmt::optional_text(int i) const {
  if (column_type(i) == SQLITE_NULL) return std::optional<std::string_view>();
  auto t = text(i);
  if (!t) return std::move(t).take_error();
  return std::optional<std::string_view>(*t);
}

Result<int64_t> Stmt::integer(int i) const {
  if (column_type(i) != SQLITE_INTEGER) return column_type_error(i).take_error();
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
}

Result<std::optional<double>> Stmt::optional_real(int i) const {
  switch (column_type(i)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT: return std::optional<double>(sqlite3_column_double(stmt_, i));
    default: return column_type_error(i).take_error();
  }
}

// ---------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin(Conn& conn) {
  auto st = conn.exec("BEGIN DEFERRED");
  if (!st) return std::move(st).take_error();
  return Transaction(conn);
}

Transaction::~Transaction() {
  // Nothing more can be done when the rollback itself fails.
  if (conn_) (void)conn_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Conn* conn = conn_;
  auto st = conn->exec("COMMIT");
  if (st) conn_ = nullptr;
  // On failure the destructor rolls back whatever the commit left open.
  return st;
}

Result<int64_t> read_user_version(Conn& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return fail(db_err("Query returned no rows"));
  return stmt->integer(0);
}

}  // namespace tarnfeld
