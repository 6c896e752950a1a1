/*
 * Exercises the account layer from the session file up to QR login: parsing and storing a login,
 * reading service envelopes, sending authenticated requests, refreshing, and logging out.
 * AccountTest gives each test an AccountState whose file lies in a temporary directory;
 * AccountServiceTest adds a local service whose address reaches the code through an environment
 * variable. Tests queue replies for a path first, make the call, then inspect the recorded
 * requests, the in-memory session and the file on disk. The keyring cases run in a second process
 * of this same program, which KeyringSession starts in a private D-Bus session and steers with
 * TARNFELD_KEYRING_CHILD.
 */
#include "online/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "fixtures/fake_service.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::ScopedEnv;
using testing::TempDir;

// The struct starts zeroed, so a path that cannot be read yields mode 0 and fails a comparison
// with 0600 instead of comparing garbage.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits: a regular file with st_mode 0100600 becomes 0600.
  return st.st_mode & 0777;
}

// Without a session bus the token goes to account.json; the suites below run
// that way, and the Secret Service suite runs on a private bus of its own.
class AccountTest : public ::testing::Test {
 protected:
  // Nothing here creates "data", so the first store has to make the missing parent directory
  // itself. Tests that place a file there by hand create it first.
  AccountTest() { account.session_file = dir / "data" / "account.json"; }

  // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked failed but runs
  // on.
  void log_in(std::string token, Json user = nullptr) {
    ASSERT_TRUE(set_session(account, Saved{std::move(token), std::move(user)}));
  }

  // Declared first, so it is in force before the account exists and is undone only after the
  // account is destroyed.
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  TempDir dir;
  AccountState account;
};

// ---- account.json ----

TEST(SessionFile, ReadingRules) {
  // For rejected texts token and user are null pointers; the loop moves on before it would read
  // them.
  struct Case {
    const char* text;
    bool valid;
    const char* token;
    const char* user;
  };
  // A session is either an object or an array of one or two elements, token first. Unknown members
  // are ignored even when repeated, but a second "token" or "user" rejects the text, as do a
  // missing or non-string token, trailing text and a third array element. A missing user reads as
  // null, and an empty token is valid.
  const Case cases[] = {
      {R"({"token":"t1","user":{"id":7}})", true, "t1", R"({"id":7})"},
      {R"({"token":"t1"})", true, "t1", "null"},
      {R"({"token":"","user":null})", true, "", "null"},
      {R"(  {"token":"t","extra":[1,2],"extra":3}  )", true, "t", "null"},
      {R"(["t2",{"nickname":"鹭"}])", true, "t2", R"({"nickname":"鹭"})"},
      {R"(["t3"])", true, "t3", "null"},
      {R"({"token":5})", false, nullptr, nullptr},
      {R"({"token":"a","token":"b"})", false, nullptr, nullptr},
      {R"({"token":"a","user":1,"user":2})", false, nullptr, nullptr},
      {R"({"user":{}})", false, nullptr, nullptr},
      {R"({"token":"a"} x)", false, nullptr, nullptr},
      {R"(["t",null,3])", false, nullptr, nullptr},
      {R"("t")", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto s = parse_session_text(c.text);
    ASSERT_EQ(s.has_value(), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(s->token.value(), c.token) << c.text;
    EXPECT_EQ(s->user.dump(), c.user) << c.text;
  }
}

// The quote in the token has to be escaped on the way out and restored on the way in. The
// comparison is on exact bytes, so added whitespace or escaped Chinese characters would fail too.
TEST_F(AccountTest, StoredLoginIsWrittenCompactWith0600AndNoTemporaryFile) {
  log_in("tok\"en", Json{{"nickname", "苍鹭"}});
  EXPECT_EQ(testing::read_file(account.session_file), R"({"token":"tok\"en","user":{"nickname":"苍鹭"}})");
  EXPECT_EQ(mode_of(account.session_file), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "account.json.tmp"));
  // load_session reads the file while session_token reads the state in memory; a store has to
  // leave both with the same token.
  auto loaded = load_session(account.session_file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token, "tok\"en");
  EXPECT_EQ(session_token(account), "tok\"en");
}

// Unknown members survive reading but not writing, because only the token and the user are carried
// from load to store. The absent user returns as an explicit null.
TEST_F(AccountTest, ExtraMembersDisappearAtTheNextWrite) {
  std::filesystem::create_directories(account.session_file.parent_path());
  testing::write_file(account.session_file, R"({"token":"a","debug":true})");
  auto loaded = load_session(account.session_file);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->user.is_null());
  log_in(loaded->token, loaded->user);
  EXPECT_EQ(testing::read_file(account.session_file), R"({"token":"a","user":null})");
}

