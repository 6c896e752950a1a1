// Moving and renaming photos with their file groups.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/file_names.h"
#include "core/kill_point.h"
#include "core/state.h"
#include "core/utf8_text.h"
#include "db/db.h"
#include "files/files.h"
#include "files/group_move.h"
#include "files/photo_files.h"
#include "files/recovery.h"
#include "files/rename_plan.h"
#include "files/taken_over.h"
#include "files/whereabouts.h"
#include "library/identity.h"
#include "library/library.h"
#include "marks/sidecar.h"

namespace tarnfeld {

namespace {

bool has_dot_dot(std::string_view path) {
  for (std::string_view c : path_components(path))
    if (c == "..") return true;
  return false;
}

// The most specific library root that holds `to`: the first one, replaced by
// each later one whose text is at least as long.
std::optional<std::string> root_for(const std::vector<std::string>& roots, std::string_view to) {
  std::optional<std::string> chosen;
  for (const std::string& root : roots) {
    if (!path_lies_inside(to, root)) continue;
    if (!chosen || root.size() >= chosen->size()) chosen = root;
  }
  return chosen;
}

// The target as the library keys it: "." and empty components name the same
// file, but their text would be a key that the next scan does not know.
std::string normalized_target(const std::string& to) {
  if (to.empty() || to[0] != '/') return to;
  return normalize_folder_path(to);
}

Photo moved_record(const Photo& record, const std::string& to, std::string_view old_stem, std::string_view new_stem,
                   const std::string& target_folder) {
  Photo photo = record;
  photo.path = to;
  photo.file_name = std::string(file_name_of(to));
  photo.folder = target_folder;
  if (record.raw_path) photo.raw_path = member_target_path(*record.raw_path, old_stem, new_stem, target_folder);
  return photo;
}

// A name that the move gives must follow the name rules; a file that keeps
// its own name, whatever it holds, can still move to another folder.
std::optional<std::string> given_name_problem(std::string_view source, std::string_view target) {
  std::string_view name = file_name_of(target);
  if (name == file_name_of(source)) return std::nullopt;
  return file_name_problem(name);
}

// A file of the group as its move journals it: its size and time tell it,
// at a later start that cannot look at both its places, from another file
// that took one of its names.
FileGroupMember journaled_member(const std::string& source, const std::string& target) {
  return FileGroupMember{source, target, false, file_identity(source)};
}

// Checks one move and lists its group; nothing on disk changes.
Result<GroupMove> plan_move(Inner& inner, Db& db, const std::vector<std::string>& roots, const std::string& from,
                            const std::string& to, bool from_temporary) {
  // Both ends pass the path guard, so no move starts outside the library.
  if (!is_inside_library(inner, from)) return fail("这张照片不在图库的照片索引里");
  Result<std::vector<Photo>> found = load_photos_at(db, {from, to});
  if (!found) return std::move(found).take_error();
  if (found->empty() || found->front().path != from) return fail("这张照片不在图库的照片索引里");
  const Photo& record = found->front();

  if (to.empty() || to[0] != '/' || has_dot_dot(to) || to.find('\0') != std::string::npos)
    return fail("新位置不是一个完整的路径");
  std::optional<std::string> root = root_for(roots, to);
  if (!root) return fail("只能移到图库里的文件夹");
  if (lowercase_extension(record.path) != lowercase_extension(to)) return fail("不能改扩展名");
  std::string new_stem(stem_of(to));
  if (new_stem.empty() || is_blank(new_stem) || new_stem[0] == '.') return fail("文件名不能为空，也不能以点开头");
  if (auto problem = given_name_problem(record.path, to)) return fail(*problem);
  std::string target_folder(parent_of(to));
  if (target_folder.empty()) return fail("新位置没有上级文件夹");
  if (!is_existing_directory(target_folder)) return fail("文件夹不存在：" + target_folder);
  if (!reached_without_links(target_folder, *root)) return fail("只能移到图库里的文件夹");
  if (!is_regular_file(record.path)) return fail("找不到照片文件，可能所在的硬盘没连接");

  GroupMove move;
  move.from = from;
  move.root = *root;
  if (std::optional<Volume> volume = volume_at(std::string(parent_of(from)))) move.source_volume = volume->key();
  if (std::optional<Volume> volume = volume_at(target_folder)) move.target_volume = volume->key();
  // A row at the new path is of a file gone since the last scan (the target
  // is checked free below); the move replaces it.
  if (found->size() > 1) move.replaces = StaleRow{found->back().size_bytes, found->back().modified_ms};
  move.photo = moved_record(record, to, stem_of(record.path), new_stem, target_folder);
  move.members.push_back(journaled_member(record.path, to));
  const auto& raw = record.raw_path;
  if (raw && is_regular_file(*raw)) move.members.push_back(journaled_member(*raw, *move.photo.raw_path));
  std::string sidecar = sidecar_path(record.path, raw);
  if (is_regular_file(sidecar)) {
    std::vector<std::string> sources;
    for (const auto& member : move.members) sources.push_back(member.source);
    std::optional<std::string> group_raw = group_raw_path(raw, record.path);
    bool shared = !from_temporary && group_raw && sidecar_is_shared(sources, *group_raw);
    // The sidecar lands where sidecar_path looks for the new record's, or
    // the marks written there later would go to another file.
    move.members.push_back(journaled_member(sidecar, moved_sidecar_path(sidecar, move.photo.path, move.photo.raw_path)));
    move.members.back().copy_only = shared;
  } else if (std::string lands = sidecar_path(move.photo.path, move.photo.raw_path); file_at(lands)) {
    // A group that brings no sidecar would take the file already under its
    // sidecar's name at the new place for its own (another photo's, left
    // there by a move cut short, or another program's), and carry it on
    // with the photo from then on: that name is taken as much as the
    // photo's own.
    return fail(target_folder + " 已经有同名文件 " + std::string(file_name_of(lands)) + "，没有动");
  }
  for (const auto& member : move.members) {
    if (auto problem = given_name_problem(member.source, member.target)) return fail(*problem);
    if (file_at(member.target) && !same_file(member.source, member.target))
      return fail(target_folder + " 已经有同名文件 " + std::string(file_name_of(member.target)) + "，没有动");
  }
  // On a volume that keeps letter case apart, a sidecar under the other
  // spelling of the one the group brings (another photo's, whose RAW file
  // differs from ours in letter case alone) would stand beside ours, and
  // both photos would read and write whichever one sidecar_path picks: the
  // name is taken as much as our own spelling of it.
  if (move.members.size() > 1) {
    const std::string& target = move.members.back().target;
    std::optional<std::string_view> ext = extension_of(target);
    if (ext == "xmp" || ext == "XMP") {
      const std::string other = with_extension(target, ext == "xmp" ? "XMP" : "xmp");
      const std::string other_name(file_name_of(other));
      if (listed_name(other) == other_name && !same_file(move.members.back().source, other))
        return fail(target_folder + " 已经有同名文件 " + other_name + "，没有动");
    }
  }
  return move;
}

}  // namespace

namespace {

// A move is {"from", "to"}, with "via" when it goes through a temporary
// name, or the pair [from, to].
Result<Move> read_move(const Json& item) {
  Result<std::string> from = fail(""), to = fail("");
  Result<std::optional<std::string>> via = std::optional<std::string>();
  if (item.is_array()) {
    if (item.size() != 2)
      return fail("invalid length " + std::to_string(item.size()) + ", expected struct Move with 2 elements");
    from = as_string(item[0]);
    to = as_string(item[1]);
  } else if (item.is_object()) {
    from = read_string(item, "from");
    to = read_string(item, "to");
    via = read_optional_string(item, "via");
  } else {
    return fail(invalid_type(item, "struct Move"));
  }
  if (!from) return std::move(from).take_error();
  if (!to) return std::move(to).take_error();
  if (!via) return std::move(via).take_error();
  return Move{std::move(*from), std::move(*to), std::move(*via)};
}

}  // namespace

Result<std::vector<Move>> read_moves(const Json& v) { return read_list<Move>(v, read_move); }

namespace {

// Moves planned ahead and journaled together, so that a batch pays for one
// synced journal write per this many photos rather than one per photo.
constexpr size_t kJournalWindow = 100;

// The folder and the name up to its first dot, ASCII letters lower-cased:
// every file that a plan looks at for one photo (its companion, its sidecar
// in either spelling, the RAW files of the same name, the targets) shares
// the key of the photo's own path or of one of its targets.
std::string name_key(std::string_view path) {
  std::string_view name = file_name_of(path);
  std::string key(parent_of(path));
  key.push_back('/');
  for (char c : name.substr(0, name.find('.'))) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return key;
}

// Adds the keys of the move's files to `keys`; false, and nothing added,
// when one is there already.
bool claim_keys(const GroupMove& move, std::set<std::string>& keys) {
  std::vector<std::string> mine;
  for (const auto& m : move.members) {
    mine.push_back(name_key(m.source));
    mine.push_back(name_key(m.target));
  }
  for (const auto& k : mine)
    if (keys.contains(k)) return false;
  keys.insert(mine.begin(), mine.end());
  return true;
}

// The moves journaled before a call and not settled since (cut short, a
// folder of theirs away or out of the library), by the photo file that each
// journaled; those kept aside for a folder out of the library by their ids.
// Also the renames so journaled, whose steps a move of a photo from its old
// name takes over.
struct EarlierMoves {
  std::vector<GroupMove> moves;
  // Each of `moves` by the photo file it journaled, where its inode tells it.
  std::map<FileKey, std::vector<size_t>> by_file;
  std::set<int64_t> aside;
  std::vector<RenamePlan> plans;
};

EarlierMoves earlier_moves(Db& db) {
  EarlierMoves out;
  Result<std::vector<JournaledMove>> rows = load_move_journal(db);
  if (!rows) return out;
  auto add_move = [&](const JournaledMove& row, bool aside) {
    Result<JournalEntry> entry = read_journal_entry(row.id, row.step, row.entry);
    if (!entry) return;
    if (auto* plan = std::get_if<RenamePlan>(&*entry)) {
      if (aside) out.aside.insert(row.id);
      out.plans.push_back(std::move(*plan));
      return;
    }
    auto* move = std::get_if<GroupMove>(&*entry);
    if (!move || move->spent || move->members.empty()) return;
    const FileIdentity& file = move->members.front().identity;
    if (!has_inode(file)) return;
    if (aside) out.aside.insert(row.id);
    if (std::optional<FileKey> key = file_key(file)) out.by_file[*key].push_back(out.moves.size());
    out.moves.push_back(std::move(*move));
  };
  for (const JournaledMove& row : *rows) add_move(row, false);
  if (Result<std::vector<AsideEntry>> kept = load_aside(db))
    for (const AsideEntry& a : *kept) add_move(a.entry, true);
  return out;
}

// A move carried out from a photo's old name in an earlier rename that
// waits (cut short, its folder away at the time, or out of the library and
// the rename kept aside) takes the photo out of that rename: the
// photographer moved it on under the name the page showed, and it is not
// renamed after, wherever it goes or comes back to. A start that finds this
// move journaled drops the step so; this one drops it before its entry goes.
// Which steps the move takes over, takes_over_step (files/taken_over.h) says,
// as a start says of this move journaled.
void take_over_earlier_steps(Db& db, EarlierMoves& earlier, const GroupMove& move) {
  auto photo = std::find_if(move.members.begin(), move.members.end(),
                            [&](const FileGroupMember& m) { return m.source == move.from; });
  if (photo == move.members.end()) return;
  const FileIdentity& file = photo->identity;
  JournalSave changed;
  for (RenamePlan& plan : earlier.plans) {
    if (plan.id >= move.id) continue;
    const RenamePlan journaled = plan;
    auto taken = [&](const RenameStep& step) {
      return takes_over_step(journaled, step, move.from, move.photo.path, file);
    };
    if (std::erase_if(plan.steps, taken) == 0) continue;
    JournalEntry entry(plan);
    // (One kept aside with no step left waits for nothing; a start forgets
    // one in the journal.)
    if (earlier.aside.contains(plan.id) && plan.steps.empty()) changed.aside_forgotten.push_back(plan.id);
    else
      (earlier.aside.contains(plan.id) ? changed.aside_changed : changed.changed)
          .push_back({plan.id, journal_entry_step(entry), journal_entry_text(entry)});
  }
  if (!changed.empty()) (void)save_settling(db, changed);
}

// A move carried out takes over each earlier one of its very photo file (its
// inode, size and time unchanged; or its inode under a name that one gives
// it, touched or edited by another program since): the user took the photo
// on from wherever that one left it, its folder perhaps listed under
// another path meanwhile, so that once this entry is gone no path of that
// one tells of it. That one is left with its temporary files to remove, as
// a start finding both in the journal leaves it. Recorded before this entry
// goes; should it fail, that one is settled as before.
// So is one kept aside for a folder out of the library: the user took its
// photo on from that folder's place listed under another path, and a file
// of it left there would otherwise pass for the folder's own.
// So is each earlier one whose photo's copy on another volume (its size and
// time, under the name that one gives it) this one takes on from another
// folder: the photo had arrived, and the user took it on from that one's new
// folder listed under another path. While that one's source's folder is
// not on disk, what is left of its group there cannot be looked into: it is
// not taken over, only marked so that the next start tells it as arrived,
// for once this entry is gone nothing else shows that the photo did.
// Which earlier moves this one takes over, takes_over_move and
// takes_on_its_copy (files/taken_over.h) say, as a start says of the two
// journaled.
void take_over_earlier(Db& db, EarlierMoves& earlier, const GroupMove& move, const std::vector<std::string>& roots) {
  const FileIdentity& file = move.members.front().identity;
  if (!has_inode(file)) return;
  const bool photos_own = move.members.front().source == move.from;
  JournalSave changed;
  auto take = [&](GroupMove& before) {
    before.spent = true;
    JournalEntry entry(before);
    (earlier.aside.contains(before.id) ? changed.aside_changed : changed.changed)
        .push_back({before.id, journal_entry_step(entry), journal_entry_text(entry)});
  };
  if (std::optional<FileKey> key = file_key(file))
    if (auto it = earlier.by_file.find(*key); it != earlier.by_file.end())
      for (size_t i : it->second) {
        GroupMove& before = earlier.moves[i];
        if (!before.spent && before.id < move.id && takes_over_move(before, move.from, file)) take(before);
      }
  if (photos_own)
    for (GroupMove& before : earlier.moves) {
      if (before.spent || before.id >= move.id || earlier.aside.contains(before.id) ||
          !takes_on_its_copy(before, move.from, file))
        continue;
      if (!left_its_source(before)) {
        if (before.told || before.copy_moved_on || is_existing_directory(std::string(parent_of(before.from)))) continue;
        before.copy_moved_on = true;
        JournalEntry entry(before);
        changed.changed.push_back({before.id, journal_entry_step(entry), journal_entry_text(entry)});
        continue;
      }
      // That one's new folder is the one the copy was taken from: its
      // temporary files are looked for there from now on.
      const std::string was(parent_of(before.photo.path)), now(parent_of(move.from));
      JournalEntry moved(std::move(before));
      move_journal_entry_paths(moved, was, now, root_for(roots, now).value_or(move.root));
      before = std::move(std::get<GroupMove>(moved));
      before.step = MoveStep::on;
      take(before);
    }
  if (!changed.empty()) (void)save_settling(db, changed);
}

// A library folder that was away as a folder the library waits for left
// it is looked into the first time it is on disk again: before the user
// moves photos into it, for a photo moved there keeps its name and its file
// and would pass for one that folder held. The journal is settled first, as
// when a folder comes back. What it settles may put another photo at a
// path the page asked to move, listed there before: that move is not
// carried out (`changed`), for it would take a photo the user did not pick.
std::vector<Move> look_into_targets(Inner& inner, Db& db, const std::vector<std::string>& roots,
                                    const std::vector<Move>& moves, std::vector<FailedPath>& changed) {
  Result<std::map<std::string, std::set<std::string>>> unlooked = load_aside_unlooked(db);
  if (!unlooked || unlooked->empty()) return moves;
  bool into = false;
  for (const Move& m : moves)
    if (std::optional<std::string> root = root_for(roots, normalized_target(m.to)))
      for (const auto& [folder, remembered] : *unlooked) into = into || remembered.contains(*root);
  if (!into) return moves;
  std::vector<std::string> froms;
  for (const Move& m : moves) froms.push_back(m.from);
  Result<std::vector<Photo>> before = load_photos_at(db, froms);
  Result<Recovery> settled = settle_journal(db, system_trash(), {});
  if (!settled) return moves;
  {
    std::lock_guard lock(inner.ahead_lock);
    inner.journal_waits = settled->waits;
  }
  Result<std::vector<Photo>> after = load_photos_at(db, froms);
  if (!before || !after) return moves;
  auto row_at = [](const std::vector<Photo>& rows, const std::string& path) -> const Photo* {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Photo& p) { return p.path == path; });
    return it == rows.end() ? nullptr : &*it;
  };
  std::vector<Move> kept;
  for (const Move& m : moves) {
    const Photo* was = row_at(*before, m.from);
    const Photo* now = row_at(*after, m.from);
    if (was && now && (was->size_bytes != now->size_bytes || was->modified_ms != now->modified_ms)) {
      changed.push_back({m.from, "上次中断的移动刚收尾，这里已经是另一张照片，没有动"});
      continue;
    }
    kept.push_back(m);
  }
  return kept;
}

