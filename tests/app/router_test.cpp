/*
 * Sends calls through the command router as a name and JSON argument text, and checks the one
 * Reply that comes back through a callback. The fixture starts the application in a temporary
 * folder, and its call helper turns the callback into a blocking return value. Tests of threading,
 * exceptions and missing bodies hand their own CommandEntry to dispatch instead of using the
 * command table. The last tests check how launch arguments become the initial folder. The cancel
 * flag and the launch arguments live outside the fixture, so the tests that depend on them set
 * them first.
 */
#include "app/router.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "core/state.h"
#include "fixtures/command_library.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;

// The managed states of a started application, in a temporary folder.
class RouterTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test runs on a half-started
  // application.
  void SetUp() override {
    states.manage(std::make_shared<Pending>());
    AppEnvironment env{[this] { return Result<std::filesystem::path>(dir / "data"); },
                       [this] { return Result<std::filesystem::path>(dir / "cache"); }, 4};
    ASSERT_TRUE(setup_app(states, env).ok());
  }

  // Routes a call and waits for its one answer.
  std::optional<Reply> call(std::string_view name, std::string args = "{}") {
    // The callback may run on a worker thread, so it shares ownership of the promise. A second
    // answer would make set_value throw.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto future = answer->get_future();
    // An unknown name never gets an answer. Going on to the future would block forever, because
    // the promise is still held here.
    if (!route_command(states, app, name, std::move(args), [answer](Reply r) { answer->set_value(std::move(r)); }))
      return std::nullopt;
    return future.get();
  }

  // Members are destroyed in reverse order, so the states go before the folder that holds their
  // files.
  TempDir dir;
  StateRegistry states;
  testing::NoApp app;
};

TEST_F(RouterTest, KnowsExactlyTheTwentyFourCommands) {
  const char* names[] = {"library", "initial_folder", "add_folder", "remove_folder", "rescan_folder",
                         "relocate_folder", "sharpness", "save_states", "sync_xmp", "move_photos", "trash_photos",
                         "save_text", "export_photos", "cancel_export", "recognize", "account_state",
                         "account_refresh", "account_qr_create", "account_qr_poll", "account_logout",
                         "update_check", "update_download", "update_apply", "update_restart"};
  // The exact size together with a successful lookup of 24 different names shows that the table
  // holds no further command.
  EXPECT_EQ(command_table().size(), 24u);
  for (const char* name : names) EXPECT_NE(find_command(name), nullptr) << name;
  std::set<std::string_view> now;
  // A command marked now holds up its caller until it has answered, so a change to this set
  // changes which calls can block the calling thread.
  for (const auto& entry : command_table())
    if (entry.runs == Runs::now) now.insert(entry.name);
  EXPECT_EQ(now, (std::set<std::string_view>{"initial_folder", "cancel_export", "account_state", "account_logout",
                                              "update_restart"}));
}

TEST_F(RouterTest, NamesDifferingInCaseOrSpaceAreNotFound) {
  for (const char* name : {"Library", "library ", " library", "LIBRARY", "nope", ""}) {
    EXPECT_FALSE(call(name).has_value()) << '"' << name << '"';
  }
  EXPECT_EQ(command_not_found("nope"), "Command nope not found");
  // The name is inserted untrimmed, so its own trailing space and the one in the message stand
  // side by side.
  EXPECT_EQ(command_not_found("library "), "Command library  not found");
}

TEST_F(RouterTest, ArgumentErrorsUseTheInvalidArgsText) {
  EXPECT_EQ(invalid_args("path", "sharpness", "missing field `path`"),
            "invalid args `path` for command `sharpness`: missing field `path`");
  // The command is known, so text that is not JSON gives a failed reply and not nullopt. Empty
  // text, in contrast, is accepted by this command.
  auto reply = call("cancel_export", "{not json");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
}