// The temporary name is already taken by a link when the store begins. Writing through that link
// would put the token into "victim", so its unchanged text shows that the link was not followed.
TEST_F(AccountTest, TemporaryFileIsNeverFollowedThroughALink) {
  std::filesystem::create_directories(account.session_file.parent_path());
  auto victim = dir / "victim";
  testing::write_file(victim, "keep");
  std::filesystem::create_symlink(victim, dir / "data" / "account.json.tmp");
  log_in("secret");
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_EQ(testing::read_file(account.session_file), R"({"token":"secret","user":null})");
  // is_symlink looks at the path itself. Had the planted link been renamed into place,
  // account.json would now be a link to "victim".
  EXPECT_FALSE(std::filesystem::is_symlink(account.session_file));
}

TEST_F(AccountTest, FailedStoreKeepsThePreviousLogin) {
  log_in("old");
  // A parent that is a file cannot hold account.json, even for root.
  testing::write_file(dir / "blocker", "");
  // The old login is put straight into memory, since this state's path can never be written. What
  // is left afterwards therefore shows whether the failed store touched the session.
  AccountState elsewhere;
  elsewhere.session_file = dir / "blocker" / "account.json";
  elsewhere.session = Saved{"old", nullptr};
  Status st = set_session(elsewhere, Saved{"new", nullptr});
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix: only the start of the message is fixed, and what
  // follows it is left open.
  EXPECT_EQ(st.error().rfind("保存登录状态失败：", 0), 0u) << st.error();
  EXPECT_EQ(session_token(elsewhere), "old");
}

// Logging out clears the session in memory as well as the file. The second call finds neither and
// still has to succeed, so logout can be repeated.
TEST_F(AccountTest, LogoutDeletesTheFileAndToleratesItsAbsence) {
  log_in("t");
  testing::RecordingApp app;
  Pending pending;
  // Logging out never touches the database; the context needs some Db.
  alignas(std::max_align_t) static unsigned char no_db[256];
  CommandContext ctx{*reinterpret_cast<Db*>(no_db), nullptr, account, pending, app};
  Reply r = account_logout_command(ctx, Json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_FALSE(std::filesystem::exists(account.session_file));
  EXPECT_FALSE(session_token(account));
  r = account_logout_command(ctx, Json::object());
  EXPECT_TRUE(r.ok);
}

// session_token returns an optional, and one holding "" differs from an empty one. Code that tests
// the login must ask whether a value is present, not whether the text is empty.
TEST_F(AccountTest, EmptyTokenCountsAsLoggedIn) {
  log_in("");
  EXPECT_EQ(session_token(account), "");
}

// ---- The account service ----

TEST(AccountResponse, EnvelopeDecidesNotTheStatus) {
  struct Case {
    int status;
    const char* body;
    const char* kind;  // nullptr: success
    const char* expected;  // data as JSON, or the message
  };
  // Success needs the integer 0 in "code", whatever the HTTP status: 500 with code 0 succeeds,
  // while "0" and 0.0 do not. 18446744073709551615 is 2^64-1, which would turn into -1 if squeezed
  // into a signed 64-bit integer. An empty msg gives way to a text with the status, and code 401
  // replaces the service's msg with a fixed one. A body that is not JSON gets different wording
  // from JSON without a usable code.
  const Case cases[] = {
      {500, R"({"code":0,"data":{"b":1,"a":2}})", nullptr, R"({"b":1,"a":2})"},
      {200, R"({"code":0})", nullptr, "null"},
      {200, R"({"code":5,"msg":""})", "service", "账号服务出错（状态码 200）"},
      {200, R"({"code":5,"msg":"余额不足"})", "service", "余额不足"},
      {200, R"({"code":"0"})", "service", "账号服务出错（状态码 200）"},
      {200, R"({"code":0.0})", "service", "账号服务出错（状态码 200）"},
      {200, R"({"code":18446744073709551615})", "service", "账号服务出错（状态码 200）"},
      {200, R"({"code":401,"msg":"token bad"})", "login", "登录已过期，请重新登录"},
      {502, "<html>bad gateway</html>", "service", "账号服务暂时不可用（状态码 502）"},
      {200, "{}", "service", "账号服务出错（状态码 200）"},
      {200, "[1]", "service", "账号服务出错（状态码 200）"},
  };
  for (const auto& c : cases) {
    auto r = parse_account_response(c.status, c.body);
    if (!c.kind) {
      ASSERT_TRUE(r.ok()) << c.body;
      // The text comparison also pins the member order: "b" came before "a" in the reply and has
      // to stay there.
      EXPECT_EQ(to_json_text(r.value()), c.expected);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error().kind, c.kind) << c.body;
      EXPECT_EQ(r.error().message, c.expected) << c.body;
      EXPECT_FALSE(r.error().detail);
    }
  }
}

