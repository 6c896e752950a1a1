// Moving and renaming photos with their file groups.
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "db.h"
#include "files.h"
#include "library.h"
#include "photo_files.h"
#include "sidecar.h"
#include "state.h"
#include "utf8_text.h"

namespace tarnfeld {

namespace {

// A move that passed its checks: where the photo goes and with what.
struct PlannedMove {
  Photo record;
  std::string root;
  std::string target_folder;
  std::string old_stem;
  std::string new_stem;
  // In the order they are moved: the photo itself, then its raw file if present on disk, then the
  // sidecar if there is one.
  std::vector<FileGroupMember> members;
};

bool has_dot_dot(std::string_view path) {
  // Whole components are compared, so a name such as "a..b.jpg" passes while "/p/../q.jpg" does
  // not.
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
    // With roots "/p" and "/p/a", a target of "/p/a/x.jpg" lies in both; the longer text wins
    // whichever is listed first.
    if (!chosen || root.size() >= chosen->size()) chosen = root;
  }
  return chosen;
}

// Decides everything about one move without changing the disk or the database, so a refused move
// needs no undoing.
Result<PlannedMove> plan_move(Inner& inner, Db& db, const std::vector<std::string>& roots, const Move& m) {
  // Both ends pass the path guard, so no move starts outside the library.
  if (!is_inside_library(inner, m.from)) return fail("这张照片不在图库的照片索引里");
  Result<std::vector<Photo>> found = load_photos_at(db, {m.from});
  if (!found) return std::move(found).take_error();
  if (found->empty()) return fail("这张照片不在图库的照片索引里");
  PlannedMove plan;
  plan.record = std::move(found->front());
  const std::string& to = m.to;

  // A NUL byte has to be refused because C file calls would stop reading the path there and act on
  // a shorter one.
  if (to.empty() || to[0] != '/' || has_dot_dot(to) || to.find('\0') != std::string::npos)
    return fail("新位置不是一个完整的路径");
  std::optional<std::string> root = root_for(roots, to);
  if (!root) return fail("只能移到图库里的文件夹");
  plan.root = *root;
  // Both sides are lowercased first, so "a.JPG" to "b.jpg" is allowed, but "a.jpg" to "b.png" is
  // not.
  if (lowercase_extension(plan.record.path) != lowercase_extension(to)) return fail("不能改扩展名");
  plan.new_stem = std::string(stem_of(to));
  if (plan.new_stem.empty() || is_blank(plan.new_stem) || plan.new_stem[0] == '.')
    return fail("文件名不能为空，也不能以点开头");
  plan.target_folder = std::string(parent_of(to));
  if (plan.target_folder.empty()) return fail("新位置没有上级文件夹");
  if (!is_existing_directory(plan.target_folder)) return fail("文件夹不存在：" + plan.target_folder);
  if (!is_regular_file(plan.record.path)) return fail("找不到照片文件，可能所在的硬盘没连接");

  plan.old_stem = std::string(stem_of(plan.record.path));
  auto target_of = [&](const std::string& member) {
    return member_target_path(member, plan.old_stem, plan.new_stem, plan.target_folder);
  };
  plan.members.push_back({plan.record.path, to, false});
  const auto& raw = plan.record.raw_path;
  // A recorded raw file that is not on disk is left out of the group and does not stop the photo
  // from moving.
  if (raw && is_regular_file(*raw)) plan.members.push_back({*raw, target_of(*raw), false});
  std::string sidecar = sidecar_path(plan.record.path, raw);
  if (is_regular_file(sidecar)) {
    // Collected before the sidecar joins the list, so the sharing test sees just the photo and its
    // raw file.
    std::vector<std::string> sources;
    for (const auto& member : plan.members) sources.push_back(member.source);
    std::optional<std::string> group_raw = group_raw_path(raw, plan.record.path);
    bool shared = group_raw && sidecar_is_shared(sources, *group_raw);
    // A shared sidecar is marked copy only: the original stays where it is for the files outside
    // this group that still use it.
    plan.members.push_back({sidecar, target_of(sidecar), shared});
  }
  for (const auto& member : plan.members) {
    // An occupied target refuses the whole group, and links are not followed, so a dangling link
    // counts as occupied. A target that is the source file itself is let through, as when only
    // letter case changes on a case-insensitive disk.
    if (exists_no_follow(member.target) && !same_file(member.source, member.target))
      return fail(plan.target_folder + " 已经有同名文件 " + std::string(file_name_of(member.target)) +
                  "，没有动");
  }
  return plan;
}

// Carries out the members in order; on a failure puts back those already
// done, last first, so the photo's files stay together.
Status carry_out(const std::vector<FileGroupMember>& members) {
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& member = members[i];
    Status done = member.copy_only ? copy_file(member.source, member.target)
                                   : move_file(member.source, member.target);
    if (done) continue;
    // Starts just below the failed member: a failure at i = 2 undoes 1, then 0, and one at i = 0
    // undoes nothing. A copy is undone by deleting it, since its source never left.
    for (size_t k = i; k-- > 0;) {
      if (members[k].copy_only)
        ::unlink(members[k].target.c_str());
      else
        (void)move_file(members[k].target, members[k].source);
    }
    // The caller gets the error of the step that failed, not the outcome of the undoing.
    return done;
  }
  return {};
}

