#include "files/recovery.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/kill_point.h"
#include "core/paths.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/files.h"
#include "files/group_move.h"
#include "files/journal_news.h"
#include "files/photo_files.h"
#include "files/rename_plan.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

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

// Where the paths of the journal lie: in which library folder, and whether
// that folder is there. Each folder is looked at once a settling.
class Places {
 public:
  Places(std::vector<std::string> roots, std::optional<std::string> leaving)
      : roots_(std::move(roots)), leaving_(std::move(leaving)) {}

  // The library folder that holds the path; none when it lies in none (or
  // in the one leaving).
  std::optional<std::string> root_of(std::string_view path) const {
    std::optional<std::string> found;
    for (const std::string& root : roots_)
      if (path_lies_inside(path, root) && (!found || root.size() > found->size())) found = root;
    if (found && leaving_ && *found == *leaving_) return std::nullopt;
    return found;
  }

  // A path whose library folder is not there, or whose own folder inside it
  // is not, is away: a disk not connected, a card not in its reader. A
  // missing file in a folder that is there is missing for good.
  Place place(std::string_view path) {
    std::optional<std::string> root = root_of(path);
    if (!root) return Place::out;
    return away_folder(path, *root) ? Place::away : Place::present;
  }

  // The folder that a path away waits for: its library folder when that is
  // not there, else the outermost folder between them that is not.
  std::optional<std::string> away_folder(std::string_view path) {
    std::optional<std::string> root = root_of(path);
    return root ? away_folder(path, *root) : std::nullopt;
  }

  // A path in a present folder has been looked for once its folder's
  // listing is read; one out of the library can still be looked for while
  // its folder is on disk; one that is away cannot.
  bool seen(std::string_view path) {
    Place p = place(path);
    if (p == Place::present) return true;
    if (p == Place::away) return false;
    return there(std::string(parent_of(path)));
  }

  MoveEnds ends(const GroupMove& move) {
    return {place(move.from), place(move.photo.path), Sight{seen(move.from), seen(move.photo.path)}};
  }

  bool in_library(std::string_view path) const { return root_of(path).has_value(); }

  // Whether the library lists the path's folder still: those in the folder
  // leaving are listed until the settling ends.
  bool listed(std::string_view path) const {
    return in_library(path) || (leaving_ && path_lies_inside(path, *leaving_));
  }

  // The folder that a path out of the library waits to see again: the
  // library folder leaving, when it lies there, else its own folder.
  std::string folder_out(std::string_view path) const {
    if (leaving_ && path_lies_inside(path, *leaving_)) return *leaving_;
    return std::string(parent_of(path));
  }

 private:
  bool there(const std::string& folder) {
    auto [it, fresh] = there_.try_emplace(folder);
    if (fresh) it->second = is_existing_directory(folder);
    return it->second;
  }

  std::optional<std::string> away_folder(std::string_view path, const std::string& root) {
    if (!there(root)) return root;
    std::string folder(parent_of(path));
    if (there(folder)) return std::nullopt;
    for (std::string up(parent_of(folder)); up.size() > root.size() && !there(up); up = std::string(parent_of(up)))
      folder = up;
    return folder;
  }

  std::vector<std::string> roots_;
  std::optional<std::string> leaving_;
  std::unordered_map<std::string, bool> there_;
};

// The photos an entry moves, trashes or renames, by the paths that are each
// photo's own in it, so that entries naming one photo count it once: a
// move's both ends (a later move of the photo starts where it ended), a
// rename's old and temporary names and the old name of each of its moves (a
// photo's new name in a rename is another photo's old one).
std::vector<std::vector<std::string>> photos_of(const JournalEntry& entry) {
  if (const auto* move = std::get_if<GroupMove>(&entry)) {
    if (!move->batch) return {{move->from}};
    return {{move->from, move->photo.path}};
  }
  if (const auto* trash = std::get_if<GroupTrash>(&entry)) return {{trash->path}};
  std::vector<std::vector<std::string>> out;
  for (const RenameStep& step : std::get<RenamePlan>(entry).steps) out.push_back({step.from, step.via});
  return out;
}

// A move acts only while the database holds its photo where the entry has
// it: at `from` until the rows followed, with nothing at the new path but
// the stale row the move replaces, and at the new path after. Otherwise the
// user's later moves overtook it (a move of the photo again, to the same
// place or another, from a card then found under another path), and acting
// on it would take the files away again or replace the marks set since. A
// path out of the library holds no row, and tells nothing; one in the
// folder leaving still holds its rows while the folder leaves.
Result<bool> overtaken(Db& db, const GroupMove& move, Places& places) {
  const bool source = places.listed(move.from), target = places.listed(move.photo.path);
  if (move.step == MoveStep::on) {
    if (!target) return false;
    Result<bool> there = has_photo_at(db, move.photo.path);
    if (!there) return std::move(there).take_error();
    return !*there;
  }
  if (source) {
    Result<bool> at_from = has_photo_at(db, move.from);
    if (!at_from) return std::move(at_from).take_error();
    if (!*at_from) return true;
  }
  if (move.step == MoveStep::back || !target) return false;
  Result<std::vector<Photo>> at_target = load_photos_at(db, {move.photo.path});
  if (!at_target) return std::move(at_target).take_error();
  if (at_target->empty()) return false;
  // The row that the move was to replace is no later move's, and neither is
  // one of another program's file that a folder check found there since.
  const Photo& row = at_target->front();
  if (move.replaces && *move.replaces == StaleRow{row.size_bytes, row.modified_ms}) return false;
  return !(places.seen(move.photo.path) && is_journaled_file(move.photo.path, move.members[0].identity) == false);
}

// Whether two journaled identities can be of one photo file: its inode on
// its volume, or (moved across volumes and back) its size and time. What
// was not journaled tells nothing apart.
bool one_photo_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.device && a.inode && a.device == b.device && a.inode == b.inode) return true;
  bool timed = a.size && a.modified_ms && b.size && b.modified_ms;
  bool by_inode = a.device && a.inode && b.device && b.inode;
  return timed ? same_size_and_time(a, b) : !by_inode;
}

class JournalSettler {
 public:
  JournalSettler(Db& db, Trash& trash, Places places) : db_(db), trash_(trash), places_(std::move(places)) {}

  // Moves and trashes first, oldest first: a rename goes on from where the
  // moves of its photos left them.
  void settle_all(std::vector<Entry>& entries) {
    entries_ = &entries;
    // A later move or trash of the photo from where a move has it takes
    // over from that move.
    for (const Entry& e : entries) {
      const std::string* from = nullptr;
      std::string to;
      std::optional<FileIdentity> file;
      if (const auto* move = std::get_if<GroupMove>(&e.entry)) {
        from = &move->from, to = move->photo.path;
        auto& [id, photo] = later_move_[move->from];
        if (e.row.id > id) id = e.row.id, photo = move->members.front().identity;
        if (move->members.front().source == move->from) file = move->members.front().identity;
        const FileIdentity& journaled = move->members.front().identity;
        if (journaled.device && journaled.inode)
          carried_[{*journaled.device, *journaled.inode}].push_back(
              {e.row.id, journaled, move->from, {}, move->photo.path,
               move->members.front().source == move->from ? Carried::kPhotosMove : Carried::kMove});
        int64_t& into = newest_to_[move->photo.path];
        into = std::max(into, e.row.id);
      }
      if (const auto* trash = std::get_if<GroupTrash>(&e.entry)) {
        from = &trash->path;
        if (!trash->files.empty() && trash->files.front().path == trash->path) file = trash->files.front().identity;
      }
      // A later rename takes the very photo file on too, from wherever the
      // move left it (its first moves may have ended since).
      if (const auto* plan = std::get_if<RenamePlan>(&e.entry))
        for (const RenameStep& step : plan->steps)
          if (step.identity.device && step.identity.inode)
            carried_[{*step.identity.device, *step.identity.inode}].push_back(
                {e.row.id, step.identity, step.from, step.via, step.to, Carried::kRenameStep});
      if (!from) continue;
      taken_from_[*from].push_back({e.row.id, std::move(to), file});
    }
    for (Entry& e : entries)
      if (const auto* plan = std::get_if<RenamePlan>(&e.entry); plan && !e.aside)
        for (const RenameStep& step : plan->steps) renames_by_via_[step.via] = &e;
    for (Entry& e : entries)
      if (!std::holds_alternative<RenamePlan>(e.entry)) settle(e);
    finish_batches(entries);
    drop_steps_left_apart(entries);
    save("移动");
    std::vector<Entry*> plans;
    for (Entry& e : entries)
      if (std::holds_alternative<RenamePlan>(e.entry)) plans.push_back(&e);
    std::set<int64_t> settled;
    for (Entry* e : plans) settle_plan_after_later(*e, plans, settled);
    news_.rename_misses(misses_);
    save("改名");
  }

  void forget(int64_t id) { forgotten_.push_back(id); }
  void forget(const Entry& e) { (e.aside ? aside_forgotten_ : forgotten_).push_back(e.row.id); }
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
  void settle(Entry& e) {
    if (auto* move = std::get_if<GroupMove>(&e.entry)) {
      settle_group_move(e, *move);
    } else {
      settle_group_trash(e, std::get<GroupTrash>(e.entry));
    }
  }