// A detail can be missing in two ways. std::nullopt leaves the member out, while a JSON null is a
// value and is written as "detail":null.
TEST(AccountResponse, ErrorJsonLeavesOutAMissingDetail) {
  EXPECT_EQ(service_error_json({"login", "还没有登录", std::nullopt}), R"({"kind":"login","message":"还没有登录"})");
  EXPECT_EQ(service_error_json({"quota", "q", OrderedJson(nullptr)}), R"({"kind":"quota","message":"q","detail":null})");
}

class AccountServiceTest : public AccountTest {
 protected:
  // Has to stay above base, whose initializer calls service.url(); members are constructed in the
  // order of their declaration.
  FakeService service;
  // The two extra slashes check that the base address is trimmed. Joined as it stands, "//" and
  // "/api/me" would give the target "///api/me".
  ScopedEnv base{"ZEPRI_MEMBER_URL", (service.url() + "//").c_str()};
};

// One queued reply answers both requests, because the last reply for a path stays in use. The
// first request goes out without a login, the second after log_in.
TEST_F(AccountServiceTest, RequestCarriesTheTokenOnlyWhenLoggedIn) {
  service.reply("/api/me", FakeReply::json(200, R"({"code":0,"data":{"id":1}})"));
  auto anonymous = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
  ASSERT_TRUE(anonymous.ok());
  log_in("abc");
  auto r = account_request(account, HttpMethod::post, "/api/me", OrderedJson{{"z", 1}, {"a", 2}});
  ASSERT_TRUE(r.ok());
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/me");  // trailing "/" of the base removed
  // count() asks without creating an entry, so absence is told apart from an empty header. The
  // recorded names are looked up in lower case.
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[1].headers["authorization"], "Bearer abc");
  EXPECT_EQ(reqs[1].headers["content-type"], "application/json");
  // The body has to keep "z" before "a", the order in which the caller built it.
  EXPECT_EQ(reqs[1].body, R"({"z":1,"a":2})");
  EXPECT_EQ(reqs[1].headers["user-agent"], "Tarnfeld/0.1.2");
}

// The HTTP status is 200 here; the 401 inside the envelope alone ends the login. Both the session
// in memory and the file have to go, or the next start would load the rejected token again.
TEST_F(AccountServiceTest, ExpiredLoginIsCleared) {
  log_in("abc");
  service.reply("/api/me", FakeReply::json(200, R"({"code":401,"msg":"expired"})"));
  auto r = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "login");
  EXPECT_EQ(r.error().message, "登录已过期，请重新登录");
  EXPECT_FALSE(session_token(account));
  EXPECT_FALSE(std::filesystem::exists(account.session_file));
}

// A carriage return and line feed inside the token would end the Authorization header and begin
// another one. The request has to be refused before anything is sent.
TEST_F(AccountServiceTest, TokenWithControlCharacterIsNeverSent) {
  log_in("abc\r\nX-Injected: 1");
  // This reply would make the call succeed if the request did go out, so the failure below can
  // only come from the refusal.
  service.reply("/api/me", FakeReply::json(200, R"({"code":0})"));
  auto r = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "network");
  EXPECT_NE(r.error().message.find("控制字符"), std::string::npos);
  EXPECT_EQ(service.requests().size(), 0u);
  // The token itself never appears in what the user is shown.
  EXPECT_EQ(r.error().message.find("abc"), std::string::npos);
}

TEST_F(AccountServiceTest, UnreachableAndEmptyAddressesAreNetworkErrors) {
  {
    // The inner scope limits the empty address to this half; the cut reply below needs the
    // fixture's service. Both halves expect the same message.
    ScopedEnv empty{"ZEPRI_MEMBER_URL", ""};
    auto r = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, "network");
    EXPECT_EQ(r.error().message, "连接不上账号服务，请检查网络");
  }
  FakeReply cut = FakeReply::json(200, R"({"code":0,"data":"long"})");
  // Only the five bytes {"cod are delivered. Status 200 has arrived by then, yet an incomplete
  // body has to count as a lost connection and not as an unreadable reply.
  cut.cut_after = 5;
  service.reply("/api/me", cut);
  auto r = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "连接不上账号服务，请检查网络");
}

