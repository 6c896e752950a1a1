// The move journal's entries kept aside while a folder they need is out of
// the library, with the photo rows they rely on, and their return.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/json.h"
#include "core/paths.h"
#include "db/db.h"
#include "db/db_internal.h"
#include "db/journal.h"

namespace tarnfeld {

namespace {

using db_detail::kCreateAside;

std::string folders_text(const std::vector<std::string>& folders) {
  JsonWriter w;
  w.begin_array();
  for (const std::string& f : folders) w.value(f);
  return w.end_array().take();
}

std::string rows_text(const std::vector<AsideRow>& rows) {
  JsonWriter w;
  w.begin_array();
  for (const AsideRow& r : rows) w.begin_object().key("path").value(r.path).key("stamp").value(r.stamp).key("meta").value(r.meta).end_object();
  return w.end_array().take();
}

std::vector<std::string> read_folders(std::string_view text) {
  std::vector<std::string> out;
  std::optional<Json> j = parse_json(text);
  if (!j || !j->is_array()) return out;
  for (const Json& f : *j)
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

std::vector<AsideRow> read_rows(std::string_view text) {
  std::vector<AsideRow> out;
  std::optional<Json> j = parse_json(text);
  if (!j || !j->is_array()) return out;
  for (const Json& r : *j) {
    Result<std::string> path = read_string(r, "path"), stamp = read_string(r, "stamp"), meta = read_string(r, "meta");
    if (path && stamp && meta) out.push_back({std::move(*path), std::move(*stamp), std::move(*meta)});
  }
  return out;
}

Result<std::vector<AsideEntry>> read_aside(Conn& conn) {
  std::vector<AsideEntry> out;
  TF_TRY(conn.exec(kCreateAside));
  TF_TRY_ASSIGN(auto stmt, conn.prepare("SELECT id, done, entry, folders, rows FROM move_aside ORDER BY id"));
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    AsideEntry a;
    TF_TRY_ASSIGN(a.entry.id, stmt.integer(0));
    TF_TRY_ASSIGN(int64_t step, stmt.integer(1));
    a.entry.step = static_cast<int>(step);
    TF_TRY_ASSIGN(auto entry, stmt.text(2));
    a.entry.entry = std::string(entry);
    TF_TRY_ASSIGN(auto folders, stmt.text(3));
    a.folders = read_folders(folders);
    TF_TRY_ASSIGN(auto rows, stmt.text(4));
    a.rows = read_rows(rows);
    out.push_back(std::move(a));
  }
  return out;
}

// The photo rows at those of `paths` that lie inside `folder`.
Result<std::vector<AsideRow>> rows_inside(Conn& conn, const std::vector<std::string>& paths, std::string_view folder) {
  std::vector<AsideRow> out;
  TF_TRY_ASSIGN(auto select, conn.prepare("SELECT stamp, meta FROM photo WHERE path = ?1"));
  for (const std::string& path : paths) {
    if (!path_lies_inside(path, folder)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const AsideRow& r) { return r.path == path; })) continue;
    TF_TRY(select.bind(1, path));
    TF_TRY_ASSIGN(bool found, select.step());
    if (found) {
      TF_TRY_ASSIGN(auto stamp, select.text(0));
      TF_TRY_ASSIGN(auto meta, select.text(1));
      out.push_back({path, std::string(stamp), std::string(meta)});
    }
    select.reset();
  }
  return out;
}

// Moves the journal's entries into the aside table, each waiting for its
// folders, with the rows that they rely on inside `leaving` (when given).
Status set_aside(Conn& conn, const std::vector<AsideKeep>& keep, std::optional<std::string_view> leaving) {
  if (keep.empty()) return {};
  TF_TRY_ASSIGN(auto journal, db_detail::read_journal(conn));
  TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT OR REPLACE INTO move_aside (id, done, entry, folders, rows) VALUES (?1, ?2, ?3, ?4, ?5)"));
  TF_TRY_ASSIGN(auto drop, conn.prepare("DELETE FROM move_journal WHERE id = ?1"));
  for (const JournaledMove& row : journal) {
    auto it = std::find_if(keep.begin(), keep.end(), [&](const AsideKeep& k) { return k.id == row.id; });
    if (it == keep.end()) continue;
    const std::vector<std::string>& folders = it->folders;
    std::vector<AsideRow> rows;
    if (leaving) {
      Result<JournalEntry> entry = read_journal_entry(row.id, row.step, row.entry);
      if (entry) {
        TF_TRY_ASSIGN(rows, rows_inside(conn, journal_entry_paths(*entry), *leaving));
      }
    }
    TF_TRY(insert.bind(1, row.id));
    TF_TRY(insert.bind(2, int64_t{row.step}));
    TF_TRY(insert.bind(3, row.entry));
    TF_TRY(insert.bind(4, folders_text(folders)));
    TF_TRY(insert.bind(5, rows_text(rows)));
    TF_TRY(insert.run());
    TF_TRY(drop.bind(1, row.id));
    TF_TRY(drop.run());
  }
  return {};
}

