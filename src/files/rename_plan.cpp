#include "files/rename_plan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/kill_point.h"
#include "core/state.h"
#include "db/db.h"
#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// Where a photo of the plan is when the plan goes on. `changed`: its row is
// at a name of the step whose file is not the one journaled, and no inode
// says it is.
enum class At { old_name, via, elsewhere, stayed, changed };

// What became of one move of the batch.
struct Ending {
  std::optional<Photo> record;       // its record where it ended, when it moved
  std::optional<std::string> error;  // why it is not at its new name
};

// One call of run_moves, its outcome looked up by each move's `from`.
struct Step {
  std::unordered_map<std::string, Photo> moved;
  std::unordered_map<std::string, std::string> failed;
};

Result<Step> run_step(Inner& inner, Db& db, const std::vector<std::string>& roots, const std::vector<Move>& moves) {
  Step step;
  if (moves.empty()) return step;
  Result<MoveResult> result = run_moves(inner, db, roots, moves);
  if (!result) return std::move(result).take_error();
  for (auto& m : result->moved) step.moved.emplace(m.from, std::move(m.photo));
  for (auto& f : result->failed) step.failed.emplace(f.path, std::move(f.error));
  return step;
}

// Carries the plan on from where its photos are (`at`); `direct` moves go
// in the second step. `ends` gets one Ending per step, then per direct move.
// A failure of the whole step leaves the plan journaled for the next start.
Status carry_plan(Inner& inner, Db& db, const std::vector<std::string>& roots, const RenamePlan& plan,
                  std::vector<At> at, const std::vector<Move>& direct, std::vector<Ending>& ends, bool forget) {
  const std::vector<RenameStep>& steps = plan.steps;
  if (!plan.second_step) {
    std::vector<Move> first;
    for (size_t i = 0; i < steps.size(); ++i)
      if (at[i] == At::old_name) first.push_back({steps[i].from, steps[i].via});
    Result<Step> one = run_step(inner, db, roots, first);
    if (!one) return std::move(one).take_error();
    for (size_t i = 0; i < steps.size(); ++i) {
      if (at[i] != At::old_name) continue;
      if (auto it = one->moved.find(steps[i].from); it != one->moved.end()) {
        at[i] = At::via;
        ends[i].record = std::move(it->second);
      } else if (auto f = one->failed.find(steps[i].from); f != one->failed.end()) {
        ends[i].error = std::move(f->second);
      }
    }
    // From here on an old name may hold another photo of the batch under its
    // new name, so the next start must no longer take a photo found at its
    // old name for one that has yet to leave.
    if (Status s = mark_move_done(db, plan.id); !s) return s;
    kill_point();
  }

  std::vector<Move> second;
  for (size_t i = 0; i < steps.size(); ++i)
    if (at[i] == At::via) second.push_back({steps[i].via, steps[i].to, std::nullopt, true});
  second.insert(second.end(), direct.begin(), direct.end());
  Result<Step> two = run_step(inner, db, roots, second);
  if (!two) return std::move(two).take_error();
  std::vector<Move> back;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (at[i] != At::via) continue;
    if (auto it = two->moved.find(steps[i].via); it != two->moved.end()) {
      ends[i].record = std::move(it->second);
    } else if (auto f = two->failed.find(steps[i].via); f != two->failed.end()) {
      ends[i].error = std::move(f->second);
      back.push_back({steps[i].via, steps[i].from, std::nullopt, true});
    }
  }
  for (size_t k = 0; k < direct.size(); ++k) {
    Ending& end = ends[steps.size() + k];
    if (auto it = two->moved.find(direct[k].from); it != two->moved.end()) end.record = std::move(it->second);
    if (auto f = two->failed.find(direct[k].from); f != two->failed.end()) end.error = std::move(f->second);
  }

  // A photo whose new name is taken goes back to its old one, which it has
  // just left; if even that fails it stays, whole, at its temporary name.
  Result<Step> three = run_step(inner, db, roots, back);
  if (!three) return std::move(three).take_error();
  for (size_t i = 0; i < steps.size(); ++i)
    if (three->moved.contains(steps[i].via)) ends[i].record.reset();
  // A plan left behind finds its photos settled at the next start and is
  // deleted then.
  if (forget) (void)forget_moves(db, {plan.id});
  return {};
}

}  // namespace