// A key the page did not send gets the missing-key form from every command;
// a key sent with a value of the wrong kind gets the invalid-args form.
TEST_F(RouterTest, EveryCommandAnswersAMissingKeyInOneForm) {
  // Keys are checked in order and the first missing one is named: relocate_folder reports old for
  // an empty object, and new once old is there.
  struct Case {
    const char* command;
    const char* args;
    const char* missing;
  } cases[] = {
      {"add_folder", "{}", "path"},
      {"remove_folder", "{}", "path"},
      {"rescan_folder", "{}", "path"},
      {"relocate_folder", "{}", "old"},
      {"relocate_folder", R"({"old":"/a"})", "new"},
      {"sharpness", "{}", "path"},
      {"save_states", "{}", "states"},
      {"sync_xmp", "{}", "items"},
      {"move_photos", "{}", "moves"},
      {"trash_photos", "{}", "paths"},
      {"save_text", "{}", "path"},
      {"save_text", R"({"path":"/tmp/x.csv"})", "contents"},
      {"export_photos", "{}", "items"},
      {"recognize", "{}", "path"},
      {"account_qr_poll", "{}", "ticket"},
      {"update_download", "{}", "onProgress"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply) << c.command;
    EXPECT_FALSE(reply->ok);
    // An error reply carries its message as a JSON string, hence the quoting of the expected text.
    EXPECT_EQ(reply->json, json_quote(missing_key(c.command, c.missing))) << c.command;
  }
  auto wrong = call("trash_photos", R"({"paths":"/a.jpg"})");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->json,
            json_quote("invalid args `paths` for command `trash_photos`: invalid type: string \"/a.jpg\", expected a sequence"));
}

TEST_F(RouterTest, NowCommandsAnswerBeforeTheRouterReturnsOnTheCallingThread) {
  // The flag is global, so it is cleared first; the true seen at the end can then only come from
  // this call.
  export_cancel_flag = false;
  std::thread::id answered_on;
  bool answered = false;
  // Capturing locals by reference works because the answer arrives before route_command returns.
  ASSERT_TRUE(route_command(states, app, "cancel_export", "", [&](Reply r) {
    answered = true;
    answered_on = std::this_thread::get_id();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
  }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_TRUE(export_cancel_flag.load());
}

// Two tasks that each wait, within a generous limit, until both have started
// and the test has let them go: they can only meet if they run at the same
// time on two workers, and only end after the router has returned.
struct Meeting {
  // Guards started and released. started only counts up, so the object serves a single pair of
  // tasks.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
} meeting;

Reply meeting_body(CommandContext&, const Json&) {
  std::unique_lock lock(meeting.mutex);
  ++meeting.started;
  meeting.changed.notify_all();
  // Waiting gives up the mutex, which lets the second task enter and count itself. The condition
  // is tested before sleeping, so a release that came earlier is not missed. After 60 seconds
  // without a meeting the task answers "alone", and the test fails instead of hanging.
  bool met = meeting.changed.wait_for(lock, std::chrono::seconds(60),
                                      [] { return meeting.started == 2 && meeting.released; });
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return Reply::success(json_quote(met ? name : "alone"));
}

Reply throwing_body(CommandContext&, const Json&) { throw std::runtime_error("boom"); }

TEST_F(RouterTest, TasksRunOnTheRuntimeWorkersAndConcurrently) {
  // Static storage keeps the entry alive however long the tasks run.
  static const CommandEntry meet{"meet", Runs::task, meeting_body};
  std::promise<Reply> first, second;
  // Both callbacks refer to local promises, so the test has to wait for both answers before it
  // ends.
  dispatch(meet, states, app, "{}", [&](Reply r) { first.set_value(r); });
  dispatch(meet, states, app, "{}", [&](Reply r) { second.set_value(r); });
  // The router returned while both tasks still wait for the release.
  {
    // Setting released under the mutex means no worker can test the condition, miss the change and
    // then sleep through the notification.
    std::lock_guard lock(meeting.mutex);
    meeting.released = true;
  }
  meeting.changed.notify_all();
  Reply a = first.get_future().get(), b = second.get_future().get();
  // Ten characters are the opening JSON quote and the nine of the thread name's prefix. What
  // follows differs from worker to worker and is not compared.
  EXPECT_EQ(a.json.substr(0, 10), "\"tokio-rt-") << a.json;
  EXPECT_EQ(b.json.substr(0, 10), "\"tokio-rt-") << b.json;
}

TEST_F(RouterTest, NoExceptionEscapesATask) {
  static const CommandEntry throwing{"throwing", Runs::task, throwing_body};
  std::promise<Reply> answer;
  // The exception has to become a failed reply that carries its what() text. If it left the
  // thread's function, the process would end, and if it were dropped, the future below would never
  // be ready.
  dispatch(throwing, states, app, "{}", [&](Reply r) { answer.set_value(r); });
  Reply r = answer.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json_quote("内部错误：boom"));
}

TEST_F(RouterTest, CommandsNotBuiltYetSayWhichFeatureIsMissing) {
  // An entry without a body is still answered, with a failure that names the command, so the null
  // pointer must be checked before the call.
  static const CommandEntry missing{"someday", Runs::task, nullptr};
  std::promise<Reply> answer;
  dispatch(missing, states, app, "{}", [&](Reply r) { answer.set_value(r); });
  Reply r = answer.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json_quote("这个功能还没做好：someday"));
}