// Entries aside already (but those of `keep`, which were just set aside)
// that name a path inside `root` keep their rows there too, and wait for it
// as well.
Status keep_rows_of_aside(Conn& conn, std::string_view root, const std::vector<AsideKeep>& keep) {
  TF_TRY_ASSIGN(auto aside, read_aside(conn));
  TF_TRY_ASSIGN(auto update, conn.prepare("UPDATE move_aside SET folders = ?2, rows = ?3 WHERE id = ?1"));
  for (AsideEntry& a : aside) {
    if (std::any_of(keep.begin(), keep.end(), [&](const AsideKeep& k) { return k.id == a.entry.id; })) continue;
    Result<JournalEntry> entry = read_journal_entry(a.entry.id, a.entry.step, a.entry.entry);
    if (!entry) continue;
    std::vector<std::string> paths = journal_entry_paths(*entry);
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) { return path_lies_inside(p, root); }))
      continue;
    TF_TRY_ASSIGN(auto rows, rows_inside(conn, paths, root));
    a.rows.insert(a.rows.end(), rows.begin(), rows.end());
    if (std::find(a.folders.begin(), a.folders.end(), root) == a.folders.end()) a.folders.emplace_back(root);
    TF_TRY(update.bind(1, a.entry.id));
    TF_TRY(update.bind(2, folders_text(a.folders)));
    TF_TRY(update.bind(3, rows_text(a.rows)));
    TF_TRY(update.run());
  }
  return {};
}

}  // namespace

namespace db_detail {

Status rewrite_entries(Conn& conn, const char* update_sql, const std::vector<JournaledMove>& entries) {
  if (entries.empty()) return {};
  TF_TRY_ASSIGN(auto update, conn.prepare(update_sql));
  for (const JournaledMove& e : entries) {
    TF_TRY(update.bind(1, e.id));
    TF_TRY(update.bind(2, int64_t{e.step}));
    TF_TRY(update.bind(3, e.entry));
    TF_TRY(update.run());
  }
  return {};
}

Status save_aside(Conn& conn, const std::vector<JournaledMove>& changed, const std::vector<AsideKeep>& folders,
                  const std::vector<int64_t>& forgotten) {
  if (changed.empty() && folders.empty() && forgotten.empty()) return {};
  TF_TRY(conn.exec(kCreateAside));
  TF_TRY(rewrite_entries(conn, "UPDATE move_aside SET done = ?2, entry = ?3 WHERE id = ?1", changed));
  TF_TRY_ASSIGN(auto wait, conn.prepare("UPDATE move_aside SET folders = ?2 WHERE id = ?1"));
  for (const AsideKeep& k : folders) {
    TF_TRY(wait.bind(1, k.id));
    TF_TRY(wait.bind(2, folders_text(k.folders)));
    TF_TRY(wait.run());
  }
  TF_TRY_ASSIGN(auto drop, conn.prepare("DELETE FROM move_aside WHERE id = ?1"));
  for (int64_t id : forgotten) {
    TF_TRY(drop.bind(1, id));
    TF_TRY(drop.run());
  }
  return {};
}

Status follow_aside_to(Conn& conn, std::string_view from, std::string_view to, std::string_view root,
                       std::vector<std::string>& named) {
  TF_TRY(conn.exec(kCreateAside));
  TF_TRY_ASSIGN(auto aside, read_aside(conn));
  TF_TRY_ASSIGN(auto update, conn.prepare("UPDATE move_aside SET entry = ?2, folders = ?3, rows = ?4 WHERE id = ?1"));
  for (AsideEntry& a : aside) {
    Result<JournalEntry> entry = read_journal_entry(a.entry.id, a.entry.step, a.entry.entry);
    if (!entry) continue;
    std::vector<std::string> paths = journal_entry_paths(*entry);
    if (std::none_of(paths.begin(), paths.end(), [&](const std::string& p) { return path_lies_inside(p, from); }))
      continue;
    for (const std::string& path : paths)
      if (path_lies_inside(path, from)) named.push_back(path);
    move_journal_entry_paths(*entry, from, to, root);
    for (std::string& folder : a.folders)
      if (std::optional<std::string> moved = path_moved_with(folder, from, to)) folder = *moved;
    for (AsideRow& row : a.rows) {
      std::optional<std::string> moved = path_moved_with(row.path, from, to);
      Result<Photo> photo = deserialize_photo(row.meta);
      if (!moved || !photo) continue;
      move_photo_paths(*photo, from, to);
      row.path = *moved;
      row.stamp = stamp_moved_with(row.stamp, from, to);
      row.meta.clear();
      serialize_photo(*photo, row.meta);
    }
    TF_TRY(update.bind(1, a.entry.id));
    TF_TRY(update.bind(2, journal_entry_text(*entry)));
    TF_TRY(update.bind(3, folders_text(a.folders)));
    TF_TRY(update.bind(4, rows_text(a.rows)));
    TF_TRY(update.run());
  }
  return {};
}

}  // namespace db_detail

