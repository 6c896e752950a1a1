// Rows 7 and 8 of the table in recovery.h: a journaled rename, carried on
// after a later rename of its photos, with the steps taken over by later
// entries dropped, in each folder that is present (rename_plan.h carries the
// files); its steps elsewhere wait or go aside.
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
#include "files/taken_over.h"
#include "library/file_group.h"
#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld::settling {

// Row 7: oldest first, but a rename that the user asked later of a photo still
// under a name of this one (its temporary name, or its old name while the
// rename had not begun) goes first: the photo goes where it was asked to go
// last, and this rename goes on with it only when that one leaves it here,
// having found its new name taken.
void JournalSettler::settle_plan_after_later(Entry& e, const std::vector<Entry*>& plans, std::set<int64_t>& settled) {
  if (!settled.insert(e.row.id).second) return;
  std::set<std::string> names;
  const auto& own = std::get<RenamePlan>(e.entry).steps;
  for (const RenameStep& step : own) names.insert({step.from, step.via});
  // So does one that took the very photo file on from its temporary name
  // in the folder listed under another path.
  auto from_temporary_name = [&](const RenameStep& s) {
    return std::any_of(own.begin(), own.end(), [&](const RenameStep& step) {
      return s.identity == step.identity && s.from != step.via && file_name_of(s.from) == file_name_of(step.via);
    });
  };
  for (Entry* later : plans) {
    if (later->row.id <= e.row.id || settled.contains(later->row.id)) continue;
    const auto& steps = std::get<RenamePlan>(later->entry).steps;
    if (std::any_of(steps.begin(), steps.end(),
                    [&](const RenameStep& s) { return names.contains(s.from) || from_temporary_name(s); }))
      settle_plan_after_later(*later, plans, settled);
  }
  settle_plan(e);
}

// Row 8: a rename goes on in each folder that is present and where no entry
// that waits shares its files; its steps in folders away stay journaled here,
// and those in folders out of the library are kept aside.
void JournalSettler::settle_plan(Entry& e) {
  // A rename is kept aside with only its steps in folders out of the
  // library, whose rows it needs: it waits for them to come back.
  if (e.aside) return;
  places_.expect(e.entry);
  RenamePlan& plan = std::get<RenamePlan>(e.entry);
  if (!drop_taken_over_steps(e, plan)) return;
  std::vector<RenameStep> now, waiting, out, held;
  std::vector<std::string> held_folders;
  std::optional<std::string> folder;
  // Per step waiting behind a move that took its photo on from its temporary
  // name elsewhere, that move's path: the photo counts once among those that
  // wait.
  std::map<std::string, std::string> behind_moved_on;
  for (const RenameStep& step : plan.steps) {
    Place place = places_.place(step.from);
    std::vector<std::string> names{step.from, step.via, step.to};
    const std::optional<std::string> moved_on = moved_on_from_temporary_name(step, plan.id);
    if (moved_on) names.push_back(*moved_on);
    std::optional<std::string> behind = waited_behind(names);
    const std::vector<std::string>* held_for = held_aside(names);
    if (place == Place::out) {
      out.push_back(step);
    } else if (held_for) {
      held.push_back(step);
      for (const std::string& f : *held_for)
        if (std::find(held_folders.begin(), held_folders.end(), f) == held_folders.end()) held_folders.push_back(f);
    } else if (place == Place::away || behind) {
      waiting.push_back(step);
      if (moved_on) behind_moved_on[step.from] = *moved_on;
      if (!folder) folder = behind ? *behind : *places_.away_folder(step.from);
    } else {
      now.push_back(step);
    }
  }
  if (!now.empty()) {
    RenamePlan part{plan.id, plan.second_step, now};
    if (now.size() < plan.steps.size()) {
      // The steps settled now go to an entry of their own, so that the
      // rest stay journaled whatever happens to these.
      std::optional<int64_t> id = split(e, now);
      if (!id) return;
      part.id = *id;
    }
    settle_rename_part(part);
  }
  // Row 9o: the steps of each folder out of the library wait for that folder
  // alone (its photos found apart, one of them on a card that left).
  std::vector<std::pair<std::string, std::vector<RenameStep>>> out_by_folder;
  for (const RenameStep& step : out) {
    std::string f = places_.folder_out(step.from);
    auto it = std::find_if(out_by_folder.begin(), out_by_folder.end(), [&](const auto& o) { return o.first == f; });
    if (it == out_by_folder.end()) it = out_by_folder.insert(out_by_folder.end(), {f, {}});
    it->second.push_back(step);
  }
  for (size_t k = 0; k < out_by_folder.size(); ++k) {
    const std::vector<RenameStep>& part = out_by_folder[k].second;
    if (k + 1 < out_by_folder.size() || !waiting.empty() || !held.empty()) {
      std::optional<int64_t> id = split(e, part);
      if (id) aside_out(*id, journal_entry_paths(JournalEntry(RenamePlan{*id, plan.second_step, part})));
    } else {
      aside_out(e.row.id, e.paths);
    }
  }
  // Row 3: its photos whose move waits aside, their group not whole, go aside
  // with it: the rename goes on from wherever that move leaves them.
  if (!held.empty()) {
    if (!waiting.empty()) {
      if (std::optional<int64_t> id = split(e, held)) aside_.push_back({*id, held_folders});
    } else {
      aside_.push_back({e.row.id, held_folders});
    }
  }
  if (!waiting.empty()) {
    wait_for(e, *folder);
    if (!e.aside)
      for (std::vector<std::string>& photo : waits_.back().photos)
        if (auto it = behind_moved_on.find(photo.front()); it != behind_moved_on.end()) photo.push_back(it->second);
  }
}

