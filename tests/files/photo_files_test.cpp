#include "files/photo_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "core/save_paths.h"
#include "core/state.h"
#include "db/db.h"
#include "files/files.h"
#include "fixtures/held_file.h"
#include "fixtures/support.h"
#include "library/library.h"
#include "marks/sidecar.h"

namespace tarnfeld {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A library with one root holding photos written to disk and indexed.
class PhotoLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (dir_ / "lib").string();
    std::filesystem::create_directories(root_);
    db_ = open_library_db(dir_ / "data" / "library.db");
    ASSERT_FALSE(db_->open_error) << *db_->open_error;
    inner_.roots = {root_};
  }

  // Writes the photo (and its companion) and indexes it.
  Photo add(const std::string& rel, std::optional<std::string> raw_rel = std::nullopt, bool index = true) {
    std::string path = root_ + "/" + rel;
    write_file(path, "photo " + rel);
    Photo p;
    p.path = path;
    p.file_name = std::string(file_name_of(path));
    p.folder = std::string(parent_of(path));
    p.formats = {"JPG"};
    if (raw_rel) {
      p.raw_path = root_ + "/" + *raw_rel;
      write_file(*p.raw_path, "raw " + *raw_rel);
    }
    indexed_.push_back({p, photo_stamp(p.path, p.raw_path).value_or("")});
    if (index) { EXPECT_TRUE(replace_folder_photos(*db_, root_, indexed_).ok()); }
    return p;
  }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<Db> db_;
  Inner inner_;
  std::vector<ScannedPhoto> indexed_;
};

using MovePhotos = PhotoLibrary;

TEST_F(MovePhotos, RenamesTheWholeGroupAndTheRowsFollow) {
  add("a.jpg", "a.CR3");
  write_file(at("a.xmp"), "<x:xmpmeta/>");
  PhotoState marks;
  marks.path = at("a.jpg");
  marks.rating = 4;
  ASSERT_TRUE(store_states(*db_, {marks}).ok());

  auto result = move_photos(inner_, *db_, {{at("a.jpg"), at("heron.jpg")}});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->moved.size(), 1u);
  EXPECT_TRUE(result->failed.empty());
  for (const char* name : {"heron.jpg", "heron.CR3", "heron.xmp"}) EXPECT_TRUE(std::filesystem::exists(at(name))) << name;
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp"}) EXPECT_FALSE(std::filesystem::exists(at(name))) << name;
  const Photo& moved = result->moved[0].photo;
  EXPECT_EQ(moved.file_name, "heron.jpg");
  EXPECT_EQ(moved.raw_path, at("heron.CR3"));

  auto rows = load_photos_at(*db_, {at("a.jpg"), at("heron.jpg")});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].path, at("heron.jpg"));
  auto states = load_states_under(*db_, root_);
  ASSERT_TRUE(states.ok());
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ((*states)[0].path, at("heron.jpg"));
  EXPECT_EQ((*states)[0].rating, 4);
}

TEST_F(MovePhotos, RefusesBadTargetsWithTheirMessages) {
  add("a.jpg");
  std::filesystem::create_directories(at("birds"));
  write_file(at("taken.jpg"), "someone else");
  struct Case {
    std::string to, error;
  } cases[] = {
      {"", "新位置不是一个完整的路径"},
      {"photos/a.jpg", "新位置不是一个完整的路径"},
      {root_ + "/../x/a.jpg", "新位置不是一个完整的路径"},
      {"/elsewhere/a.jpg", "只能移到图库里的文件夹"},
      {at("b.png"), "不能改扩展名"},
      {at(".b.jpg"), "文件名不能为空，也不能以点开头"},
      {at("\xe3\x80\x80 .jpg"), "文件名不能为空，也不能以点开头"},
      {at("nofolder/a.jpg"), "文件夹不存在：" + at("nofolder")},
      {at("taken.jpg"), root_ + " 已经有同名文件 taken.jpg，没有动"},
  };
  for (const auto& c : cases) {
    auto result = move_photos(inner_, *db_, {{at("a.jpg"), c.to}});
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->failed.size(), 1u) << c.to;
    EXPECT_EQ(result->failed[0].error, c.error) << c.to;
    EXPECT_EQ(result->failed[0].path, at("a.jpg"));
  }
  EXPECT_EQ(read_file(at("taken.jpg")), "someone else");
  EXPECT_TRUE(std::filesystem::exists(at("a.jpg")));

  auto outside = move_photos(inner_, *db_, {{"/etc/passwd", at("p.jpg")}});
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(outside->failed.at(0).error, "这张照片不在图库的照片索引里");
  auto same = move_photos(inner_, *db_, {{at("a.jpg"), at("a.jpg")}});
  EXPECT_TRUE(same->moved.empty() && same->failed.empty());
  EXPECT_TRUE(std::filesystem::exists(at("a.jpg")));
}