TEST_F(AccountServiceTest, AnHttpClientThatCannotBeSetUpIsNoNetworkError) {
  testing::NoHttpClient no_client;
  set_http_transport_for_testing(&no_client);
  auto r = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
  // The transport is a pointer to a local object, so it is reset before the first ASSERT that
  // could leave the test and before no_client is destroyed.
  set_http_transport_for_testing(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "other");
  EXPECT_EQ(r.error().message, "创建 HTTP 客户端失败");
  EXPECT_EQ(service.requests().size(), 0u);
}

// The transport is used directly so that the limit can be short: 300 ms runs out well before the
// reply, held back for 1500 ms, is sent.
TEST_F(AccountServiceTest, SlowReplyIsATimeOut) {
  FakeReply slow = FakeReply::json(200, R"({"code":0})");
  slow.delay = std::chrono::milliseconds(1500);
  service.reply("/slow", slow);
  HttpRequest request;
  request.url = service.url() + "/slow";
  request.total_timeout = std::chrono::milliseconds(300);
  HttpExchange reply = http_transport().send(request, nullptr);
  ASSERT_TRUE(reply.failure);
  EXPECT_EQ(network_service_error("账号服务", *reply.failure).message, "账号服务响应超时，请稍后再试");
}

// ---- QR login and refresh ----

TEST_F(AccountServiceTest, QrCreateSendsTheDeviceName) {
  service.reply("/api/qr/create", FakeReply::json(200, R"({"code":0,"data":{"ticket":"ab12","qr":"data:x","expires_in":120}})"));
  auto r = qr_create(account);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_json_text(r.value()), R"({"ticket":"ab12","qr":"data:x","expires_in":120})");
  auto body = Json::parse(service.requests().at(0).body);
  EXPECT_EQ(body["app"], "landu");
  EXPECT_EQ(body["device"], device_name());
  // Parsing the body proves its values but not their order; the prefix of the raw text shows that
  // "app" comes before "device".
  EXPECT_EQ(service.requests().at(0).body.rfind(R"({"app":"landu","device":)", 0), 0u);
}

// A ticket has to be non-empty and consist of hex digits: "xyz" is refused although it is
// alphanumeric, and "09afAF" covers both ends of the digits and of the letters in either case. A
// bad ticket is a successful result with status "invalid", not an error, and causes no request.
TEST_F(AccountServiceTest, QrPollChecksTheTicketFirst) {
  service.reply("/api/qr/poll", FakeReply::json(200, R"({"code":0,"data":{"status":"scanned"}})"));
  for (const char* bad : {"", "ab-12", "ab 12", "xyz"}) {
    auto r = qr_poll(account, bad);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_json_text(r.value()), R"({"status":"invalid"})") << bad;
  }
  EXPECT_EQ(service.requests().size(), 0u);
  auto r = qr_poll(account, "09afAF");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_json_text(r.value()), R"({"status":"scanned"})");
  EXPECT_EQ(service.requests().at(0).target, "/api/qr/poll?ticket=09afAF");
}

TEST_F(AccountServiceTest, QrPollStatuses) {
  struct Case {
    const char* reply;
    const char* result;  // nullptr: fails with "登录失败，请重试"
  };
  // Data without a status reads as "invalid", and statuses other than "done" are passed through,
  // even an empty one. "done" needs a non-empty token, and the result shows the user but not the
  // token. All cases share one account and the failing ones expect no session, so the case that
  // logs in has to stay last.
  const Case cases[] = {
      {R"({"code":0,"data":{}})", R"({"status":"invalid"})"},
      {R"({"code":0,"data":"done"})", R"({"status":"invalid"})"},
      {R"({"code":0,"data":{"status":""}})", R"({"status":""})"},
      {R"({"code":0,"data":{"status":"expired"}})", R"({"status":"expired"})"},
      {R"({"code":0,"data":{"status":"done"}})", nullptr},
      {R"({"code":0,"data":{"status":"done","token":""}})", nullptr},
      {R"({"code":0,"data":{"status":"done","token":"new"}})", R"({"status":"done","user":null})"},
  };
  for (const auto& c : cases) {
    // A service of its own for each round keeps an earlier case's reply from answering a later
    // one.
    FakeService one;
    ScopedEnv base_one{"ZEPRI_MEMBER_URL", one.url().c_str()};
    one.reply("/api/qr/poll", FakeReply::json(200, c.reply));
    auto r = qr_poll(account, "abc");
    if (c.result) {
      ASSERT_TRUE(r.ok()) << c.reply;
      EXPECT_EQ(to_json_text(r.value()), c.result);
    } else {
      ASSERT_FALSE(r.ok()) << c.reply;
      EXPECT_EQ(r.error().kind, "service");
      EXPECT_EQ(r.error().message, "登录失败，请重试");
      EXPECT_FALSE(session_token(account));
    }
  }
  EXPECT_EQ(session_token(account), "new");
  EXPECT_EQ(testing::read_file(account.session_file), R"({"token":"new","user":null})");
}

