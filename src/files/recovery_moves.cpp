// Rows 2 to 5 of the table in recovery.h for a journaled move: dropped when
// taken over, waiting behind another entry, or settled with both ends
// present or one not (group_move.h carries the files), and what the page is
// told of each move and of the batch it belonged to.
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
#include "core/kill_point.h"

namespace tarnfeld::settling {

// Rows 2 to 5: a move is dropped when a later entry or the user's later moves
// took it over, waits behind an entry that shares a path with it, and is
// otherwise settled as its ends allow (settle_move), what is left of it
// waiting or kept aside.
void JournalSettler::settle_group_move(Entry& e, GroupMove& move) {
  bool taken_over = later_entry_took_over(e, move);
  // The rows of an entry kept aside, or followed to a folder found at
  // another place, are the library's own listing there: they tell of no
  // later move.
  bool listed_apart = e.aside || move.found_elsewhere;
  Result<bool> gone = taken_over || (!listed_apart && (another_at_old_place(move) || photo_left_both_ends(move)))
                          ? Result<bool>(true)
                      : listed_apart ? Result<bool>(left_new_place(move))
                                     : overtaken(db_, move, places_);
  if (!gone) {
    not_settled(e, "移动", move.from, gone.error());
    return;
  }
  // Taken over with its photo's copy from its new folder listed under
  // another path: its photo had arrived, and that folder is its new one,
  // where its temporary files are looked for.
  if (taken_over)
    if (std::optional<std::string> folder = copy_taken_from(move, e.row.id)) {
      const std::string was(parent_of(move.photo.path));
      move_journal_entry_paths(e.entry, was, *folder, places_.root_of(*folder).value_or(move.root));
      move.step = MoveStep::on;
    }
  // Its photo's copy taken on so while its source's folder cannot be
  // looked into: the photo had arrived, and is told so now, under the
  // folder it was sent to. What is left of the group at its source waits
  // for that folder as before; nothing is touched for the telling. So is
  // one marked so by a move that took its photo's copy on and ended.
  if (!move.told && (move.copy_moved_on ||
                     (!*gone && !places_.seen(move.from) && copy_moved_on_from(move, e.row.id)))) {
    MoveSettling arrived;
    arrived.end = MoveSettling::End::arrived;
    tell_move(move, arrived);
  }
  MoveEnds ends = places_.ends(move);
  if (listed_apart) ends.marks = StateAtTarget::keep;
  // An end out of the library has no rows, or loses them with the folder
  // leaving now: should that folder come (back) into the library, its
  // listing there is as new as that of a folder found elsewhere, and a
  // photo not listed yet tells of no later move.
  const bool newly_apart = !e.aside && !move.found_elsewhere && (ends.source == Place::out || ends.target == Place::out);
  if (newly_apart) move.found_elsewhere = true;
  if (*gone || move.spent) {
    let_go(e, move, ends, *gone);
    return;
  }
  if (std::optional<std::string> folder = waited_behind(e.paths)) {
    wait_for(e, *folder);
    refresh(e);
    return;
  }
  // That is on disk before the rows may follow the photo out of the
  // library: a kill then leaves the folder listed with none of them.
  if (newly_apart && !save_now(e)) return;
  if (std::optional<bool> turned = turn_back(e, move, ends)) {
    if (!*turned) return;
    ends = places_.ends(move);
    if (listed_apart) ends.marks = StateAtTarget::keep;
  }
  Result<MoveSettling> settled = settle_move(db_, move, ends);
  if (!settled) {
    not_settled(e, "移动", move.from, settled.error());
    return;
  }
  if (settled->end == MoveSettling::End::apart && ends.source == Place::present &&
      ends.target == Place::present && carry_rename_on(move)) {
    if (!settled->others.empty()) news_.others_left(move.from, settled->others);
    move.told = true;
    forget(e);
    return;
  }
  std::optional<std::pair<int64_t, RenameStep>> renamed;
  if (settled->end == MoveSettling::End::stayed) renamed = restamp_renamed(e.row.id, move);
  tell_move(move, *settled, renamed);
  if (settled->end == MoveSettling::End::apart) left_apart_.insert({move.from, move.photo.path});
  if (settled->left == MoveSettling::Left::nothing) {
    forget(e);
    return;
  }
  if (settled->left == MoveSettling::Left::leftovers) move.copies_only = true;
  std::vector<std::string> needed;
  if (settled->needs_source) needed.push_back(move.from);
  if (settled->needs_target) needed.push_back(move.photo.path);
  keep(e, needed, settled->left == MoveSettling::Left::group);
  if (settled->left == MoveSettling::Left::leftovers) hold_copied(move, needed);
}

// Row 4: a photo's move whose rows followed the photo file while the rest was
// to come (its old place leaving the library: its rows there tell of no later
// move, and neither do those of the way back), both ends present now, where
// another file took the name of a member still at the old place: the group
// cannot go on, and goes back whole while every name it left there is free.
// The way back is journaled in place of the move, as a move of its own from
// the new place, before anything goes; the batch is told that the photo
// stayed. None, nothing done, when it does not fit; false when the way back
// could not be journaled (the page told).
std::optional<bool> JournalSettler::turn_back(Entry& e, GroupMove& move, const MoveEnds& ends) {
  if (move.step != MoveStep::on || !move.batch || !move.found_elsewhere || e.aside || move.copies_only ||
      move.spent || ends.source != Place::present || ends.target != Place::present)
    return std::nullopt;
  std::vector<Whereabouts> where = whereabouts(move, ends.sight);
  bool blocked = false;
  for (size_t i = 0; i < move.members.size(); ++i) {
    const Whereabouts& w = where[i];
    if (move.members[i].copy_only || (!w.at_source && !w.at_target) || (w.only_at_target() && w.other_at_source))
      return std::nullopt;
    blocked = blocked || (w.only_at_source() && w.other_at_target);
  }
  if (!blocked) return std::nullopt;
  std::optional<std::string> root = places_.root_of(move.from);
  if (!root) return std::nullopt;
  GroupMove back = move;
  back.from = move.photo.path;
  back.root = *root;
  back.photo.path = move.from;
  back.photo.file_name = std::string(file_name_of(move.from));
  back.photo.folder = std::string(parent_of(move.from));
  back.photo.raw_path.reset();
  for (FileGroupMember& m : back.members) {
    if (move.photo.raw_path && m.target == *move.photo.raw_path) back.photo.raw_path = m.source;
    std::swap(m.source, m.target);
  }
  back.replaces.reset();
  back.step = MoveStep::moving;
  back.told = true;
  GroupMove was = std::exchange(move, std::move(back));
  if (!save_now(e)) {
    move = std::move(was);
    return false;
  }
  was.told = false;
  MoveSettling stayed;
  stayed.end = MoveSettling::End::stayed;
  tell_move(was, stayed);
  return true;
}

// Row 4: a rename's move to its temporary name left apart, its photo file
// there and the rest at the old names, other files holding a name at each: the
// rename takes each file of the group on to its new name from where it is,
// once that name is free for every one. So too its move on from the temporary
// name to the new one left apart, its photo file at the new name: each file
// goes back to its old name, once every one is free, and the photo is told.
// The move is journaled in place of the plan's step and its rows follow first,
// so that a start after a crash brings the rest. False when it cannot go on.
bool JournalSettler::carry_rename_on(const GroupMove& move) {
  auto found = renames_by_via_.find(move.photo.path);
  const bool back = found == renames_by_via_.end();
  if (back) found = renames_by_via_.find(move.from);
  if (found == renames_by_via_.end()) return false;
  Entry& plan_entry = *found->second;
  RenamePlan& plan = std::get<RenamePlan>(plan_entry.entry);
  auto step = std::find_if(plan.steps.begin(), plan.steps.end(), [&](const RenameStep& s) {
    return back ? s.via == move.from && s.to == move.photo.path : s.from == move.from && s.via == move.photo.path;
  });
  if (step == plan.steps.end()) return false;
  std::vector<Whereabouts> where = whereabouts(move, Sight{});
  if (!where[0].only_at_target()) return false;
  const std::string& dest = back ? step->from : step->to;
  const std::string folder(parent_of(dest));
  const std::string at_stem(stem_of(move.photo.path)), dest_stem(stem_of(dest));
  GroupMove on;
  on.from = move.photo.path;
  on.root = move.root;
  on.photo = move.photo;
  on.photo.path = dest;
  on.photo.file_name = std::string(file_name_of(dest));
  if (on.photo.raw_path) on.photo.raw_path = member_target_path(*on.photo.raw_path, at_stem, dest_stem, folder);
  for (size_t i = 0; i < move.members.size(); ++i) {
    const FileGroupMember& m = move.members[i];
    if (m.copy_only || !(where[i].only_at_target() || where[i].only_at_source())) return false;
    FileGroupMember member = m;
    member.source = where[i].only_at_target() ? m.target : m.source;
    member.target = member_target_path(m.target, at_stem, dest_stem, folder);
    if (exists_no_follow(member.target)) return false;
    on.members.push_back(std::move(member));
  }
  const RenameStep taken = *step;
  // The photo that goes back is told before anything of it is done, for
  // no later start knows it for the rename's.
  if (back) {
    news_.rename_misses({{taken.from, taken.to, taken.from, "新名字和临时名字上都有了别的文件", taken.via}});
    JournalSave told;
    told.notes = news_.take_notes();
    if (Status s = save_settling(db_, told); !s) return false;
  }
  std::vector<RenameStep> rest;
  for (const RenameStep& s : plan.steps)
    if (s.from != taken.from) rest.push_back(s);
  RenamePlan kept{plan.id, plan.second_step, rest};
  std::string kept_text = rename_plan_entry(kept);
  Result<int64_t> id = split_journal_entry(db_, plan_entry.row.id, kept_text, group_move_entry(on), 0);
  if (!id) return false;
  plan = std::move(kept);
  plan_entry.row.entry = std::move(kept_text);
  plan_entry.paths = journal_entry_paths(plan_entry.entry);
  on.id = *id;
  Status rows = commit_move(db_, on.id, {on.from, on.root, moved_photo_stamp(on.photo), on.photo});
  if (!rows) {
    news_.not_settled("改名", move.from, rows.error());
    return true;
  }
  kill_point();
  on.step = MoveStep::on;
  Result<MoveSettling> brought = settle_move(db_, on, MoveEnds{});
  if (!brought) news_.not_settled("改名", move.from, brought.error());
  else if (brought->left == MoveSettling::Left::nothing) forget(on.id);
  return true;
}

// Row 8: the very photo file that a rename cut short recorded (its inode, or
// its size and time), moved on by the user from its temporary name (in its
// folder, or in that folder listed under another path), the move put back: the
// file under that name is the rename's photo, though it may have come back as
// a copy (another inode) and another program may have touched or edited it
// since. The rename's step takes the file there now as its photo's, saved with
// the move's settling, so that the rename goes on with it rather than take it
// for another's file. Returns the plan's id and the step that takes it, if
// one does.
std::optional<std::pair<int64_t, RenameStep>> JournalSettler::restamp_renamed(int64_t id, const GroupMove& move) {
  const FileIdentity& file = move.members.front().identity;
  if (move.members.front().source != move.from || !has_inode(file)) return std::nullopt;
  std::optional<FileIdentity> now;
  std::optional<std::pair<int64_t, RenameStep>> taking;
  for (Entry& e : *entries_) {
    auto* plan = std::get_if<RenamePlan>(&e.entry);
    if (!plan || e.row.id >= id) continue;
    bool changed = false;
    for (RenameStep& step : plan->steps) {
      if (file_name_of(step.via) != file_name_of(move.from) || !one_photo_file(file, step.identity)) continue;
      if (!now) now = file_identity(move.from);
      step.identity = *now;
      changed = true;
      taking = {e.row.id, step};
    }
    if (changed) refresh(e);
  }
  return taking;
}

// Tells the page once what became of a move, and counts it in the batch of
// moves it belonged to: every photo that does not end where the user sent it
// is told. A photo put back under the temporary name of an earlier rename,
// which goes on to give it its new name, is told with its batch once the
// renames settled: it neither arrived nor kept the name it was taken from.
void JournalSettler::tell_move(GroupMove& move, const MoveSettling& settled,
                               const std::optional<std::pair<int64_t, RenameStep>>& renamed) {
  if (settled.end == MoveSettling::End::undecided || move.told) return;
  if (settled.end == MoveSettling::End::apart) news_.apart(move);
  if (!settled.others.empty()) news_.others_left(move.from, settled.others);
  if (move.batch) {
    BatchCount& batch = batches_[move.batch->key];
    batch.folder = std::string(parent_of(move.photo.path));
    batch.rename = parent_of(move.from) == parent_of(move.photo.path);
    if (renamed && settled.end == MoveSettling::End::stayed) {
      put_back_.push_back({move.batch->key, move.from, renamed->first, renamed->second});
    } else {
      (settled.end == MoveSettling::End::arrived ? batch.arrived : batch.stayed) += 1;
      if (settled.end != MoveSettling::End::arrived) batch.stayed_photos.push_back(move.from);
    }
  }
  move.told = true;
}

// Tells each batch that was cut short what became of the moves settled
// now. Moves of the batch never journaled stayed where they were; once
// told, the batch's entries left count only themselves, each by what it
// still waits for.
void JournalSettler::finish_batches(std::vector<Entry>& entries) {
  if (batches_.empty()) return;
  // Per batch, its entries nobody has been told about after this settling.
  std::map<std::string, uint64_t> untold, size;
  for (const Entry& e : entries)
    if (const auto* move = std::get_if<GroupMove>(&e.entry); move && move->batch) {
      size[move->batch->key] = move->batch->size;
      if (move->told) continue;
      ++untold[move->batch->key];
      if (auto batch = batches_.find(move->batch->key); batch != batches_.end()) ++(batch->second.*still_to_settle(e));
    }
  for (auto& [key, batch] : batches_) {
    const auto put_back = static_cast<uint64_t>(
        std::count_if(put_back_.begin(), put_back_.end(), [&key = key](const PutBack& p) { return p.batch == key; }));
    uint64_t journaled = untold[key] + batch.arrived + batch.stayed + put_back;
    batch.stayed += size[key] > journaled ? size[key] - journaled : 0;
    if (put_back == 0) news_.batch(batch);
  }
  for (Entry& e : entries) {
    auto* move = std::get_if<GroupMove>(&e.entry);
    if (!move || !move->batch || !batches_.contains(move->batch->key)) continue;
    if (move->batch->size == untold[move->batch->key]) continue;
    move->batch->size = untold[move->batch->key];
    refresh(e);
  }
}

// Row 8: tells each batch with photos put back under an earlier rename's
// temporary name, once the renames settled: a photo that got its new name is
// told by it; one the rename could not give it is told by the rename's own
// line and not again here; one whose step is still to settle counts by what
// that waits for. The temporary name is never told as its name.
void JournalSettler::tell_put_back() {
  std::set<std::string> told;
  for (const PutBack& p : put_back_) {
    BatchCount& batch = batches_[p.batch];
    told.insert(p.batch);
    if (std::any_of(misses_.begin(), misses_.end(), [&](const RenameMiss& m) { return m.from == p.step.from; }))
      continue;
    if (!has_photo_at(db_, p.at).value_or(true)) {
      batch.renamed_on.push_back(p.step.to);
      continue;
    }
    auto plan = std::find_if(entries_->begin(), entries_->end(), [&](const Entry& e) { return e.row.id == p.plan; });
    const bool failed = renames_not_settled_.contains(p.step.from) || plan == entries_->end();
    ++(batch.*(failed ? &BatchCount::unsettled : still_to_settle(*plan)));
  }
  for (const std::string& key : told) news_.batch(batches_[key]);
}

}  // namespace tarnfeld::settling
