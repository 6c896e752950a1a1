// What a settling saves of the journal: each entry's new text and step,
// and, in one synced transaction, the entries settled, rewritten and kept
// aside with the notes that tell of them.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/files.h"
#include "files/group_move.h"
#include "files/recovery_settler.h"
#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld::settling {

// Records the entry's text and step at once; false, the page told, when
// that fails.
bool JournalSettler::save_now(Entry& e) {
  JournaledMove now{e.row.id, journal_entry_step(e.entry), journal_entry_text(e.entry)};
  if (Status s = update_journal(db_, {now}); !s) {
    not_settled(e, "移动", std::get<GroupMove>(e.entry).from, s.error());
    return false;
  }
  e.row.step = now.step;
  e.row.entry = std::move(now.entry);
  return true;
}

// Records an entry's new text, when it stays.
void JournalSettler::refresh(const Entry& e) {
  std::string text = journal_entry_text(e.entry);
  int step = journal_entry_step(e.entry);
  std::vector<JournaledMove>& changed = e.aside ? pending_.aside_changed : pending_.changed;
  auto it = std::find_if(changed.begin(), changed.end(), [&](const JournaledMove& c) { return c.id == e.row.id; });
  if (it != changed.end()) {
    it->entry = std::move(text);
    it->step = step;
  } else if (text != e.row.entry || step != e.row.step) {
    changed.push_back({e.row.id, step, std::move(text)});
  }
}

// Saves what was settled so far: entries rewritten and deleted, rows of
// photos a trash took, and the notes that tell of them, in one synced
// transaction.
void JournalSettler::save(std::string_view what) {
  auto forgotten = [](const std::vector<int64_t>& ids) {
    return [&ids](const auto& c) { return std::find(ids.begin(), ids.end(), c.id) != ids.end(); };
  };
  std::erase_if(pending_.changed, forgotten(pending_.forgotten));
  std::erase_if(pending_.aside_changed, forgotten(pending_.aside_forgotten));
  std::erase_if(pending_.aside_folders, forgotten(pending_.aside_forgotten));
  size_t settled = pending_.forgotten.size() + pending_.aside_forgotten.size();
  JournalSave saving = std::exchange(pending_, {});
  saving.notes = news_.take_notes();
  if (Status s = save_settling(db_, saving); !s)
    news_.not_saved(what, s.error());
  else
    settled_ += settled;
}

}  // namespace tarnfeld::settling