TEST_F(MovePhotos, ATakenSidecarNameMovesNothing) {
  add("a.jpg", "a.CR3");
  write_file(at("a.xmp"), "ours");
  write_file(at("b.xmp"), "someone else's");
  auto result = move_photos(inner_, *db_, {{at("a.jpg"), at("b.jpg")}});
  ASSERT_EQ(result->failed.at(0).error, root_ + " 已经有同名文件 b.xmp，没有动");
  EXPECT_TRUE(std::filesystem::exists(at("a.jpg")));
  EXPECT_TRUE(std::filesystem::exists(at("a.CR3")));
  EXPECT_EQ(read_file(at("b.xmp")), "someone else's");
}

TEST_F(MovePhotos, ASharedSidecarIsCopiedAndStays) {
  add("a.CR3");
  add("a.NEF");
  write_file(at("a.xmp"), "shared");
  auto result = move_photos(inner_, *db_, {{at("a.CR3"), at("b.CR3")}});
  ASSERT_EQ(result->moved.size(), 1u);
  EXPECT_EQ(read_file(at("b.xmp")), "shared");
  EXPECT_EQ(read_file(at("a.xmp")), "shared");
  EXPECT_TRUE(std::filesystem::exists(at("a.NEF")));
}

TEST_F(MovePhotos, ATakenCompanionNameMovesNothing) {
  add("a.jpg", "a.CR3");
  std::filesystem::create_directories(at("birds"));
  // The companion's target name is taken by a folder.
  std::filesystem::create_directories(at("birds/a.CR3"));
  auto result = move_photos(inner_, *db_, {{at("a.jpg"), at("birds/a.jpg")}});
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(at("a.jpg")));
  EXPECT_FALSE(std::filesystem::exists(at("birds/a.jpg")));
}

TEST_F(MovePhotos, AMissingCompanionMovesThePhotoAlone) {
  add("a.jpg", "a.CR3");
  std::filesystem::remove(at("a.CR3"));
  std::filesystem::create_directories(at("birds"));
  auto result = move_photos(inner_, *db_, {{at("a.jpg"), at("birds/a.jpg")}});
  ASSERT_EQ(result->moved.size(), 1u);
  EXPECT_EQ(result->moved[0].photo.raw_path, at("birds/a.CR3"));
}

// Wherever a photo lands, its sidecar must be the file that sidecar_path
// names for the new record, or the marks written there are never found.
TEST_F(MovePhotos, TheSidecarEndsWhereSidecarPathLooksForIt) {
  std::filesystem::create_directories(at("birds"));
  struct Case {
    std::string photo;
    std::optional<std::string> raw;
    std::string sidecar, to;
  } cases[] = {
      {"IMG.JPG", std::nullopt, "IMG.JPG.xmp", "heron.jpg"},
      {"DSC.jpg", std::nullopt, "DSC.jpg.xmp", "birds/Egret.JPG"},
      {"P1.JPG", "P1.CR3", "P1.XMP", "birds/kite.jpg"},
      {"R1.NEF", std::nullopt, "R1.xmp", "owl.nef"},
  };
  for (const auto& c : cases) {
    add(c.photo, c.raw);
    write_file(at(c.sidecar), "sidecar of " + c.photo);
    auto result = move_photos(inner_, *db_, {{at(c.photo), at(c.to)}});
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->moved.size(), 1u) << c.photo;
    const Photo& moved = result->moved[0].photo;
    std::string expected = sidecar_path(moved.path, moved.raw_path);
    EXPECT_EQ(read_file(expected), "sidecar of " + c.photo) << c.photo << " -> " << expected;
    EXPECT_FALSE(std::filesystem::exists(at(c.sidecar))) << c.sidecar;
  }
  // Nothing else was left behind under a name no photo uses.
  for (const char* stray : {"heron.JPG.xmp", "birds/Egret.jpg.xmp"})
    EXPECT_FALSE(std::filesystem::exists(at(stray))) << stray;
}

