// Kills trash_photos at random (but reproducible) steps while it hands photo
// groups to the real freedesktop trash (a private one: XDG_DATA_HOME points
// into the test's folder), starts the program's setup again in a new
// process, and checks what a photographer would find: every group whole,
// either all of it in its place with its row, or all of it in the trash with
// its trash info and without its row; every file intact; marks and sidecar
// digests kept either way; a sidecar shared with a photo that stays left in
// place; a group whose companion is held in place (locked, or in a
// read-only folder) whole where it is, nothing of it in the trash; a group
// whose sidecar alone is locked either whole in place or trashed but for
// that sidecar, which stays in place without a row.
//
// TARNFELD_KILL_SEED=N repeats a run; the seed in use is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "core/state.h"
#include "db/db.h"
#include "files/photo_files.h"
#include "fixtures/held_file.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/library.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

struct GroupFile {
  std::string path;
  uint64_t hash;
};

struct Group {
  std::string photo;
  std::vector<GroupFile> files;  // the files that go to the trash with the photo
  bool has_sidecar = false;
  bool requested = true;  // false: the other photo of a shared sidecar, which stays
  bool held = false;      // its companion cannot go: the whole group stays
  bool sidecar_kept = false;  // its sidecar alone is locked: the rest may go without it
};

// Where the trash put each file it took, by the path it came from.
std::map<std::string, fs::path> trash_contents(const fs::path& trash) {
  std::map<std::string, fs::path> out;
  if (!fs::is_directory(trash / "info")) return out;
  for (const auto& e : fs::directory_iterator(trash / "info")) {
    std::string info = testing::read_file(e.path());
    size_t at = info.find("\nPath=");
    EXPECT_NE(at, std::string::npos) << e.path();
    if (at == std::string::npos) continue;
    std::string escaped = info.substr(at + 6, info.find('\n', at + 6) - at - 6), path;
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '%' && i + 2 < escaped.size()) {
        path.push_back(static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        path.push_back(escaped[i]);
      }
    }
    fs::path file = trash / "files" / e.path().stem();
    EXPECT_TRUE(fs::exists(file)) << "a trash info without its file: " << e.path();
    EXPECT_FALSE(out.contains(path)) << path << " is twice in the trash";
    out[path] = file;
  }
  return out;
}

// Whether this machine lets a test lock a file (root on ext4, XFS or Btrfs),
// tried on a file of its own in `folder`.
bool can_lock(const fs::path& folder) {
  fs::create_directories(folder);
  testing::write_file(folder / "probe", "probe");
  testing::HeldFile held(folder / "probe");
  return held.held() && held.cause() == "文件被锁定了";
}

class TrashKills {
 public:
  TrashKills(const fs::path& dir, uint64_t seed) : dir_(dir), rng_(seed) {}

