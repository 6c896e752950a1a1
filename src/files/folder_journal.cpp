#include "files/folder_journal.h"

#include <cstdio>
#include <mutex>

#include "db/db.h"
#include "files/files.h"
#include "files/group_move.h"
#include "files/recovery.h"

namespace tarnfeld {

namespace {

// The settling's news, with the folders it waits for now kept for the
// listings.
JournalNews current_waits(Inner& inner) {
  JournalNews news;
  std::lock_guard lock(inner.ahead_lock);
  news.waits = inner.journal_waits;
  return news;
}

JournalNews keep_waits(Inner& inner, Result<Recovery> settled, std::string_view what) {
  if (!settled) {
    JournalNews news = current_waits(inner);
    news.problems.push_back(std::string(what) + "时，上次中断的移动或删除没能收尾，下次再试：" + settled.error());
    return news;
  }
  {
    std::lock_guard lock(inner.ahead_lock);
    inner.journal_waits = settled->waits;
  }
  for (const std::string& problem : settled->problems) std::fprintf(stderr, "%s\n", problem.c_str());
  for (const std::string& told : settled->told) std::fprintf(stderr, "%s\n", told.c_str());
  return std::move(*settled);
}

}  // namespace

JournalNews journal_folder_arrived(Inner& inner, Db& db, const std::optional<std::string>& place,
                                   const std::string& root) {
  MoveLock lock = place ? MoveLock::wait(db) : MoveLock::try_take(db);
  if (!lock.held()) return current_waits(inner);
  return keep_waits(inner, settle_journal(db, system_trash(), {std::nullopt, place, root}), "检查文件夹");
}

Result<JournalNews> journal_folder_leaving(Inner& inner, Db& db, const std::string& root) {
  MoveLock lock = MoveLock::wait(db);
  Result<Recovery> settled = settle_journal(db, system_trash(), {root, std::nullopt, {}});
  // The folder leaves in any case; what the journal needed of it stays
  // journaled for the next start.
  if (!settled) {
    if (Status s = delete_folders(db, root); !s) return std::move(s).take_error();
  } else if (settled->kept_aside > 0) {
    // What it kept aside goes on at once where another library folder holds
    // the same files (a card already added under another path).
    Result<Recovery> again = settle_journal(db, system_trash(), {.look_in_library = true});
    if (again) {
      again->told.insert(again->told.begin(), settled->told.begin(), settled->told.end());
      again->problems.insert(again->problems.begin(), settled->problems.begin(), settled->problems.end());
      settled = std::move(again);
    }
  }
  return keep_waits(inner, std::move(settled), "移出文件夹");
}

}  // namespace tarnfeld
