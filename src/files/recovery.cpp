#include "files/recovery.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/paths.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/group_move.h"
#include "files/photo_files.h"
#include "files/rename_plan.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

struct Entry {
  int64_t id = 0;
  bool done = false;
  JournalEntry entry;
  std::vector<std::string> paths;
};

// The photos an entry moves, trashes or renames, by their paths before it.
std::vector<std::string> photos_of(const JournalEntry& entry) {
  if (const auto* move = std::get_if<GroupMove>(&entry)) return {move->from};
  if (const auto* trash = std::get_if<GroupTrash>(&entry)) return {trash->path};
  std::vector<std::string> out;
  for (const RenameStep& step : std::get<RenamePlan>(entry).steps) out.push_back(step.from);
  return out;
}

// A move acts only while the database holds its photo where the entry has
// it: at `from`, with nothing at the new path but the stale row the move
// replaces, until the rows followed, and at the new path after. Otherwise
// the user's later moves overtook it (a move of the photo again, to the same
// place or another, from a card then found under another path), and acting
// on it would take the files away again or replace the marks set since.
Result<bool> overtaken(Db& db, const GroupMove& move, bool done) {
  if (done) {
    Result<bool> there = has_photo_at(db, move.photo.path);
    if (!there) return std::move(there).take_error();
    return !*there;
  }
  Result<bool> at_from = has_photo_at(db, move.from);
  if (!at_from) return std::move(at_from).take_error();
  if (!*at_from) return true;
  Result<std::vector<Photo>> at_target = load_photos_at(db, {move.photo.path});
  if (!at_target) return std::move(at_target).take_error();
  if (at_target->empty()) return false;
  // The row that the move was to replace is no later move's.
  const Photo& row = at_target->front();
  return !(move.replaces && *move.replaces == StaleRow{row.size_bytes, row.modified_ms});
}

// The words for an entry that could not be settled this time and stays.
std::string not_settled(std::string_view what, const std::string& path, const std::string& why) {
  return "上次没" + std::string(what) + "完的\"" + path + "\"这次也没能收尾，下次启动再试：" + why;
}

class JournalRecovery {
 public:
  JournalRecovery(Db& db, Trash& trash, std::vector<std::string> roots)
      : db_(db), trash_(trash), roots_(std::move(roots)) {}

  // Moves and trashes first, oldest first: a rename goes on from where the
  // moves of its photos left them.
  void settle_all(std::vector<Entry>& entries) {
    for (Entry& e : entries)
      if (!std::holds_alternative<RenamePlan>(e.entry)) settle(e);
    forget_settled("移动");
    for (Entry& e : entries)
      if (std::holds_alternative<RenamePlan>(e.entry)) settle(e);
    forget_settled("改名");
  }

  void forget(int64_t id) { forgotten_.push_back(id); }
  void problem(const std::string& text) {
    if (std::find(out_.problems.begin(), out_.problems.end(), text) == out_.problems.end())
      out_.problems.push_back(text);
  }
  Recovery take() { return std::move(out_); }

 private:
  // Deletes the entries settled or dropped so far, in one transaction.
  void forget_settled(std::string_view what) {
    if (Status s = forget_moves(db_, forgotten_); !s)
      problem("上次没做完的" + std::string(what) + "这次收了尾，记录却没能删掉，下次启动再试：" + s.error());
    else
      out_.settled += forgotten_.size();
    forgotten_.clear();
  }

  void settle(Entry& e) {
    GroupMove* move = std::get_if<GroupMove>(&e.entry);
    // Folders that left the library take their entries with them.
    if (!all_in_library(e.paths)) {
      if (move) remove_move_temps(*move);
      forget(e.id);
      return;
    }
    if (move) {
      Result<bool> gone = overtaken(db_, *move, e.done);
      if (!gone) {
        problem(not_settled("移动", move->from, gone.error()));
        return;
      }
      if (*gone) {
        remove_move_temps(*move);
        forget(e.id);
        return;
      }
    }
    if (std::optional<std::string> folder = waited_for(e.paths)) {
      wait(e, *folder);
      return;
    }
    act(e);
  }