  // `count` groups in a new folder: RAW+JPEG pairs with a sidecar, RAW
  // files with a sidecar, JPEGs with and without one, and RAW files whose
  // sidecar is shared with a photo of the same name that is not trashed;
  // in a folder of its own, a RAW+JPEG pair whose RAW file is held in place,
  // in the middle of the request (of 30); and, first in the request, in
  // another folder, a RAW+JPEG pair whose sidecar is locked (at once, or
  // only when lock_sidecar() is called).
  std::vector<std::string> create(int round, int count = 30, bool lock_at_once = true) {
    std::string folder = (lib() / ("r" + std::to_string(round))).string();
    size_t first = groups_.size();
    std::vector<ScannedPhoto> rows;
    std::vector<PhotoState> states;
    std::vector<std::pair<std::string, std::optional<std::string>>> digests;
    // A photo of `suffixes[0]` with its companion (when given) and the rest
    // of the suffixes as files that go with it.
    auto group = [&](const std::string& stem, std::vector<std::string> suffixes, std::optional<std::string> raw,
                     bool has_sidecar, bool requested) {
      Group g{stem + suffixes[0], {}, has_sidecar, requested};
      for (const std::string& suffix : suffixes) {
        std::string bytes(std::uniform_int_distribution<size_t>(100, 20000)(rng_), '\0');
        for (char& c : bytes) c = static_cast<char>(rng_());
        testing::write_file(stem + suffix, bytes);
        g.files.push_back({stem + suffix, testing::fnv1a(bytes)});
      }
      Photo p;
      p.path = g.photo;
      p.file_name = fs::path(p.path).filename().string();
      p.folder = folder;
      p.formats = {raw ? "RAW+JPG" : "JPG"};
      if (raw) p.raw_path = stem + *raw;
      rows.push_back({p, photo_stamp(p.path, p.raw_path).value_or("")});
      PhotoState s;
      s.path = p.path;
      s.rating = static_cast<uint8_t>(rows.size() % 5 + 1);
      states.push_back(std::move(s));
      if (has_sidecar) digests.emplace_back(p.path, "digest-" + p.path);
      groups_.push_back(std::move(g));
    };
    for (int i = 0; i < count; ++i) {
      if (i == 0) {
        fs::create_directories(folder + "/keeps");
        group(folder + "/keeps/k", {".JPG", ".CR3", ".xmp"}, ".CR3", true, true);
        kept_sidecar_ = folder + "/keeps/k.xmp";
      }
      if (i == 15) {
        fs::create_directories(folder + "/held");
        group(folder + "/held/h", {".JPG", ".CR3", ".xmp"}, ".CR3", true, true);
      }
      std::string stem = folder + "/g" + std::to_string(i);
      switch (i % 5) {
        case 0: group(stem, {".JPG", ".CR3", ".xmp"}, ".CR3", true, true); break;
        case 1: group(stem, {".NEF", ".xmp"}, std::nullopt, true, true); break;
        case 2: group(stem, {".jpg", ".jpg.xmp"}, std::nullopt, true, true); break;
        case 3: group(stem, {".jpg"}, std::nullopt, false, true); break;
        default:
          group(stem, {".CR3"}, std::nullopt, false, true);
          group(stem, {".NEF", ".xmp"}, std::nullopt, true, false);
      }
    }
    std::vector<std::string> request;
    for (size_t k = first; k < groups_.size(); ++k)
      if (groups_[k].requested) request.push_back(groups_[k].photo);
    auto db = open_db();
    testing::exec_sql(*db, "INSERT INTO folder (path, added_at) VALUES ('" + folder + "', " + std::to_string(round) + ")");
    EXPECT_TRUE(replace_folder_photos(*db, folder, rows).ok());
    EXPECT_TRUE(store_states(*db, states).ok());
    EXPECT_TRUE(write_xmp_digests(*db, digests).ok());
    if (count > 15) hold(folder + "/held/h.CR3");
    if (lock_at_once) lock_sidecar();
    return request;
  }

  // Trashes the request in a child killed after `kill_at` kill points (none:
  // it runs to the end); then the program starts again, its first start
  // killed after `restart_kill_at` points when that is set. Returns the kill
  // points the trash passed.
  long round(const std::vector<std::string>& request, long kill_at, long restart_kill_at) {
    return testing::kill_and_restart(kill_at, restart_kill_at, dir_ / "data", dir_ / "cache", trash(request));
  }

  // The same, with the last created group's sidecar locked only once the
  // trash was killed, before the program starts again.
  long round_locking_after(const std::vector<std::string>& request, long kill_at) {
    long passed = testing::run_killed(kill_at, trash(request));
    lock_sidecar();
    testing::start_program(dir_ / "data", dir_ / "cache");
    return passed;
  }

  // Locks the sidecar of the last created group that keeps it, where it is
  // still in place.
  void lock_sidecar() {
    if (fs::exists(kept_sidecar_)) hold(kept_sidecar_);
  }