// Rows 3 and 8: the path that a later journaled move took the step's very
// photo file (its inode, size and time) on from, under the step's temporary
// name in its folder listed under another path, when there is one. Until that
// move is settled the step is not: should it go back, the photo is under the
// temporary name again, and only the step gives it its new name there (a
// temporary name of ours is no name to keep). The step waits behind that move,
// or goes aside with it, as for a move sharing its paths.
std::optional<std::string> JournalSettler::moved_on_from_temporary_name(const RenameStep& step, int64_t id) const {
  for (const Carried* later : carrying(step.identity))
    if (later->by == Carried::kPhotosMove && later->id > id &&
        takes_on_from_temporary_name(step, later->from, later->file))
      return later->from;
  return std::nullopt;
}

// Row 8: a step of the rename whose photo the user moved or trashed since from
// its old name, as the listing still showed it, is no longer asked for: the
// photo stays where that left it. (The rename's own moves go to the names it
// gives; a photo taken on from its temporary name still gets its new one,
// rather than keep that name for good.) Only a move or trash of the step's
// own photo file takes it over: which do, takes_over_step
// (files/taken_over.h) says, as the live move says as it ends. Returns
// whether steps are left.
bool JournalSettler::drop_taken_over_steps(Entry& e, RenamePlan& plan) {
  // (A plan whose every step went on as a move of its own is done.)
  if (plan.steps.empty()) {
    forget(e);
    return false;
  }
  const RenamePlan journaled = plan;
  auto taken = [&](const RenameStep& step) {
    if (renamed_elsewhere_later(step, plan.id)) return true;
    auto it = taken_from_.find(step.from);
    if (it == taken_from_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const TakenFrom& later) {
      return later.id > plan.id && takes_over_step(journaled, step, step.from, later.to, later.photo);
    });
  };
  // So did a later move of the very photo file from its old name in another
  // folder: its folder listed under another path since, the user took it on
  // from there.
  auto moved_elsewhere = [&](const RenameStep& step) {
    const auto& carried = carrying(step.identity);
    return std::any_of(carried.begin(), carried.end(), [&](const Carried* later) {
      return later->by == Carried::kPhotosMove && later->id > plan.id && later->from != step.from &&
             takes_over_step(journaled, step, later->from, later->to, later->file);
    });
  };
  size_t before = plan.steps.size();
  std::erase_if(plan.steps, [&](const RenameStep& step) { return taken(step) || moved_elsewhere(step); });
  if (plan.steps.size() == before) return true;
  if (plan.steps.empty()) {
    forget(e);
    return false;
  }
  e.paths = journal_entry_paths(e.entry);
  refresh(e);
  return true;
}

