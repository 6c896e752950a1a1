#include "online/recognize.h"

#include <gtest/gtest.h>

#include "fixtures/fake_service.h"
#include "fixtures/images.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordingApp;
using testing::ScopedEnv;
using testing::TempDir;

// Folds both outcomes into one string, so that a test can compare a record's JSON or look for the
// "error: " prefix. Input names are in snake case, output names in camel case.
std::string result_of(std::string_view body) {
  auto parsed = parse_ordered_json(body);
  EXPECT_TRUE(parsed) << body;
  auto r = read_recognition(*parsed);
  return r ? recognition_result_json(*r) : "error: " + r.error();
}

// ---- Records ----

TEST(RecognitionRecord, MissingMembersTakeTheirDefaults) {
  // An empty object is a valid reply: lists become empty, numbers in "size" become 0.0 and
  // optional members null. In a "top" entry only "latin" has no default.
  EXPECT_EQ(result_of("{}"),
            R"({"model":null,"abstain":false,"abstainWhy":null,"abstainKind":null,"rankLevel":null,)"
            R"("confidence":null,"pSpecies":null,"genus":null,"safetyNotice":null,"size":[0.0,0.0],)"
            R"("boxes":[],"top":[]})");
  EXPECT_EQ(result_of(R"({"top":[{"latin":"Ardea cinerea"}]})"),
            R"({"model":null,"abstain":false,"abstainWhy":null,"abstainKind":null,"rankLevel":null,)"
            R"("confidence":null,"pSpecies":null,"genus":null,"safetyNotice":null,"size":[0.0,0.0],"boxes":[],)"
            R"("top":[{"latin":"Ardea cinerea","cn":"","clade":"","score":0.0,"taxonId":null,"cnCatalog":false}]})");
}

// Of the two "abstain" members the later one wins, unlike in account.json, where a repeated token
// is an error. Records may also come as arrays in member order: [[0,0,1,1]] is a box without
// "conf" and ["A"] an entry with only "latin". Whole numbers are widened, 1600 to 1600.0, but
// taxon_id stays an integer. The unknown "debug" is ignored.
TEST(RecognitionRecord, FullReplyKeepsOrderAndValues) {
  const char* body =
      R"({"debug":{"x":1},"model":"m2","abstain":true,"abstain":false,"abstain_why":" 不确定 ","abstain_kind":"k",)"
      R"("rank_level":"genus","confidence":0.5,"p_species":1,"genus":{"latin":"Ardea","cn":"鹭属","p":null},)"
      R"("safety_notice":"注意","size":[1600,1067],"boxes":[{"box":[1,2,3.5,4],"conf":0.9},[[0,0,1,1]]],)"
      R"("top":[{"latin":"B","cn":"乙","clade":"鸟","score":0.25,"taxon_id":12345,"cn_catalog":true},["A"]],)"
      R"("quota":{"free_left":2}})";
  EXPECT_EQ(result_of(body),
            R"({"model":"m2","abstain":false,"abstainWhy":" 不确定 ","abstainKind":"k","rankLevel":"genus",)"
            R"("confidence":0.5,"pSpecies":1.0,"genus":{"latin":"Ardea","cn":"鹭属","p":null},"safetyNotice":"注意",)"
            R"("size":[1600.0,1067.0],"boxes":[{"box":[1.0,2.0,3.5,4.0],"conf":0.9},{"box":[0.0,0.0,1.0,1.0],"conf":0.0}],)"
            R"("top":[{"latin":"B","cn":"乙","clade":"鸟","score":0.25,"taxonId":12345,"cnCatalog":true},)"
            R"({"latin":"A","cn":"","clade":"","score":0.0,"taxonId":null,"cnCatalog":false}]})");
  auto r = read_recognition(*parse_ordered_json(body));
  ASSERT_TRUE(r);
  // The quota is missing from the JSON for the page, so it has to be checked on the record itself.
  EXPECT_EQ(to_json_text(*r->quota), R"({"free_left":2})");
}