  // What the user finds after the restart, in the folders and in the trash.
  void check(const std::string& when) {
    SCOPED_TRACE(when);
    testing::expect_journal_settled(dir_ / "data");
    auto db = open_db();

    std::set<std::string> rows;
    for (auto& stored : *load_folder_photos(*db, std::nullopt)) rows.insert(stored.photo.path);
    std::set<std::string> marks;
    for (auto& s : *load_states(*db)) marks.insert(s.path);
    XmpDigests digests = *load_xmp_digests(*db);
    std::map<std::string, fs::path> trashed = trash_contents(dir_ / "xdg" / "Trash");
    std::set<std::string> listed;
    for (const auto& e : fs::recursive_directory_iterator(lib()))
      if (!e.is_directory()) listed.insert(e.path().string());

    size_t in_trash = 0, alone = 0;
    for (const Group& g : groups_) {
      SCOPED_TRACE(g.photo);
      size_t here = 0, gone = 0;
      for (const auto& f : g.files) {
        bool at_place = fs::exists(f.path);
        here += at_place;
        if (!at_place && !trashed.contains(f.path)) {
          ADD_FAILURE() << f.path << " is lost: neither in its place nor in the trash";
          continue;
        }
        fs::path where = at_place ? fs::path(f.path) : trashed[f.path];
        EXPECT_EQ(testing::fnv1a(testing::read_file(where)), f.hash) << where << " is damaged";
        listed.erase(f.path);
        gone += trashed.erase(f.path);
      }
      // The photo and its RAW file went, the locked sidecar stayed.
      bool sidecar_alone = g.sidecar_kept && here == 1 && fs::exists(g.files.back().path);
      ASSERT_TRUE(here == g.files.size() || (here == 0 && g.requested) || sidecar_alone)
          << "split: " << here << " of " << g.files.size() << " files in place";
      EXPECT_TRUE(here == g.files.size() || !g.held) << "a group held in place went to the trash";
      EXPECT_TRUE(here > 0 || !g.sidecar_kept) << "a locked sidecar went to the trash";
      bool photo_here = here > 0 && !sidecar_alone;
      EXPECT_EQ(rows.contains(g.photo), photo_here) << (photo_here ? "no row" : "a row left") << " for the photo";
      alone += sidecar_alone;
      if (g.files.back().path == kept_sidecar_) last_alone_ = sidecar_alone;
      EXPECT_TRUE(marks.contains(g.photo)) << "the marks are gone";
      if (g.has_sidecar) {
        EXPECT_EQ(digests[g.photo], "digest-" + g.photo);
      }
      in_trash += gone;
    }
    for (const auto& stray : listed) ADD_FAILURE() << "left in the folder: " << stray;
    for (const auto& [from, file] : trashed) ADD_FAILURE() << "trashed but not a listed file: " << from;
    trashed_files_ = in_trash;
    sidecars_alone_ = alone;
  }

  size_t trashed_files() const { return trashed_files_; }
  // Groups found trashed but for their locked sidecar, and whether the
  // last created one is.
  size_t sidecars_alone() const { return sidecars_alone_; }
  bool last_sidecar_alone() const { return last_alone_; }
  bool holds() const { return holds_; }
  std::mt19937_64& rng() { return rng_; }

 private:
  fs::path lib() const { return dir_ / "lib"; }

  // Holds the file in place for the rest of the test; where this machine
  // allows no way, the group is an ordinary one and may go. A locked
  // sidecar holds nothing else; a read-only folder holds the whole group.
  void hold(const std::string& file) {
    held_.push_back(std::make_unique<testing::HeldFile>(file));
    const testing::HeldFile& held = *held_.back();
    holds_ = held.held();
    for (Group& g : groups_)
      for (size_t k = 1; k < g.files.size(); ++k)
        if (g.files[k].path == file) {
          bool alone = g.has_sidecar && k + 1 == g.files.size() && held.cause() == "文件被锁定了";
          (alone ? g.sidecar_kept : g.held) = holds_;
        }
  }

  std::unique_ptr<Db> open_db() const { return open_library_db(dir_ / "data" / "library.db"); }

