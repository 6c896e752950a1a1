// The entry points of the settling and its order: the journal read (row 1
// of the table in recovery.h), the entries kept aside brought back first,
// then moves and trashes oldest first, then renames.
#include "files/recovery.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/journal.h"
#include "files/group_move.h"
#include "files/photo_files.h"
#include "files/recovery_finding.h"
#include "files/recovery_settler.h"
#include "library/library.h"

namespace tarnfeld {

using settling::Entry;
using settling::JournalSettler;
using settling::Places;
using settling::revive;

namespace {

// Row 1: reads the journal; an entry that cannot be read is dropped, so that
// it does not come back at every start.
void read_entries(const std::vector<JournaledMove>& rows, const std::vector<std::vector<std::string>>* folders,
                  JournalSettler& settler, std::vector<Entry>& entries) {
  bool aside = folders != nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    const JournaledMove& row = rows[i];
    Result<JournalEntry> read = read_journal_entry(row.id, row.step, row.entry);
    if (!read) {
      std::fprintf(stderr, "移动记录 %lld 读不了：%s\n", static_cast<long long>(row.id), read.error().c_str());
      settler.news().unreadable();
      settler.forget(Entry{row, {}, {}, aside, {}});
      continue;
    }
    std::vector<std::string> paths = journal_entry_paths(*read);
    entries.push_back({row, std::move(*read), std::move(paths), aside, aside ? (*folders)[i] : std::vector<std::string>{}});
  }
}

}  // namespace

Result<Recovery> settle_journal(Db& db, Trash& trash, const SettleRequest& request) {
  Result<std::vector<std::string>> roots = load_folders(db);
  if (!roots) return std::move(roots).take_error();
  // A library folder at whose path another volume stands now is away.
  settling::Roots library{*roots, {}};
  for (const std::string& root : *roots)
    if (is_existing_directory(root) && !library_folder_on_disk(db, root)) library.away.insert(root);
  JournalSettler settler(db, trash, Places(*roots, request.leaving, library.away));
  if (Status s = revive(db, library, request); !s) settler.news().not_saved("移动", s.error());
  Result<std::vector<JournaledMove>> rows = load_move_journal(db);
  if (!rows) return std::move(rows).take_error();
  Result<std::vector<AsideEntry>> aside = load_aside(db);
  if (!aside) return std::move(aside).take_error();
  std::vector<JournaledMove> aside_rows;
  std::vector<std::vector<std::string>> aside_folders;
  for (AsideEntry& a : *aside) {
    aside_rows.push_back(std::move(a.entry));
    aside_folders.push_back(std::move(a.folders));
  }
  std::vector<Entry> entries;
  read_entries(*rows, nullptr, settler, entries);
  read_entries(aside_rows, &aside_folders, settler, entries);
  // Oldest first, those kept aside among the others.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.row.id < b.row.id; });
  settler.settle_all(entries);

  // What needs a folder out of the library is kept aside; the folder that
  // leaves goes in the same transaction as the rows its entries keep.
  if (request.leaving) {
    std::vector<std::string> unlooked;
    for (const std::string& root : *roots)
      if (root != *request.leaving && !library.on_disk(root)) unlooked.push_back(root);
    if (Status s = delete_folder_keeping_aside(db, *request.leaving, settler.aside(), unlooked); !s)
      return std::move(s).take_error();
  } else if (Status s = keep_aside(db, settler.aside()); !s) {
    settler.news().not_saved("移动", s.error());
  }
  Recovery out = settler.take();
  out.kept_aside = settler.aside().size();
  // Those aside already with files in the folder leaving wait for it too.
  if (request.leaving)
    for (const Entry& e : entries)
      if (e.aside && std::any_of(e.paths.begin(), e.paths.end(),
                                 [&](const std::string& p) { return path_lies_inside(p, *request.leaving); }))
        ++out.kept_aside;
  return out;
}

Result<Recovery> recover_moves(Db& db, Trash& trash) {
  MoveLock lock = MoveLock::try_take(db);
  if (!lock.held()) return Recovery{};
  return settle_journal(db, trash, {});
}

Result<Recovery> recover_moves(Db& db) { return recover_moves(db, system_trash()); }

namespace settling {

// Moves and trashes first, oldest first: a rename goes on from where the
// moves of its photos left them.
void JournalSettler::settle_all(std::vector<Entry>& entries) {
  entries_ = &entries;
  note_later_entries(entries);
  for (Entry& e : entries)
    if (const auto* plan = std::get_if<RenamePlan>(&e.entry); plan && !e.aside)
      for (const RenameStep& step : plan->steps) renames_by_via_[step.via] = &e;
  for (Entry& e : entries)
    if (!std::holds_alternative<RenamePlan>(e.entry)) settle(e);
  finish_batches(entries);
  finish_trash_batches();
  drop_steps_left_apart(entries);
  save("移动");
  std::vector<Entry*> plans;
  for (Entry& e : entries)
    if (std::holds_alternative<RenamePlan>(e.entry)) plans.push_back(&e);
  std::set<int64_t> settled;
  for (Entry* e : plans) settle_plan_after_later(*e, plans, settled);
  news_.rename_misses(misses_);
  tell_put_back();
  save("改名");
}

void JournalSettler::settle(Entry& e) {
  places_.expect(e.entry);
  if (auto* move = std::get_if<GroupMove>(&e.entry)) {
    settle_group_move(e, *move);
  } else {
    settle_group_trash(e, std::get<GroupTrash>(e.entry));
  }
}

}  // namespace settling

}  // namespace tarnfeld