// Row 8: whether a later rename took the step's very photo file (its inode,
// size and time as journaled) on from a name that is none of the step's own:
// its folder was listed under another path since, and the photographer renamed
// the photo there. That rename settles where the photo goes. Taken on from a
// name that is the step's temporary one (under the folder's other path), and
// left there by that rename, its new name taken, the photo goes on with this
// one from where it is.
bool JournalSettler::renamed_elsewhere_later(const RenameStep& step, int64_t id) const {
  const auto& carried = carrying(step.identity);
  return std::any_of(carried.begin(), carried.end(), [&](const Carried* later) {
    return later->by == Carried::kRenameStep && later->id > id && carries_very_file(later->file, step.identity) &&
           later->from != step.from && later->from != step.via && later->from != step.to &&
           !left_under_temporary_name(step, later->from);
  });
}

// Rows 7 and 8: whether a later rename that took the step's photo on from
// `from`, a name that is the step's temporary one in the folder under another
// path, was settled already and left the photo there, its new name taken.
bool JournalSettler::left_under_temporary_name(const RenameStep& step, const std::string& from) const {
  if (file_name_of(from) != file_name_of(step.via)) return false;
  return std::any_of(misses_.begin(), misses_.end(),
                     [&](const RenameMiss& told) { return told.from == from && told.now == from; });
}

// Row 4: a rename's photo whose move to its temporary name was left apart now
// (other files at both ends, its group split between them) stays where that
// left it: going on from its temporary name would take the other file there
// along as its own. The step goes in the same save as the move, so that no
// later start carries it on.
void JournalSettler::drop_steps_left_apart(std::vector<Entry>& entries) {
  if (left_apart_.empty()) return;
  for (Entry& e : entries) {
    auto* plan = std::get_if<RenamePlan>(&e.entry);
    if (!plan || e.aside) continue;
    auto apart = [&](const RenameStep& step) { return left_apart_.contains({step.from, step.via}); };
    if (std::erase_if(plan->steps, apart) == 0) continue;
    if (plan->steps.empty()) {
      forget(e);
      continue;
    }
    e.paths = journal_entry_paths(e.entry);
    refresh(e);
  }
}

// Journals `part`, steps of the entry's plan, as an entry of its own and
// leaves the rest in the entry. Returns the new entry's id.
std::optional<int64_t> JournalSettler::split(Entry& e, const std::vector<RenameStep>& part) {
  RenamePlan& plan = std::get<RenamePlan>(e.entry);
  std::vector<RenameStep> rest;
  for (const RenameStep& step : plan.steps)
    if (std::none_of(part.begin(), part.end(), [&](const RenameStep& p) { return p.from == step.from; }))
      rest.push_back(step);
  RenamePlan kept{plan.id, plan.second_step, rest};
  std::string kept_text = rename_plan_entry(kept);
  Result<int64_t> id = split_journal_entry(db_, e.row.id, kept_text,
                                           rename_plan_entry(RenamePlan{0, plan.second_step, part}),
                                           plan.second_step ? 1 : 0);
  if (!id) {
    news_.not_settled("改名", part.front().from, id.error());
    return std::nullopt;
  }
  plan = std::move(kept);
  e.row.entry = std::move(kept_text);
  e.paths = journal_entry_paths(e.entry);
  return *id;
}

void JournalSettler::settle_rename_part(const RenamePlan& part) {
  Result<std::vector<RenameMiss>> misses = settle_rename(db_, part);
  if (!misses) {
    news_.not_settled("改名", part.steps.front().from, misses.error());
    for (const RenameStep& step : part.steps) renames_not_settled_.insert(step.from);
    return;
  }
  // Row 7: a photo that a later rename left under a name of this one went on
  // with this one: what is told says where it is now.
  for (RenameMiss& told : misses_)
    for (const RenameStep& step : part.steps)
      if ((told.now == step.via || told.now == step.from) && !has_photo_at(db_, told.now).value_or(true)) {
        if (has_photo_at(db_, step.to).value_or(false)) told.now = step.to;
        else if (has_photo_at(db_, step.from).value_or(false)) told.now = step.from;
      }
  misses_.insert(misses_.end(), misses->begin(), misses->end());
  forget(part.id);
}

}  // namespace tarnfeld::settling