  void act(Entry& e) {
    if (auto* move = std::get_if<GroupMove>(&e.entry)) {
      Result<MoveSettled> settled = settle_move(db_, *move, e.done);
      if (!settled) {
        problem(not_settled("移动", move->from, settled.error()));
        return;
      }
      if (*settled == MoveSettled::left_as_is)
        problem("上次没移动完的\"" + move->from + "\"：新旧两处都有别的文件占了它的名字，这组文件只好留在原处，没有放到一起，请看一下");
      forget(e.id);
    } else if (auto* trash = std::get_if<GroupTrash>(&e.entry)) {
      // The trash deletes its entry with the photo's row.
      if (Status s = settle_trash(db_, trash_, *trash); !s)
        problem(not_settled("删除", trash->path, s.error()));
      else
        ++out_.settled;
    } else {
      const RenamePlan& plan = std::get<RenamePlan>(e.entry);
      if (Status s = settle_rename(db_, plan); !s)
        problem(not_settled("改名", plan.steps.empty() ? std::string() : plan.steps.front().from, s.error()));
      else
        ++out_.settled;
    }
  }

  bool all_in_library(const std::vector<std::string>& paths) const {
    return std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
      return std::any_of(roots_.begin(), roots_.end(), [&](const std::string& r) { return path_lies_inside(p, r); });
    });
  }

  // The folder that the entry must wait for: one of its own that is not
  // there, or the one that an entry sharing a file with it waits for. Each
  // folder is looked at once a start, however many entries name it.
  std::optional<std::string> waited_for(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      std::string folder(parent_of(path));
      auto [it, fresh] = folder_there_.try_emplace(folder);
      if (fresh) it->second = is_existing_directory(folder);
      if (!it->second) return folder;
    }
    for (const std::string& path : paths)
      if (auto it = waiting_.find(path); it != waiting_.end()) return it->second;
    return std::nullopt;
  }

  void wait(const Entry& e, const std::string& folder) {
    for (const std::string& path : e.paths) waiting_.emplace(path, folder);
    auto it = std::find_if(out_.waits.begin(), out_.waits.end(), [&](const JournalWait& w) { return w.folder == folder; });
    if (it == out_.waits.end()) it = out_.waits.insert(out_.waits.end(), JournalWait{folder, 0});
    for (const std::string& photo : photos_of(e.entry))
      if (waiting_photos_[folder].insert(photo).second) ++it->photos;
  }

  Db& db_;
  Trash& trash_;
  std::vector<std::string> roots_;
  std::vector<int64_t> forgotten_;
  std::unordered_map<std::string, bool> folder_there_;
  std::unordered_map<std::string, std::string> waiting_;  // path → the folder its entry waits for
  std::unordered_map<std::string, std::set<std::string>> waiting_photos_;
  Recovery out_;
};

}  // namespace

Result<Recovery> recover_moves(Db& db, Trash& trash) {
  MoveLock lock = MoveLock::try_take(db);
  if (!lock.held()) return Recovery{};
  Result<std::vector<JournaledMove>> rows = load_move_journal(db);
  if (!rows) return std::move(rows).take_error();
  if (rows->empty()) return Recovery{};
  Result<std::vector<std::string>> roots = load_folders(db);
  if (!roots) return std::move(roots).take_error();

  JournalRecovery recovery(db, trash, std::move(*roots));
  std::vector<Entry> entries;
  for (const JournaledMove& row : *rows) {
    Result<JournalEntry> read = read_journal_entry(row.id, row.done, row.entry);
    if (!read) {
      // Nothing can be done with an entry that cannot be read; it is dropped
      // so that it does not come back at every start.
      std::fprintf(stderr, "移动记录 %lld 读不了：%s\n", static_cast<long long>(row.id), read.error().c_str());
      recovery.problem("有一条上次没做完的移动记录读不了，只好放弃；它的照片留在原处，文件夹下次检查时会照实列出");
      recovery.forget(row.id);
      continue;
    }
    std::vector<std::string> paths = journal_entry_paths(*read);
    entries.push_back({row.id, row.done, std::move(*read), std::move(paths)});
  }
  recovery.settle_all(entries);
  return recovery.take();
}

Result<Recovery> recover_moves(Db& db) { return recover_moves(db, system_trash()); }

std::string journal_wait_text(const JournalWait& wait) {
  return "有 " + std::to_string(wait.photos) + " 张照片上次没移动（或改名、删除）完，在等文件夹\"" + wait.folder +
         "\"：接上它所在的硬盘，再打开岚渡集就会接着做完；如果文件夹换了位置，在文件夹列表里点「更改位置」；不再需要它，就点「移出图库」";
}

}  // namespace tarnfeld
