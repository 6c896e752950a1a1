// The settler of the move journal, shared by the files that settle each
// kind of entry: an entry as read, and what one settling knows of all of
// them. The table in recovery.h says which file decides each row.
// Only the files of the settling include this.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/journal.h"
#include "files/group_move.h"
#include "files/journal_news.h"
#include "files/recovery.h"
#include "files/recovery_places.h"
#include "files/rename_plan.h"
#include "library/identity.h"

namespace tarnfeld::settling {

struct Entry {
  JournaledMove row;  // as loaded
  JournalEntry entry;
  std::vector<std::string> paths;
  // Kept aside (move_aside) for folders out of the library: settled as far
  // as the folders allow like any entry, but its rows left the library with
  // those folders, so they tell nothing of it, and it holds nothing back.
  bool aside = false;
  std::vector<std::string> folders;  // those it waits for, when kept aside
};

// Whether the user's later moves overtook a move (recovery_taken_over.cpp).
Result<bool> overtaken(Db& db, const GroupMove& move, Places& places);

// Settles the entries of one settling, each as the first row of the table
// in recovery.h that fits it, and saves what it made of them.
class JournalSettler {
 public:
  JournalSettler(Db& db, Trash& trash, Places places) : db_(db), trash_(trash), places_(std::move(places)) {}

  void settle_all(std::vector<Entry>& entries);

  void forget(int64_t id) { pending_.forgotten.push_back(id); }
  void forget(const Entry& e) { (e.aside ? pending_.aside_forgotten : pending_.forgotten).push_back(e.row.id); }
  JournalNewsWriter& news() { return news_; }
  // The entries to keep aside, each with the folders out of the library
  // that it waits for.
  const std::vector<AsideKeep>& aside() const { return aside_; }
  Recovery take() {
    Recovery out;
    static_cast<JournalNews&>(out) = news_.take(waits_);
    out.settled = settled_;
    return out;
  }

 private:
  // The order of a settling (recovery.cpp).
  void settle(Entry& e);

  // Row 2, what a later entry or the user's later moves took over
  // (recovery_taken_over.cpp).
  void note_later_entries(const std::vector<Entry>& entries);
  bool later_entry_took_over(const Entry& e, const GroupMove& move) const;
  void let_go(Entry& e, GroupMove& move, const MoveEnds& ends, bool gone);
  int64_t newest_to(const std::string& path) const;
  int64_t newest_from(const std::string& path) const;
  bool moved_later(const GroupMove& move, int64_t id) const;
  std::optional<std::string> copy_taken_from(const GroupMove& move, int64_t id) const;
  std::optional<std::string> copy_moved_on_from(const GroupMove& move, int64_t id) const;
  bool own_rename_step(const GroupMove& move, int64_t id) const;
  bool left_new_place(const GroupMove& move);
  bool another_at_old_place(const GroupMove& move);
  bool photo_left_both_ends(const GroupMove& move);

  // Rows 2 to 5 for a move, and what the page is told of it (recovery_moves.cpp).
  void settle_group_move(Entry& e, GroupMove& move);
  std::optional<bool> turn_back(Entry& e, GroupMove& move, const MoveEnds& ends);
  std::optional<std::pair<int64_t, RenameStep>> restamp_renamed(int64_t id, const GroupMove& move);
  bool carry_rename_on(const GroupMove& move);
  void tell_move(GroupMove& move, const MoveSettling& settled,
                 const std::optional<std::pair<int64_t, RenameStep>>& renamed = std::nullopt);
  void finish_batches(std::vector<Entry>& entries);
  void tell_put_back();

  // Row 6, a trash, and the count of the trash it belonged to
  // (recovery_trash.cpp).
  void settle_group_trash(Entry& e, const GroupTrash& trash);
  void count_trash(const GroupTrash& trash, uint64_t BatchCount::*outcome);
  void finish_trash_batches();

  // An entry that could not be settled this time: it stays for another try,
  // and the page is told why.
  void not_settled(const Entry& e, std::string_view what, const std::string& path, const std::string& why);
  // What an entry still to settle waits for, as its batch counts it.
  uint64_t BatchCount::*still_to_settle(const Entry& e) const;

