// A sidecar that is a symbolic link (to a catalogue of sidecars kept
// elsewhere, say) travels with its photo as a link that names the same file:
// a relative link gets the way from its new folder, and the marks written
// afterwards reach the file it named before. Killed at every step of such
// moves, a restart leaves one link per photo, at the photo, naming its file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/state.h"
#include "db/db.h"
#include "files/photo_files.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/file_group.h"
#include "library/library.h"
#include "marks/xmp_sync.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr char kForeign[] =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    " <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Label='Red'/>\n"
    "</rdf:RDF></x:xmpmeta>\n";

Photo indexed_photo(const std::string& path, std::optional<std::string> raw = std::nullopt) {
  Photo p;
  p.path = path;
  p.file_name = std::string(file_name_of(path));
  p.folder = std::string(parent_of(path));
  p.raw_path = std::move(raw);
  return p;
}

TEST(SidecarLinkMove, TheLinkNamesTheSameFileAfterTheMove) {
  testing::TempDir dir;
  const std::string lib = (dir.path() / "lib").string(), store = (dir.path() / "store").string();
  for (const char* folder : {"lib/A", "lib/B/sub", "store"}) fs::create_directories(dir.path() / folder);
  auto db = open_library_db(dir.path() / "data/library.db");
  Inner inner;
  inner.roots = {lib};

  // a.NEF's sidecar is a relative link, c.jpg's an absolute one.
  write_file(lib + "/A/a.NEF", "raw");
  write_file(lib + "/A/c.jpg", "jpeg");
  write_file(store + "/a.xmp", kForeign);
  write_file(store + "/c.xmp", kForeign);
  fs::create_symlink("../../store/a.xmp", lib + "/A/a.xmp");
  fs::create_symlink(store + "/c.xmp", lib + "/A/c.jpg.xmp");
  ASSERT_TRUE(replace_folder_photos(*db, lib, {{indexed_photo(lib + "/A/a.NEF"), "1:1"},
                                               {indexed_photo(lib + "/A/c.jpg"), "1:1"}}));

  auto moved = move_photos(inner, *db,
                           {{lib + "/A/a.NEF", lib + "/B/sub/heron.NEF"}, {lib + "/A/c.jpg", lib + "/B/c.jpg"}});
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(moved->moved.size(), 2u) << moved->failed[0].error;
  EXPECT_EQ(fs::read_symlink(lib + "/B/sub/heron.xmp"), "../../../store/a.xmp");
  EXPECT_EQ(fs::read_symlink(lib + "/B/c.jpg.xmp"), store + "/c.xmp");
  EXPECT_TRUE(same_file(lib + "/B/sub/heron.xmp", store + "/a.xmp"));
  for (const char* gone : {"/A/a.xmp", "/A/c.jpg.xmp"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib + gone))) << gone;

  // The marks reach the linked file, and the link stays one.
  Marks four;
  four.rating = 4;
  auto synced = sync_xmp(*db, {{lib + "/B/sub/heron.NEF", four}}, false, false);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->written, 1u);
  EXPECT_FALSE(synced->error) << *synced->error;
  EXPECT_NE(read_file(store + "/a.xmp").find("tfd:rating=\"4\""), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(lib + "/B/sub/heron.xmp"));

  // A rename in place keeps the link as it is; moved back, it reads as before.
  moved = move_photos(inner, *db, {{lib + "/B/sub/heron.NEF", lib + "/B/sub/egret.NEF"}});
  ASSERT_TRUE(moved && moved->moved.size() == 1u);
  EXPECT_EQ(fs::read_symlink(lib + "/B/sub/egret.xmp"), "../../../store/a.xmp");
  moved = move_photos(inner, *db, {{lib + "/B/sub/egret.NEF", lib + "/A/a.NEF"}});
  ASSERT_TRUE(moved && moved->moved.size() == 1u);
  EXPECT_EQ(fs::read_symlink(lib + "/A/a.xmp"), "../../store/a.xmp");
}

// Photos in folder A whose sidecars link into a store beside the library,
// moved to B and back, killed at each step in turn.
class LinkMoveKills {
 public:
  LinkMoveKills(const fs::path& a, const fs::path& b, const fs::path& store) : a_(a), b_(b), store_(store) {}

  static constexpr int kPhotos = 4;

  std::string photo(int i, int side) const {
    // Even photos are RAW files sharing "<stem>.xmp"; odd ones JPEGs with
    // "<name>.xmp". The relative links of the RAW files climb to the store.
    return ((side == 0 ? a_ : b_) / ((side == 0 ? "g" : "m") + std::to_string(i) + (i % 2 ? ".jpg" : ".NEF"))).string();
  }
  std::string sidecar(int i, int side) const {
    std::string p = photo(i, side);
    return i % 2 ? p + ".xmp" : with_extension(p, "xmp");
  }
  std::string store_file(int i) const { return (store_ / (std::to_string(i) + ".xmp")).string(); }