// In account_request a 401 envelope clears the login. Polling belongs to a new login, so the same
// code leaves the old one alone, and the old token is not sent along either.
TEST_F(AccountServiceTest, QrPollStoresTheLoginButALoginErrorLeavesTheOldOne) {
  log_in("old");
  service.reply("/api/qr/poll", FakeReply::json(200, R"({"code":401})"));
  auto r = qr_poll(account, "abc");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "login");
  EXPECT_EQ(session_token(account), "old");
  EXPECT_EQ(service.requests().at(0).headers.count("authorization"), 0u);
}

// The service grants the login, but the path lies below a regular file and cannot be written. The
// user must not end up logged in only in memory.
TEST_F(AccountServiceTest, QrPollThatCannotStoreFailsAsOther) {
  testing::write_file(dir / "blocker", "");
  account.session_file = dir / "blocker" / "account.json";
  service.reply("/api/qr/poll", FakeReply::json(200, R"({"code":0,"data":{"status":"done","token":"n","user":{"id":3}}})"));
  auto r = qr_poll(account, "abc");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "other");
  EXPECT_EQ(r.error().message.rfind("保存登录状态失败：", 0), 0u);
  EXPECT_FALSE(session_token(account));
}

TEST_F(AccountServiceTest, RefreshNeedsALogin) {
  auto r = refresh_account(account);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "login");
  EXPECT_EQ(r.error().message, "还没有登录");
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(AccountServiceTest, RefreshStoresTheUserEvenWhenTheQuotaFails) {
  log_in("t", Json{{"nickname", "旧"}});
  service.reply("/api/me", FakeReply::json(200, R"({"code":0,"data":{"nickname":"新"}})"));
  // The two replies are used in turn: the first refresh fails on the quota, the second gets it.
  // The single /api/me reply serves both.
  service.reply("/api/recog/status", FakeReply::json(500, "oops"));
  service.reply("/api/recog/status", FakeReply::json(200, R"({"code":0,"data":{"free_left":3,"free_daily":5}})"));
  auto r = refresh_account(account);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "账号服务暂时不可用（状态码 500）");
  EXPECT_EQ(testing::read_file(account.session_file), R"({"token":"t","user":{"nickname":"新"}})");
  {
    // The session is read directly here, so its lock is needed. The block gives it up before the
    // next refresh stores the user again; a writer waiting on this same thread would never get it.
    std::shared_lock lock(account.lock);
    EXPECT_EQ(account.session->user["nickname"], "新");
  }
  auto ok = refresh_account(account);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(to_json_text(ok.value()), R"({"user":{"nickname":"新"},"quota":{"free_left":3,"free_daily":5}})");
}

TEST(DeviceName, PrettyHostnameThenHostName) {
  TempDir dir;
  // Without the C++ escapes the value reads "Lin's \"Mac\"". The outer quotes go, each \" becomes
  // a plain quote, and the line before it is skipped.
  testing::write_file(dir / "machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Lin's \\\"Mac\\\"\"\n");
  EXPECT_EQ(device_name(dir / "machine-info"), "Lin's \"Mac\"");
  testing::write_file(dir / "bare", "PRETTY_HOSTNAME=观鸟机\n");
  EXPECT_EQ(device_name(dir / "bare"), "观鸟机");
  // The zeroed buffer and the size less one keep the name terminated even if gethostname has to
  // cut it.
  char host[256] = {0};
  ::gethostname(host, sizeof host - 1);
  // A quoted value of nothing but blanks counts as unset, the same as a missing file, and falls
  // through to the host name.
  testing::write_file(dir / "empty", "PRETTY_HOSTNAME=\"  \"\n");
  std::string expected = host[0] ? host : "电脑";
  EXPECT_EQ(device_name(dir / "empty"), expected);
  EXPECT_EQ(device_name(dir / "missing"), expected);
}

