// Verified backups: naming, the counter for a taken name, verification
// failures that leave nothing behind, and pruning to the six newest.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "db/db.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Directory iteration has no fixed order, so the names are sorted to let two listings be compared
// as a whole.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the time part of a backup name, for example 20200101-000000, in local time. The tests that
// occupy names in advance depend on this matching the stamp backup_database puts in its names.
std::string local_stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

class BackupTest : public ::testing::Test {
 protected:
  // The single mark with rating 4 is what a finished copy is checked for.
  void SetUp() override {
    db = testing::open_test_db(tmp.path());
    testing::exec_sql(*db, "INSERT INTO photo_state (path, rating, updated_at) VALUES ('/p/a.jpg', 4, 0)");
  }

  // Holds the connection lock until the backup returns. A test that needs its own statements
  // around the backup takes the lock itself and calls backup_database directly.
  Result<fs::path> backup(std::string_view tag) {
    auto lock = lock_conn(*db);
    return backup_database(lock->conn(), tmp.path(), tag);
  }

  fs::path folder() const { return tmp / "backups"; }

  // Members are destroyed in reverse order, so `db` goes first, before the folder object its file
  // lives under.
  TempDir tmp;
  std::unique_ptr<Db> db;
};

TEST_F(BackupTest, WritesAVerifiedCopyNamedByTimeAndTag) {
  auto path = backup("before-update-0.2.0");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->parent_path(), folder());
  EXPECT_TRUE(std::regex_match(path->filename().string(),
                               std::regex("library-\\d{8}-\\d{6}-before-update-0\\.2\\.0\\.db")));
  EXPECT_EQ(testing::query_file_column(*path, "SELECT rating FROM photo_state"), std::vector<std::string>{"4"});
  // The schema version travels with the copy. That it equals the rating above is chance: this 4 is
  // the version of a current library.db.
  EXPECT_EQ(testing::query_file_column(*path, "PRAGMA user_version"), std::vector<std::string>{"4"});
}

TEST_F(BackupTest, TakenNamesGetACounter) {
  // Occupy the plain and the first counted name for this second and the
  // next two, so that the call lands on a taken name whenever it runs.
  std::time_t now = std::time(nullptr);
  for (int d = 0; d < 3; ++d) {
    std::string base = "library-" + local_stamp(now + d) + "-t";
    testing::write_file(folder() / (base + ".db"), "taken");
    testing::write_file(folder() / (base + "-2.db"), "taken");
  }
  auto path = backup("t");
  ASSERT_TRUE(path.ok()) << path.error();
  // The plain name and -2 are taken, so the counter, which starts at 2, settles on 3.
  EXPECT_TRUE(path->filename().string().ends_with("-t-3.db")) << *path;
  EXPECT_EQ(testing::read_file(folder() / ("library-" + local_stamp(now) + "-t.db")), "taken");
}

TEST_F(BackupTest, FailedCopyRemovesOnlyItsOwnFile) {
  std::time_t now = std::time(nullptr);
  // With the plain names taken, the failing call has to work under a counted name. A cleanup that
  // removed the plain name instead would lose one of these files.
  for (int d = 0; d < 3; ++d) testing::write_file(folder() / ("library-" + local_stamp(now + d) + "-t.db"), "keep me");
  auto before = names_in(folder());
  auto lock = lock_conn(*db);
  ASSERT_TRUE(lock->conn().exec("BEGIN").ok());  // VACUUM cannot run inside a transaction
  auto path = backup_database(lock->conn(), tmp.path(), "t");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "备份数据库失败：cannot VACUUM from within a transaction");
  EXPECT_EQ(names_in(folder()), before);
  for (const auto& name : before) EXPECT_EQ(testing::read_file(folder() / name), "keep me");
  ASSERT_TRUE(lock->conn().exec("ROLLBACK").ok());
}

TEST_F(BackupTest, BackupFolderThatIsAFileIsReported) {
  testing::write_file(folder(), "not a folder");
  auto path = backup("t");
  ASSERT_FALSE(path.ok());
  EXPECT_TRUE(path.error().starts_with("建不了备份文件夹：")) << path.error();
  // Error 20 is ENOTDIR on Linux and macOS alike: a part of the path is not a folder.
  EXPECT_TRUE(path.error().ends_with("(os error 20)")) << path.error();
}

TEST_F(BackupTest, KeepsTheSixNewestByNameAcrossTags) {
  // Seven names, which the new backup makes eight. Names compare as whole strings with the date
  // first, so the tag does not matter across dates. Within one date, "v3-2.db" sorts before
  // "v3.db" because '-' comes before '.'.
  const std::vector<std::string> older = {
      "library-20200101-000000-before-update-0.1.0.db",  "library-20200102-000000-before-upgrade-v1.db",
      "library-20200103-000000-before-update-0.1.1.db",  "library-20200104-000000-before-upgrade-v2.db",
      "library-20200105-000000-before-update-0.1.2.db",  "library-20200106-000000-before-upgrade-v3.db",
      "library-20200106-000000-before-upgrade-v3-2.db",
  };
  for (const auto& name : older) testing::write_file(folder() / name, "old");
  // These do not count as backups and stay whatever happens.
  for (const char* other : {"library.db.bak", "Library-x.db", "notes.txt"}) testing::write_file(folder() / other, "x");

  auto path = backup("t");
  ASSERT_TRUE(path.ok()) << path.error();
  auto names = names_in(folder());
  // Eight backups: the two oldest names go.
  std::vector<std::string> expected = {"Library-x.db",
                                       "library-20200103-000000-before-update-0.1.1.db",
                                       "library-20200104-000000-before-upgrade-v2.db",
                                       "library-20200105-000000-before-update-0.1.2.db",
                                       "library-20200106-000000-before-upgrade-v3-2.db",
                                       "library-20200106-000000-before-upgrade-v3.db",
                                       path->filename().string(),
                                       "library.db.bak",
                                       "notes.txt"};
  // names_in returns sorted names, so the list written by hand is put into the same order before
  // the comparison.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(BackupTest, AnyLibraryDotDbNameCountsAsABackup) {
  for (int i = 1; i <= 6; ++i) testing::write_file(folder() / ("library-2020010" + std::to_string(i) + "-000000-x.db"), "old");
  // Has no date, yet fits the library-….db pattern and takes up one of the six places. The dated
  // files of the 3rd to the 6th, this one and the new backup are what remains.
  testing::write_file(folder() / "library-notes.db", "counts");
  auto path = backup("t");
  ASSERT_TRUE(path.ok());
  auto names = names_in(folder());
  // Eight candidates: the two oldest names go; "library-notes.db" sorts
  // after every dated name and stays.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "library-notes.db"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "library-20200101-000000-x.db"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "library-20200102-000000-x.db"), 0);
}

TEST_F(BackupTest, NewBackupIsNeverPrunedEvenWhenItSortsOldest) {
  // Backups from a clock that ran ahead: the new one sorts first by name.
  for (int i = 1; i <= 6; ++i) testing::write_file(folder() / ("library-2099010" + std::to_string(i) + "-000000-x.db"), "future");
  auto path = backup("t");
  ASSERT_TRUE(path.ok());
  EXPECT_TRUE(fs::exists(*path));
  // Seven files are one more than the limit, but the oldest by name is the backup just made. It is
  // exempt, and no other file is removed in its place, so the folder stays at seven.
  EXPECT_EQ(names_in(folder()).size(), 7u);
}

}  // namespace
}  // namespace tarnfeld
