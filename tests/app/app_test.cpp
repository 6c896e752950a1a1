/*
 * Starts the application on temporary folders and checks what setup_app leaves in the
 * StateRegistry and on the disk. The start tests describe the machine with an AppEnvironment, pass
 * it to setup_app and read the placed states back. The order inside setup_app shows in the
 * assertions: the database and the login come before the cache step, so they exist even when that
 * step fails. Other tests call the thread count, the login parser and the temporary-name suffix
 * directly.
 */
#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/account_state.h"
#include "core/state.h"
#include "core/tempname.h"
#include "db/db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;
using testing::write_file;

// The lookups hold copies of the paths, so the environment stays usable after the caller's
// temporaries are gone.
AppEnvironment env_in(const std::filesystem::path& data, const std::filesystem::path& cache, size_t cpus = 4) {
  return AppEnvironment{[data] { return Result<std::filesystem::path>(data); },
                        [cache] { return Result<std::filesystem::path>(cache); }, cpus};
}

TEST(SetupApp, ThumbnailPoolLeavesOneProcessorAndStaysBetweenTwoAndEight) {
  // One processor is left free, then the result is held between 2 and 8: 4 gives 3, 9 gives 8, 16
  // still gives 8. Zero must give 2, so an unsigned 0 - 1 must not wrap round and end at the upper
  // limit.
  struct Case {
    size_t cpus, threads;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {9, 8}, {16, 8}, {32, 8}};
  for (const auto& c : cases) EXPECT_EQ(thumb_thread_count(c.cpus), c.threads) << c.cpus;
}

TEST(SetupApp, PlacesEveryStateAndPreparesTheCache) {
  TempDir dir;
  // The old cache holds a nested file, so removing it has to be recursive.
  write_file(dir / "cache/thumbs/a/b.jpg", "old");
  StateRegistry states;
  ASSERT_TRUE(setup_app(states, env_in(dir / "data", dir / "cache", 9)).ok());
  auto db = states.state<Db>();
  EXPECT_FALSE(db->open_error.has_value());
  EXPECT_EQ(db->data_dir, dir / "data");
  EXPECT_TRUE(std::filesystem::exists(dir / "data/library.db"));
  auto inner = states.state<Inner>();
  EXPECT_EQ(inner->thumbs_dir, dir / "cache/thumbs2");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache/thumbs2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache/thumbs"));
  EXPECT_EQ(inner->thumb_pool->size(), 8u);
  EXPECT_TRUE(inner->roots.empty());
  EXPECT_EQ(states.state<AccountState>()->session_file, dir / "data/account.json");
}

TEST(SetupApp, AReadOnlyOldCacheDoesNotStopTheStart) {
  // Root could delete the file in spite of the mode, and the test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  write_file(dir / "cache/thumbs/x.jpg", "old");
  // Mode 0500 lets the folder be listed but not changed, so x.jpg inside it cannot be deleted.
  chmod((dir / "cache/thumbs").c_str(), 0500);
  StateRegistry states;
  EXPECT_TRUE(setup_app(states, env_in(dir / "data", dir / "cache")).ok());
}

TEST(SetupApp, AnUnusableDataFolderFallsBackToTheInMemoryLibrary) {
  TempDir dir;
  write_file(dir / "file", "not a folder");
  StateRegistry states;
  // The parent of the data folder is a regular file, so the folder cannot be created. The start
  // still succeeds, and open_error carries the reason.
  ASSERT_TRUE(setup_app(states, env_in(dir / "file/data", dir / "cache")).ok());
  auto db = states.state<Db>();
  EXPECT_FALSE(db->data_dir.has_value());
  ASSERT_TRUE(db->open_error.has_value());
  EXPECT_EQ(db->open_error->rfind("图库数据库打不开：", 0), 0u);
}

TEST(SetupApp, FailuresOfTheFoldersEndTheStart) {
  TempDir dir;
  StateRegistry states;
  // Here the lookup itself fails, unlike a path that is found but unusable, and its message must
  // come through unchanged.
  AppEnvironment no_data{[] { return Result<std::filesystem::path>(fail("找不到应用数据文件夹")); },
                         [&] { return Result<std::filesystem::path>(dir / "cache"); }, 4};
  auto s = setup_app(states, no_data);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "找不到应用数据文件夹");

  write_file(dir / "blocker", "x");
  StateRegistry states2;
  auto s2 = setup_app(states2, env_in(dir / "data", dir / "blocker"));
  EXPECT_FALSE(s2.ok());
  // The database and the login were placed before the cache step failed.
  EXPECT_NE(states2.try_state<Db>(), nullptr);
  EXPECT_NE(states2.try_state<AccountState>(), nullptr);
  EXPECT_EQ(states2.try_state<Inner>(), nullptr);
}

TEST(SavedLogin, ReadsOnlyAUsableLogin) {
  // The user text is compared only for accepted logins, so it stays empty in refused rows. An
  // array is read by position, token first and then user.
  struct Case {
    const char* text;
    bool logged_in;
    const char* user;
  } cases[] = {
      {R"({"token":"abc","user":{"id":1,"nickname":"鸟"}})", true, R"({"id":1,"nickname":"鸟"})"},
      {R"({"token":"abc"})", true, "null"},
      {R"({"token":"abc","user":null,"extra":3})", true, "null"},
      {R"({"token":"","user":{"id":1}})", false, ""},
      {R"({"user":{"id":1}})", false, ""},
      {R"({"token":5})", false, ""},
      {R"(["abc"])", true, "null"},
      {R"(["abc",{"id":3}])", true, R"({"id":3})"},
      {R"({"token":"a","token":"b"})", false, ""},
      {"not json", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto saved = parse_saved_login(c.text);
    EXPECT_EQ(saved.has_value(), c.logged_in) << c.text;
    if (saved) {
      EXPECT_EQ(to_json_text(saved->user), c.user) << c.text;
    }
  }
}

TEST(SavedLogin, StartReadsAccountJsonAndLeavesABrokenOneAlone) {
  TempDir dir;
  write_file(dir / "data/account.json", R"({"token":"t1","user":{"id":2}})");
  StateRegistry states;
  ASSERT_TRUE(setup_app(states, env_in(dir / "data", dir / "cache")).ok());
  auto account = states.state<AccountState>();
  ASSERT_TRUE(account->session.has_value());
  EXPECT_EQ(account->session->token, "t1");

  TempDir broken;
  write_file(broken / "data/account.json", "{broken");
  StateRegistry states2;
  // A login that cannot be parsed counts as logged out, and the start must not overwrite the file.
  ASSERT_TRUE(setup_app(states2, env_in(broken / "data", broken / "cache")).ok());
  EXPECT_FALSE(states2.state<AccountState>()->session.has_value());
  EXPECT_EQ(testing::read_file(broken / "data/account.json"), "{broken");
  EXPECT_FALSE(read_saved_login(broken / "missing.json").has_value());
}

TEST(TempName, CarriesTheProcessAndTheThread) {
  std::string mine = temp_suffix();
  EXPECT_EQ(mine.rfind(std::to_string(getpid()) + "-", 0), 0u);
  std::string other;
  // The join comes before the comparison, so other is fully written when it is read.
  std::thread([&] { other = temp_suffix(); }).join();
  EXPECT_NE(mine, other);
}

}  // namespace
}  // namespace tarnfeld
