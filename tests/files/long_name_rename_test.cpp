// A rename through temporary names of photos whose names come near the
// longest name a file system takes (255 bytes): every file of a group is
// named from the temporary stem, so the dialog cuts that stem to leave room
// for the longest of them. Such a batch renames a RAW+JPEG pair with its
// sidecar and two lone JPEGs with theirs; the temporary names that keep the
// whole old stem are refused before anything moves.
#include <gtest/gtest.h>

#include <map>

#include "core/state.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/photo_files.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 鹭 takes 3 bytes: a lone JPEG's stem of 247 bytes gives a sidecar
// "{stem}.JPG.xmp" of 255, the pair's stem of 250 bytes files of 254.
const std::string kLone1 = times("鹭", 82) + "1";
const std::string kLone2 = times("鹭", 82) + "2";
const std::string kPair = "a" + times("鹭", 83);
const std::string kPairRenamed = "A" + times("鹭", 83);

class LongNameRename : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib_);
    db_ = open_library_db(dir_ / "data" / "library.db");
    for (const std::string& name : {kLone1 + ".JPG", kLone1 + ".JPG.xmp", kLone2 + ".JPG", kLone2 + ".JPG.xmp",
                                    kPair + ".JPG", kPair + ".CR3", kPair + ".xmp"})
      testing::write_file(lib_ / name, "was " + name);
    std::vector<ScannedPhoto> rows;
    for (const auto& [stem, raw] : {std::pair{kLone1, false}, {kLone2, false}, {kPair, true}}) {
      Photo p;
      p.path = at(stem + ".JPG");
      p.file_name = stem + ".JPG";
      p.folder = lib_.string();
      if (raw) p.raw_path = at(stem + ".CR3");
      rows.push_back({p, "stamp"});
    }
    ASSERT_TRUE(replace_folder_photos(*db_, lib_.string(), rows).ok());
  }

  std::string at(const std::string& name) const { return (lib_ / name).string(); }

  // The lone JPEGs swap names and the pair changes the case of its "a",
  // through the temporary names whose stems are `heads`.
  Result<MoveResult> rename(const std::vector<std::string>& heads) {
    const std::vector<std::pair<std::string, std::string>> renames = {
        {kLone1, kLone2}, {kLone2, kLone1}, {kPair, kPairRenamed}};
    std::vector<Move> moves;
    for (size_t i = 0; i < renames.size(); ++i)
      moves.push_back({at(renames[i].first + ".JPG"), at(renames[i].second + ".JPG"),
                       at(heads[i] + ".改名中" + std::to_string(i) + ".JPG")});
    Inner inner;
    inner.roots = {lib_.string()};
    return move_photos(inner, *db_, moves);
  }

  // The folder's files by name, each with what it holds.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(lib_)) out[e.path().filename().string()] = testing::read_file(e.path());
    return out;
  }

  testing::TempDir dir_;
  fs::path lib_ = dir_ / "lib";
  std::unique_ptr<Db> db_;
};

TEST_F(LongNameRename, TemporaryNamesCutToLeaveRoomForEveryFileRenameTheWholeGroups) {
  // The dialog's cut: as much of the old stem as leaves the longest file of
  // the group ("{via}.xmp" of a lone JPEG, the pair's "{stem}.CR3") at most
  // 255 bytes.
  auto result = rename({times("鹭", 78), times("鹭", 78), "a" + times("鹭", 79)});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->failed.empty()) << result->failed[0].error;
  ASSERT_EQ(result->moved.size(), 3u);
  EXPECT_EQ(result->moved[2].photo.path, at(kPairRenamed + ".JPG"));
  EXPECT_EQ(result->moved[2].photo.raw_path, at(kPairRenamed + ".CR3"));
  EXPECT_EQ(contents(), (std::map<std::string, std::string>{
                            {kLone2 + ".JPG", "was " + kLone1 + ".JPG"},
                            {kLone2 + ".JPG.xmp", "was " + kLone1 + ".JPG.xmp"},
                            {kLone1 + ".JPG", "was " + kLone2 + ".JPG"},
                            {kLone1 + ".JPG.xmp", "was " + kLone2 + ".JPG.xmp"},
                            {kPairRenamed + ".JPG", "was " + kPair + ".JPG"},
                            {kPairRenamed + ".CR3", "was " + kPair + ".CR3"},
                            {kPairRenamed + ".xmp", "was " + kPair + ".xmp"},
                        }));
  Result<std::vector<Photo>> rows =
      load_photos_at(*db_, {at(kLone1 + ".JPG"), at(kLone2 + ".JPG"), at(kPairRenamed + ".JPG")});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 3u);
  EXPECT_TRUE(load_move_journal(*db_)->empty());
}

TEST_F(LongNameRename, TemporaryNamesWithTheWholeOldStemAreRefusedBeforeAnythingMoves) {
  const auto before = contents();
  auto result = rename({kLone1, kLone2, kPair});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->moved.empty());
  ASSERT_EQ(result->failed.size(), 3u);
  for (const FailedPath& f : result->failed) EXPECT_EQ(f.error, "文件名太长，最多 255 个字节（一个汉字占 3 个）");
  EXPECT_EQ(contents(), before);
  EXPECT_TRUE(load_move_journal(*db_)->empty());
}

}  // namespace
}  // namespace tarnfeld