Result<MoveResult> rename_through(Inner& inner, Db& db, const std::vector<std::string>& roots,
                                  const std::vector<Move>& moves) {
  // Each requested move becomes a step of the plan or a direct move; a photo
  // named twice goes through the plan once.
  RenamePlan plan;
  std::vector<Move> direct;
  std::vector<size_t> slot;  // per move: its index among the steps, then the direct moves
  std::set<std::string> froms;
  std::vector<size_t> direct_moves;
  for (const Move& m : moves) {
    if (m.via && m.from != m.to && froms.insert(m.from).second) {
      slot.push_back(plan.steps.size());
      plan.steps.push_back({m.from, *m.via, m.to, file_identity(m.from)});
      if (std::optional<Volume> volume = volume_at(std::string(parent_of(m.from)))) plan.steps.back().volume = volume->key();
    } else {
      slot.push_back(SIZE_MAX);
      direct_moves.push_back(slot.size() - 1);
      direct.push_back({m.from, m.to, std::nullopt});
    }
  }
  for (size_t k = 0; k < direct_moves.size(); ++k) slot[direct_moves[k]] = plan.steps.size() + k;
  if (plan.steps.empty()) return run_moves(inner, db, roots, direct);

  Result<std::vector<int64_t>> ids = journal_moves(db, {rename_plan_entry(plan)});
  if (!ids) return std::move(ids).take_error();
  plan.id = ids->front();
  kill_point();
  std::vector<Ending> ends(plan.steps.size() + direct.size());
  if (Status s = carry_plan(inner, db, roots, plan, std::vector<At>(plan.steps.size(), At::old_name), direct, ends, true); !s)
    return std::move(s).take_error();

  MoveResult result;
  for (size_t i = 0; i < moves.size(); ++i) {
    Ending& end = ends[slot[i]];
    if (end.record) result.moved.push_back({moves[i].from, std::move(*end.record)});
    if (end.error) result.failed.push_back({moves[i].from, std::move(*end.error)});
  }
  return result;
}