// A "." or an empty component names the same file, but its text would become
// a key that the next scan does not know.
TEST_F(MovePhotos, StoresTheTargetWithoutDotComponents) {
  add("e.jpg");
  std::filesystem::create_directories(at("birds"));
  auto result = move_photos(inner_, *db_, {{at("e.jpg"), root_ + "/./birds//e.jpg"}});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->moved.size(), 1u);
  EXPECT_EQ(result->moved[0].photo.path, at("birds/e.jpg"));
  EXPECT_EQ(result->moved[0].photo.folder, at("birds"));
  EXPECT_EQ(load_photos_at(*db_, {at("birds/e.jpg")})->size(), 1u);

  // A target that is the photo itself once the dots are gone is no move.
  auto same = move_photos(inner_, *db_, {{at("birds/e.jpg"), root_ + "/birds/./e.jpg"}});
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->moved.empty() && same->failed.empty());
  EXPECT_TRUE(std::filesystem::exists(at("birds/e.jpg")));
}

// The page cleans the names it plans; the back end still refuses a name
// that would break other tools, whoever sends it, before anything moves.
TEST_F(MovePhotos, RefusesNamesThatBreakOtherToolsAndMovesNothing) {
  add("a.jpg");
  write_file(at("a.jpg.xmp"), "<x:xmpmeta/>");
  const std::string control = "文件名里不能有换行、制表符这类控制字符";
  const std::string too_long = "文件名太长，最多 255 个字节（一个汉字占 3 个）";
  struct Case {
    std::string to, error;
  } cases[] = {
      {at("白鹭\n001.jpg"), control},
      {at("白鹭\t001.jpg"), control},
      {at(std::string(252, 'a') + ".jpg"), too_long},
      // 252 bytes itself, but its sidecar a…a.jpg.xmp would have 256.
      {at(std::string(248, 'a') + ".jpg"), too_long},
  };
  for (const auto& c : cases) {
    auto result = move_photos(inner_, *db_, {{at("a.jpg"), c.to}});
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->failed.size(), 1u) << c.to;
    EXPECT_EQ(result->failed[0].error, c.error) << c.to;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "a.jpg.xmp"}));
}

// A name the file already has is not the move's to give: it travels as it is.
TEST_F(MovePhotos, AFileKeepsANameItAlreadyHasInAnotherFolder) {
  add("a\tb.jpg");
  std::filesystem::create_directories(at("birds"));
  auto result = move_photos(inner_, *db_, {{at("a\tb.jpg"), at("birds/a\tb.jpg")}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->moved.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(at("birds/a\tb.jpg")));
}

// The scan never follows a symbolic link, so a photo moved through one would
// leave the library, or sit where no scan lists it under its new path.
TEST_F(MovePhotos, ChecksTheTargetFolderByItsResolvedPath) {
  std::filesystem::create_directories(dir_ / "outside");
  std::filesystem::create_directories(at("birds"));
  std::filesystem::create_directory_symlink(dir_ / "outside", at("out"));
  std::filesystem::create_directory_symlink(at("birds"), at("alias"));
  std::filesystem::create_directories(at("out/deeper"));
  add("a.jpg");
  for (const std::string& to : {at("out/a.jpg"), at("out/deeper/a.jpg"), at("alias/a.jpg")}) {
    auto result = move_photos(inner_, *db_, {{at("a.jpg"), to}});
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->failed.size(), 1u) << to;
    EXPECT_EQ(result->failed[0].error, "只能移到图库里的文件夹") << to;
  }
  EXPECT_TRUE(std::filesystem::exists(at("a.jpg")));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside" / "a.jpg"));
  EXPECT_TRUE(std::filesystem::is_empty(at("birds")));
}

