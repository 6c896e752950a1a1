// Opening library.db: the upgrade ladder, the upgrade backup and the
// in-memory fallback that leaves a file it cannot use untouched.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "db/db.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::exec_file_sql;
using testing::query_column;
using testing::query_file_column;
using testing::query_one;
using testing::TempDir;

// The INSERT names no columns, so it has to run while the table has exactly these eight, before
// make_old_file adds `sharpness`.
constexpr const char* kV0StateTable =
    "CREATE TABLE photo_state (path TEXT PRIMARY KEY, rating INTEGER NOT NULL DEFAULT 0, flag TEXT,"
    " favorite INTEGER NOT NULL DEFAULT 0, id_status TEXT, id_species TEXT, id_result TEXT,"
    " updated_at INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO photo_state VALUES ('/p/a.jpg', 3, 'pick', 1, 'ai', '{\"cn\":\"喜鹊\"}', '{}', 1700000000);";

// A file as each earlier release left it, holding one mark (and, at
// version 3, one folder and photo row). Version 0 is the first release,
// which made the marks table without setting a version.
void make_old_file(const fs::path& file, int version) {
  // The steps add up: versions 0 and 1 hold the same table and differ in the number alone, 2 adds
  // `sharpness`, and 3 adds the folder and photo tables with their index.
  std::string sql = kV0StateTable;
  if (version >= 2) sql += "ALTER TABLE photo_state ADD COLUMN sharpness REAL;";
  if (version >= 3)
    sql +=
        "CREATE TABLE folder (path TEXT PRIMARY KEY, added_at INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE photo (path TEXT PRIMARY KEY, root TEXT NOT NULL, stamp TEXT NOT NULL,"
        " meta TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE INDEX photo_root ON photo(root);"
        "INSERT INTO folder VALUES ('/p', 1700000000);"
        "INSERT INTO photo VALUES ('/p/a.jpg', '/p', '1:2', '{\"path\":\"/p/a.jpg\"}');";
  sql += "PRAGMA user_version = " + std::to_string(version) + ";";
  exec_file_sql(file, sql);
}

// With an error code the iteration is simply empty when there is no backups folder, so "no folder"
// and "no backup" look the same to the callers.
std::vector<std::string> backups_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "backups", ec)) names.push_back(e.path().filename().string());
  return names;
}

// Gives the complete sentence, for a test that knows the exact reason. Where the reason goes on
// with text from SQLite or the system, the tests compare the beginning or a part instead.
std::string open_failure(const std::string& reason, const fs::path& file) {
  return "图库数据库打不开：" + reason + "。原来的数据没有改动，保存在 " + file.string();
}

