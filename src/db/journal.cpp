// The move journal's table, and its entries' following of library folders.
#include "core/paths.h"
#include "db/db.h"
#include "db/db_internal.h"
#include "db/journal.h"

namespace tarnfeld {

namespace {

using db_detail::kCreateAside;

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
  SyncedCommits(SyncedCommits&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  SyncedCommits(const SyncedCommits&) = delete;
  SyncedCommits& operator=(const SyncedCommits&) = delete;
  SyncedCommits& operator=(SyncedCommits&&) = delete;

 private:
  explicit SyncedCommits(Conn& conn) : conn_(&conn) {}
  Conn* conn_;
};

}  // namespace

Result<std::vector<int64_t>> journal_moves(Db& db, const std::vector<std::string>& entries) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(kCreateJournal));
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT INTO move_journal (entry) VALUES (?1)"));
  std::vector<int64_t> ids;
  for (const std::string& entry : entries) {
    TF_TRY(insert.bind(1, entry));
    TF_TRY(insert.run());
    ids.push_back(static_cast<int64_t>(sqlite3_last_insert_rowid(conn.handle())));
  }
  TF_TRY(tx.commit());
  return ids;
}

Status commit_move(Db& db, int64_t id, const PhotoMove& move, Listed listed, StateAtTarget marks) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto rows, db_detail::PhotoRowMover::prepare(conn));
  if (listed == Listed::yes) {
    TF_TRY(rows.move(move));
  } else {
    TF_TRY(rows.remove(move.from));
    TF_TRY(rows.rekey_digest(move.from, move.photo.path));
  }
  TF_TRY_ASSIGN(auto states, db_detail::StateMover::prepare(conn, marks));
  TF_TRY(states.move(move.from, move.photo.path));
  // The entry is marked where it is: in the journal, or kept aside.
  TF_TRY(conn.exec(kCreateAside));
  for (const char* sql : {"UPDATE move_journal SET done = 1 WHERE id = ?1", "UPDATE move_aside SET done = 1 WHERE id = ?1"}) {
    TF_TRY_ASSIGN(auto done, conn.prepare(sql));
    TF_TRY(done.bind(1, id));
    TF_TRY(done.run());
  }
  return tx.commit();
}

namespace {

// Runs `sql` once for each value, inside the caller's transaction.
template <class T>
Status run_for_each(Conn& conn, const char* sql, const std::vector<T>& values) {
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

namespace {

constexpr const char* kCreateNews =
    "CREATE TABLE IF NOT EXISTS journal_news (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " failure INTEGER NOT NULL, text TEXT NOT NULL)";

}  // namespace

Status save_settling(Db& db, const JournalSave& save) {
  if (save.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(kCreateNews));
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  if (!save.changed.empty()) {
    TF_TRY_ASSIGN(auto update, conn.prepare("UPDATE move_journal SET done = ?2, entry = ?3 WHERE id = ?1"));
    for (const JournaledMove& e : save.changed) {
      TF_TRY(update.bind(1, e.id));
      TF_TRY(update.bind(2, int64_t{e.step}));
      TF_TRY(update.bind(3, e.entry));
      TF_TRY(update.run());
    }
  }
  TF_TRY(run_for_each(conn, "DELETE FROM move_journal WHERE id = ?1", save.forgotten));
  TF_TRY(run_for_each(conn, "DELETE FROM photo WHERE path = ?1", save.trashed));
  TF_TRY(db_detail::save_aside(conn, save.aside_changed, save.aside_folders, save.aside_forgotten));
  if (!save.notes.empty()) {
    TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT INTO journal_news (failure, text) SELECT ?1, ?2"
                                            " WHERE NOT EXISTS (SELECT 1 FROM journal_news WHERE text = ?2)"));
    for (const JournalNote& note : save.notes) {
      TF_TRY(insert.bind(1, int64_t{note.failure}));
      TF_TRY(insert.bind(2, note.text));
      TF_TRY(insert.run());
    }
  }
  return tx.commit();
}

Result<std::vector<JournalNote>> take_journal_notes(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  std::vector<JournalNote> notes;
  TF_TRY_ASSIGN(bool there, db_detail::has_table(conn, "journal_news"));
  if (!there) return notes;
  // Nothing is written when nothing waits: the listing read ahead at start
  // is sent only while the database is as it was read.
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto select, conn.prepare("SELECT failure, text FROM journal_news ORDER BY id"));
  for (;;) {
    TF_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    TF_TRY_ASSIGN(int64_t failure, select.integer(0));
    TF_TRY_ASSIGN(auto text, select.text(1));
    notes.push_back({failure != 0, std::string(text)});
  }
  select.reset();
  if (!notes.empty()) TF_TRY(conn.exec("DELETE FROM journal_news"));
  TF_TRY(tx.commit());
  return notes;
}