Status delete_folder_keeping_aside(Db& db, std::string_view root, const std::vector<AsideKeep>& keep,
                                   const std::vector<std::string>& unlooked) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(kCreateAside));
  TF_TRY(conn.exec(db_detail::kCreateAsideUnlooked));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY(set_aside(conn, keep, root));
  TF_TRY(keep_rows_of_aside(conn, root, keep));
  // What waits for it may be found later in a library folder that could not
  // be looked into now, by the files it holds as at this leaving.
  TF_TRY_ASSIGN(auto aside, read_aside(conn));
  const bool waited_for = std::any_of(aside.begin(), aside.end(), [&](const AsideEntry& a) {
    return std::find(a.folders.begin(), a.folders.end(), root) != a.folders.end();
  });
  if (waited_for && !unlooked.empty()) {
    TF_TRY_ASSIGN(auto remember, conn.prepare("INSERT OR IGNORE INTO aside_unlooked (folder, root) VALUES (?1, ?2)"));
    for (const std::string& other : unlooked) {
      if (other == root) continue;
      TF_TRY(remember.bind(1, root));
      TF_TRY(remember.bind(2, other));
      TF_TRY(remember.run());
    }
  }
  for (const char* sql : {"DELETE FROM photo WHERE root = ?1", "DELETE FROM folder WHERE path = ?1"}) {
    TF_TRY_ASSIGN(auto stmt, conn.prepare(sql));
    TF_TRY(stmt.bind(1, root));
    TF_TRY(stmt.run());
  }
  TF_TRY(forget_folder_volume(conn, root));
  return tx.commit();
}

Status keep_aside(Db& db, const std::vector<AsideKeep>& keep) {
  if (keep.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(kCreateAside));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY(set_aside(conn, keep, std::nullopt));
  return tx.commit();
}

Result<std::vector<AsideEntry>> load_aside(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(bool there, db_detail::has_table(conn, "move_aside"));
  if (!there) return std::vector<AsideEntry>{};
  return read_aside(conn);
}

Result<std::map<std::string, std::set<std::string>>> load_aside_unlooked(Db& db) {
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  std::map<std::string, std::set<std::string>> out;
  TF_TRY_ASSIGN(bool there, db_detail::has_table(conn, "aside_unlooked"));
  if (!there) return out;
  TF_TRY_ASSIGN(auto stmt, conn.prepare("SELECT folder, root FROM aside_unlooked"));
  for (;;) {
    TF_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    TF_TRY_ASSIGN(auto folder, stmt.text(0));
    TF_TRY_ASSIGN(auto root, stmt.text(1));
    out[std::string(folder)].insert(std::string(root));
  }
  return out;
}