TEST(RecognitionRecord, ViolationsRejectTheWholeReplyAndNameTheMember) {
  struct Case {
    const char* body;
    const char* member;
  };
  // A default covers a missing member but not a null one, so "top", "boxes", "size", "abstain" and
  // "cn" reject null. Lengths are exact, two for "size" and four for "box", and a taxon_id has to
  // be an integer of at least 0: 12345.0 and -1 both fail. One bad entry rejects the whole reply.
  const Case cases[] = {
      {R"({"top":[{"cn":"无"}]})", "top[0].latin"},
      {R"({"boxes":[{"conf":1}]})", "boxes[0].box"},
      {R"({"genus":{"cn":"鹭属"}})", "genus.latin"},
      {R"({"abstain":null})", "abstain"},
      {R"({"top":null})", "top"},
      {R"({"boxes":null})", "boxes"},
      {R"({"size":null})", "size"},
      {R"({"size":[1,2,3]})", "size"},
      {R"({"boxes":[{"box":[1,2,3]}]})", "boxes[0].box"},
      {R"({"top":[{"latin":"A","taxon_id":12345.0}]})", "top[0].taxon_id"},
      {R"({"top":[{"latin":"A","taxon_id":-1}]})", "top[0].taxon_id"},
      {R"({"top":[{"latin":"A","cn":null}]})", "top[0].cn"},
      {R"({"confidence":"high"})", "confidence"},
      {R"("text")", "Recognition"},
  };
  for (const auto& c : cases) {
    std::string out = result_of(c.body);
    EXPECT_EQ(out.rfind("error: ", 0), 0u) << c.body;
    // The backquotes belong to the search, so "size" cannot match by chance inside a longer name
    // or path.
    EXPECT_NE(out.find(std::string("`") + c.member + "`"), std::string::npos) << c.body << " -> " << out;
  }
  // These three members are optional, so for them null means the same as absent.
  for (const char* fine : {R"({"confidence":null})", R"({"genus":null})", R"({"quota":null})"})
    EXPECT_EQ(result_of(fine).rfind("{", 0), 0u) << fine;
}

// ---- Replies ----