TEST(OpenLibraryDb, CreatesFolderAndCurrentSchema) {
  TempDir tmp;
  fs::path file = tmp / "deep/data/library.db";
  auto db = open_library_db(file);
  ASSERT_FALSE(db->open_error) << *db->open_error;
  EXPECT_EQ(db->data_dir, tmp / "deep/data");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(query_one(*db, "PRAGMA user_version"), "4");
  EXPECT_EQ(query_one(*db, "PRAGMA journal_mode"), "wal");
  // Four tables and one index. A text primary key on an ordinary table would add an automatic
  // index to this list; the tables made WITHOUT ROWID have none, which the count of four below
  // confirms.
  EXPECT_EQ(query_column(*db, "SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"folder", "photo", "photo_root", "photo_state", "xmp_written"}));
  // `sharpness` comes last, where ALTER TABLE puts an added column, so a new file has the same
  // column order as an upgraded one.
  EXPECT_EQ(query_column(*db, "SELECT name FROM pragma_table_info('photo_state')"),
            (std::vector<std::string>{"path", "rating", "flag", "favorite", "id_status", "id_species", "id_result",
                                      "updated_at", "sharpness"}));
  EXPECT_EQ(query_column(*db, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%WITHOUT ROWID%'"),
            std::vector<std::string>{"4"});
  EXPECT_TRUE(backups_in(tmp / "deep/data").empty());
}

TEST(OpenLibraryDb, UpgradesEveryOlderVersionKeepingData) {
  for (int version = 0; version <= 3; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    TempDir tmp;
    fs::path file = tmp / "library.db";
    make_old_file(file, version);
    auto db = open_library_db(file);
    ASSERT_FALSE(db->open_error) << *db->open_error;
    EXPECT_EQ(query_one(*db, "PRAGMA user_version"), "4");
    // Joining a NULL would turn the whole text into NULL. `sharpness` is NULL in a mark made
    // before the column existed, hence the coalesce; the rest reads rating 3, flag pick, favorite
    // 1 and the species text.
    EXPECT_EQ(query_one(*db, "SELECT rating || flag || favorite || id_species || coalesce(sharpness, 'none')"
                             " FROM photo_state WHERE path = '/p/a.jpg'"),
              "3pick1{\"cn\":\"喜鹊\"}none");
    EXPECT_EQ(query_one(*db, "SELECT count(*) FROM xmp_written"), "0");
    EXPECT_EQ(query_one(*db, "SELECT count(*) FROM photo"), version >= 3 ? "1" : "0");
    EXPECT_EQ(query_one(*db, "SELECT count(*) FROM folder"), version >= 3 ? "1" : "0");

    auto names = backups_in(tmp.path());
    // Version 0 is upgraded without a backup, although this file holds a mark. From version 1 on
    // there is exactly one, named after the version it was taken from.
    if (version == 0) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    ASSERT_EQ(names.size(), 1u);
    std::regex name_re("library-\\d{8}-\\d{6}-before-upgrade-v" + std::to_string(version) + "\\.db");
    EXPECT_TRUE(std::regex_match(names[0], name_re)) << names[0];
    // The backup holds the file as it was before the upgrade.
    fs::path backup = tmp / "backups" / names[0];
    // The old number shows that the copy was made before any step had been committed to the file.
    EXPECT_EQ(query_file_column(backup, "PRAGMA user_version"), std::vector<std::string>{std::to_string(version)});
    EXPECT_EQ(query_file_column(backup, "SELECT rating FROM photo_state"), std::vector<std::string>{"3"});
  }
}

TEST(OpenLibraryDb, CurrentVersionIsOpenedWithoutBackup) {
  TempDir tmp;
  { auto db = testing::open_test_db(tmp.path()); }
  // The first handle was destroyed at the end of its block, so this opens a finished file that
  // already has the current version, and there is nothing to upgrade.
  auto again = open_library_db(tmp / "library.db");
  ASSERT_FALSE(again->open_error);
  EXPECT_TRUE(backups_in(tmp.path()).empty());
}

TEST(OpenLibraryDb, NewerFileIsRefusedAndLeftByteForByte) {
  TempDir tmp;
  fs::path file = tmp / "library.db";
  // Version 5 is one above the current 4, the smallest number that counts as newer.
  exec_file_sql(file, "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 5;");
  std::string before = testing::read_file(file);
  auto db = open_library_db(file);
  ASSERT_TRUE(db->open_error);
  EXPECT_EQ(*db->open_error, open_failure("数据库是更新版本的软件创建的，请升级软件后再打开", file));
  // The folder is set after a successful open, as in CreatesFolderAndCurrentSchema, and left unset
  // in the fallback.
  EXPECT_FALSE(db->data_dir);
  // Closes the handle before the file is read, so that a write made on closing would be noticed as
  // well.
  db.reset();
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two binary
  // files.
  EXPECT_TRUE(testing::read_file(file) == before) << "the newer file was changed";
  EXPECT_FALSE(fs::exists(tmp / "library.db-wal"));
  EXPECT_FALSE(fs::exists(tmp / "backups"));
}

TEST(OpenLibraryDb, FallbackAnswersEveryOperationWithTheOpenFailure) {
  TempDir tmp;
  fs::path file = tmp / "library.db";
  testing::write_file(file, std::string(4096, 'x'));
  auto db = open_library_db(file);
  ASSERT_TRUE(db->open_error);
  // rfind with position 0 can match at the very start only, which makes this a test for the
  // prefix. The rest of the sentence is left open because it comes from SQLite.
  EXPECT_EQ(db->open_error->rfind("图库数据库打不开：数据库出错：", 0), 0u) << *db->open_error;
  EXPECT_EQ(testing::read_file(file), std::string(4096, 'x'));

  const std::string& text = *db->open_error;
  EXPECT_EQ(lock_conn(*db).error(), text);
  EXPECT_EQ(load_photo_metas(*db).error(), text);
  EXPECT_EQ(load_states(*db).error(), text);
  EXPECT_EQ(load_states_under(*db, "/p").error(), text);
  // An empty batch still has to take the lock here, and so reports the failure, unlike the two
  // functions at the end.
  EXPECT_EQ(store_states(*db, {}).error(), text);
  EXPECT_EQ(move_states(*db, {}, StateAtTarget::keep).error(), text);
  EXPECT_EQ(load_xmp_digests(*db).error(), text);
  EXPECT_EQ(delete_folders(*db, "/p").error(), text);
  EXPECT_EQ(load_photos_at(*db, {}).error(), text);
  // Empty batches of these two never look at the database.
  EXPECT_TRUE(apply_moves(*db, {}).ok());
  EXPECT_TRUE(write_xmp_digests(*db, {}).ok());
}

TEST(OpenLibraryDb, FolderThatCannotBeCreatedFallsBack) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, so blocker/data cannot be created.
  testing::write_file(tmp / "blocker", "file, not folder");
  auto db = open_library_db(tmp / "blocker/data/library.db");
  ASSERT_TRUE(db->open_error);
  EXPECT_NE(db->open_error->find("数据库出错："), std::string::npos);
  EXPECT_NE(db->open_error->find("(os error "), std::string::npos) << *db->open_error;
}

TEST(OpenLibraryDb, FailedStepRollsTheWholeUpgradeBack) {
  TempDir tmp;
  fs::path file = tmp / "library.db";
  // A version-1 file that already holds a hand-made `folder` table: the
  // version-2 step fails after the version-1 step has run.
  make_old_file(file, 0);
  exec_file_sql(file, "CREATE TABLE folder (x); PRAGMA user_version = 1;");
  auto db = open_library_db(file);
  ASSERT_TRUE(db->open_error);
  EXPECT_NE(db->open_error->find("table folder already exists"), std::string::npos) << *db->open_error;
  // Releases the file before the checks below read what is really stored in it.
  db.reset();
  EXPECT_EQ(query_file_column(file, "PRAGMA user_version"), std::vector<std::string>{"1"});
  // Adding `sharpness` is the version-1 step, which had succeeded by the time the next one failed.
  // Its absence shows that the steps share one transaction.
  EXPECT_EQ(query_file_column(file, "SELECT name FROM pragma_table_info('photo_state') WHERE name = 'sharpness'"),
            std::vector<std::string>{});
  EXPECT_EQ(query_file_column(file, "SELECT name FROM sqlite_master WHERE name IN ('photo', 'xmp_written')"),
            std::vector<std::string>{});
  EXPECT_EQ(query_file_column(file, "SELECT rating FROM photo_state"), std::vector<std::string>{"3"});
}

TEST(OpenLibraryDb, UpgradeWithoutBackupIsRefused) {
  TempDir tmp;
  fs::path file = tmp / "library.db";
  make_old_file(file, 2);
  // Occupies the name of the backup folder, so the backup fails before a copy is begun, and the
  // upgrade must not start without one.
  testing::write_file(tmp / "backups", "a file where the folder should be");
  std::string before = testing::read_file(file);
  auto db = open_library_db(file);
  ASSERT_TRUE(db->open_error);
  EXPECT_EQ(db->open_error->rfind("图库数据库打不开：升级数据库前没能先备份，为了安全没有升级：建不了备份文件夹：", 0), 0u)
      << *db->open_error;
  db.reset();
  EXPECT_TRUE(testing::read_file(file) == before) << "the file was changed";
}

TEST(OpenLibraryDb, DamagedFileIsNeitherBackedUpNorUpgraded) {
  TempDir tmp;
  fs::path file = tmp / "library.db";
  make_old_file(file, 2);
  // 3,000 rows with 160 hex digits each come to roughly half a megabyte, enough to leave a page
  // that lies well inside the table.
  exec_file_sql(file,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                " INSERT INTO photo_state (path, rating, updated_at) SELECT '/p/' || i || hex(randomblob(80)), 1, 0 FROM n;");
  // Overwrite a page in the middle of the marks table with garbage.
  std::string bytes = testing::read_file(file);
  // Makes sure that the bytes overwritten next exist and are not near the end of the file.
  ASSERT_GT(bytes.size(), 4096u * 40);
  // One block of 4,096 bytes, from 122,880 to 126,975. The header at the start stays whole, so the
  // file still opens as version 2 and the damage comes to light when the backup reads the table.
  for (size_t i = 4096 * 30; i < 4096 * 31; ++i) bytes[i] = static_cast<char>(0xA5);
  testing::write_file(file, bytes);

  auto db = open_library_db(file);
  ASSERT_TRUE(db->open_error);
  EXPECT_EQ(db->open_error->rfind("图库数据库打不开：升级数据库前没能先备份，为了安全没有升级：备份数据库失败：", 0), 0u)
      << *db->open_error;
  db.reset();
  // A copy that failed must not stay behind, where it could pass for a usable backup.
  EXPECT_TRUE(backups_in(tmp.path()).empty());
  EXPECT_TRUE(testing::read_file(file) == bytes) << "the damaged file was changed";
}

TEST(LockConn, AnOperationEndedByAnExceptionPoisonsTheLock) {
  TempDir tmp;
  auto db = testing::open_test_db(tmp.path());
  try {
    auto lock = lock_conn(*db);
    ASSERT_TRUE(lock.ok());
    // Leaving the block by an exception destroys `lock` during unwinding. That marks the database
    // as poisoned, because the operation may have stopped halfway.
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "数据库出错：poisoned lock: another task failed inside";
  EXPECT_EQ(lock_conn(*db).error(), poisoned);
  EXPECT_EQ(load_states(*db).error(), poisoned);
  // Even an empty batch is refused, since the lock is asked for first.
  EXPECT_EQ(store_states(*db, {}).error(), poisoned);
}

TEST(LockConn, SerialisesOperationsAcrossThreads) {
  TempDir tmp;
  auto db = testing::open_test_db(tmp.path());
  std::vector<std::thread> threads;
  // `t` is captured by value because the loop changes it while the threads run. Four threads with
  // 50 paths of their own make the 200 rows counted at the end.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        PhotoState s;
        s.path = "/p/" + std::to_string(t) + "-" + std::to_string(i);
        s.rating = 1;
        // A failed ASSERT returns from the lambda alone: it ends this thread's work, and the test
        // itself goes on to the count.
        ASSERT_TRUE(store_states(*db, {s}).ok());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(query_one(*db, "SELECT count(*) FROM photo_state"), "200");
}

}  // namespace
}  // namespace tarnfeld