namespace {

// Runs `sql` once for each (folder, root) pair, all in one transaction.
Status each_aside_unlooked(Db& db, const char* sql, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY(conn.exec(db_detail::kCreateAsideUnlooked));
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto stmt, conn.prepare(sql));
  for (const auto& [folder, root] : pairs) {
    TF_TRY(stmt.bind(1, folder));
    TF_TRY(stmt.bind(2, root));
    TF_TRY(stmt.run());
  }
  return tx.commit();
}

}  // namespace

Status remember_aside_unlooked(Db& db, const std::vector<std::pair<std::string, std::string>>& folder_roots) {
  return each_aside_unlooked(db, "INSERT OR IGNORE INTO aside_unlooked (folder, root) VALUES (?1, ?2)", folder_roots);
}

Status forget_aside_unlooked(Db& db, const std::vector<std::pair<std::string, std::string>>& folder_roots) {
  return each_aside_unlooked(db, "DELETE FROM aside_unlooked WHERE folder = ?1 AND root = ?2", folder_roots);
}

namespace {

// The path given its place inside the first folder it lies in, among the
// revival's finds.
std::string found_path(const std::string& path, const std::vector<Revival>& finds) {
  for (const Revival& f : finds)
    if (std::optional<std::string> moved = path_moved_with(path, f.from, f.to)) return *moved;
  return path;
}

}  // namespace

Status revive_aside(Db& db, const std::vector<Revival>& revivals, const std::vector<Revival>& follows) {
  if (revivals.empty() && follows.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto aside, read_aside(conn));
  std::unordered_map<int64_t, std::vector<Revival>> finds;
  for (const Revival& r : revivals) finds[r.id].push_back(r);
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT OR REPLACE INTO move_journal (id, done, entry) VALUES (?1, ?2, ?3)"));
  TF_TRY_ASSIGN(auto drop, conn.prepare("DELETE FROM move_aside WHERE id = ?1"));
  TF_TRY_ASSIGN(auto rows, db_detail::PhotoRowMover::prepare(conn));
  // Marks and digests already at the place found (its photos listed there
  // meanwhile) are newer: they stay.
  TF_TRY_ASSIGN(auto states, db_detail::StateMover::prepare(conn, StateAtTarget::keep));
  // Entries name a path more than once, and one path may be named by
  // several: each moves once.
  std::set<std::string> moved;
  for (const AsideEntry& a : aside) {
    auto it = finds.find(a.entry.id);
    if (it == finds.end()) continue;
    const std::vector<Revival>& found = it->second;
    auto left_out = [&](const std::string& path) {
      return std::any_of(found.begin(), found.end(), [&](const Revival& f) { return f.left_out.count(path) > 0; });
    };
    Result<JournalEntry> entry = read_journal_entry(a.entry.id, a.entry.step, a.entry.entry);
    std::string text = a.entry.entry;
    if (entry) {
      // The marks and digests at the entry's paths follow a folder found at
      // another place, as its rows do.
      for (const std::string& path : journal_entry_paths(*entry)) {
        std::string there = found_path(path, found);
        if (there == path || left_out(path) || !moved.insert(path).second) continue;
        TF_TRY(states.move(path, there));
        TF_TRY(rows.rekey_digest(path, there, true));
      }
      for (const Revival& f : found)
        if (f.from != f.to) move_journal_entry_paths(*entry, f.from, f.to, f.root);
      // Its rows are those kept with it, listed where its folders are now:
      // they tell nothing of later moves, whatever path the folder has.
      if (auto* move = std::get_if<GroupMove>(&*entry)) move->found_elsewhere = true;
      text = journal_entry_text(*entry);
    }
    for (const AsideRow& row : a.rows) {
      Result<Photo> photo = deserialize_photo(row.meta);
      if (!photo) continue;
      const Revival* in = nullptr;
      for (const Revival& f : found)
        if (path_lies_inside(row.path, f.from)) in = &f;
      if (!in || left_out(row.path)) continue;
      db_detail::move_photo_paths(*photo, in->from, in->to);
      std::string stamp = db_detail::stamp_moved_with(row.stamp, in->from, in->to);
      TF_TRY(rows.insert(*photo, in->root, stamp));
    }
    TF_TRY(insert.bind(1, a.entry.id));
    TF_TRY(insert.bind(2, int64_t{a.entry.step}));
    TF_TRY(insert.bind(3, text));
    TF_TRY(insert.run());
    TF_TRY(drop.bind(1, a.entry.id));
    TF_TRY(drop.run());
  }
  // The entries left aside that have files in a folder found elsewhere take
  // its new place now: the find is not made again once it has left.
  for (const Revival& f : follows) {
    std::vector<std::string> named;
    TF_TRY(db_detail::follow_aside_to(conn, f.from, f.to, f.root, named));
    for (const std::string& path : named)
      if (std::optional<std::string> there = path_moved_with(path, f.from, f.to); there && moved.insert(path).second)
        TF_TRY(states.move(path, *there));
  }
  return tx.commit();
}