TEST(RecognitionReply, StatusAndBodyDecide) {
  // One character over the limit: an error text of 201 is replaced by the general message, while
  // substr(1) leaves 200, which is shown as it is.
  std::string long_text(201, 'x');
  struct Case {
    int status;
    std::string body;
    const char* kind;  // nullptr: a Recognition
    std::string message;
    const char* detail;  // nullptr: none
  };
  // Status and "code" both decide: 401 or "login_required" means login, 402 or "quota_exhausted"
  // means quota. An unreadable body wins over the status, so 401 with HTML is a service error and
  // does not end the login. Error texts are trimmed, ideographic spaces included, and one left
  // empty falls back to the general message. "error":null counts as no error.
  const Case cases[] = {
      {401, "{}", "login", "请先登录", nullptr},
      {401, R"({"error":"  过期  "})", "login", "过期", nullptr},
      {401, R"({"error":"　过期　"})", "login", "过期", nullptr},
      {401, "<html></html>", "service", "识别服务返回了无法解析的内容（状态码 401）", nullptr},
      {401, "", "service", "识别服务返回了无法解析的内容（状态码 401）", nullptr},
      {200, R"({"code":"login_required"})", "login", "请先登录", nullptr},
      {402, R"({"quota":{"free_left":0}})", "quota", "今天的识别次数用完了", R"({"free_left":0})"},
      {402, "{}", "quota", "今天的识别次数用完了", "null"},
      {200, R"({"code":"quota_exhausted","error":{"message":"limit reached"},"quota":null})", "quota", "limit reached", "null"},
      {200, R"({"error":null,"top":[]})", nullptr, "", nullptr},
      {200, R"({"error":"busy"})", "service", "busy", nullptr},
      {200, R"({"error":{"code":5}})", "service", "识别服务暂时不可用（状态码 200）", nullptr},
      {500, R"({"error":")" + long_text + R"("})", "service", "识别服务暂时不可用（状态码 500）", nullptr},
      {500, R"({"error":")" + long_text.substr(1) + R"("})", "service", long_text.substr(1), nullptr},
      {500, R"({"error":"   "})", "service", "识别服务暂时不可用（状态码 500）", nullptr},
      // A reply of the wrong shape is as unreadable to the user as HTML.
      {200, R"({"confidence":"high"})", "service", "识别服务返回了无法解析的内容（状态码 200）", nullptr},
      {204, "", "service", "识别服务返回了无法解析的内容（状态码 204）", nullptr},
      {418, R"({"code":"other"})", "service", "识别服务暂时不可用（状态码 418）", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_recognition_reply(c.status, c.body);
    if (!c.kind) {
      EXPECT_TRUE(r.ok()) << c.body;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
    // Only quota errors carry a detail. When the reply names no quota the detail is JSON null,
    // which is still a value and differs from none.
    ASSERT_EQ(r.error().detail.has_value(), c.detail != nullptr) << c.body;
    if (c.detail) {
      EXPECT_EQ(to_json_text(*r.error().detail), c.detail);
    }
  }
}

// ---- The request ----

TEST(RecognizeBody, MembersInOrderWithTheBox) {
  // The three bytes FF D8 FF encode to "/9j/" without padding, while the two bytes of "ab" need
  // one "=". A missing box is written as null, and whole coordinates are written with a decimal
  // part.
  EXPECT_EQ(recognize_request_body("\xff\xd8\xff", std::nullopt),
            R"({"image":"data:image/jpeg;base64,/9j/","model":"whole_knn","box":null})");
  EXPECT_EQ(recognize_request_body("ab", std::array<double, 4>{0.1, 0.2, 0.5, 0.6}),
            R"({"image":"data:image/jpeg;base64,YWI=","model":"whole_knn","box":[0.1,0.2,0.5,0.6]})");
  EXPECT_EQ(recognize_request_body("", std::array<double, 4>{1, 2, 3, 4}),
            R"({"image":"data:image/jpeg;base64,","model":"whole_knn","box":[1.0,2.0,3.0,4.0]})");
}

class RecognizeTest : public ::testing::Test {
 protected:
  RecognizeTest() {
    account.session_file = dir / "account.json";
    // The waits are a setting outside this object and would outlast it, so the destructor puts
    // back 2 and 6 seconds for whatever runs next.
    set_recognize_retry_waits_for_testing(100ms, 300ms);
  }
  ~RecognizeTest() override { set_recognize_retry_waits_for_testing(2000ms, 6000ms); }

  void log_in() { ASSERT_TRUE(set_session(account, Saved{"tok", nullptr})); }

  // prepare is read at the time of the call, so a test can replace it beforehand to make the
  // preview fail.
  ServiceResult<Recognition> run(std::optional<std::array<double, 4>> rect = std::nullopt) {
    return recognize_photo(account, app, "/photos/a.jpg", rect, prepare);
  }

  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  FakeService service;
  // Depends on service being constructed first, so it has to stay below it.
  ScopedEnv endpoint{"ZEPRI_RECOGNIZE_URL", (service.url() + "/api/member/v1/recognize").c_str()};
  TempDir dir;
  AccountState account;
  RecordingApp app;
  int previews = 0;
  // Counts its calls, so that a test can prove that no image was prepared. The bytes are only a
  // marker to be found again in the request body.
  PreviewMaker prepare = [this](const std::string&) -> Result<std::string> {
    ++previews;
    return std::string("\xff\xd8jpeg");
  };
  const std::string path = "/api/member/v1/recognize";
};

// The session in memory decides, not the file: a token lying on disk does not log anyone in, and
// the leftover file is removed. The check comes before the costly preview and before any request.
TEST_F(RecognizeTest, LoggedOutFailsAtOnceAndRemovesAStaleFile) {
  testing::write_file(account.session_file, R"({"token":"x"})");
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "login");
  EXPECT_EQ(r.error().message, "识别需要登录泽岚渡账号");
  EXPECT_EQ(previews, 0);
  EXPECT_EQ(service.requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(account.session_file));
}

// The preview maker's own message reaches the user unchanged, and nothing is uploaded.
TEST_F(RecognizeTest, PreviewFailureIsOther) {
  log_in();
  prepare = [](const std::string&) -> Result<std::string> { return fail("不在已导入的文件夹内"); };
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "other");
  EXPECT_EQ(r.error().message, "不在已导入的文件夹内");
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(RecognizeTest, SuccessSendsHeadersAndEmitsTheQuota) {
  log_in();
  service.reply(path, FakeReply::json(200, R"({"top":[{"latin":"A"}],"quota":{"free_left":4,"free_daily":5}})"));
  auto r = run(std::array<double, 4>{1, 2, 3, 4});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value().top.at(0).latin, "A");
  // The quota travels only in the "account-quota" event; the result handed to the page leaves it
  // out.
  EXPECT_EQ(recognition_result_json(r.value()).find("quota"), std::string::npos);
  auto req = service.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers["authorization"], "Bearer tok");
  EXPECT_EQ(req.headers["x-app"], "landu");
  EXPECT_EQ(req.headers["content-type"], "application/json");
  // "/9hqcGVn" is the base64 form of the six bytes that the fixture's prepare returns: FF D8
  // followed by "jpeg".
  EXPECT_EQ(req.body, R"({"image":"data:image/jpeg;base64,/9hqcGVn","model":"whole_knn","box":[1.0,2.0,3.0,4.0]})");
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "account-quota");
  EXPECT_EQ(events[0].second, R"({"free_left":4,"free_daily":5})");
}

