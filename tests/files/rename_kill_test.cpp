// Renames through temporary names, as the rename dialog sends them when new
// names meet current ones: each move carries its `via`, the dialog's
// NAME.改名中N.ext. A batch of 40 photo groups of one folder, each taking the
// next group's name, is killed at random (but reproducible) steps and the
// program started again: the rename must then be finished, every group whole
// under its new name with its row, marks and sidecar digest, no temporary
// name left. And without a crash, a photo that cannot move holds back no
// other.
//
// TARNFELD_KILL_SEED=N repeats a run; the seed in use is printed.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/state.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/photo_files.h"
#include "fixtures/kill_groups.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/library.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

// The moves the dialog sends for `renames` (from, to): each through its
// temporary name, the stem followed by ".改名中" and the move's index.
std::vector<Move> dialog_moves(const std::vector<std::pair<std::string, std::string>>& renames) {
  std::vector<Move> moves;
  for (size_t i = 0; i < renames.size(); ++i) {
    const auto& [from, to] = renames[i];
    fs::path p(from);
    std::string via = (p.parent_path() / (p.stem().string() + ".改名中" + std::to_string(i))).string() +
                      p.extension().string();
    moves.push_back({from, to, via});
  }
  return moves;
}

using testing::Group;

constexpr int kGroups = 40;

class RenameKills {
 public:
  RenameKills(const fs::path& lib, uint64_t seed) : lib_(lib), rng_(seed) {}

  // The stem of name number `n` (0 to kGroups - 1).
  std::string stem(int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "g%03d", n % kGroups);
    return (lib_ / name).string();
  }
  // Group g is under the name number g.index + shift_.
  std::string photo_path(const Group& g, int shift) const { return stem(g.index + shift) + g.photo_suffix; }

  // RAW+JPEG pairs with a sidecar, RAW files with a sidecar, lone JPEGs
  // with and without one; every photo marked.
  void create() {
    testing::GroupRows stored;
    for (int i = 0; i < kGroups; ++i)
      groups_.push_back(testing::make_group(i, stem(i), lib_.string(), {200000, 50000, 1000}, rng_, stored));
    auto db = open_db();
    testing::exec_sql(*db, "INSERT INTO folder (path, added_at) VALUES ('" + lib_.string() + "', 1)");
    testing::store_groups(*db, lib_.string(), stored);
  }

  // Every group takes the next group's name, killed after `kill_at` points
  // (none: to the end); then the program starts again, that start killed
  // after `restart_kill_at` points when set. Returns the points passed.
  long round(long kill_at, long restart_kill_at) {
    std::vector<std::pair<std::string, std::string>> renames;
    for (const Group& g : groups_) renames.emplace_back(photo_path(g, shift_), photo_path(g, shift_ + 1));
    std::vector<Move> moves = dialog_moves(renames);
    long passed = testing::kill_and_restart(kill_at, restart_kill_at, data(), lib_.parent_path() / "cache", [&] {
      auto db = open_db();
      Inner inner;
      inner.roots = {lib_.string()};
      (void)move_photos(inner, *db, moves);
    });
    ++shift_;
    return passed;
  }

  // A round killed after `kill_at` points whose restart finds the folder
  // away (a card out of its reader): that start touches nothing and the
  // rename waits; the start after the card is back finishes it.
  void away_round(long kill_at) {
    std::vector<std::pair<std::string, std::string>> renames;
    for (const Group& g : groups_) renames.emplace_back(photo_path(g, shift_), photo_path(g, shift_ + 1));
    std::vector<Move> moves = dialog_moves(renames);
    testing::run_killed(kill_at, [&] {
      auto db = open_db();
      Inner inner;
      inner.roots = {lib_.string()};
      (void)move_photos(inner, *db, moves);
    });
    ++shift_;
    fs::path away = lib_.string() + ".away";
    fs::rename(lib_, away);
    auto before = contents(away);
    testing::start_program(data(), lib_.parent_path() / "cache");
    EXPECT_EQ(contents(away), before) << "a file changed while the folder was away";
    fs::rename(away, lib_);
    testing::start_program(data(), lib_.parent_path() / "cache");
  }

  // The rename finished: what the user finds after the restart.
  void check(const std::string& when) {
    SCOPED_TRACE(when);
    testing::StoredGroups stored = testing::load_groups(data(), {lib_});

    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      for (const auto& f : g.files) {
        std::string path = stem(g.index + shift_) + f.suffix;
        ASSERT_TRUE(fs::exists(path)) << path << " is missing";
        EXPECT_EQ(testing::fnv1a(testing::read_file(path)), f.hash) << path << " is not this group's file";
        stored.files.erase(path);
      }
      testing::expect_group_at(stored, g, photo_path(g, shift_),
                               g.raw_suffix ? std::optional(stem(g.index + shift_) + *g.raw_suffix) : std::nullopt);
    }
    testing::expect_nothing_else(stored, groups_.size());
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::unique_ptr<Db> open_db() const { return open_library_db(data() / "library.db"); }
  fs::path data() const { return lib_.parent_path() / "data"; }
  static std::map<std::string, uint64_t> contents(const fs::path& folder) {
    std::map<std::string, uint64_t> files;
    for (const auto& e : fs::directory_iterator(folder))
      files[e.path().filename().string()] = testing::fnv1a(testing::read_file(e.path()));
    return files;
  }

  fs::path lib_;
  std::mt19937_64 rng_;
  std::vector<Group> groups_;
  int shift_ = 0;
};