// Starts from the old record, so fields that do not depend on the location carry over unchanged.
Photo moved_record(const PlannedMove& plan, const std::string& to) {
  Photo photo = plan.record;
  photo.path = to;
  photo.file_name = std::string(file_name_of(to));
  photo.folder = plan.target_folder;
  if (plan.record.raw_path)
    photo.raw_path = member_target_path(*plan.record.raw_path, plan.old_stem, plan.new_stem, plan.target_folder);
  return photo;
}

}  // namespace

namespace {

// A move is {"from", "to"} or the pair [from, to].
Result<Move> read_move(const Json& item) {
  // Placeholders that both accepted shapes overwrite; when both ends are bad, the error for `from`
  // is the one reported.
  Result<std::string> from = fail(""), to = fail("");
  if (item.is_array()) {
    if (item.size() != 2)
      return fail("invalid length " + std::to_string(item.size()) + ", expected struct Move with 2 elements");
    from = as_string(item[0]);
    to = as_string(item[1]);
  } else if (item.is_object()) {
    from = read_string(item, "from");
    to = read_string(item, "to");
  } else {
    return fail(invalid_type(item, "struct Move"));
  }
  if (!from) return std::move(from).take_error();
  if (!to) return std::move(to).take_error();
  return Move{std::move(*from), std::move(*to)};
}

}  // namespace

Result<std::vector<Move>> read_moves(const Json& v) { return read_list<Move>(v, read_move); }

// Files are moved one photo at a time, and a refused or failed move is listed while the rest go
// on. The database is updated once after the loop, so each lookup in plan_move sees the index as
// it was before this call: with a to b and b to c in one list, the second does not see the first.
Result<MoveResult> move_photos(Inner& inner, Db& db, const std::vector<Move>& moves) {
  std::vector<std::string> roots;
  {
    // The roots are copied so that the lock is not held during slow file work, and all moves are
    // judged against the same list.
    std::shared_lock lock(inner.roots_lock);
    roots = inner.roots;
  }
  MoveResult result;
  std::vector<PhotoMove> items;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Move& m : moves) {
    // A move onto the same path is skipped and appears in neither `moved` nor `failed`.
    if (m.from == m.to) continue;
    Result<PlannedMove> plan = plan_move(inner, db, roots, m);
    if (!plan) {
      result.failed.push_back({m.from, plan.error()});
      continue;
    }
    if (Status done = carry_out(plan->members); !done) {
      result.failed.push_back({m.from, done.error()});
      continue;
    }
    Photo photo = moved_record(*plan, m.to);
    // Taken after the files have moved, because it is computed for the new paths; an empty text
    // stands in when there is no stamp.
    std::string stamp = photo_stamp(photo.path, photo.raw_path).value_or("");
    items.push_back({m.from, plan->root, std::move(stamp), photo});
    pairs.emplace_back(m.from, photo.path);
    // Has to come last, since it moves out of `photo`, which the two lines above still read.
    result.moved.push_back({m.from, std::move(photo)});
  }
  // A failure in either database step fails the whole call instead of being added to `failed`.
  if (Status s = apply_moves(db, items); !s) return std::move(s).take_error();
  if (auto s = move_states(db, pairs, StateAtTarget::replace); !s) return std::move(s).take_error();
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
  // Moves that fail singly still give a success reply, so the caller has to look at its "failed"
  // list.
  Result<MoveResult> result = move_photos(*ctx.state, ctx.db, *moves);
  if (!result) return Reply::failure(result.error());
  return Reply::success(move_result_json(*result));
}

}  // namespace tarnfeld