TEST_F(RecognizeTest, BusyRepliesAreRepeatedAfterTheWaits) {
  log_in();
  // The replies are used in order, two busy ones and then a success, so three requests are
  // expected, with the first wait before the second and the longer one before the third.
  service.reply(path, FakeReply::json(429, "{}"));
  service.reply(path, FakeReply::json(429, "{}"));
  service.reply(path, FakeReply::json(200, R"({"quota":null})"));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Only lower bounds are checked, as a loaded machine may take longer than the waits.
  EXPECT_GE(reqs[1].received - reqs[0].received, 100ms);
  EXPECT_GE(reqs[2].received - reqs[1].received, 300ms);
  // A repeated request has to carry the same image and box as the first.
  EXPECT_EQ(reqs[2].body, reqs[0].body);
  EXPECT_TRUE(app.events().empty());  // a null quota emits nothing
}

// The one queued reply answers all three attempts. After the third no wait is left, so the 503 is
// read like any other reply and becomes a service error.
TEST_F(RecognizeTest, ThirdBusyReplyIsHandledAsAReply) {
  log_in();
  service.reply(path, FakeReply::json(503, "{}"));
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "service");
  EXPECT_EQ(r.error().message, "识别服务暂时不可用（状态码 503）");
  EXPECT_EQ(service.request_count(path), 3u);
}

// A 429 is normally repeated, but "member_unavailable" in its body stops that at once. A 500 is
// not among the busy statuses and also ends after one request.
TEST_F(RecognizeTest, SomeRepliesAreNeverRepeated) {
  log_in();
  service.reply(path, FakeReply::json(429, R"({"error":"member_unavailable"})"));
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "member_unavailable");
  EXPECT_EQ(service.request_count(path), 1u);

  // A second service starts with an empty queue and a count of zero, so the 429 above cannot
  // answer this request.
  FakeService other;
  ScopedEnv to_other{"ZEPRI_RECOGNIZE_URL", (other.url() + path).c_str()};
  other.reply(path, FakeReply::json(500, "{}"));
  r = run();
  EXPECT_EQ(r.error().message, "识别服务暂时不可用（状态码 500）");
  EXPECT_EQ(other.request_count(path), 1u);
}

TEST_F(RecognizeTest, ConnectionLostOnTheSecondAttemptEndsTheCommand) {
  log_in();
  service.reply(path, FakeReply::json(503, "{}"));
  FakeReply dropped;
  dropped.drop = true;
  service.reply(path, dropped);
  // Never reached: had the lost connection been retried, this reply would turn the failure into a
  // success. Only busy replies are repeated.
  service.reply(path, FakeReply::json(200, "{}"));
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "network");
  EXPECT_EQ(r.error().message, "连接不上识别服务，请检查网络");
  EXPECT_EQ(service.request_count(path), 2u);
}

TEST_F(RecognizeTest, BodyCutShortIsANetworkError) {
  log_in();
  FakeReply cut = FakeReply::json(200, R"({"top":[]})");
  // Only the three bytes {"t arrive. The status is 200, but the missing rest makes it a network
  // error and not an unreadable reply.
  cut.cut_after = 3;
  service.reply(path, cut);
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "network");
}