// A library folder added through a link of its own is the user's choice:
// the folders inside it are reached without another link.
TEST_F(MovePhotos, MovesInsideARootThatIsItselfALink) {
  std::filesystem::create_directory_symlink(root_, dir_ / "linked");
  root_ = (dir_ / "linked").string();
  inner_.roots = {root_};
  add("a.jpg");
  std::filesystem::create_directories(at("birds"));
  auto result = move_photos(inner_, *db_, {{at("a.jpg"), at("birds/a.jpg")}});
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->moved.size(), 1u) << (result->failed.empty() ? "" : result->failed[0].error);
  EXPECT_TRUE(std::filesystem::exists(at("birds/a.jpg")));
}

TEST(ReadMoves, TakesObjectsAndPairs) {
  auto moves = read_moves(Json::parse(R"([{"from":"/a","to":"/x","to":"/b"},["/c","/d"]])"));
  ASSERT_TRUE(moves.ok()) << moves.error();
  ASSERT_EQ(moves->size(), 2u);
  EXPECT_EQ((*moves)[0].to, "/b");  // a repeated key: the later value is read
  EXPECT_EQ((*moves)[1].from, "/c");
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"from":"/a"})", "invalid type: map, expected a sequence"},
      {R"([{"from":"/a"}])", "missing field `to`"},
      {R"([["/a"]])", "invalid length 1, expected struct Move with 2 elements"},
      {R"([["/a", 5]])", "invalid type: integer `5`, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected struct Move"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_moves(Json::parse(c.json)).error(), c.error) << c.json;
}

using TrashPhotos = PhotoLibrary;

// Records what it is handed and deletes it, except the files it is told to
// refuse, or, as a liar, everything while it reports success.
class FakeTrash : public Trash {
 public:
  std::set<std::string> refuses;
  bool lies = false;
  std::vector<std::string> handed;

  Status trash_file(const std::string& path) override {
    handed.push_back(path);
    if (refuses.contains(path)) return fail(std::string(file_name_of(path)) + "：不让动");
    if (!lies) std::filesystem::remove(path);
    return {};
  }
};

TEST_F(TrashPhotos, TrashesTheGroupAndDropsTheRow) {
  add("a.jpg", "a.CR3");
  write_file(at("a.xmp"), "sidecar");
  FakeTrash trash;
  auto result = trash_photos(inner_, *db_, {at("a.jpg"), "/outside/x.jpg", at("unknown.jpg")}, trash);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(trash_result_json(*result), R"({"photos":[")" + at("a.jpg") + R"("],"files":3,"failed":0,"error":null,"kept":[]})");
  EXPECT_TRUE(load_photos_at(*db_, {at("a.jpg")})->empty());
  // Every file on its own, the photo's first.
  EXPECT_EQ(trash.handed, (std::vector<std::string>{at("a.jpg"), at("a.CR3"), at("a.xmp")}));
}

TEST_F(TrashPhotos, LeavesASharedSidecarForTheOtherPhoto) {
  add("a.CR3");
  add("a.NEF");
  write_file(at("a.xmp"), "shared");
  FakeTrash trash;
  auto result = trash_photos(inner_, *db_, {at("a.CR3")}, trash);
  EXPECT_EQ(result->files, 1u);
  EXPECT_TRUE(std::filesystem::exists(at("a.xmp")));
}

TEST_F(TrashPhotos, TrustsTheDiskNotTheTrash) {
  add("a.jpg");
  FakeTrash liar;
  liar.lies = true;
  auto result = trash_photos(inner_, *db_, {at("a.jpg")}, liar);
  EXPECT_EQ(result->failed, 1u);
  EXPECT_EQ(result->error, "系统没有把文件移进回收站");
  EXPECT_EQ(load_photos_at(*db_, {at("a.jpg")})->size(), 1u);
}