  // The program's trash of the request, through the user's trash.
  std::function<void()> trash(const std::vector<std::string>& request) const {
    return [this, request] {
      auto db = open_db();
      Inner inner;
      inner.roots = {lib().string()};
      (void)trash_photos(inner, *db, request, system_trash());
    };
  }

  fs::path dir_;
  std::mt19937_64 rng_;
  std::vector<Group> groups_;
  size_t trashed_files_ = 0;
  size_t sidecars_alone_ = 0;
  bool last_alone_ = false;
  std::string kept_sidecar_;
  std::vector<std::unique_ptr<testing::HeldFile>> held_;  // let go before the folder goes
  bool holds_ = false;
};

// A whole trash first counts the kill points of a round; each later round
// trashes a new folder's groups and is killed at a point drawn from them,
// and every other restart is killed too before a clean one.
TEST(TrashKills, NoGroupSplitNoFileLost) {
  testing::TempDir dir;
  // Before anything asks GIO for the user's folders, which it keeps.
  fs::create_directories(dir / "xdg");
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1), 0);
  uint64_t seed = testing::kill_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  TrashKills run(dir.path(), seed);

  long points = run.round(run.create(0), 0, 0);
  run.check("after a whole trash");
  if (!run.holds()) std::printf("no way to hold a file in place here: the held groups are ordinary ones\n");
  EXPECT_EQ(run.sidecars_alone(), can_lock(dir / "probe") ? 1u : 0u);
  ASSERT_GT(run.trashed_files(), 40u);
  ASSERT_GT(points, 40);
  for (int k = 1; k <= 6 && !::testing::Test::HasFailure(); ++k) {
    long kill_at = std::uniform_int_distribution<long>(1, points)(run.rng());
    long restart_kill_at = k % 2 ? std::uniform_int_distribution<long>(1, 3)(run.rng()) : 0;
    std::printf("kill at step %ld of %ld, restart killed at step %ld\n", kill_at, points, restart_kill_at);
    run.round(run.create(k), kill_at, restart_kill_at);
    run.check("killed at step " + std::to_string(kill_at) + ", restart at " + std::to_string(restart_kill_at));
  }
}

// A trash of three groups, the first of which keeps its sidecar, killed at
// each of its kill points in turn: the sidecar locked from the start (it is
// never handed over), or only once the trash died (the start finds it
// locked, trashes the rest of its group, and is done with it). Either way
// the group is whole in place with its row, or in the trash but for its
// sidecar, without its row; the journal is empty after the start.
TEST(TrashKills, ALockedSidecarStaysAloneWhereverTheTrashIsCutShort) {
  testing::TempDir dir;
  if (!can_lock(dir / "probe")) GTEST_SKIP() << "no way to lock a file here (it takes root on ext4, XFS or Btrfs)";
  fs::create_directories(dir / "xdg");
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1), 0);
  uint64_t seed = testing::kill_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  TrashKills run(dir.path(), seed);

  long points = run.round(run.create(0, 2), 0, 0);
  run.check("after a whole trash");
  ASSERT_EQ(run.sidecars_alone(), 1u);
  int round = 1;
  for (bool at_once : {true, false})
    for (long kill_at = 1; kill_at <= points && !::testing::Test::HasFailure(); ++kill_at, ++round) {
      std::vector<std::string> request = run.create(round, 2, at_once);
      if (at_once)
        run.round(request, kill_at, 0);
      else
        run.round_locking_after(request, kill_at);
      run.check(std::string(at_once ? "locked at once" : "locked after the kill") + ", killed at step " +
                std::to_string(kill_at) + " of " + std::to_string(points));
      // The entry is journaled at step 1, and the group's photo and RAW file
      // go at steps 2 and 3: once its photo went, the group goes but for
      // its sidecar, which, not locked yet, went at step 4 after them.
      EXPECT_EQ(run.last_sidecar_alone(), kill_at >= 2 && (at_once || kill_at <= 3)) << "killed at step " << kill_at;
    }
}

}  // namespace
}  // namespace tarnfeld
