// Kills a 100-group move_photos at random (but reproducible) steps, starts
// the program's setup again in a new process, and checks what a photographer
// would find: every group whole in one place, every file intact, every photo
// row, mark and sidecar digest at the path where its photo is, nothing else
// left in the folders. Some restarts find one of the two folders away (a disk
// unplugged, a card out of its reader) and the page's folder check rescans
// the other. Once on one volume, once across two file systems.
//
// TARNFELD_KILL_SEED=N repeats a run; the seed in use is printed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/state.h"
#include "db/db.h"
#include "files/photo_files.h"
#include "fixtures/kill_groups.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/library.h"
#include "library/scan.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

using testing::Group;

// A folder that is removed with its contents at the end, on any volume.
struct Folder {
  fs::path path;
  explicit Folder(const fs::path& parent) {
    std::string pattern = (parent / "tarnfeld-kill-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

class MoveKills {
 public:
  MoveKills(const fs::path& a, const fs::path& b, uint64_t seed) : a_(a), b_(b), rng_(seed) {}

  std::string stem(const Group& g, int side) const {
    char name[16];
    std::snprintf(name, sizeof name, "%c%03d", side == 0 ? 'g' : 'm', g.index);
    return ((side == 0 ? a_ : b_) / name).string();
  }
  std::string photo_path(const Group& g, int side) const { return stem(g, side) + g.photo_suffix; }

  // 100 groups in A: RAW+JPEG pairs with a sidecar, RAW files with a
  // sidecar, lone JPEGs with and without one; every photo marked.
  void create() {
    testing::GroupRows stored;
    for (int i = 0; i < 100; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "g%03d", i);
      groups_.push_back(testing::make_group(i, (a_ / name).string(), a_.string(), {1100 * 1000, 100 * 1000, 800}, rng_, stored));
    }
    auto db = open_db();
    testing::exec_sql(*db, "INSERT INTO folder (path, added_at) VALUES ('" + a_.string() + "', 1), ('" + b_.string() + "', 2)");
    testing::store_groups(*db, a_.string(), stored);
  }

  // One round: every group moves to the other folder (and name) in a child
  // killed after `kill_at` kill points (none: it runs to the end); then the
  // program starts again, its first start killed after `restart_kill_at`
  // points when that is set. Returns the kill points the move passed.
  long round(long kill_at, long restart_kill_at) {
    return testing::kill_and_restart(kill_at, restart_kill_at, data(), cache(), [&] { move_all(); });
  }

  // A round killed after `kill_at` points whose restart finds the folder of
  // `side` away. That start, and the page's check of the folder that is
  // there, settle only what the folder that is there allows: no file moves
  // or goes but our temporary copies there (nor may they drop a row that the
  // settling needs: check() finds the group split then); the start after
  // the folder is back settles the rest.
  void away_round(long kill_at, int side) {
    testing::run_killed(kill_at, [&] { move_all(); });
    fs::path folder = side == 0 ? a_ : b_, present = side == 0 ? b_ : a_;
    fs::path away = folder.string() + ".away";
    fs::rename(folder, away);
    auto before = files_in({present, away});
    testing::start_program(data(), cache());
    {
      auto db = open_db();
      auto scanned = scan_folder(*db, present.string(), nullptr);
      EXPECT_TRUE(scanned.ok()) << scanned.error();
    }
    auto after = files_in({present, away});
    std::erase_if(before, [&](const auto& file) {
      return file.first.find(".tfd-move-") != std::string::npos && !after.contains(file.first);
    });
    EXPECT_EQ(after, before) << "a file changed while a folder was away";
    fs::rename(away, folder);
    testing::start_program(data(), cache());
  }

  // What the user finds after the restart.
  void check(const std::string& when) {
    SCOPED_TRACE(when);
    testing::StoredGroups stored = testing::load_groups(data(), {a_, b_});

    for (Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      int present[2] = {0, 0};
      for (int side : {0, 1})
        for (const auto& f : g.files) present[side] += fs::exists(stem(g, side) + f.suffix);
      int files = static_cast<int>(g.files.size());
      ASSERT_TRUE((present[0] == files && present[1] == 0) || (present[1] == files && present[0] == 0))
          << "split: " << present[0] << " files in A, " << present[1] << " in B";
      g.side = present[0] == files ? 0 : 1;
      for (const auto& f : g.files) {
        std::string path = stem(g, g.side) + f.suffix;
        std::string bytes = testing::read_file(path);
        EXPECT_EQ(bytes.size(), f.size) << path;
        EXPECT_EQ(testing::fnv1a(bytes), f.hash) << path << " is damaged";
        stored.files.erase(path);
      }
      std::string here = photo_path(g, g.side), there = photo_path(g, 1 - g.side);
      testing::expect_group_at(stored, g, here,
                               g.raw_suffix ? std::optional(stem(g, g.side) + *g.raw_suffix) : std::nullopt);
      EXPECT_FALSE(stored.rows.contains(there)) << "a row left at " << there;
      EXPECT_FALSE(stored.marks.contains(there)) << "marks left at " << there;
      if (g.has_sidecar) {
        EXPECT_FALSE(stored.digests.contains(there));
      }
    }
    testing::expect_nothing_else(stored, groups_.size());
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::unique_ptr<Db> open_db() const { return open_library_db(data() / "library.db"); }
  fs::path data() const { return a_.parent_path() / "data"; }
  fs::path cache() const { return a_.parent_path() / "cache"; }

  // Every group to the other folder (and name).
  void move_all() {
    std::vector<Move> moves;
    for (const Group& g : groups_) moves.push_back({photo_path(g, g.side), photo_path(g, 1 - g.side)});
    auto db = open_db();
    Inner inner;
    inner.roots = {a_.string(), b_.string()};
    (void)move_photos(inner, *db, moves);
  }

  // The files of the folders by name, each with its size and hash.
  static std::map<std::string, uint64_t> files_in(const std::vector<fs::path>& folders) {
    std::map<std::string, uint64_t> files;
    for (const fs::path& folder : folders)
      for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = testing::fnv1a(testing::read_file(e.path()));
    return files;
  }

  fs::path a_, b_;
  std::mt19937_64 rng_;
  std::vector<Group> groups_;
};

// A full move first counts the kill points of a round; each later round is
// killed at a point drawn from them, and every other restart is killed too
// before a clean one.
void kill_moves_between(const fs::path& a, const fs::path& b) {
  uint64_t seed = testing::kill_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  MoveKills run(a, b, seed);
  run.create();
  if (::testing::Test::HasFatalFailure()) return;
  long points = testing::kill_rounds(
      6, 3, 100, run.rng(), [&](long kill_at, long restart_kill_at) { return run.round(kill_at, restart_kill_at); },
      [&](const std::string& when) { run.check(when); });
  for (int side : {1, 0}) {
    if (::testing::Test::HasFailure()) break;
    long kill_at = std::uniform_int_distribution<long>(1, points)(run.rng());
    std::printf("kill at step %ld of %ld, restart with folder %c away\n", kill_at, points, side == 0 ? 'A' : 'B');
    run.away_round(kill_at, side);
    run.check("killed at step " + std::to_string(kill_at) + ", folder " + (side == 0 ? "A" : "B") + " away");
  }
}

TEST(MoveKills, OnOneVolume) {
  testing::TempDir dir;
  fs::create_directories(dir / "A");
  fs::create_directories(dir / "B");
  kill_moves_between(dir / "A", dir / "B");
}

TEST(MoveKills, AcrossFileSystems) {
  testing::TempDir dir;
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  Folder other("/dev/shm");
  if (other.path.empty()) GTEST_SKIP() << "/dev/shm is not writable";
  // A and the data directory on the temporary folder's volume, B on tmpfs.
  fs::create_directories(dir / "A");
  fs::create_directories(other.path / "B");
  kill_moves_between(dir / "A", other.path / "B");
}

// A card (A) and a disk (B). The photographer moves the card's groups to B
// and the program dies part-way; the card then mounts under another path
// (A2) and the start waits for it; the photographer adds A2, moves the
// groups that are whole there to B again (the program killed once more),
// and marks every photo that B holds whole. At last the card is back at A
// and A2, now gone, is removed from the library. After the next start and
// the page's check of the folders: every file once with its bytes, no group
// split, nothing else left in the folders, no entry waiting, and the newest
// marks kept where each photo is.
class CardKills {
 public:
  CardKills(const fs::path& dir, uint64_t seed) : a_(dir / "A"), a2_(dir / "A2"), b_(dir / "B"), rng_(seed) {}

  void round() {
    create();
    if (::testing::Test::HasFatalFailure()) return;
    long first = std::uniform_int_distribution<long>(1, points(groups_))(rng_);
    testing::run_killed(first, [&] { move(a_, groups_); });
    fs::rename(a_, a2_);
    testing::start_program(data(), cache());

    std::vector<const Group*> again;
    {
      auto db = open_db();
      ASSERT_TRUE(register_folder(*db, a2_.string(), nullptr).ok());
      for (const Group& g : groups_)
        if (whole(g, a2_)) again.push_back(&g);
    }
    long second = again.empty() || rng_() % 2 ? 0 : std::uniform_int_distribution<long>(1, points(again))(rng_);
    std::printf("card round: killed at %ld of %ld, again %zu groups killed at %ld\n", first, points(groups_),
                again.size(), second);
    testing::run_killed(second, [&] {
      std::vector<Group> moving;
      for (const Group* g : again) moving.push_back(*g);
      move(a2_, moving);
    });
    testing::start_program(data(), cache());

    std::set<int> newest;
    {
      auto db = open_db();
      std::vector<PhotoState> marks;
      for (const Group& g : groups_) {
        if (!whole(g, b_) || !has_photo_at(*db, photo(g, b_)).value_or(false)) continue;
        PhotoState s;
        s.path = photo(g, b_);
        s.rating = 5;
        s.sharpness = g.index + 1000.5;
        marks.push_back(s);
        newest.insert(g.index);
      }
      ASSERT_TRUE(store_states(*db, marks).ok());
    }
    fs::rename(a2_, a_);
    {
      auto db = open_db();
      ASSERT_TRUE(delete_folders(*db, a2_.string()).ok());
    }
    long restart = std::uniform_int_distribution<long>(1, 6)(rng_);
    testing::run_killed(restart, [&] { testing::start_program(data(), cache()); });
    testing::start_program(data(), cache());
    check(newest);
  }

 private:
  void create() {
    testing::GroupRows stored;
    fs::create_directories(a_);
    fs::create_directories(b_);
    for (int i = 0; i < 24; ++i) groups_.push_back(testing::make_group(i, stem(i, a_), a_.string(), {40000, 8000, 400}, rng_, stored));
    auto db = open_db();
    testing::exec_sql(*db, "INSERT INTO folder (path, added_at) VALUES ('" + a_.string() + "', 1), ('" + b_.string() + "', 2)");
    testing::store_groups(*db, a_.string(), stored);
  }

  // The kill points of a move of `groups` on one volume, journaled in one
  // window: the journal, then each file and each commit.
  template <class Groups>
  static long points(const Groups& groups) {
    long n = 1;
    for (const auto& g : groups) n += static_cast<long>(deref(g).files.size()) + 1;
    return n;
  }
  static const Group& deref(const Group& g) { return g; }
  static const Group& deref(const Group* g) { return *g; }

  void move(const fs::path& from, const std::vector<Group>& groups) {
    std::vector<Move> moves;
    for (const Group& g : groups) moves.push_back({photo(g, from), photo(g, b_)});
    auto db = open_db();
    Inner inner;
    (void)refresh_library_roots(inner, *db);
    (void)move_photos(inner, *db, moves);
  }

  std::string stem(int index, const fs::path& in) const {
    char name[16];
    std::snprintf(name, sizeof name, "g%03d", index);
    return (in / name).string();
  }
  std::string photo(const Group& g, const fs::path& in) const { return stem(g.index, in) + g.photo_suffix; }
  bool whole(const Group& g, const fs::path& in) const {
    for (const auto& f : g.files)
      if (!fs::exists(stem(g.index, in) + f.suffix)) return false;
    return true;
  }

  void check(const std::set<int>& newest) {
    testing::expect_journal_settled(data());
    auto db = open_db();
    for (const fs::path& f : {a_, b_}) EXPECT_TRUE(scan_folder(*db, f.string(), nullptr).ok());
    std::set<std::string> left;
    for (const fs::path& f : {a_, b_})
      for (const auto& e : fs::directory_iterator(f)) left.insert(e.path().string());
    std::map<std::string, double> marks;
    for (const auto& s : *load_states(*db)) marks[s.path] = s.sharpness.value_or(-1);
    size_t rows = load_folder_photos(*db, std::nullopt)->size();
    EXPECT_EQ(rows, groups_.size());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      int present[2] = {0, 0};
      for (const auto& f : g.files) {
        present[0] += fs::exists(stem(g.index, a_) + f.suffix);
        present[1] += fs::exists(stem(g.index, b_) + f.suffix);
      }
      int files = static_cast<int>(g.files.size());
      ASSERT_TRUE((present[0] == files && present[1] == 0) || (present[1] == files && present[0] == 0))
          << "split: " << present[0] << " files in A, " << present[1] << " in B";
      const fs::path& in = present[0] == files ? a_ : b_;
      for (const auto& f : g.files) {
        std::string path = stem(g.index, in) + f.suffix;
        EXPECT_EQ(testing::fnv1a(testing::read_file(path)), f.hash) << path << " is damaged";
        left.erase(path);
      }
      std::string here = photo(g, in);
      EXPECT_TRUE(has_photo_at(*db, here).value_or(false)) << "no row at " << here;
      EXPECT_EQ(marks[here], newest.contains(g.index) ? g.index + 1000.5 : g.index + 0.5)
          << "not the newest marks at " << here;
    }
    for (const auto& stray : left) ADD_FAILURE() << "left in the folder: " << stray;
  }

  std::unique_ptr<Db> open_db() const { return open_library_db(data() / "library.db"); }
  fs::path data() const { return a_.parent_path() / "data"; }
  fs::path cache() const { return a_.parent_path() / "cache"; }

  fs::path a_, a2_, b_;
  std::mt19937_64 rng_;
  std::vector<Group> groups_;
};

TEST(MoveKills, ACardMountedElsewhereMovedAgainAndBack) {
  uint64_t seed = testing::kill_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 6 && !::testing::Test::HasFailure(); ++round) {
    testing::TempDir dir;
    CardKills(dir.path(), seed + round).round();
  }
}

}  // namespace
}  // namespace tarnfeld