// A photo whose file the trash refuses stays whole with its row, and tells
// why once; every other photo of the request goes, however many follow it.
TEST_F(TrashPhotos, AFailureHoldsBackOnlyItsOwnPhotosGroup) {
  add("a.jpg", "a.CR3", false);
  write_file(at("a.xmp"), "sidecar");
  std::vector<std::string> paths{at("a.jpg")};
  for (int i = 0; i < 450; ++i) paths.push_back(add("p" + std::to_string(i) + ".jpg", std::nullopt, false).path);
  add("z.jpg", std::nullopt, false);
  paths.push_back(at("z.jpg"));
  ASSERT_TRUE(replace_folder_photos(*db_, root_, indexed_).ok());
  FakeTrash trash;
  trash.refuses = {at("a.jpg"), at("z.jpg")};

  auto result = trash_photos(inner_, *db_, paths, trash);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->photos.size(), 450u);
  EXPECT_EQ(result->failed, 2u);
  EXPECT_EQ(result->files, 450u);
  EXPECT_EQ(result->error, "Error during a `trash` operation: a.jpg：不让动");
  // Nothing of the refused photo's group was handed over after its file.
  EXPECT_EQ(std::count(trash.handed.begin(), trash.handed.end(), at("a.CR3")), 0);
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp", "z.jpg"}) EXPECT_TRUE(std::filesystem::exists(at(name))) << name;
  EXPECT_EQ(load_photos_at(*db_, {at("a.jpg"), at("z.jpg"), at("p0.jpg")})->size(), 2u);
}

// A companion that visibly cannot go holds its photo back before anything
// of the group is handed over: the photo's own file would go otherwise, and
// the group be split.
TEST_F(TrashPhotos, AHeldCompanionKeepsItsGroupWholeBeforeAnythingGoes) {
  std::filesystem::create_directories(at("held"));
  add("held/a.jpg", "held/a.CR3");
  write_file(at("held/a.xmp"), "sidecar");
  add("b.jpg");
  testing::HeldFile held(at("held/a.CR3"));
  if (!held.held()) GTEST_SKIP() << "no way to hold a file in place here";
  FakeTrash trash;

  auto result = trash_photos(inner_, *db_, {at("held/a.jpg"), at("b.jpg")}, trash);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(trash.handed, std::vector<std::string>{at("b.jpg")});
  EXPECT_EQ(result->photos, std::vector<std::string>{at("b.jpg")});
  EXPECT_EQ(result->error, "Error during a `trash` operation: a.CR3：" + held.cause());
  for (const char* name : {"held/a.jpg", "held/a.CR3", "held/a.xmp"}) EXPECT_TRUE(std::filesystem::exists(at(name))) << name;
}

// A sidecar that cannot go holds nothing back: its photo and the RAW file
// go, the photo's row with them, and the sidecar stays where it is, named
// with its cause. One visibly locked is not even handed over; one that the
// trash refuses is tried after the photo's own files. (Where no file can be
// locked, the locked one is an ordinary sidecar and goes.)
TEST_F(TrashPhotos, ASidecarThatCannotGoStaysAndHoldsNothingBack) {
  std::filesystem::create_directories(at("locked"));
  add("locked/a.jpg", "locked/a.CR3");
  write_file(at("locked/a.xmp"), "sidecar");
  add("b.NEF");
  write_file(at("b.xmp"), "sidecar");
  add("c.jpg");
  std::optional<testing::HeldFile> lock;
  lock.emplace(at("locked/a.xmp"));
  bool locked = lock->held() && lock->cause() == "文件被锁定了";
  if (!locked) lock.reset();
  FakeTrash trash;
  trash.refuses = {at("b.xmp")};

  auto result = trash_photos(inner_, *db_, {at("locked/a.jpg"), at("b.NEF"), at("c.jpg")}, trash);
  ASSERT_TRUE(result.ok()) << result.error();
  std::vector<std::string> handed{at("locked/a.jpg"), at("locked/a.CR3"), at("b.NEF"), at("b.xmp"), at("c.jpg")};
  std::vector<KeptSidecar> kept{{at("b.xmp"), "不让动"}};
  if (locked) {
    kept.insert(kept.begin(), {at("locked/a.xmp"), "文件被锁定了"});
  } else {
    handed.insert(handed.begin() + 2, at("locked/a.xmp"));
  }
  EXPECT_EQ(trash.handed, handed);
  EXPECT_EQ(result->photos, (std::vector<std::string>{at("locked/a.jpg"), at("b.NEF"), at("c.jpg")}));
  EXPECT_EQ(result->failed, 0u);
  EXPECT_EQ(result->error, std::nullopt);
  EXPECT_EQ(result->files, locked ? 4u : 5u);
  EXPECT_EQ(result->kept, kept);
  for (const KeptSidecar& k : kept) EXPECT_EQ(read_file(k.path), "sidecar") << k.path;
  EXPECT_TRUE(load_photos_at(*db_, {at("locked/a.jpg"), at("b.NEF"), at("c.jpg")})->empty());
  // The page is told which sidecar stayed and why.
  EXPECT_NE(trash_result_json(*result).find(R"("kept":[{"path":")" + kept.front().path + R"(","why":")" +
                                            kept.front().why + R"("})"),
            std::string::npos)
      << trash_result_json(*result);
}