Result<std::vector<RenameMiss>> settle_rename(Db& db, const RenamePlan& plan) {
  // The rows say where each photo is: every move of the batch has been
  // settled by now, and a photo at neither name has reached its new one or
  // been moved by the user since. A row there may be of another program's
  // file that took the name meanwhile: the photo's file, renamed in its
  // folder, keeps its inode, which no new file can have while it is in use.
  auto is_there = [&](const std::string& path, const RenameStep& step) -> Result<bool> {
    Result<bool> row = has_photo_at(db, path);
    if (!row || !*row) return row;
    return is_journaled_file(path, step.identity, true).value_or(true);
  };
  // The row of the step's photo is at `path`, but the file there is not
  // the one journaled: on a card, which numbers its files anew and keeps no
  // inode to tell them by, another program touched or edited it since, or
  // wrote a file of its own there. The disk does not tell which, so the
  // photo goes no further and the page is told where it is.
  auto changed_there = [&](const std::string& path, const RenameStep& step) {
    return has_photo_at(db, path).value_or(false) && is_regular_file(path) &&
           !is_journaled_file(path, step.identity, true).value_or(true);
  };
  std::vector<At> at(plan.steps.size(), At::elsewhere);
  std::vector<std::string> changed_at(plan.steps.size());
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    Result<bool> at_via = is_there(plan.steps[i].via, plan.steps[i]);
    if (!at_via) return std::move(at_via).take_error();
    if (*at_via) at[i] = At::via;
    // (A temporary name is the step's alone: the row there is its photo's.)
    else if (changed_there(plan.steps[i].via, plan.steps[i])) at[i] = At::changed, changed_at[i] = plan.steps[i].via;
  }
  // Once the second step began, a photo still at its old name is one whose
  // first step failed: it stays there, and is told. But that name may be
  // another photo's new one, which that photo reached: the photo is told as
  // left there only where the disk shows it. Where the volume keeps inode
  // numbers, by its very file there, whatever other photo has its size and
  // time (a burst of uncompressed RAW files); on a card, which numbers its
  // files anew at every mount, by its size and time, unless a photo that
  // takes that name, and is not under its own temporary one, has them too:
  // that one may have arrived there, and nothing is told. A step journaled
  // by an older version, without its photo file's identity, is read by the
  // rule it was written under: once the second step began, a row at an old
  // name told nothing, and only the temporary name said where a photo was.
  auto left_at_old_name = [&](size_t i) {
    const RenameStep& step = plan.steps[i];
    const FileIdentity now = file_identity(step.from);
    if (!is_regular_file(step.from) || !same_renamed_file(now, step.identity)) return false;
    if (inodes_tell(now, step.identity)) return true;
    for (size_t k = 0; k < plan.steps.size(); ++k) {
      const RenameStep& other = plan.steps[k];
      if (k != i && other.to == step.from && at[k] != At::via && same_size_and_time(now, other.identity))
        return false;
    }
    return true;
  };
  // The row at an old name is the step's photo's while no photo of the plan
  // may have reached that name as its new one.
  auto old_name_its_own = [&](size_t i) {
    return !plan.second_step || std::none_of(plan.steps.begin(), plan.steps.end(), [&](const RenameStep& other) {
      return other.to == plan.steps[i].from;
    });
  };
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    if (at[i] == At::via || at[i] == At::changed) continue;
    Result<bool> at_from = is_there(plan.steps[i].from, plan.steps[i]);
    if (!at_from) return std::move(at_from).take_error();
    if (*at_from && !plan.second_step) at[i] = At::old_name;
    if (*at_from && plan.second_step && left_at_old_name(i)) at[i] = At::stayed;
    if (!*at_from && old_name_its_own(i) && changed_there(plan.steps[i].from, plan.steps[i]))
      at[i] = At::changed, changed_at[i] = plan.steps[i].from;
  }
  Result<std::vector<std::string>> roots = load_folders(db);
  if (!roots) return std::move(roots).take_error();
  Inner inner;
  inner.roots = *roots;
  std::vector<Ending> ends(plan.steps.size());
  std::vector<At> was = at;
  if (Status s = carry_plan(inner, db, *roots, plan, std::move(at), {}, ends, false); !s) return std::move(s).take_error();
  std::vector<RenameMiss> misses;
  for (size_t i = 0; i < plan.steps.size(); ++i) {
    if (was[i] == At::stayed) {
      // Its first step failed, or it went back from its temporary name,
      // its new name taken: the disk does not tell which.
      const RenameStep& step = plan.steps[i];
      misses.push_back({step.from, step.to, step.from, "上次停下时它在原来的名字上，这次没有接着改", step.via});
      continue;
    }
    if (was[i] == At::changed) {
      const RenameStep& step = plan.steps[i];
      misses.push_back({step.from, step.to, changed_at[i], "上次停下后它的文件被别的程序改动过，认不准还是不是它，这次没有接着改",
                        step.via});
      continue;
    }
    if (was[i] == At::elsewhere || !ends[i].error) continue;
    const RenameStep& step = plan.steps[i];
    // The rows say where it stayed: whole at its temporary name, or back.
    Result<bool> at_via = has_photo_at(db, step.via);
    misses.push_back({step.from, step.to, at_via.value_or(false) ? step.via : step.from, *ends[i].error, step.via});
  }
  return misses;
}

}  // namespace tarnfeld