// ---- Secret Service ----

// These run inside a private D-Bus session with gnome-keyring and are
// skipped in the ordinary run, which starts them (see KeyringSession below).
bool in_keyring_child(const char* kind) {
  // Unset in the ordinary run, which makes the inner tests skip. The value names the kind of
  // session, so each run lets just one of the two through.
  const char* child = std::getenv("TARNFELD_KEYRING_CHILD");
  return child && std::string(child) == kind;
}

TEST(SecretServiceInner, TokenLivesInTheKeyring) {
  if (!in_keyring_child("unlocked")) GTEST_SKIP() << "runs only inside the private keyring session";
  TempDir dir;
  AccountState account;
  account.session_file = dir / "account.json";
  ASSERT_TRUE(set_session(account, Saved{"kt-123", Json{{"id", 9}}}));
  std::string text = testing::read_file(account.session_file);
  EXPECT_EQ(text.find("kt-123"), std::string::npos) << text;
  // The "secret" member takes the token's place and tells load_session to fetch it from the
  // keyring, where it is filed under the path of the session file.
  EXPECT_EQ(text, R"({"user":{"id":9},"secret":"secret-service"})");
  EXPECT_EQ(mode_of(account.session_file), 0600u);
  auto loaded = load_session(account.session_file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->token, "kt-123");
  EXPECT_EQ(loaded->user, (Json{{"id", 9}}));
  // Clearing the session has to remove both halves, the keyring entry and the file.
  ASSERT_TRUE(set_session(account, std::nullopt));
  EXPECT_FALSE(secret_store().lookup(account.session_file.string()));
  EXPECT_FALSE(load_session(account.session_file));
}

// A keyring without an open default collection would ask for a password;
// the login goes to the file instead, at once.
TEST(SecretServiceInner, NoOpenCollectionFallsBackToTheFile) {
  if (!in_keyring_child("empty")) GTEST_SKIP() << "runs only inside the private keyring session";
  TempDir dir;
  AccountState account;
  account.session_file = dir / "account.json";
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(set_session(account, Saved{"ft-1", nullptr}));
  // A store that waited for someone to answer a password prompt would exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(testing::read_file(account.session_file), R"({"token":"ft-1","user":null})");
  EXPECT_EQ(mode_of(account.session_file), 0600u);
}

// The name goes into the shell line as it stands, so pass a plain command name. "command -v" exits
// with 0 only if the shell can find it.
bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs this test program's inner tests in a D-Bus session of their own with
// gnome-keyring started unlocked (a login keyring) or without any keyring.
void run_in_keyring_session(const char* kind, const char* daemon_start) {
  TempDir home;
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // Resolved now, because inside the new session /proc/self would refer to another process.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string h = home.path().string();
  // The script for the inner shell stands in single quotes, so daemon_start may not contain any.
  // The outer shell leaves "$0" alone and the inner one replaces it with the path of this program.
  // The tests begin only if the daemon command succeeded, and the time limit ends a session that
  // hangs.
  std::string cmd = std::string("TARNFELD_KEYRING_CHILD=") + kind + " HOME='" + h + "' XDG_DATA_HOME='" + h +
                    "/data' XDG_RUNTIME_DIR='" + h + "/run' DISPLAY= timeout 120 dbus-run-session -- sh -c '" +
                    daemon_start + " >/dev/null && exec \"$0\" --gtest_filter=SecretServiceInner.*' '" + self +
                    "' > '" + h + "/log' 2>&1";
  int rc = std::system(cmd.c_str());
  std::string log = testing::read_file(home / "log");
  EXPECT_EQ(rc, 0) << log;
  // Skipped tests also exit with 0, so the exit code alone would accept a run in which both inner
  // tests were skipped. Exactly one has to have passed.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(SecretService, KeyringSession) {
  // Keeps a process that is already inside a keyring session from starting another.
  if (std::getenv("TARNFELD_KEYRING_CHILD")) GTEST_SKIP() << "the outer run";
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "no D-Bus session tools or gnome-keyring here";
  // The first argument has to match the text the inner test passes to in_keyring_child; otherwise
  // both skip and the check for one passed test fails.
  run_in_keyring_session("unlocked", "printf tarnfeld | gnome-keyring-daemon --unlock --components=secrets");
  run_in_keyring_session("empty", "gnome-keyring-daemon --start --components=secrets");
}

}  // namespace
}  // namespace tarnfeld
