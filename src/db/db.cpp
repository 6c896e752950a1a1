// Opening library.db: the schema ladder, the upgrade backup, the in-memory
// fallback, and the connection lock every operation goes through.
#include "db/db.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/kill_point.h"
#include "core/oserror.h"
#include "db/db_internal.h"

namespace tarnfeld {

namespace fs = std::filesystem;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;

constexpr const char* kNewerReason = "数据库是更新版本的软件创建的，请升级软件后再打开";

// The upgrade ladder: step N runs for a file at version N or below.
constexpr const char* kLadder[] = {
    // 0: the marks table of the first release.
    "CREATE TABLE IF NOT EXISTS photo_state ("
    " path TEXT PRIMARY KEY,"
    " rating INTEGER NOT NULL DEFAULT 0,"
    " flag TEXT,"
    " favorite INTEGER NOT NULL DEFAULT 0,"
    " id_status TEXT,"
    " id_species TEXT,"
    " id_result TEXT,"
    " updated_at INTEGER NOT NULL"
    ") WITHOUT ROWID;",
    // 1: sharpness scores.
    "ALTER TABLE photo_state ADD COLUMN sharpness REAL;",
    // 2: library folders and scanned photos.
    "CREATE TABLE folder ("
    " path TEXT PRIMARY KEY,"
    " added_at INTEGER NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE TABLE photo ("
    " path TEXT PRIMARY KEY,"
    " root TEXT NOT NULL,"
    " stamp TEXT NOT NULL,"
    " meta TEXT NOT NULL"
    ") WITHOUT ROWID;"
    "CREATE INDEX photo_root ON photo(root);",
    // 3: digests of what was last written to XMP sidecars.
    "CREATE TABLE xmp_written ("
    " path TEXT PRIMARY KEY,"
    " digest TEXT NOT NULL"
    ") WITHOUT ROWID;",
};
static_assert(std::size(kLadder) == kSchemaVersion);

// The in-memory database that stands in for a library.db that cannot be
// used. The file is never touched again in this run.
std::unique_ptr<Db> fallback(Conn conn, const std::string& reason, const fs::path& db_file) {
  conn.close();
  auto db = std::make_unique<Db>();
  db->open_error = "图库数据库打不开：" + reason + "。原来的数据没有改动，保存在 " + db_file.string();
  std::fprintf(stderr, "%s\n", db->open_error->c_str());
  auto memory = Conn::open(":memory:", kOpenFlags);
  if (!memory) {
    std::fprintf(stderr, "内存数据库: %s\n", memory.error().c_str());
    std::abort();
  }
  db->conn = std::move(*memory);
  return db;
}

// SQLite moves its write-ahead log into the database only once the log
// holds 1,000 pages, and never shrinks the log file: a whole import could
// stay in library.db-wal, and the file keep the size of the largest
// transaction ever written. A commit that adds this many pages to the log
// (an import, a batch of marks) has the log moved into the database and cut
// to nothing at once; small commits (a mark, a move) leave it to SQLite's own
// rule, which costs them nothing more than before.
constexpr int kLargeWritePages = 256;
constexpr int kAutoCheckpointPages = 1000;
// The log file is cut to this size whenever it starts over, so that a log
// left long by a checkpoint that another reader held up is bounded too.
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";

// Called by SQLite after every commit with the pages now in the log;
// `seen` holds the count after the commit before (guarded by the Db mutex,
// which every commit holds).
int checkpoint_large_log(void* seen, sqlite3* handle, const char* schema, int pages) {
  int& before = *static_cast<int*>(seen);
  const int added = pages >= before ? pages - before : pages;  // fewer: the log started over
  before = pages;
  if (added >= kLargeWritePages) {
    kill_point();
    // A reader in another process would make the checkpoint wait out the
    // busy timeout after the commit; it is not waited for: what it holds up
    // is moved at a later commit.
    sqlite3_busy_timeout(handle, 0);
    if (sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK)
      before = 0;
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    kill_point();
  } else if (pages >= kAutoCheckpointPages) {
    // SQLite's own rule, which this hook takes the place of.
    sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  // The commit has happened: a checkpoint that could not finish is no
  // failure of it.
  return SQLITE_OK;
}

Status run_ladder(Conn& conn, int64_t version) {
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  for (int64_t step = std::max<int64_t>(version, 0); step < kSchemaVersion; ++step)
    TF_TRY(conn.exec(kLadder[step]));
  TF_TRY(conn.exec("PRAGMA user_version = 4"));
  return tx.commit();
}

// Reads the version and refuses one written by a newer release.
Result<int64_t> checked_version(Conn& conn) {
  TF_TRY_ASSIGN(int64_t version, read_user_version(conn));
  if (version > kSchemaVersion) return fail(kNewerReason);
  return version;
}

}  // namespace

std::unique_ptr<Db> open_library_db(const fs::path& db_file) {
  fs::path data_dir = db_file.parent_path();
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fallback(Conn(), db_err(os_error_text(ec)), db_file);

  const std::string& name = db_file.native();
  if (name.find('\0') != std::string::npos) return fallback(Conn(), db_err("path contains a nul byte"), db_file);
  auto opened = Conn::open(name, kOpenFlags);
  if (!opened) return fallback(Conn(), opened.error(), db_file);
  Conn conn = std::move(*opened);

  // The version is read, and an older file backed up, before anything else:
  // a file of a newer release, or one that cannot be copied, is never
  // written to, not even the journal mode in its header.
  auto version = checked_version(conn);
  if (!version) return fallback(std::move(conn), version.error(), db_file);
  if (*version >= 1 && *version < kSchemaVersion) {
    auto backup = backup_database(conn, data_dir, "before-upgrade-v" + std::to_string(*version));
    if (!backup)
      return fallback(std::move(conn), "升级数据库前没能先备份，为了安全没有升级：" + backup.error(), db_file);
  }
  if (auto st = conn.exec("PRAGMA journal_mode = WAL"); !st) return fallback(std::move(conn), st.error(), db_file);
  if (auto st = conn.exec("PRAGMA synchronous = NORMAL"); !st) return fallback(std::move(conn), st.error(), db_file);
  if (auto st = conn.exec(kJournalSizeLimit); !st) return fallback(std::move(conn), st.error(), db_file);
  version = checked_version(conn);
  if (!version) return fallback(std::move(conn), version.error(), db_file);
  if (*version < kSchemaVersion) {
    if (auto st = run_ladder(conn, *version); !st) return fallback(std::move(conn), st.error(), db_file);
  }

  auto db = std::make_unique<Db>();
  db->data_dir = data_dir;
  db->conn = std::move(conn);
  sqlite3_wal_hook(db->conn.handle(), checkpoint_large_log, &db->log_pages);
  return db;
}

// ---------------------------------------------------------------------------
// The lock.

LockedConn::LockedConn(Db& db)
    : db_(&db), lock_(db.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {}

LockedConn::LockedConn(LockedConn&& other) noexcept
    : db_(other.db_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

LockedConn::~LockedConn() {
  // An exception leaving the holder's scope may have left a statement or a
  // transaction half done: later callers are refused, as with a poisoned lock.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) db_->poisoned = true;
}

Result<LockedConn> lock_conn(Db& db) {
  if (db.open_error) return fail(*db.open_error);
  LockedConn locked(db);
  if (db.poisoned) return fail(db_err("poisoned lock: another task failed inside"));
  if (db.closed) return fail(db_err("程序正在退出，图库数据库已经关闭"));
  return locked;
}

bool close_library_db(Db& db, std::chrono::milliseconds wait) {
  if (db.open_error) return true;
  // An operation under way (a scan's rows, a move's commit) ends first; one
  // that does not end in time is left alone, as a crash would leave it.
  std::unique_lock lock(db.mutex, std::defer_lock);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (db.closed) return true;
  // Closing the last connection moves the log into the database and removes
  // it; the checkpoint first does the same where a statement left open would
  // keep the connection from closing at once.
  (void)db.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  kill_point();
  db.conn.close();
  db.closed = true;
  return true;
}

}  // namespace tarnfeld

namespace tarnfeld {

Result<DbVersion> db_version(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  TF_TRY_ASSIGN(auto stmt, lock->prepare("PRAGMA data_version"));
  TF_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return fail(db_err("PRAGMA data_version gave no row"));
  TF_TRY_ASSIGN(int64_t other, stmt.integer(0));
  return DbVersion{sqlite3_total_changes64(lock->handle()), other};
}

}  // namespace tarnfeld