TEST_F(RouterTest, AccountStateTellsTheStoredLogin) {
  auto reply = call("account_state");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->json, R"({"loggedIn":false,"user":null})");
  // The registry hands out the same object that the command reads, so the session set here shows
  // in the next call. The reply carries the user but not the token.
  auto account = states.state<AccountState>();
  account->session = Saved{"t", Json{{"id", 7}}};
  EXPECT_EQ(call("account_state")->json, R"({"loggedIn":true,"user":{"id":7}})");
}

TEST_F(RouterTest, InitialFolderAnswersTheLaunchFolder) {
  testing::write_file(dir / "photos/birds/a.jpg", "x");
  // The first argument that is an existing folder wins; the empty one, the missing path and the
  // file are passed over. A file alone gives null, since its parent folder does not stand in for
  // it.
  set_launch_arguments({"", (dir / "missing").string(), (dir / "photos/birds/a.jpg").string(),
                        (dir / "photos/birds").string()});
  EXPECT_EQ(call("initial_folder")->json, json_quote((dir / "photos/birds").string()));
  set_launch_arguments({(dir / "photos/birds/a.jpg").string()});
  EXPECT_EQ(call("initial_folder")->json, "null");
  set_launch_arguments({});
  EXPECT_EQ(call("initial_folder")->json, "null");
}

TEST(InitialFolder, MakesArgumentsAbsoluteWithoutTouchingTheDisk) {
  // Only the text is worked on. Single dots and doubled slashes go, but ".." stays, because
  // dropping it could name another folder when a symbolic link is involved: "./x/../y" in "/w"
  // gives "/w/x/../y". Exactly two leading slashes are kept, three become one, and a trailing
  // slash survives. A relative path without a working folder gives nothing.
  struct Case {
    const char* arg;
    std::optional<std::string> cwd;
    std::optional<std::string> out;
  } cases[] = {
      {"photos/birds", "/Users/a", "/Users/a/photos/birds"},
      {"./x/../y", "/w", "/w/x/../y"},
      {"/a/b/", std::nullopt, "/a/b/"},
      {"/a/./b//c", std::nullopt, "/a/b/c"},
      {"//net/share", std::nullopt, "//net/share"},
      {"///a", std::nullopt, "/a"},
      {".", "/w", "/w"},
      {"x/", "/w", "/w/x/"},
      // Launched from the root folder: the joint adds no second slash.
      {"tmp", "/", "/tmp"},
      {".", "/", "/"},
      {"x", "//", "//x"},
      {"relative", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_path_text(c.arg, c.cwd), c.out) << c.arg;
}

TEST(InitialFolder, PassesOverUnusableArguments) {
  TempDir dir;
  std::filesystem::create_directories(dir / "x");
  std::string bad_utf8 = (dir / "x").string() + "\xff";
  // The folder is really created, so only the invalid UTF-8 in its name can rule it out.
  std::filesystem::create_directories(bad_utf8);
  EXPECT_EQ(initial_folder_from({"", bad_utf8, "x"}, dir.path().string()), (dir / "x").string());
  EXPECT_EQ(initial_folder_from({"x"}, std::nullopt), std::nullopt);
  // A symbolic link to a folder counts as the folder.
  std::filesystem::create_directory_symlink(dir / "x", dir / "link");
  // The answer keeps the link's own path and the trailing slash; it is not resolved to the target.
  EXPECT_EQ(initial_folder_from({"link/"}, dir.path().string()), (dir / "link/").string());
}

}  // namespace
}  // namespace tarnfeld
