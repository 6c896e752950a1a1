// The write-ahead log of library.db: large writes are moved into the file at
// once, the log stays bounded, and closing at the end of a run leaves the
// library in its own file, also when a kill falls between the steps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/kill_point.h"
#include "db/db.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::query_file_column;
using testing::query_one;
using testing::TempDir;

uint64_t log_size(const fs::path& dir) {
  std::error_code ec;
  uint64_t size = fs::file_size(dir / "library.db-wal", ec);
  return ec ? 0 : size;
}

std::vector<ScannedPhoto> folder_of(const std::string& root, int count) {
  std::vector<ScannedPhoto> items;
  for (int i = 0; i < count; ++i) items.push_back({testing::sample_photo(root, i), std::to_string(i) + ":1"});
  return items;
}

// library.db copied alone, without its log, as a kill -9 followed by the
// loss of the log would leave it.
fs::path copy_without_log(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy_file(from / "library.db", to / "library.db");
  return to / "library.db";
}

TEST(LibraryLog, AnImportIsInTheFileItselfAtOnce) {
  TempDir tmp;
  auto db = testing::open_test_db(tmp.path());
  // 3,000 photos write some 2 MB: below the 1,000 pages at which SQLite
  // would move its log by itself.
  ASSERT_TRUE(replace_folder_photos(*db, "/photos/a", folder_of("/photos/a", 3000)));
  EXPECT_LE(log_size(tmp.path()), 64u * 1024);
  fs::path alone = copy_without_log(tmp.path(), tmp / "alone");
  EXPECT_EQ(query_file_column(alone, "SELECT count(*) FROM photo"), std::vector<std::string>{"3000"});

  // Many small writes (marks saved one photo at a time) are moved as SQLite
  // moves them, once the log holds 1,000 pages: the log stays near 4 MB,
  // never the sum of them.
  uint64_t largest = 0;
  for (int i = 0; i < 3000; ++i) {
    PhotoState state;
    state.path = "/photos/a/IMG_" + std::to_string(i) + ".jpg";
    state.rating = static_cast<uint8_t>(1 + i % 5);
    ASSERT_TRUE(store_states(*db, {state}));
    largest = std::max(largest, log_size(tmp.path()));
  }
  EXPECT_LT(largest, 5u * 1024 * 1024);
  // The next import is moved at once, and the log cut to nothing again.
  ASSERT_TRUE(replace_folder_photos(*db, "/photos/b", folder_of("/photos/b", 3000)));
  EXPECT_LE(log_size(tmp.path()), 64u * 1024);
}

TEST(LibraryLog, ClosingLeavesTheLibraryInItsOwnFileAndRefusesLaterOperations) {
  TempDir tmp;
  auto db = testing::open_test_db(tmp.path());
  ASSERT_TRUE(replace_folder_photos(*db, "/photos/a", folder_of("/photos/a", 20)));
  PhotoState state;
  state.path = "/photos/a/IMG_1.jpg";
  state.rating = 4;
  ASSERT_TRUE(store_states(*db, {state}));
  ASSERT_GT(log_size(tmp.path()), 0u);

  ASSERT_TRUE(close_library_db(*db));
  EXPECT_FALSE(fs::exists(tmp / "library.db-wal"));
  EXPECT_FALSE(fs::exists(tmp / "library.db-shm"));
  fs::path alone = copy_without_log(tmp.path(), tmp / "alone");
  EXPECT_EQ(query_file_column(alone, "SELECT rating FROM photo_state"), std::vector<std::string>{"4"});

  Status late = store_states(*db, {state});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "数据库出错：程序正在退出，图库数据库已经关闭");
  EXPECT_TRUE(close_library_db(*db));
}

TEST(LibraryLog, CloseWaitsForTheOperationUnderWayButNotForEver) {
  TempDir tmp;
  auto db = testing::open_test_db(tmp.path());
  std::atomic<bool> holding{false};
  std::thread operation([&] {
    auto lock = lock_conn(*db);
    holding = true;
    std::this_thread::sleep_for(300ms);
    (void)lock->conn().exec("INSERT INTO folder VALUES ('/photos/late', 1)");
  });
  while (!holding) std::this_thread::yield();
  // Not long enough: the library is left open and usable.
  EXPECT_FALSE(close_library_db(*db, 20ms));
  ASSERT_TRUE(close_library_db(*db, 5s));
  operation.join();
  EXPECT_EQ(query_file_column(tmp / "library.db", "SELECT path FROM folder WHERE path = '/photos/late'"),
            std::vector<std::string>{"/photos/late"});
  EXPECT_FALSE(fs::exists(tmp / "library.db-wal"));
}

// A kill at every step of the imports, their checkpoints and the close:
// the file opens whole, each folder's rows are all there or none, and every
// import that returned before the kill is kept.
TEST(LibraryLog, AKillAtAnyStepLosesNoCommittedImport) {
  constexpr int kFolders = 3;
  constexpr int kPerFolder = 2000;
  long kill_at = 1;
  for (;; ++kill_at) {
    SCOPED_TRACE("kill at " + std::to_string(kill_at));
    TempDir tmp;
    // The child writes how many imports returned into a file of its own,
    // after each import.
    const fs::path done = tmp / "imports-done";
    long passed = testing::run_killed(kill_at, [&] {
      auto db = open_library_db(tmp / "library.db");
      for (int f = 0; f < kFolders; ++f) {
        const std::string root = "/photos/" + std::to_string(f);
        if (!replace_folder_photos(*db, root, folder_of(root, kPerFolder))) std::_Exit(3);
        testing::write_file(done, std::to_string(f + 1));
      }
      close_library_db(*db);
    });
    const int imported = fs::exists(done) ? std::stoi(testing::read_file(done)) : 0;
    auto db = open_library_db(tmp / "library.db");
    ASSERT_FALSE(db->open_error) << *db->open_error;
    EXPECT_EQ(query_one(*db, "PRAGMA quick_check"), "ok");
    const int rows = std::stoi(query_one(*db, "SELECT count(*) FROM photo"));
    EXPECT_EQ(rows % kPerFolder, 0);
    EXPECT_GE(rows / kPerFolder, imported);
    if (passed < kill_at) break;  // the child ran to the end
  }
  // Each import's checkpoint (before and after) and the close were reached.
  EXPECT_GE(kill_at, 2 * kFolders + 2);
}

}  // namespace
}  // namespace tarnfeld