// A library folder away is not touched, whatever stands at its path now
// (another card of the camera, a disk's mount point standing empty): the
// page lists its photos as not connected, but may have asked before it
// learned so.
std::vector<Move> leave_out_folders_away(Db& db, const std::vector<std::string>& roots, std::vector<Move> asked,
                                         std::vector<FailedPath>& failed) {
  std::vector<std::string> away;
  for (const std::string& root : roots)
    if (!library_folder_on_disk(db, root)) away.push_back(root);
  if (away.empty()) return asked;
  auto in_away = [&](std::string_view path) {
    std::optional<std::string> root = root_for(roots, path);
    return root && std::find(away.begin(), away.end(), *root) != away.end();
  };
  std::vector<Move> kept;
  for (Move& m : asked) {
    if (in_away(m.from)) {
      failed.push_back({m.from, "照片所在的文件夹没有连接：" + *root_for(roots, m.from)});
    } else if (in_away(normalized_target(m.to))) {
      failed.push_back({m.from, "目标文件夹没有连接：" + *root_for(roots, normalized_target(m.to))});
    } else {
      kept.push_back(std::move(m));
    }
  }
  return kept;
}

}  // namespace

Result<MoveResult> run_moves(Inner& inner, Db& db, const std::vector<std::string>& roots,
                             const std::vector<Move>& moves, std::optional<std::string> batch) {
  MoveResult result;
  // The batch's size: the moves that move anything.
  uint64_t batch_size = 0;
  for (const Move& m : moves) batch_size += m.from != normalized_target(m.to);
  // Entries to delete: those whose rows followed, once the folders that hold
  // their files are synced, those put back, and those never carried out.
  // Every way out deletes them, so that an entry outlives the call only
  // while the next start has something to finish or put back; one left
  // behind would be acted on after the user's later moves.
  std::vector<int64_t> settled;
  std::vector<FileGroupMember> moved_files;
  auto settle = [&] {
    sync_member_folders(moved_files);
    return forget_moves(db, settled);
  };
  // The files go back to where the database has them; an undo that fails
  // keeps the entry, and the next start puts back what this could not.
  auto put_back_or_keep = [&](const GroupMove& move) {
    if (!put_back(move)) return;
    sync_member_folders(move.members);
    settled.push_back(move.id);
  };

  EarlierMoves earlier = earlier_moves(db);
  size_t next = 0;
  while (next < moves.size()) {
    // Plan a window of moves ahead and journal them in one synced write.
    // The moves of a window touch disjoint files, so that each plan stays
    // true while the ones before it are carried out, and an entry's files
    // are changed by nothing but its own move. A move that fails its checks,
    // or touches a file of the window, ends the window: it may wait for the
    // moves before it, so it is planned again once they are done.
    std::vector<std::pair<const Move*, GroupMove>> window;
    std::set<std::string> keys;
    for (; next < moves.size() && window.size() < kJournalWindow; ++next) {
      const Move& m = moves[next];
      std::string to = normalized_target(m.to);
      if (m.from == to) continue;
      Result<GroupMove> planned = plan_move(inner, db, roots, m.from, to, m.from_temporary);
      if (!planned) {
        if (!window.empty()) break;
        result.failed.push_back({m.from, planned.error()});
        continue;
      }
      if (!claim_keys(*planned, keys)) break;
      if (batch) planned->batch = MoveBatch{*batch, batch_size};
      window.emplace_back(&m, std::move(*planned));
    }
    if (window.empty()) continue;
    std::vector<std::string> entries;
    for (const auto& [m, move] : window) entries.push_back(group_move_entry(move));
    Result<std::vector<int64_t>> ids = journal_moves(db, entries);
    if (!ids) {
      (void)settle();
      return std::move(ids).take_error();
    }
    kill_point();

    for (size_t k = 0; k < window.size(); ++k) {
      const Move& m = *window[k].first;
      GroupMove& move = window[k].second;
      move.id = (*ids)[k];
      if (Status carried = carry_out(move); !carried) {
        result.failed.push_back({m.from, carried.error()});
        put_back_or_keep(move);
        continue;
      }
      std::string stamp = moved_photo_stamp(move.photo);
      if (Status s = commit_move(db, move.id, {m.from, move.root, std::move(stamp), move.photo}); !s) {
        // The rows cannot follow, so the files go back, and the moves of the
        // window not begun are forgotten with the others settled.
        put_back_or_keep(move);
        for (size_t rest = k + 1; rest < window.size(); ++rest) settled.push_back((*ids)[rest]);
        (void)settle();
        return std::move(s).take_error();
      }
      take_over_earlier(db, earlier, move, roots);
      take_over_earlier_steps(db, earlier, move);
      kill_point();
      settled.push_back(move.id);
      moved_files.insert(moved_files.end(), move.members.begin(), move.members.end());
      result.moved.push_back({m.from, std::move(move.photo)});
    }
  }
  if (Status s = settle(); !s) return std::move(s).take_error();
  return result;
}