// The two queued replies serve the two runs in turn. The first run must not end the login, as the
// second needs it to reach the service.
TEST_F(RecognizeTest, QuotaAndLoginFollowUps) {
  log_in();
  service.reply(path, FakeReply::json(402, "{}"));
  service.reply(path, FakeReply::json(401, R"({"error":"token revoked"})"));
  auto quota = run();
  ASSERT_FALSE(quota.ok());
  EXPECT_EQ(quota.error().kind, "quota");
  ASSERT_EQ(app.events().size(), 1u);
  // An exhausted quota is announced even when the reply gives no numbers, whereas a successful
  // reply with a null quota emits nothing.
  EXPECT_EQ(app.events()[0].second, "null");
  EXPECT_EQ(service_error_json(quota.error()), R"({"kind":"quota","message":"今天的识别次数用完了","detail":null})");

  auto login = run();
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error().kind, "login");
  EXPECT_EQ(login.error().message, "token revoked");
  // A login error clears the session in memory and on disk, as it does for account requests.
  EXPECT_FALSE(session_token(account));
  EXPECT_FALSE(std::filesystem::exists(account.session_file));
}

TEST_F(RecognizeTest, EmptyEndpointCannotBeReached) {
  log_in();
  // Hides the fixture's address for this test. An empty address is reported like an unreachable
  // service, so the user sees the usual network message.
  ScopedEnv empty{"ZEPRI_RECOGNIZE_URL", ""};
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, "network");
  EXPECT_EQ(r.error().message, "连接不上识别服务，请检查网络");
}

}  // namespace
}  // namespace tarnfeld

namespace tarnfeld {
namespace {

// ---- The command with the library and the preview maker ----

class RecognizeCommandTest : public ::testing::Test {
 protected:
  // Only "lib" is registered as a root; files beside it in the same temporary directory count as
  // outside the library.
  RecognizeCommandTest() {
    account.session_file = dir / "account.json";
    state->thumbs_dir = dir / "thumbs2";
    std::filesystem::create_directories(state->thumbs_dir);
    std::filesystem::create_directories(dir / "lib");
    testing::write_file(dir / "lib" / "big.jpg", testing::make_jpeg(2400, 1200));
    state->roots = {(dir / "lib").string()};
  }

  Reply call(Json args) {
    alignas(std::max_align_t) static unsigned char no_db[1024];
    CommandContext ctx{*reinterpret_cast<Db*>(no_db), state, account, pending, app};
    return recognize_command(ctx, args);
  }

  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  TempDir dir;
  std::shared_ptr<Inner> state = std::make_shared<Inner>();
  AccountState account;
  Pending pending;
  RecordingApp app;
};

TEST_F(RecognizeCommandTest, UploadIsA1600PixelJpegOfAPhotoInTheLibrary) {
  auto jpeg = prepare_recognition_image(state, (dir / "lib" / "big.jpg").string());
  ASSERT_TRUE(jpeg) << jpeg.error();
  // FF D8 are the two bytes that open a JPEG file.
  EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
  // The second path begins with the root's own text, but ".." leads out of it: lib/../x.jpg is
  // x.jpg beside "lib". Comparing prefixes alone would let it through.
  for (std::string outside : {(dir / "elsewhere.jpg").string(), (dir / "lib" / ".." / "x.jpg").string()}) {
    auto refused = prepare_recognition_image(state, outside);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "不在已导入的文件夹内");
  }
  // A path inside the library that does not exist gets a message of its own, so the two refusals
  // can be told apart.
  auto missing = prepare_recognition_image(state, (dir / "lib" / "gone.jpg").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "找不到这个文件");
}

// The calls follow the order of the checks: arguments first, then the login, then the photo.
// Argument errors arrive as a JSON string, while failures of the command are objects with a kind
// and a message.
TEST_F(RecognizeCommandTest, ArgumentsAndFailuresAsThePageSeesThem) {
  // Three numbers cannot fill a rect of four, so this fails before the login is looked at.
  Reply r = call(Json{{"path", (dir / "lib" / "big.jpg").string()}, {"rect", {1, 2, 3}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json).get<std::string>().rfind("invalid args `rect` for command `recognize`: ", 0), 0u);
  r = call(Json{{"rect", nullptr}});
  EXPECT_EQ(Json::parse(r.json).get<std::string>(), "command recognize missing required key path");
  r = call(Json{{"path", "/nowhere.jpg"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"({"kind":"login","message":"识别需要登录泽岚渡账号"})");
  // With a login the same path gets one step further, to the preview maker, which refuses it as
  // outside the library.
  ASSERT_TRUE(set_session(account, Saved{"t", nullptr}));
  r = call(Json{{"path", "/nowhere.jpg"}, {"rect", nullptr}});
  EXPECT_EQ(r.json, R"({"kind":"other","message":"不在已导入的文件夹内"})");
}

}  // namespace
}  // namespace tarnfeld