TEST(SystemTrash, MovesIntoTheUsersTrashOrTellsWhyNotInTheUsersWords) {
  TempDir home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  std::filesystem::create_directories(home / "data");
  write_file(home / "a.jpg", "photo");
  ASSERT_TRUE(system_trash().trash_file((home / "a.jpg").string()).ok());
  EXPECT_FALSE(std::filesystem::exists(home / "a.jpg"));
  EXPECT_TRUE(std::filesystem::exists(home / "data/Trash/files/a.jpg"));

  std::filesystem::create_directories(home / "held");
  write_file(home / "held/c.jpg", "photo");
  {
    testing::HeldFile held(home / "held/c.jpg");
    if (held.held()) {
      EXPECT_EQ(system_trash().trash_file((home / "held/c.jpg").string()).error(), "c.jpg：" + held.cause());
      EXPECT_TRUE(std::filesystem::exists(home / "held/c.jpg"));
    }
  }

  // tmpfs has no trash of the user's: the file stays where it is.
  char shm_template[] = "/dev/shm/tarnfeld-XXXXXX";
  if (!::mkdtemp(shm_template)) GTEST_SKIP() << "no /dev/shm";
  std::string shm_file = std::string(shm_template) + "/b.jpg";
  write_file(shm_file, "photo");
  Status s = system_trash().trash_file(shm_file);
  EXPECT_EQ(s.error(), "b.jpg：它所在的磁盘上没有回收站");
  EXPECT_TRUE(std::filesystem::exists(shm_file));
  std::filesystem::remove_all(shm_template);
}

TEST(SaveText, WritesOnlyWhereTheDialogPointed) {
  TempDir dir;
  std::string path = (dir / "checklist.csv").string();
  EXPECT_EQ(save_text(path, "a").error(), "存不了文件：只能存到在保存对话框里选的位置");
  EXPECT_FALSE(std::filesystem::exists(path));

  remember_save_path(path);
  ASSERT_TRUE(save_text(path, "long first text").ok());
  ASSERT_TRUE(save_text(path, "short").ok());
  EXPECT_EQ(read_file(path), "short");
  ASSERT_TRUE(save_text(path, "").ok());
  EXPECT_EQ(read_file(path), "");

  // A chosen file that is a symbolic link stays one; the file it points to
  // gets the text.
  std::filesystem::create_directories(dir / "real");
  write_file(dir / "real" / "list.csv", "old");
  std::filesystem::create_symlink("real/list.csv", dir / "linked.csv");
  remember_save_path((dir / "linked.csv").string());
  ASSERT_TRUE(save_text((dir / "linked.csv").string(), "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked.csv"));
  EXPECT_EQ(read_file(dir / "real" / "list.csv"), "new");

  std::string missing = (dir / "nope" / "x.csv").string();
  remember_save_path(missing);
  EXPECT_EQ(save_text(missing, "x").error(), "存不了文件：没有这个文件或文件夹 (os error 2)");
  remember_save_path(dir.path().string());
  EXPECT_EQ(save_text(dir.path().string(), "x").error().rfind("存不了文件：", 0), 0u);
}

}  // namespace
}  // namespace tarnfeld