Result<MoveResult> move_photos(Inner& inner, Db& db, const std::vector<Move>& moves) {
  std::vector<std::string> roots;
  {
    std::shared_lock lock(inner.roots_lock);
    roots = inner.roots;
  }
  MoveLock lock = MoveLock::wait(db);
  std::vector<FailedPath> changed;
  std::vector<Move> asked = look_into_targets(inner, db, roots, moves, changed);
  asked = leave_out_folders_away(db, roots, std::move(asked), changed);
  const bool rename = std::any_of(moves.begin(), moves.end(), [](const Move& m) { return m.via.has_value(); });
  Result<MoveResult> result =
      rename ? rename_through(inner, db, roots, asked) : run_moves(inner, db, roots, asked, new_batch_key());
  if (result) result->failed.insert(result->failed.begin(), changed.begin(), changed.end());
  return result;
}

std::string move_result_json(const MoveResult& result) {
  JsonWriter w;
  w.begin_object().key("moved").begin_array();
  for (const auto& moved : result.moved) {
    w.begin_object().key("from").value(moved.from).key("photo");
    write_photo(w, moved.photo);
    w.end_object();
  }
  w.end_array().key("failed");
  write_failed_paths(w, result.failed);
  return w.end_object().take();
}

Reply move_photos_command(CommandContext& ctx, const Json& args) {
  auto it = args.find("moves");
  if (it == args.end()) return Reply::failure(missing_key("move_photos", "moves"));
  Result<std::vector<Move>> moves = read_moves(*it);
  if (!moves) return Reply::failure(invalid_args("moves", "move_photos", moves.error()));
  Result<MoveResult> result = move_photos(*ctx.state, ctx.db, *moves);
  if (!result) return Reply::failure(result.error());
  return Reply::success(move_result_json(*result));
}

}  // namespace tarnfeld