  // Rows 7 and 8, a rename (recovery_renames.cpp).
  void settle_plan_after_later(Entry& e, const std::vector<Entry*>& plans, std::set<int64_t>& settled);
  void settle_plan(Entry& e);
  bool drop_taken_over_steps(Entry& e, RenamePlan& plan);
  bool renamed_elsewhere_later(const RenameStep& step, int64_t id) const;
  std::optional<std::string> moved_on_from_temporary_name(const RenameStep& step, int64_t id) const;
  bool left_under_temporary_name(const RenameStep& step, const std::string& from) const;
  void drop_steps_left_apart(std::vector<Entry>& entries);
  std::optional<int64_t> split(Entry& e, const std::vector<RenameStep>& part);
  void settle_rename_part(const RenamePlan& part);

  // Rows 3 and 9, what waits for a folder away or is kept aside for one out
  // of the library (recovery_waiting.cpp).
  void keep(Entry& e, const std::vector<std::string>& needed, bool group);
  AsideKeep aside_keep(int64_t id, const std::vector<std::string>& paths);
  void aside_out(int64_t id, const std::vector<std::string>& paths);
  const std::vector<std::string>* held_aside(const std::vector<std::string>& paths) const;
  std::optional<std::string> waited_behind(const std::vector<std::string>& paths) const;
  void wait_for(const Entry& e, const std::string& folder);
  void hold_copied(const GroupMove& move, const std::vector<std::string>& needed);

  // What a settling saves (recovery_saving.cpp).
  bool save_now(Entry& e);
  void refresh(const Entry& e);
  void save(std::string_view what);

  Db& db_;
  Trash& trash_;
  Places places_;
  std::vector<Entry>* entries_ = nullptr;  // those being settled
  // What the next save records: entries rewritten, kept aside and deleted,
  // and rows of photos a trash took (its notes are the news' own till then).
  JournalSave pending_;
  std::unordered_map<std::string, std::string> waiting_;  // path → the folder its entry waits for
  // Path → the folders that its move, kept aside with its group not whole,
  // waits for.
  std::unordered_map<std::string, std::vector<std::string>> held_aside_;
  // A photo's path → each entry moving (to its new path) or trashing it
  // from there, oldest first, with the photo file it journaled.
  struct TakenFrom {
    int64_t id;
    std::string to;
    std::optional<FileIdentity> photo;
  };
  std::unordered_map<std::string, std::vector<TakenFrom>> taken_from_;
  // A photo's path → the newest move from there, and the photo file it moves.
  std::unordered_map<std::string, std::pair<int64_t, FileIdentity>> later_move_;
  // Each entry that carries a photo file on, with the file as journaled and
  // the names it goes by: a move (one whose first file goes from the photo's
  // own path told apart), or a rename's step (`via` its temporary name).
  struct Carried {
    int64_t id;
    FileIdentity file;
    std::string from, via, to;
    enum By { kMove, kPhotosMove, kRenameStep } by;
  };
  std::deque<Carried> carried_;
  // The same by the photo file they carry, where its inode tells it.
  std::map<FileKey, std::vector<const Carried*>> carried_by_file_;
  const std::vector<const Carried*>& carrying(const FileIdentity& file) const;
  // The ends (its photo's old and new path) of each move left apart now.
  std::set<std::pair<std::string, std::string>> left_apart_;
  // A photo's new path → the newest move to there.
  std::unordered_map<std::string, int64_t> newest_to_;
  // A rename's temporary name → its plan, for the plans not kept aside.
  std::unordered_map<std::string, Entry*> renames_by_via_;
  std::vector<WaitingPhotos> waits_;
  std::vector<RenameMiss> misses_;  // of every rename settled, told together
  std::vector<AsideKeep> aside_;
  std::map<std::string, BatchCount> batches_;
  // A photo of a batch put back under the temporary name of an earlier rename
  // cut short, whose step gives it its new name: its batch is told once the
  // renames settled, by what became of it.
  struct PutBack {
    std::string batch, at;  // its batch's key, the path it was put back to
    int64_t plan;
    RenameStep step;
  };
  std::vector<PutBack> put_back_;
  std::set<std::string> renames_not_settled_;  // the old names of steps whose settling failed
  std::map<std::string, BatchCount> trash_batches_;
  std::set<int64_t> unsettled_;  // the entries that could not be settled this time
  JournalNewsWriter news_;
  size_t settled_ = 0;
};

}  // namespace tarnfeld::settling