  void create() {
    std::vector<ScannedPhoto> rows;
    for (int i = 0; i < kPhotos; ++i) {
      write_file(photo(i, 0), "photo " + std::to_string(i));
      write_file(store_file(i), std::string(kForeign) + std::to_string(i));
      if (i % 2)
        fs::create_symlink(store_file(i), sidecar(i, 0));
      else
        fs::create_symlink(fs::relative(store_file(i), a_), sidecar(i, 0));
      Photo p = indexed_photo(photo(i, 0));
      rows.push_back({p, photo_stamp(p.path, p.raw_path).value_or("")});
    }
    auto db = open_db();
    testing::exec_sql(*db, "INSERT INTO folder (path, added_at) VALUES ('" + a_.string() + "', 1), ('" + b_.string() + "', 2)");
    ASSERT_TRUE(replace_folder_photos(*db, a_.string(), rows));
  }

  long round(long kill_at) {
    std::vector<Move> moves;
    for (int i = 0; i < kPhotos; ++i) moves.push_back({photo(i, side_[i]), photo(i, 1 - side_[i])});
    return testing::kill_and_restart(kill_at, 0, data(), a_.parent_path() / "cache", [&] {
      auto db = open_db();
      Inner inner;
      inner.roots = {a_.string(), b_.string()};
      (void)move_photos(inner, *db, moves);
    });
  }

  void check(const std::string& when) {
    SCOPED_TRACE(when);
    testing::expect_journal_settled(data());
    auto db = open_db();
    std::set<std::string> rows;
    for (auto& stored : *load_folder_photos(*db, std::nullopt)) rows.insert(stored.photo.path);
    std::set<std::string> listed;
    for (const fs::path& folder : {a_, b_})
      for (const auto& e : fs::directory_iterator(folder)) listed.insert(e.path().string());
    for (int i = 0; i < kPhotos; ++i) {
      SCOPED_TRACE("photo " + std::to_string(i));
      bool in_a = fs::exists(photo(i, 0)), in_b = fs::exists(photo(i, 1));
      ASSERT_NE(in_a, in_b) << "the photo is in both folders or in neither";
      side_[i] = in_a ? 0 : 1;
      std::string link = sidecar(i, side_[i]);
      EXPECT_TRUE(rows.contains(photo(i, side_[i]))) << "no row at the photo";
      EXPECT_TRUE(fs::is_symlink(link)) << link << " is no link";
      EXPECT_TRUE(same_file(link, store_file(i))) << link << " does not name " << store_file(i);
      EXPECT_EQ(read_file(store_file(i)), std::string(kForeign) + std::to_string(i));
      listed.erase(photo(i, side_[i]));
      listed.erase(link);
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(kPhotos));
    for (const auto& stray : listed) ADD_FAILURE() << "left in the folder: " << stray;
  }

 private:
  std::unique_ptr<Db> open_db() const { return open_library_db(data() / "library.db"); }
  fs::path data() const { return a_.parent_path() / "data"; }

  fs::path a_, b_, store_;
  int side_[kPhotos] = {};
};

void kill_link_moves(const fs::path& a, const fs::path& b, const fs::path& store) {
  LinkMoveKills run(a, b, store);
  run.create();
  if (::testing::Test::HasFatalFailure()) return;
  long points = run.round(0);
  run.check("after a whole move");
  ASSERT_GT(points, LinkMoveKills::kPhotos);
  for (long kill_at = 1; kill_at <= points && !::testing::Test::HasFailure(); ++kill_at) {
    run.round(kill_at);
    run.check("killed at step " + std::to_string(kill_at) + " of " + std::to_string(points));
  }
}

TEST(SidecarLinkMoveKills, OnOneVolume) {
  testing::TempDir dir;
  for (const char* folder : {"A", "B/deeper", "store"}) fs::create_directories(dir.path() / folder);
  kill_link_moves(dir.path() / "A", dir.path() / "B/deeper", dir.path() / "store");
}

TEST(SidecarLinkMoveKills, AcrossFileSystems) {
  testing::TempDir dir;
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  std::string pattern = "/dev/shm/tarnfeld-link-XXXXXX";
  if (!::mkdtemp(pattern.data())) GTEST_SKIP() << "/dev/shm is not writable";
  fs::path other = pattern;
  fs::create_directories(dir.path() / "A");
  fs::create_directories(dir.path() / "store");
  fs::create_directories(other / "B");
  kill_link_moves(dir.path() / "A", other / "B", dir.path() / "store");
  fs::remove_all(other);
}

}  // namespace
}  // namespace tarnfeld