  void settle_group_move(Entry& e, GroupMove& move) {
    // A later entry that moves the photo from where this one has it, or its
    // very file from anywhere, took over: the user moved it again before
    // this one was settled.
    bool taken_over = newest_from(move.step == MoveStep::on ? move.photo.path : move.from) > e.row.id ||
                      moved_later(move, e.row.id);
    // A later move to its new path while its photo file had not arrived
    // there (the photo moved again from its folder found at another path):
    // the file there now is that one's.
    if (move.step == MoveStep::moving) taken_over = taken_over || newest_to(move.photo.path) > e.row.id;
    // The rows of an entry kept aside, or followed to a folder found at
    // another place, are the library's own listing there: they tell of no
    // later move.
    bool listed_apart = e.aside || move.found_elsewhere;
    Result<bool> gone = taken_over || (!listed_apart && (another_at_old_place(move) || photo_left_both_ends(move)))
                            ? Result<bool>(true)
                        : listed_apart ? Result<bool>(left_new_place(move))
                                       : overtaken(db_, move, places_);
    if (!gone) {
      news_.not_settled("移动", move.from, gone.error());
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
      // Its temporary files are ours whatever became of the photo; nothing
      // else is touched. Those in a folder not there go when it is. Its
      // batch counts it where its rows were when the user took it on.
      if ((*gone || move.spent) && !move.told) {
        MoveSettling took_on;
        took_on.end = move.step == MoveStep::on ? MoveSettling::End::arrived : MoveSettling::End::stayed;
        tell_move(move, took_on);
      }
      remove_move_temps(move, ends);
      // One once found whole at an end has them only at the other: those at
      // the end it kept went when the group was found there.
      const bool kept_source = move.copies_only && move.step == MoveStep::back;
      const bool kept_target = move.copies_only && move.step == MoveStep::on;
      std::vector<std::string> needed;
      if (!kept_source && ends.source != Place::present && !ends.sight.source) needed.push_back(move.from);
      if (!kept_target && ends.target != Place::present && !ends.sight.target) needed.push_back(move.photo.path);
      if (needed.empty()) {
        forget(e);
      } else {
        move.spent = true;
        keep(e, needed, false);
      }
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
      news_.not_settled("移动", move.from, settled.error());
      return;
    }
    if (settled->end == MoveSettling::End::apart && ends.source == Place::present &&
        ends.target == Place::present && carry_rename_on(move)) {
      if (!settled->others.empty()) news_.others_left(move.from, settled->others);
      move.told = true;
      forget(e);
      return;
    }
    tell_move(move, *settled);
    if (settled->end == MoveSettling::End::apart) left_apart_.insert({move.from, move.photo.path});
    if (settled->end == MoveSettling::End::stayed) restamp_renamed(e.row.id, move);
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

  // A photo's move whose rows followed the photo file while the rest was
  // to come (its old place leaving the library: its rows there tell of no
  // later move, and neither do those of the way back), both ends present
  // now, where another file took the name of a member still at the old
  // place: the group cannot go on, and goes back whole while every name it
  // left there is free. The way back is journaled in place of the move, as
  // a move of its own from the new place, before anything goes; the batch
  // is told that the photo stayed. None, nothing done, when it does not
  // fit; false when the way back could not be journaled (the page told).
  std::optional<bool> turn_back(Entry& e, GroupMove& move, const MoveEnds& ends) {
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

  // The very photo file that a rename cut short recorded (its inode, or
  // its size and time), moved on by the user from its temporary name (in
  // its folder, or in that folder listed under another path), the move put
  // back: the file under that name is the rename's photo, though it may
  // have come back as a copy (another inode) and another program may have
  // touched or edited it since. The rename's step takes the file there now
  // as its photo's, saved with the move's settling, so that the rename goes
  // on with it rather than take it for another's file.
  void restamp_renamed(int64_t id, const GroupMove& move) {
    const FileIdentity& file = move.members.front().identity;
    if (move.members.front().source != move.from || !file.device || !file.inode) return;
    std::optional<FileIdentity> now;
    for (Entry& e : *entries_) {
      auto* plan = std::get_if<RenamePlan>(&e.entry);
      if (!plan || e.row.id >= id) continue;
      bool changed = false;
      for (RenameStep& step : plan->steps) {
        if (file_name_of(step.via) != file_name_of(move.from) || !one_photo_file(file, step.identity)) continue;
        if (!now) now = file_identity(move.from);
        step.identity = *now;
        changed = true;
      }
      if (changed) refresh(e);
    }
  }

  // Our copies at an end away are told only by the group's files they copy,
  // at the end it kept: no entry settled after this one takes those on
  // from their names before the copies went.
  void hold_copied(const GroupMove& move, const std::vector<std::string>& needed) {
    for (const std::string& path : needed) {
      if (places_.place(path) != Place::away) continue;
      std::string folder = *places_.away_folder(path);
      for (const FileGroupMember& m : move.members)
        waiting_.emplace(move.step == MoveStep::on ? m.target : m.source, folder);
      return;
    }
  }

  // Records the entry's text and step at once; false, the page told, when
  // that fails.
  bool save_now(Entry& e) {
    JournaledMove now{e.row.id, journal_entry_step(e.entry), journal_entry_text(e.entry)};
    if (Status s = update_journal(db_, {now}); !s) {
      news_.not_settled("移动", std::get<GroupMove>(e.entry).from, s.error());
      return false;
    }
    e.row.step = now.step;
    e.row.entry = std::move(now.entry);
    return true;
  }

  // A rename's move to its temporary name left apart, its photo file there
  // and the rest at the old names, other files holding a name at each: the
  // rename takes each file of the group on to its new name from where it
  // is, once that name is free for every one. So too its move on from the
  // temporary name to the new one left apart, its photo file at the new
  // name: each file goes back to its old name, once every one is free, and
  // the photo is told. The move is journaled in place of the plan's step
  // and its rows follow first, so that a start after a crash brings the
  // rest. False when it cannot go on.
  bool carry_rename_on(const GroupMove& move) {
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

  // Whether the photo file of a move whose rows had followed it has left
  // its new place since, which can be looked into: the photo arrived there
  // before the rows followed, so it was taken on (or away) from there
  // later, and no file at its old place is its own any more.
  bool left_new_place(const GroupMove& move) {
    return move.step == MoveStep::on && places_.seen(move.photo.path) && !exists_no_follow(move.photo.path);
  }

  // Whether the photo file of a move whose rows had followed it left its
  // new place since, which can be looked into, while the file under its old
  // name is another: on the journaled volume but not the journaled inode,
  // which the photo keeps as it moves within it. The photo was taken on
  // from its new place under a listing of its folder at another path, and
  // a camera wrote the file at its old name after it went.
  bool another_at_old_place(const GroupMove& move) {
    if (!left_new_place(move)) return false;
    const FileGroupMember& photo = move.members.front();
    if (!photo.identity.device || !photo.identity.inode || !places_.seen(photo.source) ||
        !exists_no_follow(photo.source))
      return false;
    const FileIdentity now = file_identity(photo.source);
    return now.device == photo.identity.device && now.inode != photo.identity.inode;
  }

  // Whether the photo file of a move whose files were on their way is under
  // neither of its names, both ends present, and no file there is a member
  // journaled (its inode or its size and time): the photo goes first and
  // is at one end or the other until the move is done, so the user took the
  // group on since, under a listing of its folder at another path. A file
  // at its names now is another's, which a camera wrote there.
  bool photo_left_both_ends(const GroupMove& move) {
    if (move.step != MoveStep::moving || places_.place(move.from) != Place::present ||
        places_.place(move.photo.path) != Place::present)
      return false;
    const FileGroupMember& photo = move.members.front();
    if (exists_no_follow(photo.source) || exists_no_follow(photo.target)) return false;
    return std::none_of(move.members.begin(), move.members.end(), [](const FileGroupMember& m) {
      return is_journaled_file(m.source, m.identity).value_or(true) ||
             is_journaled_file(m.target, m.identity).value_or(true);
    });
  }

  void settle_group_trash(Entry& e, const GroupTrash& trash) {
    // A later entry moves the photo file that this one was to trash (its
    // inode, which the trash never frees): the user moved the photo after
    // the trash was cut short, and that move settles where its files go.
    // Trashing what is left would split the group.
    if (auto later = later_move_.find(trash.path); later != later_move_.end() && later->second.first > e.row.id) {
      const FileIdentity& moved = later->second.second;
      if (!trash.files.empty() && trash.files.front().path == trash.path && moved.inode &&
          moved.device == trash.files.front().identity.device && moved.inode == trash.files.front().identity.inode) {
        forget(e);
        return;
      }
    }
    if (std::optional<std::string> folder = waited_behind(e.paths)) {
      wait_for(e, *folder);
      return;
    }
    Place place = places_.place(trash.path);
    if (place == Place::present) {
      Result<TrashSettling> settled = settle_trash(trash_, trash);
      if (!settled) {
        news_.not_settled("删除", trash.path, settled.error());
        return;
      }
      // The photo's row goes with the entry.
      if (settled->trashed) trashed_.push_back(trash.path);
      if (!settled->others.empty()) news_.others_left(trash.path, settled->others);
      forget(e);
      return;
    }
    // A group none of whose files went stays where it is, wherever that is.
    if (place == Place::out && trash_not_begun(trash).value_or(false)) {
      forget(e);
      return;
    }
    keep(e, {trash.path}, true);
  }

  // Oldest first, but a rename that the user asked later of a photo still
  // under a name of this one (its temporary name, or its old name while the
  // rename had not begun) goes first: the photo goes where it was asked to
  // go last, and this rename goes on with it only when that one leaves it
  // here, having found its new name taken.
  void settle_plan_after_later(Entry& e, const std::vector<Entry*>& plans, std::set<int64_t>& settled) {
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

  // A rename goes on in each folder that is present and where no entry that
  // waits shares its files; its steps in folders away stay journaled here,
  // and those in folders out of the library are kept aside.
  void settle_plan(Entry& e) {
    // A rename is kept aside with only its steps in folders out of the
    // library, whose rows it needs: it waits for them to come back.
    if (e.aside) return;
    RenamePlan& plan = std::get<RenamePlan>(e.entry);
    if (!drop_taken_over_steps(e, plan)) return;
    std::vector<RenameStep> now, waiting, out, held;
    std::vector<std::string> held_folders;
    std::optional<std::string> folder;
    for (const RenameStep& step : plan.steps) {
      Place place = places_.place(step.from);
      std::optional<std::string> behind = waited_behind({step.from, step.via, step.to});
      const std::vector<std::string>* held_for = held_aside({step.from, step.via, step.to});
      if (place == Place::out) {
        out.push_back(step);
      } else if (held_for) {
        held.push_back(step);
        for (const std::string& f : *held_for)
          if (std::find(held_folders.begin(), held_folders.end(), f) == held_folders.end()) held_folders.push_back(f);
      } else if (place == Place::away || behind) {
        waiting.push_back(step);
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
    // The steps of each folder out of the library wait for that folder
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
    // Its photos whose move waits aside, their group not whole, go aside
    // with it: the rename goes on from wherever that move leaves them.
    if (!held.empty()) {
      if (!waiting.empty()) {
        if (std::optional<int64_t> id = split(e, held)) aside_.push_back({*id, held_folders});
      } else {
        aside_.push_back({e.row.id, held_folders});
      }
    }
    if (!waiting.empty()) wait_for(e, *folder);
  }

  // The newest entry that moves a photo to `path`; 0 for none.
  int64_t newest_to(const std::string& path) const {
    auto it = newest_to_.find(path);
    return it == newest_to_.end() ? 0 : it->second;
  }

  // The newest entry that moves or trashes a photo from `path`; 0 for none.
  int64_t newest_from(const std::string& path) const {
    auto it = taken_from_.find(path);
    return it == taken_from_.end() ? 0 : it->second.back().id;
  }

  // Whether a later entry moves the very photo file that this move journaled
  // (its inode, size and time unchanged): the user took the photo on from
  // wherever this one left it, its folder perhaps listed under another path
  // meanwhile, so that no path of this entry tells of that move.
  bool moved_later(const GroupMove& move, int64_t id) const {
    const FileIdentity& file = move.members.front().identity;
    if (!file.device || !file.inode || !file.size || !file.modified_ms) return false;
    auto it = carried_.find({*file.device, *file.inode});
    if (it != carried_.end() && std::any_of(it->second.begin(), it->second.end(), [&](const Carried& later) {
          return later.id > id && later.file == file && !own_rename_step(move, later.id);
        }))
      return true;
    // So did a later move of the photo's copy that this one made on another
    // volume (its size and time, under the name this one gives it), from its
    // new folder listed under another path: the user took it on from there.
    return copy_taken_from(move, id).has_value();
  }

  // The folder that a later move took the photo's copy on from, as above.
  std::optional<std::string> copy_taken_from(const GroupMove& move, int64_t id) const {
    std::optional<std::string> folder = copy_moved_on_from(move, id);
    return folder && left_its_source(move) ? folder : std::nullopt;
  }

  // The folder that a later move of the user took the photo's copy on from
  // (its size and time, on another volume than the file this one journaled,
  // under the name this one gives it), other than either end's: the photo
  // had arrived, whatever is left of the group at its source.
  std::optional<std::string> copy_moved_on_from(const GroupMove& move, int64_t id) const {
    const FileIdentity& file = move.members.front().identity;
    if (move.step == MoveStep::back || move.members.front().source != move.from || !file.device || !file.size ||
        !file.modified_ms)
      return std::nullopt;
    for (const auto& [key, later_ones] : carried_)
      for (const Carried& later : later_ones)
        if (later.id > id && later.by == Carried::kPhotosMove && later.file.device != file.device &&
            same_size_and_time(later.file, file) && file_name_of(later.from) == file_name_of(move.photo.path) &&
            parent_of(later.from) != parent_of(move.from) && parent_of(later.from) != parent_of(move.photo.path))
          return std::string(parent_of(later.from));
    return std::nullopt;
  }

  // Whether entry `id` is the rename whose step this move carries out (both
  // its ends are names of that step): a rename's steps in one folder set
  // apart as an entry of their own make an entry newer than the moves the
  // rename had journaled, which takes none of them over.
  bool own_rename_step(const GroupMove& move, int64_t id) const {
    const FileIdentity& file = move.members.front().identity;
    auto it = carried_.find({*file.device, *file.inode});
    if (it == carried_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Carried& step) {
      auto named = [&](const std::string& path) { return path == step.from || path == step.via || path == step.to; };
      return step.by == Carried::kRenameStep && step.id == id && named(move.from) && named(move.photo.path);
    });
  }

  // A step of the rename whose photo the user moved or trashed since from
  // its old name, as the listing still showed it, is no longer asked for:
  // the photo stays where that left it. (The rename's own moves go to the
  // names it gives; a photo taken on from its temporary name still gets its
  // new one, rather than keep that name for good.) Once the second step
  // began, an old name may hold another photo of the rename under its new
  // name: only a move or trash of the step's own photo file takes it over.
  // Returns whether steps are left.
  bool drop_taken_over_steps(Entry& e, RenamePlan& plan) {
    // (A plan whose every step went on as a move of its own is done.)
    if (plan.steps.empty()) {
      forget(e);
      return false;
    }
    auto taken = [&](const RenameStep& step) {
      if (renamed_elsewhere_later(step, plan.id)) return true;
      auto it = taken_from_.find(step.from);
      if (it == taken_from_.end()) return false;
      return std::any_of(it->second.begin(), it->second.end(), [&](const TakenFrom& later) {
        if (later.id <= plan.id || later.to == step.via) return false;
        return !plan.second_step || !later.photo || one_photo_file(*later.photo, step.identity);
      });
    };
    // So did a later move of the very photo file (its inode, size and time)
    // from its old name in another folder: its folder listed under another
    // path since, the user took it on from there (to any name but its
    // temporary one, which only the rename's own move gives).
    auto moved_elsewhere = [&](const RenameStep& step) {
      const FileIdentity& file = step.identity;
      if (!file.device || !file.inode || !file.size || !file.modified_ms) return false;
      auto it = carried_.find({*file.device, *file.inode});
      if (it == carried_.end()) return false;
      return std::any_of(it->second.begin(), it->second.end(), [&](const Carried& later) {
        return later.by == Carried::kPhotosMove && later.id > plan.id && later.file == file &&
               file_name_of(later.from) == file_name_of(step.from) &&
               parent_of(later.from) != parent_of(step.from) && file_name_of(later.to) != file_name_of(step.via);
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

  // Whether a later rename took the step's very photo file (its inode, size
  // and time as journaled) on from a name that is none of the step's own:
  // its folder was listed under another path since, and the photographer
  // renamed the photo there. That rename settles where the photo goes.
  // Taken on from a name that is the step's temporary one (under the
  // folder's other path), and left there by that rename, its new name
  // taken, the photo goes on with this one from where it is.
  bool renamed_elsewhere_later(const RenameStep& step, int64_t id) const {
    const FileIdentity& file = step.identity;
    if (!file.device || !file.inode || !file.size || !file.modified_ms) return false;
    auto it = carried_.find({*file.device, *file.inode});
    if (it == carried_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Carried& later) {
      return later.by == Carried::kRenameStep && later.id > id && later.file == file && later.from != step.from &&
             later.from != step.via && later.from != step.to && !left_under_temporary_name(step, later.from);
    });
  }

  // Whether a later rename that took the step's photo on from `from`, a name
  // that is the step's temporary one in the folder under another path, was
  // settled already and left the photo there, its new name taken.
  bool left_under_temporary_name(const RenameStep& step, const std::string& from) const {
    if (file_name_of(from) != file_name_of(step.via)) return false;
    return std::any_of(misses_.begin(), misses_.end(),
                       [&](const RenameMiss& told) { return told.from == from && told.now == from; });
  }

  // A rename's photo whose move to its temporary name was left apart now
  // (other files at both ends, its group split between them) stays where
  // that left it: going on from its temporary name would take the other
  // file there along as its own. The step goes in the same save as the
  // move, so that no later start carries it on.
  void drop_steps_left_apart(std::vector<Entry>& entries) {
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
  std::optional<int64_t> split(Entry& e, const std::vector<RenameStep>& part) {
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

  void settle_rename_part(const RenamePlan& part) {
    Result<std::vector<RenameMiss>> misses = settle_rename(db_, part);
    if (!misses) {
      news_.not_settled("改名", part.steps.front().from, misses.error());
      return;
    }
    // A photo that a later rename left under a name of this one went on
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

  // What is left of an entry: it waits for folders away, and is kept aside
  // when it needs one out of the library. `group`: the group itself is not
  // whole yet, as opposed to copies of ours left to delete.
  void keep(Entry& e, const std::vector<std::string>& needed, bool group) {
    std::vector<std::string> out;
    std::optional<std::string> away;
    // A group not whole that waits aside holds back the rename steps of
    // its photo: they go aside with it, for the same folders.
    auto hold = [&](const std::vector<std::string>& folders) {
      if (group && !folders.empty() && std::holds_alternative<GroupMove>(e.entry))
        for (const std::string& path : e.paths) held_aside_[path] = folders;
    };
    for (const std::string& path : needed) {
      Place place = places_.place(path);
      if (place == Place::out) out.push_back(path);
      if (place == Place::away && !away) away = places_.away_folder(path);
    }
    if (e.aside) {
      // It stays aside, now waiting for the folders of what it still needs:
      // those it waited for that hold it, and the folders of the rest (a
      // folder back in the library but away brings it back next time).
      AsideKeep keep{e.row.id, {}};
      for (const std::string& path : needed) {
        auto it = std::find_if(e.folders.begin(), e.folders.end(),
                               [&](const std::string& f) { return path_lies_inside(path, f); });
        std::string folder = it != e.folders.end() ? *it : places_.folder_out(path);
        if (std::find(keep.folders.begin(), keep.folders.end(), folder) == keep.folders.end())
          keep.folders.push_back(folder);
      }
      hold(keep.folders);
      if (keep.folders != e.folders) aside_folders_.push_back(std::move(keep));
    } else if (!out.empty()) {
      aside_out(e.row.id, out);
      hold(aside_.back().folders);
    } else if (group && away) {
      wait_for(e, *away);
    }
    // Whatever it keeps, its step or text may have changed.
    refresh(e);
  }

  // The entry waits for the folders out of the library that hold `paths`.
  // A path in no folder, or in the one leaving, waits for the folder that
  // holds it: its parent as the library would know it when it comes back.
  AsideKeep aside_keep(int64_t id, const std::vector<std::string>& paths) {
    AsideKeep keep{id, {}};
    for (const std::string& path : paths) {
      if (places_.place(path) != Place::out) continue;
      std::string folder = places_.folder_out(path);
      if (std::find(keep.folders.begin(), keep.folders.end(), folder) == keep.folders.end())
        keep.folders.push_back(folder);
    }
    return keep;
  }

  void aside_out(int64_t id, const std::vector<std::string>& paths) { aside_.push_back(aside_keep(id, paths)); }

  // The folders out of the library that a move sharing a path with this
  // entry waits for aside, its group not whole; none when there is none.
  const std::vector<std::string>* held_aside(const std::vector<std::string>& paths) const {
    for (const std::string& path : paths)
      if (auto it = held_aside_.find(path); it != held_aside_.end()) return &it->second;
    return nullptr;
  }

  // The folder that an entry sharing a path with this one waits for.
  std::optional<std::string> waited_behind(const std::vector<std::string>& paths) const {
    for (const std::string& path : paths)
      if (auto it = waiting_.find(path); it != waiting_.end()) return it->second;
    return std::nullopt;
  }

  void wait_for(const Entry& e, const std::string& folder) {
    if (e.aside) return;
    for (const std::string& path : e.paths) waiting_.emplace(path, folder);
    waits_.push_back({photos_of(e.entry), folder});
  }

  void tell_move(GroupMove& move, const MoveSettling& settled) {
    if (settled.end == MoveSettling::End::undecided || move.told) return;
    if (settled.end == MoveSettling::End::apart) news_.apart(move);
    if (!settled.others.empty()) news_.others_left(move.from, settled.others);
    if (move.batch) {
      BatchCount& batch = batches_[move.batch->key];
      batch.folder = std::string(parent_of(move.photo.path));
      batch.rename = parent_of(move.from) == parent_of(move.photo.path);
      (settled.end == MoveSettling::End::arrived ? batch.arrived : batch.stayed) += 1;
      if (settled.end != MoveSettling::End::arrived) batch.stayed_photos.push_back(move.from);
    }
    move.told = true;
  }

  // Tells each batch that was cut short what became of the moves settled
  // now. Moves of the batch never journaled stayed where they were; once
  // told, the batch's entries left count only themselves.
  void finish_batches(std::vector<Entry>& entries) {
    if (batches_.empty()) return;
    // Per batch, its entries nobody has been told about after this settling.
    std::map<std::string, uint64_t> untold, size;
    for (const Entry& e : entries)
      if (const auto* move = std::get_if<GroupMove>(&e.entry); move && move->batch) {
        size[move->batch->key] = move->batch->size;
        if (!move->told) ++untold[move->batch->key];
      }
    for (auto& [key, batch] : batches_) {
      uint64_t journaled = untold[key] + batch.arrived + batch.stayed;
      batch.stayed += size[key] > journaled ? size[key] - journaled : 0;
      batch.pending = untold[key];
      news_.batch(batch);
    }
    for (Entry& e : entries) {
      auto* move = std::get_if<GroupMove>(&e.entry);
      if (!move || !move->batch || !batches_.contains(move->batch->key)) continue;
      if (move->batch->size == untold[move->batch->key]) continue;
      move->batch->size = untold[move->batch->key];
      refresh(e);
    }
  }

 private:
  // Records an entry's new text, when it stays.
  void refresh(const Entry& e) {
    std::string text = journal_entry_text(e.entry);
    int step = journal_entry_step(e.entry);
    std::vector<JournaledMove>& changed = e.aside ? aside_changed_ : changed_;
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
  void save(std::string_view what) {
    auto forgotten = [](const std::vector<int64_t>& ids) {
      return [&ids](const auto& c) { return std::find(ids.begin(), ids.end(), c.id) != ids.end(); };
    };
    std::erase_if(changed_, forgotten(forgotten_));
    std::erase_if(aside_changed_, forgotten(aside_forgotten_));
    std::erase_if(aside_folders_, forgotten(aside_forgotten_));
    size_t settled = forgotten_.size() + aside_forgotten_.size();
    JournalSave saving{std::exchange(changed_, {}),         std::exchange(forgotten_, {}),
                       std::exchange(trashed_, {}),         news_.take_notes(),
                       std::exchange(aside_folders_, {}),   std::exchange(aside_changed_, {}),
                       std::exchange(aside_forgotten_, {})};
    if (Status s = save_settling(db_, saving); !s)
      news_.not_saved(what, s.error());
    else
      settled_ += settled;
  }

  Db& db_;
  Trash& trash_;
  Places places_;
  std::vector<Entry>* entries_ = nullptr;  // those being settled
  std::vector<int64_t> forgotten_;
  std::vector<JournaledMove> changed_;
  std::vector<std::string> trashed_;
  std::vector<int64_t> aside_forgotten_;
  std::vector<JournaledMove> aside_changed_;
  std::vector<AsideKeep> aside_folders_;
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
  // A photo file (device, inode) → each entry that carries it on, with the
  // file as journaled and the names it goes by: a move (one whose first file
  // goes from the photo's own path told apart), or a rename's step (`via`
  // its temporary name).
  struct Carried {
    int64_t id;
    FileIdentity file;
    std::string from, via, to;
    enum By { kMove, kPhotosMove, kRenameStep } by;
  };
  std::map<std::pair<uint64_t, uint64_t>, std::vector<Carried>> carried_;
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
  JournalNewsWriter news_;
  size_t settled_ = 0;
};

// Reads the journal; an entry that cannot be read is dropped, so that it
// does not come back at every start.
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

// Whether the entry kept aside can tell where its folder `folder` is now: a
// move or a trash journaled files there, a rename the photo file of a step.
bool speaks_for(const JournalEntry& entry, const std::string& folder) {
  if (const auto* move = std::get_if<GroupMove>(&entry))
    return std::any_of(move->members.begin(), move->members.end(), [&](const FileGroupMember& m) {
      return path_lies_inside(m.source, folder) || path_lies_inside(m.target, folder);
    });
  if (const auto* trash = std::get_if<GroupTrash>(&entry))
    return std::any_of(trash->files.begin(), trash->files.end(),
                       [&](const TrashFile& f) { return path_lies_inside(f.path, folder); });
  const auto& steps = std::get<RenamePlan>(entry).steps;
  return std::any_of(steps.begin(), steps.end(), [&](const RenameStep& s) { return path_lies_inside(s.from, folder); });
}

// Whether `place` holds the files that the entry journaled in `folder`, at
// the same places inside it: one of them with its size and time (or, at a
// move's target, its inode), or a move's temporary file, whose name is the
// entry's own. A place that the entry names itself (a move's target) holds
// the file there, not in the folder found. The files of a move overtaken by
// a later one of its photo tell nothing: the photo may have gone anywhere
// since. A move's files are looked for at the end where the entry may have
// them: a file keeps its name as it moves, so the target's name in the
// place found may be the very file at the source, unless the source's
// folder is on disk at its own path; and once the files arrived, they are
// at the target, but for those not moved yet and our copies, which are at
// the source (told by them where the target's folder is on disk at its own
// path). A rename's photo file may be under its old, temporary or new name.
// A move's temporary file holds the folder by a name no later move of the
// user gives, and a trash's sidecar left without its photo by a file no move
// carries: only the folder itself has it. Files under ordinary names may
// have been moved on since, a name kept, to any folder. So may a rename's
// photo under its temporary name, which the library lists while the rename
// waits; but only the folder holds the very file renamed (its inode, which
// a rename keeps): a copy under that name on another inode (moved on across
// volumes) holds the folder less surely, yet more than an ordinary name.
// A rename's temporary name that tells no folder (`untold`: borne by files
// in two library folders) is left out, its step with it. A move's temporary
// file, or a sidecar left alone, which no move of the user carries, holds
// the folder more surely than a rename's photo under its temporary name,
// which the user may have moved on under it.
enum class Holding { none, by_name, by_copied_temporary_name, by_temporary_name, by_file_no_move_carries };

// Whether two identities are of one file by its inode on its volume.
bool same_inode(const FileIdentity& now, const FileIdentity& was) {
  return was.device && was.inode && now.device == was.device && now.inode == was.inode;
}

// Whether a file under a rename's temporary name on the photo's volume, on
// another inode, is the photo put back there by a move across volumes that
// went back: copied home, its size and time kept.
bool put_back_copy(const FileIdentity& now, const FileIdentity& was) {
  return was.device && was.inode && was.size && was.modified_ms && now.device == was.device &&
         now.inode != was.inode && now.size == was.size && now.modified_ms == was.modified_ms;
}

// Whether `place` holds, as the move's source folder `folder`, a sidecar
// left under its old name with nothing under the photo's names beside it:
// a file that no move of the user carries (a sidecar goes only with its
// photo), as a trash's is. The move's other end never holds it so,
// wherever its folder is: the members go in turn, the photo first, and a
// move of the photo on from there takes its sidecar along. (A group going
// back leaves no such order, and a sidecar shared with another photo goes
// with that one too.) A place the entry names itself holds nothing.
bool holds_lone_sidecar(const GroupMove& move, const std::string& folder, const std::string& place) {
  if (move.step == MoveStep::back || move.spent) return false;
  std::vector<std::string> own = journal_entry_paths(JournalEntry(move));
  auto there = [&](const std::string& path) -> std::optional<std::string> {
    std::optional<std::string> moved = path_moved_with(path, folder, place);
    if (!moved || std::find(own.begin(), own.end(), *moved) != own.end()) return std::nullopt;
    return moved;
  };
  bool sidecar = false, photo = false;
  for (const auto& m : move.members) {
    std::optional<std::string> at = there(m.source);
    if (is_photo_path(m.source)) {
      photo = photo || !at || exists_no_follow(*at);
    } else if (!m.copy_only) {
      sidecar = sidecar || (at && is_journaled_file(*at, m.identity).value_or(false));
    }
  }
  return sidecar && !photo;
}

Holding holds_files_as(const JournalEntry& entry, const std::string& folder, const std::string& place,
                       const std::set<std::string>& untold = {}) {
  std::vector<std::string> own = journal_entry_paths(entry);
  auto there = [&](const std::string& path) -> std::optional<std::string> {
    std::optional<std::string> moved = path_moved_with(path, folder, place);
    if (!moved || std::find(own.begin(), own.end(), *moved) != own.end()) return std::nullopt;
    return moved;
  };
  // A rename, and a move within one folder (a rename's step), never takes a
  // file off its volume, nor does a card found under another path: under
  // their names, a file on another volume is a copy, the photo moved on
  // there from the card since, and tells nothing of its folder.
  const auto* moving = std::get_if<GroupMove>(&entry);
  const bool one_volume =
      std::holds_alternative<RenamePlan>(entry) ||
      (moving && std::all_of(moving->members.begin(), moving->members.end(), [](const FileGroupMember& m) {
         return parent_of(m.source) == parent_of(m.target);
       }));
  auto holds = [&](const std::string& path, const FileIdentity& identity, bool kept_inode = false,
                   bool on_own_volume = false) {
    std::optional<std::string> at = there(path);
    if (at && (one_volume || on_own_volume) && identity.device && is_regular_file(*at) &&
        file_identity(*at).device != identity.device)
      return false;
    return at && is_journaled_file(*at, identity, kept_inode).value_or(false);
  };
  if (const auto* move = std::get_if<GroupMove>(&entry)) {
    // (A temporary name the entry gives at its own other end is no find.)
    std::vector<std::string> own_temps;
    for (const auto& m : move->members)
      for (const std::string* end : {&m.source, &m.target}) own_temps.push_back(move_temp_path(*end, move->id));
    // A file keeps its name as it moves, and so does its temporary copy:
    // under a name of one end, the place found may be the other end's
    // folder. Where one end's folder is on disk at its own path and the
    // other's is not, it is the other's, and tells nothing of this one.
    struct Ends {
      bool source_there, target_there;
      bool by_source() const { return !source_there || target_there; }
      bool by_target() const { return !target_there || source_there; }
    };
    auto ends_of = [](const FileGroupMember& m) {
      return Ends{is_existing_directory(std::string(parent_of(m.source))),
                  is_existing_directory(std::string(parent_of(m.target)))};
    };
    // A temporary name of any member tells more than a member's own name.
    // Once the group was found whole at one end, that end's temporary files
    // went as it was looked into: one under a name both ends share is the
    // other end's. So is always that of a shared sidecar, whose copy is
    // only ever made at the target.
    const bool kept_source = move->copies_only && move->step == MoveStep::back;
    const bool kept_target = move->copies_only && move->step == MoveStep::on;
    for (const auto& m : move->members) {
      const Ends ends = ends_of(m);
      for (const auto& [end, by] : {std::pair{&m.source, !m.copy_only && !kept_source && ends.by_source()},
                                    std::pair{&m.target, !kept_target && ends.by_target()}})
        if (std::optional<std::string> temp = there(move_temp_path(*end, move->id));
            by && temp && std::find(own_temps.begin(), own_temps.end(), *temp) == own_temps.end() &&
            is_regular_file(*temp))
          return Holding::by_file_no_move_carries;
    }
    if (move->spent) return Holding::none;
    if (holds_lone_sidecar(*move, folder, place)) return Holding::by_file_no_move_carries;
    // While the files were on their way and the source's folder is not on
    // disk at its own path, a name both ends give a file tells them apart
    // only by the group's order: the members go in turn, so a folder holding
    // any of them under its new name but not every member after it holds
    // the first ones that arrived (the photo file among them, whatever
    // another program made of it since). A source keeps each member only
    // while none has left, every later member still beside it. So with a
    // move that went back finding the group whole at its source: its copies
    // of ours at the target are the first ones made.
    const bool in_turn = (move->step == MoveStep::moving || (move->step == MoveStep::back && move->copies_only)) &&
                         move->members.size() > 1 && !ends_of(move->members[0]).source_there;
    auto a_later_member_missing = [&](size_t i, std::string FileGroupMember::*end) {
      return std::any_of(move->members.begin() + static_cast<std::ptrdiff_t>(i) + 1, move->members.end(),
                         [&](const FileGroupMember& m) {
                           std::optional<std::string> at = there(m.*end);
                           return at && !exists_no_follow(*at);
                         });
    };
    if (in_turn)
      for (size_t i = 0; i + 1 < move->members.size(); ++i)
        if (holds(move->members[i].target, move->members[i].identity, true) &&
            a_later_member_missing(i, &FileGroupMember::target))
          return Holding::by_name;
    // With the source's folder on disk at its own path, the first members
    // gone from it while a later one is still there under its old name
    // arrived at the target: a file under such a member's new name
    // elsewhere, the target's folder not on disk at its own path, is that
    // member, whatever another program made of it since. A member is gone
    // from its old name too when another file is there now (not its inode
    // with its size, nor its size and time): a camera wrote it after the
    // member left, perhaps on the inode that the member freed.
    if (move->step == MoveStep::moving)
      for (size_t i = 0; i + 1 < move->members.size(); ++i) {
        const FileGroupMember& m = move->members[i];
        const Ends ends = ends_of(m);
        if (!ends.source_there || ends.target_there ||
            (exists_no_follow(m.source) && is_journaled_file(m.source, m.identity).value_or(true)))
          break;
        const bool later_stayed = std::any_of(
            move->members.begin() + static_cast<std::ptrdiff_t>(i) + 1, move->members.end(),
            [](const FileGroupMember& later) { return is_journaled_file(later.source, later.identity).value_or(false); });
        if (std::optional<std::string> at = there(m.target); later_stayed && at && is_regular_file(*at))
          return Holding::by_name;
      }
    for (size_t i = 0; i < move->members.size(); ++i) {
      const FileGroupMember& m = move->members[i];
      const Ends ends = ends_of(m);
      const bool source_there = ends.source_there, target_there = ends.target_there;
      // By the same order, a member under its old name without every later
      // member beside it is one that arrived, not the source's.
      const bool went = in_turn && a_later_member_missing(i, &FileGroupMember::source);
      // Once the photo arrived, a file left at the source (one not moved yet,
      // or our copy) still tells the source's folder, where the target's is
      // on disk at its own path. Only on the journaled file's volume: the
      // source's files never leave it, and one on another is a copy.
      if ((move->step == MoveStep::on ? target_there : ends.by_source()) &&
          !went && holds(m.source, m.identity, false, true))
        return Holding::by_name;
      // A file at the target's place on the volume of the journaled one, with
      // its inode, came there by a rename, which never frees the inode: it
      // is the member, edited in place since or not.
      if ((move->step == MoveStep::on || (move->step == MoveStep::moving && source_there)) &&
          holds(m.target, m.identity, true))
        return Holding::by_name;
      // Neither end at its own path, a member under the name both ends
      // give it on another volume than its journaled file's, with its size
      // and time, is our copy at the target: the source keeps its files on
      // their volume.
      if (move->step == MoveStep::moving && !source_there && !target_there && m.identity.device &&
          file_name_of(m.source) == file_name_of(m.target) && holds(m.target, m.identity))
        if (std::optional<std::string> at = there(m.target); at && file_identity(*at).device != m.identity.device)
          return Holding::by_name;
      // A move going back across volumes may have left its copy at the
      // target: the source's very bytes under the target's name, while the
      // source is on disk at its own path.
      if (move->step == MoveStep::back && source_there && is_regular_file(m.source))
        if (std::optional<std::string> at = there(m.target); at && is_regular_file(*at) && same_contents(m.source, *at))
          return Holding::by_name;
    }
  } else if (const auto* trash = std::get_if<GroupTrash>(&entry)) {
    // The sidecar of a group that had begun to go, with no file under the
    // photo's names beside it, holds the folder by a file that no later
    // move of the user carries (a sidecar goes only with its photo).
    // A file left under its name keeps its inode in use, as one in the
    // trash does: the inode tells it, edited in place since or not.
    bool held = false, sidecar = false;
    for (const auto& f : trash->files) {
      if (!holds(f.path, f.identity, true)) continue;
      held = true;
      sidecar |= f.path != trash->path && f.path != trash->raw_path;
    }
    if (!held) return Holding::none;
    for (const std::optional<std::string>& photo : {std::optional<std::string>(trash->path), trash->raw_path})
      if (photo)
        if (std::optional<std::string> at = there(*photo); !at || exists_no_follow(*at)) return Holding::by_name;
    return sidecar ? Holding::by_file_no_move_carries : Holding::by_name;
  } else {
    // A step's photo file keeps its identity under each of its names; under
    // its temporary name, which only the rename gave it, its inode alone
    // tells it, edited in place by another program since or not.
    Holding found = Holding::none;
    for (const RenameStep& step : std::get<RenamePlan>(entry).steps) {
      if (untold.count(step.via)) continue;
      if (holds(step.via, step.identity, true)) {
        // (Its size and time are the photo's: only the inode tells a copy.)
        const FileIdentity& was = step.identity;
        FileIdentity now = file_identity(*there(step.via));
        if (!was.inode || (now.device == was.device && now.inode == was.inode)) return Holding::by_temporary_name;
        if (put_back_copy(now, was)) return Holding::by_temporary_name;
        found = std::max(found, Holding::by_copied_temporary_name);
      } else if (holds(step.from, step.identity) || holds(step.to, step.identity)) {
        found = std::max(found, Holding::by_name);
      }
    }
    return found;
  }
  return Holding::none;
}

// The same, placing both ends of a move together: where neither end's
// folder is on disk at its own path, a place that holds the entry's files
// as the other end's folder too (our partial copy, whose name both ends
// share, or a file at the other end's names) may be either, and is taken
// for neither. So does a place that holds, while the files were on their
// way, the very photo file (its inode) under a name both ends give it: a
// move within one volume keeps the inode, and the photo may have arrived
// there as well as stayed. Once the photo arrived, so does one holding a
// member's very file so with every later member beside it: a move across
// volumes leaves each file at the source until its copy arrived.
Holding holds_files_of(const JournalEntry& entry, const std::string& folder, const std::string& place,
                       const std::set<std::string>& untold = {}) {
  Holding held = holds_files_as(entry, folder, place, untold);
  const auto* move = std::get_if<GroupMove>(&entry);
  if (held == Holding::none || !move) return held;
  // A sidecar left alone under its old name is the source's, wherever the
  // target's folder is: the target never holds it so.
  if (holds_lone_sidecar(*move, folder, place)) return held;
  for (const auto& m : move->members) {
    const std::string source(parent_of(m.source)), target(parent_of(m.target));
    const bool at_source = path_lies_inside(m.source, folder);
    if (source == target || at_source == path_lies_inside(m.target, folder) || is_existing_directory(source) ||
        is_existing_directory(target))
      continue;
    std::optional<std::string> end_there = path_moved_with(at_source ? source : target, folder, place);
    if (end_there && holds_files_as(entry, at_source ? target : source, *end_there) != Holding::none)
      return Holding::none;
    // (Only a place holding every later member beside it may be the
    // source: the members leave it in turn.)
    auto later_beside = [&] {
      return std::all_of(move->members.begin() + (&m - move->members.data()) + 1, move->members.end(),
                         [&](const FileGroupMember& later) {
                           std::optional<std::string> at = path_moved_with(later.source, source, *end_there);
                           return at && exists_no_follow(*at);
                         });
    };
    if (end_there && (at_source ? move->step == MoveStep::moving && &m == &move->members.front()
                                : move->step == MoveStep::on && later_beside())) {
      std::optional<std::string> as_source = path_moved_with(m.source, source, *end_there);
      std::optional<std::string> as_target = path_moved_with(m.target, target, *end_there);
      const FileIdentity now = as_source && as_source == as_target ? file_identity(*as_source) : FileIdentity{};
      if (m.identity.inode && now.device == m.identity.device && now.inode == m.identity.inode) return Holding::none;
    }
  }
  return held;
}

// The library folder that is `folder`, one end of a move whose files were
// on their way, neither end's folder on disk at its own path, by a member
// under the name both ends give it: our partial copy of it in one library
// folder and its very file (its inode, on its volume) in another. A partial
// copy is made only across volumes, where the very file stays at the source
// until its copy arrived, and the way back copies only a member no longer at
// the source: the folder of the copy is the target's, that of the file the
// source's. None when no move tells it so.
std::optional<std::string> copied_end(const std::string& folder, const std::vector<const JournalEntry*>& speakers,
                                      const std::vector<std::string>& roots, const SettleRequest& request) {
  for (const JournalEntry* e : speakers) {
    const auto* move = std::get_if<GroupMove>(e);
    if (!move || move->step != MoveStep::moving || move->spent || move->copies_only) continue;
    for (const FileGroupMember& m : move->members) {
      const bool at_source = path_lies_inside(m.source, folder);
      const std::string source(parent_of(m.source)), target(parent_of(m.target));
      if (m.copy_only || at_source == path_lies_inside(m.target, folder) ||
          file_name_of(m.source) != file_name_of(m.target) || !m.identity.device || !m.identity.inode ||
          is_existing_directory(source) || is_existing_directory(target))
        continue;
      const std::string& own = at_source ? m.source : m.target;
      std::vector<std::string> copy_in, file_in;
      for (const std::string& root : roots) {
        if (root == request.leaving || path_lies_inside(folder, root) || path_lies_inside(root, folder) ||
            !is_existing_directory(root))
          continue;
        if (std::optional<std::string> at = path_moved_with(move_temp_path(own, move->id), folder, root);
            at && is_regular_file(*at))
          copy_in.push_back(root);
        if (std::optional<std::string> at = path_moved_with(own, folder, root);
            at && is_regular_file(*at) && same_inode(file_identity(*at), m.identity))
          file_in.push_back(root);
      }
      if (copy_in.size() != 1 || file_in.size() != 1 || copy_in == file_in) continue;
      return at_source ? file_in.front() : copy_in.front();
    }
  }
  return std::nullopt;
}

// Where a folder kept aside for is found again: at its own path inside a
// library folder; else at `arrived` (a folder just added), or, right after
// it left, in the one library folder, that holds the files of an entry that
// can tell (a card added under another path before its old path was taken
// out). Not every entry's files need be there: a move that was going back
// may have left nothing in the folder.
std::optional<Revival> found_again(const std::string& folder, const std::vector<const JournalEntry*>& speakers,
                                   const std::vector<std::string>& roots, const SettleRequest& request,
                                   const std::set<std::string>& unlooked, bool listed_away) {
  for (const std::string& root : roots)
    if (root != request.leaving && path_lies_inside(folder, root)) return Revival{0, folder, folder, root};
  if (speakers.empty()) return std::nullopt;
  std::set<std::string> untold;
  auto holding = [&](const std::string& place) {
    Holding most = Holding::none;
    for (const JournalEntry* e : speakers)
      if ((most = std::max(most, holds_files_of(*e, folder, place, untold))) == Holding::by_file_no_move_carries) break;
    return most;
  };
  if (request.arrived && !path_lies_inside(folder, *request.arrived) && holding(*request.arrived) != Holding::none)
    return Revival{0, folder, *request.arrived, request.arrived_root};
  if (std::optional<std::string> root = copied_end(folder, speakers, roots, request))
    return Revival{0, folder, *root, *root};
  // The one library folder that holds them; of several, the one that holds
  // them under a temporary name: the others hold files the user moved there
  // from it since. Later than right after the folder left, only a temporary
  // name of ours tells it: files under their own names may be photos the
  // user moved there since.
  // A rename's temporary name borne by files in two of them tells neither:
  // the photo was moved on under it, and another file took the name where
  // it was. The rename's other photos still tell its folder.
  // A library folder that could not be looked into as the folder left is
  // looked into so the first time it is on disk again: the user moved
  // nothing into it in between.
  // Right after it left, while it is still on disk at its own path with a
  // file of the entry's there, it is there, not elsewhere: a library folder
  // holding the entry's files under their own names holds photos the user
  // moved on from it, and the entry waits for it to be added again.
  auto still_here = [&] {
    for (const JournalEntry* e : speakers)
      for (const std::string& path : journal_entry_paths(*e))
        if (path_lies_inside(path, folder) && exists_no_follow(path)) return true;
    return false;
  };
  const bool by_name_now = request.look_in_library && !still_here();
  auto least = [&](const std::string& root) {
    return by_name_now || unlooked.count(root) ? Holding::by_name : Holding::by_temporary_name;
  };
  std::vector<std::string> candidates;
  std::set<std::string> temporary_names;
  for (const std::string& root : roots) {
    if (root == request.leaving || path_lies_inside(folder, root) || path_lies_inside(root, folder) ||
        !is_existing_directory(root))
      continue;
    candidates.push_back(root);
    for (const JournalEntry* e : speakers)
      if (const auto* plan = std::get_if<RenamePlan>(e))
        for (const RenameStep& step : plan->steps)
          if (std::optional<std::string> at = path_moved_with(step.via, folder, root);
              at && is_regular_file(*at) && !temporary_names.insert(step.via).second)
            untold.insert(step.via);
  }
  std::optional<Revival> found;
  Holding best = Holding::none;
  bool tied = false;
  for (const std::string& root : candidates) {
    Holding held = holding(root);
    if (held < least(root) || held < best) continue;
    tied = held == best;
    best = held;
    found = Revival{0, folder, root, root};
  }
  if (tied) return std::nullopt;  // two folders hold them alike: neither is taken for it
  // A library folder away that lists a photo under a temporary name of
  // the entry's is the card listed under another path: files under their
  // own names elsewhere were moved on from it, and so may a rename's photo
  // under its temporary name have been; it tells once back.
  if (best <= Holding::by_temporary_name && listed_away) return std::nullopt;
  // The file under a temporary name that told nothing is another's, not
  // the photo the rows kept for it are of: those stay out.
  if (found) found->left_out = untold;
  return found;
}

// A rename kept aside for `folder` that no one library folder holds, whose
// photos are each found by the very file renamed (its inode, on its volume)
// under its temporary name in exactly one library folder, and in none other
// under that name: some were moved on under it since, within the volume
// (or across volumes: on another volume, a copy with its size and time),
// from the folder found under another path that holds the rest. Its steps
// by the folder holding each, in two folders or more (or in one, where
// every photo is such a copy on another volume, all moved on there), every
// row kept for it a photo's of one of them; none otherwise. A photo under neither its
// temporary nor its old name any more was taken on since (a file on its
// volume under its temporary name with another inode is another's): its
// step goes with the first part where no such file is, to find it
// elsewhere, its rows and marks left out. The
// rename's own moves of those
// photos to their temporary names, kept aside with it, go along with their
// steps (`along`), each whole where its photo is, once none of their files
// is left at an old name (a new file there is another photo's); so do its
// moves of them on to their new names, once none of their files is at a
// new name (nothing of them arrived). Any other entry kept aside that
// names a path of the rename holds it back.
std::optional<std::vector<RevivedPart>> found_apart(size_t which, const std::vector<AsideEntry>& aside,
                                                    const std::vector<std::optional<JournalEntry>>& entries,
                                                    const std::vector<std::string>& roots, const SettleRequest& request,
                                                    const std::map<std::string, std::set<std::string>>& listed_away,
                                                    const std::set<std::string>& journaled,
                                                    std::vector<Revival>& along) {
  const AsideEntry& a = aside[which];
  const auto* plan = entries[which] ? std::get_if<RenamePlan>(&*entries[which]) : nullptr;
  if (!plan || a.folders.size() != 1) return std::nullopt;
  const std::string& folder = a.folders.front();
  std::vector<std::string> candidates;
  for (const std::string& root : roots)
    if (root != request.leaving && !path_lies_inside(folder, root) && !path_lies_inside(root, folder) &&
        is_existing_directory(root))
      candidates.push_back(root);
  std::vector<RevivedPart> parts;
  std::vector<std::string> step_in(plan->steps.size());  // per step, the folder holding it
  std::vector<size_t> nowhere, staying;
  std::vector<bool> arrived(plan->steps.size());  // per step, found under its new name
  // Per step, the folders where another file bears its temporary name.
  std::vector<std::set<std::string>> taken_name(plan->steps.size());
  // How many photos were found as copies on another volume, moved on
  // there under their temporary names.
  size_t copied_across = 0;
  // As a library folder leaves, the card found under another path, a photo
  // it holds under its temporary name (listed there while it is away, the
  // very file while it is on disk) is that card's: its step follows the
  // card out of the library and waits for it. One that a journaled move of
  // the user takes on from there, or that a library folder away lists
  // under that name, stays for the folder kept aside for, to be found where
  // it is once that can be looked into.
  auto on_card = [&](const RenameStep& step) {
    if (!request.leaving) return false;
    std::optional<std::string> at = path_moved_with(step.via, folder, *request.leaving);
    if (!at || journaled.count(*at)) return false;
    if (auto it = listed_away.find(*request.leaving); it != listed_away.end() && it->second.count(step.via))
      return true;
    return is_regular_file(*at) && same_inode(file_identity(*at), step.identity);
  };
  auto stays = [&](const RenameStep& step) {
    std::optional<std::string> at =
        request.leaving ? path_moved_with(step.via, folder, *request.leaving) : std::nullopt;
    return (at && journaled.count(*at)) ||
           std::any_of(listed_away.begin(), listed_away.end(),
                       [&](const auto& listed) { return listed.second.count(step.via) > 0; });
  };
  for (size_t i = 0; i < plan->steps.size(); ++i) {
    const RenameStep& step = plan->steps[i];
    if (!path_lies_inside(step.from, folder) || !step.identity.device || !step.identity.inode) return std::nullopt;
    std::optional<std::string> in;
    for (const std::string& root : candidates) {
      std::optional<std::string> at = path_moved_with(step.via, folder, root);
      if (!at || !exists_no_follow(*at)) continue;
      const FileIdentity now = file_identity(*at);
      // A file on the photo's volume under another inode is not the photo,
      // which a move within its volume never parts from its inode: another
      // program's file that took the name the photo left.
      const bool put_back = put_back_copy(now, step.identity);
      if (is_regular_file(*at) && now.device == step.identity.device && now.inode != step.identity.inode && !put_back) {
        taken_name[i].insert(root);
        continue;
      }
      // On another volume, one with its size and time is the photo moved on
      // under that name across volumes, which copies it.
      if (in || !is_regular_file(*at) ||
          (now.device != step.identity.device && !same_size_and_time(now, step.identity)))
        return std::nullopt;
      in = root;
      copied_across += now.device != step.identity.device;
    }
    if (!in) {
      // Still under its old name, it would be renamed wherever it is.
      for (const std::string& root : candidates)
        if (std::optional<std::string> at = path_moved_with(step.from, folder, root);
            at && exists_no_follow(*at) && is_journaled_file(*at, step.identity, true).value_or(true))
          return std::nullopt;
      // Arrived under its new name (the very file, its inode), in one
      // library folder only: the rename's move on to it got that far there.
      for (const std::string& root : candidates)
        if (std::optional<std::string> at = path_moved_with(step.to, folder, root);
            at && is_regular_file(*at) && same_inode(file_identity(*at), step.identity)) {
          if (in) return std::nullopt;
          in = root;
        }
      if (in) {
        arrived[i] = true;
      } else if (on_card(step)) {
        in = *request.leaving;
      } else {
        (stays(step) ? staying : nowhere).push_back(i);
        continue;
      }
    }
    step_in[i] = *in;
    auto part = std::find_if(parts.begin(), parts.end(), [&](const RevivedPart& p) { return p.place.to == *in; });
    if (part == parts.end()) part = parts.insert(parts.end(), RevivedPart{{}, Revival{a.entry.id, folder, *in, *in}});
    part->steps.push_back(i);
  }
  // One folder alone holds them when every photo was moved on there across
  // volumes, copied under its temporary name: no folder of the rename's,
  // yet each photo is there; or when the rest stay, listed in a folder away.
  if (parts.empty() || (parts.size() < 2 && staying.empty() && copied_across != plan->steps.size()))
    return std::nullopt;
  for (size_t i : nowhere) {
    // In a folder where no other file bears its temporary name, which the
    // step would take for its photo.
    auto part = std::find_if(parts.begin(), parts.end(),
                             [&](const RevivedPart& p) { return !taken_name[i].count(p.place.to); });
    if (part == parts.end()) return std::nullopt;
    part->steps.push_back(i);
    part->place.left_out.insert({plan->steps[i].from, plan->steps[i].via});
    step_in[i] = part->place.to;
  }
  // (A photo that arrived under its new name may have had its rows follow
  // it there: a row at that name is that photo's.)
  for (const AsideRow& row : a.rows)
    if (std::none_of(plan->steps.begin(), plan->steps.end(), [&](const RenameStep& s) {
          return row.path == s.from || row.path == s.via || (row.path == s.to && arrived[&s - plan->steps.data()]);
        }))
      return std::nullopt;
  std::vector<std::string> names;
  for (const RenameStep& step : plan->steps) names.insert(names.end(), {step.from, step.via, step.to});
  for (size_t j = 0; j < aside.size(); ++j) {
    if (j == which) continue;
    if (!entries[j]) return std::nullopt;
    std::vector<std::string> paths = journal_entry_paths(*entries[j]);
    if (std::none_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return std::find(names.begin(), names.end(), p) != names.end(); }))
      continue;
    const auto* move = std::get_if<GroupMove>(&*entries[j]);
    if (!move || aside[j].folders != a.folders) return std::nullopt;
    auto step = std::find_if(plan->steps.begin(), plan->steps.end(), [&](const RenameStep& s) {
      return s.from == move->from && s.via == move->photo.path;
    });
    // Its move on from the temporary name to the new one goes along too,
    // its files where the photo is, once none of them is at a new name.
    const bool second = step == plan->steps.end();
    if (second)
      step = std::find_if(plan->steps.begin(), plan->steps.end(),
                          [&](const RenameStep& s) { return s.via == move->from && s.to == move->photo.path; });
    if (step == plan->steps.end()) return std::nullopt;
    const size_t k = static_cast<size_t>(step - plan->steps.begin());
    const std::string& in = step_in[k];
    // (The move of a photo whose step stays for the card stays with it.)
    if (in.empty()) continue;
    // (A photo that arrived under its new name has its move on there.)
    for (const FileGroupMember& m : move->members)
      for (const std::string& root : candidates) {
        if (second && arrived[k] && root == in) continue;
        if (std::optional<std::string> at = path_moved_with(second ? m.target : m.source, folder, root);
            at && exists_no_follow(*at) && is_journaled_file(*at, m.identity).value_or(true))
          return std::nullopt;
      }
    along.push_back(Revival{aside[j].entry.id, folder, in, in});
  }
  return parts;
}

// Whether `place` holds a file under a name that a move kept aside for
// `folder` gives a file at both its ends, the other end's folder not on
// disk at its own path: the file may be that end's, and the place tells
// nothing of `folder` until that end can be looked into.
bool held_under_other_ends_name(const std::vector<const JournalEntry*>& speakers, const std::string& folder,
                                const std::string& place) {
  for (const JournalEntry* e : speakers)
    if (const auto* move = std::get_if<GroupMove>(e))
      for (const FileGroupMember& m : move->members) {
        const bool at_source = path_lies_inside(m.source, folder);
        if (at_source == path_lies_inside(m.target, folder) || file_name_of(m.source) != file_name_of(m.target) ||
            is_existing_directory(std::string(parent_of(at_source ? m.target : m.source))))
          continue;
        std::optional<std::string> at = path_moved_with(at_source ? m.source : m.target, folder, place);
        if (at && exists_no_follow(*at)) return true;
      }
  return false;
}

// Brings back the entries kept aside whose every folder is found again.
// A rename, whose steps journal no file, comes back with the moves of the
// same folder.
Status revive(Db& db, const std::vector<std::string>& roots, const SettleRequest& request) {
  Result<std::vector<AsideEntry>> aside = load_aside(db);
  if (!aside) return std::move(aside).take_error();
  std::vector<std::optional<JournalEntry>> entries;
  std::map<std::string, std::vector<const JournalEntry*>> speakers;  // by folder
  entries.reserve(aside->size());
  for (const AsideEntry& a : *aside) {
    Result<JournalEntry> e = read_journal_entry(a.entry.id, a.entry.step, a.entry.entry);
    entries.push_back(e ? std::optional<JournalEntry>(std::move(*e)) : std::nullopt);
  }
  for (size_t i = 0; i < aside->size(); ++i)
    for (const std::string& folder : (*aside)[i].folders) {
      std::vector<const JournalEntry*>& list = speakers[folder];
      if (entries[i] && speaks_for(*entries[i], folder)) list.push_back(&*entries[i]);
    }
  Result<std::map<std::string, std::set<std::string>>> unlooked = load_aside_unlooked(db);
  if (!unlooked) return std::move(unlooked).take_error();
  // The temporary names that entries kept aside for `folder` gave photos
  // which a library folder away lists (the folder leaving among them, when
  // it is away too), by that folder.
  auto listed_away = [&](const std::string& folder, const std::vector<const JournalEntry*>& list) {
    std::map<std::string, std::set<std::string>> vias;
    for (const std::string& root : roots) {
      if (path_lies_inside(folder, root) || path_lies_inside(root, folder) || is_existing_directory(root)) continue;
      for (const JournalEntry* e : list)
        if (const auto* plan = std::get_if<RenamePlan>(e))
          for (const RenameStep& step : plan->steps)
            if (std::optional<std::string> at = path_moved_with(step.via, folder, root);
                at && has_photo_at(db, *at).value_or(false))
              vias[root].insert(step.via);
    }
    return vias;
  };
  std::map<std::string, std::optional<Revival>> places;
  // As a folder leaves: by folder kept aside for, what folders away list.
  std::map<std::string, std::map<std::string, std::set<std::string>>> listed_leaving;
  for (const auto& [folder, list] : speakers) {
    std::map<std::string, std::set<std::string>> listed = listed_away(folder, list);
    if (request.leaving) listed_leaving[folder] = listed;
    places[folder] = found_again(folder, list, roots, request, (*unlooked)[folder], !listed.empty());
  }
  // A folder just added that holds files under names that the other end of
  // a move gives them, that end not on disk at its own path, is looked into
  // so once it is.
  std::vector<std::pair<std::string, std::string>> remember;
  if (request.arrived && *request.arrived == request.arrived_root)
    for (const auto& [folder, list] : speakers)
      if (!places[folder] && !path_lies_inside(folder, *request.arrived) &&
          !path_lies_inside(*request.arrived, folder) && held_under_other_ends_name(list, folder, *request.arrived))
        remember.emplace_back(folder, *request.arrived);
  if (Status s = remember_aside_unlooked(db, remember); !s) return s;
  std::vector<Revival> revivals, follows;
  for (const auto& [folder, r] : places)
    if (r && r->to != folder) follows.push_back(*r);
  for (const AsideEntry& a : *aside) {
    std::vector<Revival> found;
    for (const std::string& folder : a.folders) {
      const std::optional<Revival>& r = places[folder];
      if (!r) break;
      found.push_back(*r);
      found.back().id = a.entry.id;
    }
    if (found.size() != a.folders.size()) continue;
    revivals.insert(revivals.end(), found.begin(), found.end());
  }
  // A rename whose photos no one folder holds comes back with each photo
  // listed where it is, its own moves of them first.
  // (As a folder leaves: the paths that entries name, a photo's there on
  // its way elsewhere.)
  std::set<std::string> journaled;
  if (request.leaving) {
    Result<std::unordered_map<std::string, JournaledFile>> paths = load_journaled_paths(db);
    if (!paths) return std::move(paths).take_error();
    for (const auto& [path, file] : *paths) journaled.insert(path);
    for (size_t i = 0; i < aside->size(); ++i)
      if (entries[i] && !std::holds_alternative<RenamePlan>(*entries[i]))
        for (const std::string& path : journal_entry_paths(*entries[i])) journaled.insert(path);
  }
  std::vector<std::pair<int64_t, std::vector<RevivedPart>>> apart;
  for (size_t i = 0; i < aside->size(); ++i) {
    const AsideEntry& a = (*aside)[i];
    if (a.folders.size() != 1 || places[a.folders.front()]) continue;
    std::vector<Revival> along;
    if (std::optional<std::vector<RevivedPart>> parts =
            found_apart(i, *aside, entries, roots, request, listed_leaving[a.folders.front()], journaled, along)) {
      apart.push_back({a.entry.id, std::move(*parts)});
      revivals.insert(revivals.end(), along.begin(), along.end());
    }
  }
  if (Status s = revive_aside(db, revivals, follows); !s) return s;
  for (const auto& [id, parts] : apart)
    if (Status s = revive_aside_in_parts(db, id, parts); !s) return s;
  // A folder remembered as not looked into was looked into now if it is on
  // disk, unless it holds files under names the other end of a move gives
  // them and that end is not on disk at its own path yet; one out of the
  // library, or for a folder no entry waits for, is forgotten too.
  std::vector<std::pair<std::string, std::string>> looked;
  for (const auto& [folder, unseen] : *unlooked)
    for (const std::string& root : unseen)
      if (!speakers.count(folder) || std::find(roots.begin(), roots.end(), root) == roots.end() ||
          (is_existing_directory(root) && !held_under_other_ends_name(speakers[folder], folder, root)))
        looked.emplace_back(folder, root);
  return forget_aside_unlooked(db, looked);
}

}  // namespace

Result<Recovery> settle_journal(Db& db, Trash& trash, const SettleRequest& request) {
  Result<std::vector<std::string>> roots = load_folders(db);
  if (!roots) return std::move(roots).take_error();
  JournalSettler settler(db, trash, Places(*roots, request.leaving));
  if (Status s = revive(db, *roots, request); !s) settler.news().not_saved("移动", s.error());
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
      if (root != *request.leaving && !is_existing_directory(root)) unlooked.push_back(root);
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

}  // namespace tarnfeld