Status commit_trash(Db& db, const std::vector<std::string>& trashed, const std::vector<int64_t>& ids) {
  if (trashed.empty() && ids.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY(run_for_each(conn, "DELETE FROM photo WHERE path = ?1", trashed));
  TF_TRY(run_for_each(conn, "DELETE FROM move_journal WHERE id = ?1", ids));
  return tx.commit();
}

Status mark_move_done(Db& db, int64_t id) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto done, conn.prepare("UPDATE move_journal SET done = 1 WHERE id = ?1"));
  TF_TRY(done.bind(1, id));
  return done.run();
}

Status update_journal(Db& db, const std::vector<JournaledMove>& entries) {
  if (entries.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY(db_detail::rewrite_entries(conn, "UPDATE move_journal SET done = ?2, entry = ?3 WHERE id = ?1", entries));
  return tx.commit();
}

Result<int64_t> split_journal_entry(Db& db, int64_t id, const std::string& kept, const std::string& part, int step) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto synced, SyncedCommits::begin(conn));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto update, conn.prepare("UPDATE move_journal SET entry = ?2 WHERE id = ?1"));
  TF_TRY(update.bind(1, id));
  TF_TRY(update.bind(2, kept));
  TF_TRY(update.run());
  TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT INTO move_journal (done, entry) VALUES (?1, ?2)"));
  TF_TRY(insert.bind(1, int64_t{step}));
  TF_TRY(insert.bind(2, part));
  TF_TRY(insert.run());
  int64_t added = static_cast<int64_t>(sqlite3_last_insert_rowid(conn.handle()));
  TF_TRY(tx.commit());
  return added;
}

namespace db_detail {

Result<bool> has_table(Conn& conn, std::string_view name) {
  TF_TRY_ASSIGN(auto exists, conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  TF_TRY(exists.bind(1, name));
  return exists.step();
}

Result<std::vector<JournaledMove>> read_journal(Conn& conn) {
  std::vector<JournaledMove> out;
  TF_TRY_ASSIGN(bool there, has_table(conn, "move_journal"));
  if (!there) return out;
  TF_TRY_ASSIGN(auto stmt, conn.prepare("SELECT id, done, entry FROM move_journal ORDER BY id"));
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    JournaledMove m;
    TF_TRY_ASSIGN(m.id, stmt.integer(0));
    TF_TRY_ASSIGN(int64_t step, stmt.integer(1));
    m.step = static_cast<int>(step);
    TF_TRY_ASSIGN(auto entry, stmt.text(2));
    m.entry = std::string(entry);
    out.push_back(std::move(m));
  }
  return out;
}

std::string stamp_moved_with(const std::string& stamp, std::string_view from, std::string_view to) {
  size_t bar = stamp.find('|');
  if (bar == std::string::npos) return stamp;
  size_t ms = stamp.rfind(':');
  size_t size = ms == std::string::npos || ms <= bar ? std::string::npos : stamp.rfind(':', ms - 1);
  if (size == std::string::npos || size <= bar) return stamp;
  std::optional<std::string> moved = path_moved_with(std::string_view(stamp).substr(bar + 1, size - bar - 1), from, to);
  if (!moved) return stamp;
  return stamp.substr(0, bar + 1) + *moved + stamp.substr(size);
}

}  // namespace db_detail

using db_detail::read_journal;