Status revive_aside_in_parts(Db& db, int64_t id, const std::vector<RevivedPart>& parts) {
  if (parts.empty()) return {};
  TF_TRY_ASSIGN(auto lock, lock_conn(db));
  Conn& conn = lock.conn();
  TF_TRY_ASSIGN(auto aside, read_aside(conn));
  auto a = std::find_if(aside.begin(), aside.end(), [&](const AsideEntry& e) { return e.entry.id == id; });
  if (a == aside.end()) return {};
  Result<JournalEntry> entry = read_journal_entry(a->entry.id, a->entry.step, a->entry.entry);
  const RenamePlan* plan = entry ? std::get_if<RenamePlan>(&*entry) : nullptr;
  if (!plan) return {};
  TF_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  TF_TRY_ASSIGN(auto insert, conn.prepare("INSERT OR REPLACE INTO move_journal (id, done, entry) VALUES (?1, ?2, ?3)"));
  TF_TRY_ASSIGN(auto drop, conn.prepare("DELETE FROM move_aside WHERE id = ?1"));
  TF_TRY_ASSIGN(auto rows, db_detail::PhotoRowMover::prepare(conn));
  // As for a whole entry: marks and digests already at the place found stay.
  TF_TRY_ASSIGN(auto states, db_detail::StateMover::prepare(conn, StateAtTarget::keep));
  // One entry still, each step listed where its part is: a later entry of
  // the photos is later than all of it.
  RenamePlan found{plan->id, plan->second_step, plan->steps};
  for (const RevivedPart& part : parts) {
    const Revival& f = part.place;
    for (size_t i : part.steps) {
      if (i >= found.steps.size()) continue;
      RenameStep& step = found.steps[i];
      // A photo's rows and marks are at its old or its temporary name; its
      // new name is another photo's old one, or nobody's yet. The marks at
      // its old name go to its temporary one where the photo is under that
      // name in the part's folder (they had not followed it there yet), the
      // row listed there standing: nothing is listed at its old name there.
      const bool under_via = part.under_temporary_name.count(i) > 0;
      for (const std::string& path : {step.from, step.via}) {
        std::optional<std::string> there = path_moved_with(under_via ? step.via : path, f.from, f.to);
        if (!there || f.left_out.count(path)) continue;
        TF_TRY(states.move(path, *there));
        TF_TRY(rows.rekey_digest(path, *there, true));
        if (under_via && path == step.from) continue;
        for (const AsideRow& row : a->rows) {
          if (row.path != path) continue;
          Result<Photo> photo = deserialize_photo(row.meta);
          if (!photo) continue;
          db_detail::move_photo_paths(*photo, f.from, f.to);
          TF_TRY(rows.insert(*photo, f.root, db_detail::stamp_moved_with(row.stamp, f.from, f.to)));
        }
      }
      // Found at another path, the step's folder is known there by the
      // library folder that holds it, not by the volume it was journaled on.
      if (f.from != f.to && path_lies_inside(step.from, f.from)) step.volume.reset();
      for (std::string* path : {&step.from, &step.via, &step.to})
        if (std::optional<std::string> there = path_moved_with(*path, f.from, f.to)) *path = *there;
    }
  }
  TF_TRY(insert.bind(1, id));
  TF_TRY(insert.bind(2, int64_t{a->entry.step}));
  TF_TRY(insert.bind(3, rename_plan_entry(found)));
  TF_TRY(insert.run());
  TF_TRY(drop.bind(1, id));
  TF_TRY(drop.run());
  return tx.commit();
}

}  // namespace tarnfeld