TEST(RenameKills, ARenameCutShortIsFinishedAtTheNextStart) {
  uint64_t seed = testing::kill_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  testing::TempDir dir;
  fs::create_directories(dir / "lib");
  RenameKills run(dir / "lib", seed);
  run.create();
  if (::testing::Test::HasFatalFailure()) return;
  long points = testing::kill_rounds(
      8, 6, kGroups, run.rng(), [&](long kill_at, long restart_kill_at) { return run.round(kill_at, restart_kill_at); },
      [&](const std::string& when) { run.check(when); });
  for (int k = 0; k < 2 && !::testing::Test::HasFailure(); ++k) {
    long kill_at = std::uniform_int_distribution<long>(1, points)(run.rng());
    std::printf("kill at step %ld of %ld, restart with the folder away\n", kill_at, points);
    run.away_round(kill_at);
    run.check("killed at step " + std::to_string(kill_at) + ", the folder away at the restart");
  }
}

// Photos a to f of one folder each take the next one's name (f takes a's).
class RenameThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "lib");
    db_ = open_library_db(dir_ / "data" / "library.db");
    std::vector<ScannedPhoto> rows;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      testing::write_file(at(name), name);
      Photo p;
      p.path = at(name);
      p.file_name = std::string(name) + ".jpg";
      p.folder = (dir_ / "lib").string();
      rows.push_back({p, "stamp"});
    }
    ASSERT_TRUE(replace_folder_photos(*db_, (dir_ / "lib").string(), rows).ok());
  }

  std::string at(const std::string& name) const { return (dir_ / "lib" / (name + ".jpg")).string(); }

  Result<MoveResult> rename(const std::vector<std::pair<std::string, std::string>>& names) {
    std::vector<std::pair<std::string, std::string>> renames;
    for (const auto& [from, to] : names) renames.emplace_back(at(from), at(to));
    Inner inner;
    inner.roots = {(dir_ / "lib").string()};
    return move_photos(inner, *db_, dialog_moves(renames));
  }

  // The folder's files by name, each with what it holds.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "lib"))
      out[e.path().filename().string()] = testing::read_file(e.path());
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Db> db_;
};

TEST_F(RenameThrough, APhotoThatCannotMoveHoldsBackNoOther) {
  // Another program deleted c: its move fails, the five others finish.
  fs::remove(at("c"));
  auto result = rename({{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "e"}, {"e", "f"}, {"f", "a"}});
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& m : result->moved) moved.emplace_back(m.from, m.photo.path);
  EXPECT_EQ(moved, (std::vector<std::pair<std::string, std::string>>{
                       {at("a"), at("b")}, {at("b"), at("c")}, {at("d"), at("e")}, {at("e"), at("f")}, {at("f"), at("a")}}));
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].path, at("c"));
  EXPECT_EQ(result->failed[0].error, "找不到照片文件，可能所在的硬盘没连接");
  EXPECT_EQ(contents(), (std::map<std::string, std::string>{
                            {"a.jpg", "f"}, {"b.jpg", "a"}, {"c.jpg", "b"}, {"e.jpg", "d"}, {"f.jpg", "e"}}));
  EXPECT_TRUE(load_move_journal(*db_)->empty());
}

TEST_F(RenameThrough, APhotoWhoseNewNameIsTakenGoesBackOrStaysWhole) {
  // A file of another program has taken x.jpg meanwhile. a goes back to its
  // old name; when that name is taken by then too (b has it), a stays whole
  // under its temporary name and is reported there and as failed.
  struct Case {
    std::vector<std::pair<std::string, std::string>> names;
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> moved;
  };
  std::string parked = (dir_ / "lib" / "a.改名中0.jpg").string();
  for (const Case& c : {
           Case{{{"a", "x"}, {"b", "y"}},
                {{"a.jpg", "a"}, {"y.jpg", "b"}, {"x.jpg", "other"}},
                {{at("b"), at("y")}}},
           Case{{{"a", "x"}, {"b", "a"}},
                {{"a.jpg", "b"}, {"a.改名中0.jpg", "a"}, {"x.jpg", "other"}},
                {{at("a"), parked}, {at("b"), at("a")}}},
       }) {
    SetUp();
    for (const char* gone : {"c", "d", "e", "f"}) fs::remove(at(gone));
    testing::write_file(at("x"), "other");
    auto result = rename(c.names);
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::pair<std::string, std::string>> moved;
    for (const auto& m : result->moved) moved.emplace_back(m.from, m.photo.path);
    EXPECT_EQ(moved, c.moved);
    ASSERT_EQ(result->failed.size(), 1u);
    EXPECT_EQ(result->failed[0].path, at("a"));
    EXPECT_EQ(contents(), c.files);
    EXPECT_TRUE(load_move_journal(*db_)->empty());
    fs::remove_all(dir_ / "lib");
  }
}

}  // namespace
}  // namespace tarnfeld
