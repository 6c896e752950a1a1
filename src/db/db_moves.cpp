// The move journal (table `move_journal`).
#include "db/db.h"
#include "db/db_internal.h"

namespace tarnfeld {

namespace {

// AUTOINCREMENT keeps an id from ever being used twice: the id names the
// temporary files of its move, and recovery removes exactly those.
constexpr const char* kCreateJournal =
    "CREATE TABLE IF NOT EXISTS move_journal (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " done INTEGER NOT NULL DEFAULT 0, entry TEXT NOT NULL)";

// The connection runs with synchronous NORMAL, whose commits reach the disk
// at the next checkpoint. A journal entry must be on disk before the files
// move, so its commit alone runs with FULL, which syncs the log.
class SyncedCommits {
 public:
  static Result<SyncedCommits> begin(Conn& conn) {
    TF_TRY(conn.exec("PRAGMA synchronous = FULL"));
    return SyncedCommits(conn);
  }
  ~SyncedCommits() {
    if (conn_) (void)conn_->exec("PRAGMA synchronous = NORMAL");
  }
  // The moved-from guard gives up its connection. Otherwise the temporary that begin() wraps in
  // its Result would switch back to NORMAL as it dies, before the commit it was made for.
  SyncedCommits(SyncedCommits&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  SyncedCommits(const SyncedCommits&) = delete;
  SyncedCommits& operator=(const SyncedCommits&) = delete;
  SyncedCommits& operator=(SyncedCommits&&) = delete;

 private:
  explicit SyncedCommits(Conn& conn) : conn_(&conn) {}
  Conn* conn_;
};

}  // namespace

// The ids come back in the order of `entries`, so ids[i] names entries[i]. One transaction holds
// all the inserts: on an error no entry stays and no id is returned.
Result<std::vector<int64_t>> journal_moves(Db& db, const std::vector<std::string>& entries) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(kCreateJournal));
  // The guard is declared before the transaction and so destroyed after it: the commit or rollback
  // is over by the time the level returns to NORMAL.
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT INTO move_journal (entry) VALUES (?1)"));
  std::vector<int64_t> ids;
  for (const std::string& entry : entries) {
    TF_TRY(insert.bind(1, entry));
    TF_TRY(insert.run());
    // SQLite remembers only the connection's latest insert, so the id has to be read before the
    // next entry is run.
    ids.push_back(static_cast<int64_t>(sqlite3_last_insert_rowid(conn.handle())));
  }
  TF_TRY(tx.commit());
  return ids;
}

// The photo's row, its XMP digest, its marks and the entry's done flag change in one transaction.
// An error in any step returns early, and the destructor of `tx` rolls all of it back, so the
// entry never says done while the rows still name the old path.
Status commit_move(Db& db, int64_t id, const PhotoMove& move) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto rows, db_detail::PhotoRowMover::prepare(conn));
  TF_TRY(rows.move(move));
  TF_TRY_ASSIGN(auto states, db_detail::StateMover::prepare(conn, StateAtTarget::replace));
  // Only an error stops here; a photo without marks moves 0 rows, which is no failure.
  TF_TRY(states.move(move.from, move.photo.path));
  TF_TRY_ASSIGN(auto done, conn.prepare("UPDATE move_journal SET done = 1 WHERE id = ?1"));
  TF_TRY(done.bind(1, id));
  TF_TRY(done.run());
  return tx.commit();
}

namespace {

// Runs `sql` once for each value, inside the caller's transaction.
template <class T>
Status run_for_each(Conn& conn, const char* sql, const std::vector<T>& values) {
  // Either list of commit_trash may be empty; its statement is then not even prepared.
  if (values.empty()) return {};
  TF_TRY_ASSIGN(auto stmt, conn.prepare(sql));
  for (const T& value : values) {
    TF_TRY(stmt.bind(1, value));
    TF_TRY(stmt.run());
  }
  return {};
}

}  // namespace

Status forget_moves(Db& db, const std::vector<int64_t>& ids) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  if (ids.empty()) return {};
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY(run_for_each(conn, "DELETE FROM move_journal WHERE id = ?1", ids));
  return tx.commit();
}

// The photo rows and the journal entries go together or not at all, so a failure leaves the
// entries in place along with the rows. Paths or ids that match no row are no error.
Status commit_trash(Db& db, const std::vector<std::string>& trashed, const std::vector<int64_t>& ids) {
  if (trashed.empty() && ids.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY(run_for_each(conn, "DELETE FROM photo WHERE path = ?1", trashed));
  TF_TRY(run_for_each(conn, "DELETE FROM move_journal WHERE id = ?1", ids));
  return tx.commit();
}

// Sets the flag alone, without touching the photo's rows as commit_move does. The single UPDATE
// commits by itself, under FULL, so no Transaction is needed.
Status mark_move_done(Db& db, int64_t id) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto done, conn.prepare("UPDATE move_journal SET done = 1 WHERE id = ?1"));
  TF_TRY(done.bind(1, id));
  return done.run();
}

// Takes no lock of its own because load_move_journal takes it. Paths of finished entries are
// included too, as the done flag is not looked at.
Result<std::unordered_set<std::string>> load_journaled_paths(Db& db) {
  TF_TRY_ASSIGN(auto entries, load_move_journal(db));
  std::unordered_set<std::string> paths;
  for (const JournaledMove& entry : entries) {
    std::optional<Json> j = parse_json(entry.entry);
    // An entry that is no JSON object, or has no `covers` array, adds no paths and does not fail
    // the whole load.
    if (!j || !j->is_object()) continue;
    auto covers = j->find("covers");
    if (covers == j->end() || !covers->is_array()) continue;
    for (const Json& path : *covers)
      if (path.is_string()) paths.insert(path.get<std::string>());
  }
  return paths;
}

Result<std::vector<JournaledMove>> load_move_journal(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  std::vector<JournaledMove> out;
  // The table is made by the first journal_moves. Before that, preparing a SELECT on it would
  // fail, so its absence is looked up and gives an empty list.
  TF_TRY_ASSIGN(auto exists,
                conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'move_journal'"));
  TF_TRY_ASSIGN(bool has_table, exists.step());
  if (!has_table) return out;
  TF_TRY_ASSIGN(auto stmt, conn.prepare("SELECT id, done, entry FROM move_journal ORDER BY id"));
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    JournaledMove m;
    TF_TRY_ASSIGN(m.id, stmt.integer(0));
    TF_TRY_ASSIGN(int64_t done, stmt.integer(1));
    m.done = done != 0;
    TF_TRY_ASSIGN(auto entry, stmt.text(2));
    // The view points into the statement's current row and ends with the next step, so the text is
    // copied.
    m.entry = std::string(entry);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tarnfeld