Result<std::unordered_map<std::string, JournaledFile>> load_journaled_paths(Db& db) {
  TF_TRY_ASSIGN(auto entries, load_move_journal(db));
  std::unordered_map<std::string, JournaledFile> paths;
  auto name = [&](const std::string& path, const JournaledFile& file) {
    auto [it, fresh] = paths.try_emplace(path, file);
    if (fresh) return;
    if (it->second.identity != file.identity) it->second.identity = {};
    if (it->second.other != file.other) it->second.other.clear();
  };
  for (const JournaledMove& entry : entries) {
    Result<JournalEntry> read = read_journal_entry(entry.id, entry.step, entry.entry);
    if (!read) continue;
    if (const auto* move = std::get_if<GroupMove>(&*read); move && move->spent) continue;
    std::unordered_map<std::string, JournaledFile> known;
    auto know = [&](const std::string& path, const FileIdentity& identity, const std::string& other = {}) {
      auto [it, fresh] = known.try_emplace(path, JournaledFile{identity, other});
      if (fresh) return;
      if (it->second.identity != identity) it->second.identity = {};
      if (it->second.other != other) it->second.other.clear();
    };
    if (const auto* move = std::get_if<GroupMove>(&*read)) {
      for (const auto& m : move->members) {
        know(m.source, m.identity, m.target);
        know(m.target, m.identity, m.source);
      }
    } else if (const auto* trash = std::get_if<GroupTrash>(&*read)) {
      for (const auto& f : trash->files) know(f.path, f.identity);
    } else {
      // A new name in a rename is another photo's old one: named twice, it
      // is told by neither.
      for (const RenameStep& step : std::get<RenamePlan>(*read).steps)
        for (const std::string* path : {&step.from, &step.via, &step.to}) know(*path, step.identity);
    }
    for (const std::string& path : journal_entry_paths(*read)) {
      auto it = known.find(path);
      name(path, it == known.end() ? JournaledFile{} : it->second);
    }
  }
  // A move kept aside once its rows followed the photo (its old folder left
  // the library before the rest could come) brings the rest when that folder
  // is added again: its new place keeps the photo's row as it is until then
  // (the photo file alone, its RAW named once that arrives), as for a move
  // that waits. Only the very files it journaled there are its own: its old
  // place, out of the library, tells nothing of another file at its names.
  TF_TRY_ASSIGN(auto aside, load_aside(db));
  for (const AsideEntry& a : aside) {
    if (a.entry.step != static_cast<int>(MoveStep::on)) continue;
    Result<JournalEntry> read = read_journal_entry(a.entry.id, a.entry.step, a.entry.entry);
    const auto* move = read ? std::get_if<GroupMove>(&*read) : nullptr;
    if (!move || move->spent || move->copies_only) continue;
    for (const auto& m : move->members) paths.try_emplace(m.target, JournaledFile{m.identity, {}});
  }
  return paths;
}

Result<std::vector<JournaledMove>> load_move_journal(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  return read_journal(lock.conn());
}

Status follow_journal_to(Db& db, std::string_view from, std::string_view to, std::string_view root) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(kCreateJournal));
  TF_TRY_ASSIGN(auto entries, read_journal(conn));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  std::vector<std::string> aside_named;
  TF_TRY(db_detail::follow_aside_to(conn, from, to, root, aside_named));
  TF_TRY_ASSIGN(auto update, conn.prepare("UPDATE move_journal SET entry = ?2 WHERE id = ?1"));
  std::unordered_set<std::string> named;
  for (const JournaledMove& row : entries) {
    Result<JournalEntry> entry = read_journal_entry(row.id, row.step, row.entry);
    if (!entry) continue;
    bool inside = false;
    for (std::string& path : journal_entry_paths(*entry)) {
      if (!path_lies_inside(path, from)) continue;
      inside = true;
      named.insert(std::move(path));
    }
    if (!inside) continue;
    move_journal_entry_paths(*entry, from, to, root);
    TF_TRY(update.bind(1, row.id));
    TF_TRY(update.bind(2, journal_entry_text(*entry)));
    TF_TRY(update.run());
  }
  // The rows the entries rely on go along, with their marks: the entry of a
  // move cut short acts only while its photo's row is where it says, and
  // the marks follow the photo when it is settled.
  TF_TRY_ASSIGN(auto select, conn.prepare("SELECT stamp, meta FROM photo WHERE path = ?1"));
  TF_TRY_ASSIGN(auto rows, db_detail::PhotoRowMover::prepare(conn));
  // Marks already at the new place (its photos listed there meanwhile) stay.
  TF_TRY_ASSIGN(auto states, db_detail::StateMover::prepare(conn, StateAtTarget::keep));
  for (const std::string& path : named)
    if (std::optional<std::string> there = path_moved_with(path, from, to)) TF_TRY(states.move(path, *there));
  // So do the marks at the paths of entries kept aside, which settle from
  // the new place too; their rows are kept with them.
  for (const std::string& path : aside_named)
    if (std::optional<std::string> there = path_moved_with(path, from, to); there && !named.contains(path))
      TF_TRY(states.move(path, *there));
  for (const std::string& path : named) {
    TF_TRY(select.bind(1, path));
    TF_TRY_ASSIGN(bool found, select.step());
    std::optional<PhotoMove> move;
    if (found) {
      TF_TRY_ASSIGN(auto stamp, select.text(0));
      TF_TRY_ASSIGN(auto meta, select.text(1));
      if (Result<Photo> photo = deserialize_photo(meta))
        move = PhotoMove{path, std::string(root), db_detail::stamp_moved_with(std::string(stamp), from, to), std::move(*photo)};
    }
    select.reset();
    if (!move) continue;
    db_detail::move_photo_paths(move->photo, from, to);
    TF_TRY(rows.move(*move));
  }
  return tx.commit();
}

}  // namespace tarnfeld
