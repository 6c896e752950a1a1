/*
 * Drives the updater through its three steps, check, download and apply, against an HTTP service
 * that runs inside the test and serves signed manifests and tar packages. The steps share one
 * Pending: a check fills its update, a download fills its package, and a successful apply empties
 * both, so the tests must call them in that order. The fixture points the global updater settings
 * at its own service, key and temporary install directory, and tests that alter its settings set
 * them again before the next command. Other tests call the version, signature, download and
 * install functions directly, two of them with the real minisign tool. Replies are compared with
 * the exact Chinese texts that the user gets, so a changed wording fails here too.
 */
#include "online/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "db/db.h"
#include "online/http.h"
#include "fixtures/fake_service.h"
#include "fixtures/release.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using testing::RecordingApp;
using testing::RecordingChannel;
using testing::TarItem;
using testing::TempDir;

TEST(Versions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numeric parts compare as numbers, so 0.1.10 is above 0.1.9, and beta.2 is below beta.10. A
  // pre-release comes before its release, a numeric identifier before a word (1 before alpha), a
  // shorter list before a longer one with the same start, and build data after a plus sign count
  // for nothing.
  const Case cases[] = {
      {"0.1.3", "0.1.2", 1},          {"0.1.2", "0.1.2", 0},         {"0.1.10", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},        {"0.2.0-beta.1", "0.2.0", -1}, {"0.2.0-beta.2", "0.2.0-beta.10", -1},
      {"0.2.0-1", "0.2.0-alpha", -1}, {"0.2.0-alpha", "0.2.0-alpha.1", -1}, {"0.1.2+build5", "0.1.2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped call must give the negated order, which catches a comparison that looks at one
    // side only.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  // A malformed version yields a false result instead of an order. A leading v, a missing third
  // number and an empty pre-release after the dash are all refused.
  for (const char* bad : {"", "1.2", "1.2.x", "v1.2.3", "1.2.3-", "1..2"}) EXPECT_FALSE(compare_versions(bad, "0.1.0")) << bad;
}

// ---- Signatures ----

TEST(Minisign, VerifiesAndRefuses) {
  auto key = testing::make_test_key();
  auto other = testing::make_test_key();
  // A different key that claims the first key's id. Comparing ids would let it through, so its
  // refusal below shows that the signature itself is checked.
  auto other_same_id = testing::make_test_key();
  other_same_id.key_id = key.key_id;
  const std::string msg = "package bytes";
  const std::string sig = testing::minisign_signature(key, msg, "timestamp:1\tversion:0.2.0");

  auto ok = verify_minisign(msg, sig, key.public_key_file());
  ASSERT_TRUE(std::holds_alternative<std::string>(ok));
  // On success the result carries the trusted comment, which is where the signed version is found.
  EXPECT_EQ(std::get<0>(ok), "timestamp:1\tversion:0.2.0");

  // A success is mapped to the value -1, because std::get<UpdaterError> on a result that holds a
  // string would throw and hide which check went wrong.
  auto kind_of = [](const UpdaterResult<std::string>& r) {
    return std::holds_alternative<UpdaterError>(r) ? std::get<UpdaterError>(r).kind : UpdaterErrorKind{-1};
  };
  // Both texts are 13 characters long, so only the version in the trusted comment changes and the
  // signature over the package still fits. The refusal must therefore come from the signature that
  // covers the comment.
  std::string forged_comment = sig;
  forged_comment.replace(forged_comment.find("version:0.2.0"), 13, "version:0.3.0");
  EXPECT_EQ(kind_of(verify_minisign("package bytez", sig, key.public_key_file())), UpdaterErrorKind::bad_signature);
  EXPECT_EQ(kind_of(verify_minisign(msg, sig, other.public_key_file())), UpdaterErrorKind::bad_signature);
  EXPECT_EQ(kind_of(verify_minisign(msg, sig, other_same_id.public_key_file())), UpdaterErrorKind::bad_signature);
  EXPECT_EQ(kind_of(verify_minisign(msg, forged_comment, key.public_key_file())), UpdaterErrorKind::bad_signature);
  EXPECT_EQ(kind_of(verify_minisign(msg, testing::minisign_signature(key, msg, "version:0.2.0", false),
                                    key.public_key_file())),
            UpdaterErrorKind::bad_signature);
  // Text that cannot be read as a signature gets the same error kind as a signature that does not
  // match.
  EXPECT_EQ(kind_of(verify_minisign(msg, "garbage", key.public_key_file())), UpdaterErrorKind::bad_signature);
}

// The real minisign tool makes signatures the updater accepts, so that
// scripts/package.sh can sign with it.
TEST(Minisign, AcceptsWhatTheMinisignToolMakes) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  TempDir dir;
  std::string d = dir.path().string();
  testing::write_file(dir / "pkg", "the package");
  // -W makes a key without a password, so neither command stops to ask for one. The signature
  // lands beside the package as pkg.minisig, and -t sets the trusted comment that is expected back
  // below.
  std::string cmd = "cd '" + d + "' && minisign -G -W -p pub -s sec >/dev/null 2>&1 && " +
                    "minisign -S -s sec -m pkg -t 'timestamp:1 file:pkg version:0.2.0' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto r = verify_minisign("the package", testing::read_file(dir / "pkg.minisig"), testing::read_file(dir / "pub"));
  // GoogleTest evaluates the streamed text only when the assertion fails, so
  // std::get<UpdaterError> does not throw on a good result. Other assertions here rely on the same
  // rule.
  ASSERT_TRUE(std::holds_alternative<std::string>(r)) << std::get<UpdaterError>(r).text;
  EXPECT_EQ(std::get<0>(r), "timestamp:1 file:pkg version:0.2.0");
}

// ---- The feed and the commands ----

class UpdaterTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the service has its address and the key exists
  // by the time the settings are filled. The install directory starts with a marker and an old
  // program, the state that an update may replace.
  UpdaterTest() {
    std::filesystem::create_directories(install);
    testing::write_file(install / kInstallMarker, "");
    testing::write_file(install / "tarnfeld", "old program");
    // The placeholders stay in the endpoint. The updater fills them in itself, and the result must
    // equal manifest_path for the service to answer.
    settings.endpoint = service.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
    settings.pubkey = key.configured();
    settings.current_version = "0.1.2";
    settings.install_dir = install;
    settings.timeout = 2000ms;
    set_updater_settings_for_testing(settings);
  }
  // Takes the settings back, since they are global and would otherwise point later tests at this
  // fixture's service and temporary directory.
  ~UpdaterTest() override { set_updater_settings_for_testing(std::nullopt); }

  // Makes a package that apply accepts: it holds the marker, an executable program and a relative
  // link. From share, ../tarnfeld leads to the program at the top of the package, so the link
  // still fits after the directory is swapped.
  std::string package(const std::string& program = "new program") {
    return testing::make_tar_gz({{TarItem::directory, "./", "", 0755},
                                 {TarItem::file, "./" + std::string(kInstallMarker), "", 0644},
                                 {TarItem::file, "./tarnfeld", program, 0755},
                                 {TarItem::directory, "./share", "", 0755},
                                 {TarItem::symlink, "./share/link", "../tarnfeld", 0777}});
  }

  // Publishes `bytes` as version `version`, signed for `signed_version`.
  void publish(const std::string& version, const std::string& bytes, const std::string& signed_version,
               std::optional<FakeReply> served = std::nullopt) {
    // The signature covers `bytes`, and the trusted comment names `signed_version`. The manifest
    // has its own version, so the two can be made to disagree.
    std::string sig = testing::minisign_signature(key, bytes,
                                                  "timestamp:1 file:pkg.tar.gz version:" + signed_version);
    // The manifest carries the whole minisign signature text in base64, under the platform key
    // linux-x86_64. OrderedJson keeps the keys in the order written here.
    OrderedJson manifest = {{"version", version},
                            {"notes", "更稳了"},
                            {"pub_date", "2026-12-01T16:00:00+08:00"},
                            {"platforms",
                             {{"linux-x86_64", {{"url", service.url() + "/pkg.tar.gz"}, {"signature", testing::base64(sig)}}}}}};
    service.reply(manifest_path, FakeReply::json(200, manifest.dump()));
    FakeReply pkg;
    pkg.body = bytes;
    // `served` replaces just the HTTP reply for the package, for instance with a slow one.
    // Manifest and signature still describe `bytes`.
    service.reply("/pkg.tar.gz", served.value_or(pkg));
  }

  // Each call builds a new context around the fixture's own db, account, pending and app. What a
  // check leaves in `pending` is therefore there for the download and the apply that follow.
  Reply call(CommandBody body, Json args = Json::object()) {
    CommandContext ctx{*db, nullptr, account, pending, app};
    return body(ctx, args);
  }

  Reply download() {
    return call(update_download_command, Json{{"onProgress", "channel"}});
  }

  // The order of these members matters: install and data take their paths from dir, and db is
  // opened below data. Destruction runs the other way, so db is gone before dir.
  TempDir dir;
  FakeService service;
  testing::TestKey key = testing::make_test_key();
  std::filesystem::path install = dir / "opt" / "tarnfeld";
  std::filesystem::path data = dir / "data";
  UpdaterSettings settings;
  // The inner parentheses make one argument out of a comma expression: the folder is created
  // first, then the path of the database in it is handed over.
  std::unique_ptr<Db> db = open_library_db((std::filesystem::create_directories(data), data / "library.db"));
  AccountState account;
  Pending pending;
  RecordingApp app;
  // What the endpoint template must turn into, with linux as the target and x86_64 as the arch.
  const std::string manifest_path = "/releases/tarnfeld/linux-x86_64.json";
};

TEST_F(UpdaterTest, CheckFindsANewerReleaseAndForgetsAnOldPackage) {
  publish("0.2.0", package(), "0.2.0");
  // A package left from an earlier download belongs to another release. The check must drop it, or
  // apply could install it under the newly found version.
  pending.package = "stale";
  Reply r = call(update_check_command);
  ASSERT_TRUE(r.ok) << r.json;
  // The whole reply is compared as text, so key order counts. The date is in Unix seconds: 16:00
  // at +08:00 is 08:00 UTC on 2026-12-01, which is 1796112000.
  EXPECT_EQ(r.json, R"({"version":"0.2.0","currentVersion":"0.1.2","notes":"更稳了","date":1796112000})");
  ASSERT_TRUE(pending.update);
  EXPECT_FALSE(pending.package);
  EXPECT_EQ(service.requests().at(0).target, manifest_path);
  EXPECT_EQ(service.requests().at(0).headers["user-agent"], "Tarnfeld/0.1.2");
}

TEST_F(UpdaterTest, CheckWithoutNewerReleaseEmptiesPending) {
  publish("0.2.0", package(), "0.2.0");
  ASSERT_TRUE(call(update_check_command).ok);
  ASSERT_TRUE(download().ok);
  ASSERT_TRUE(pending.package);
  FakeService same;
  settings.endpoint = same.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
  set_updater_settings_for_testing(settings);
  // The platform entry has neither url nor signature, yet the check succeeds: with the version
  // equal to the current 0.1.2, nothing from that entry is needed.
  same.reply(manifest_path, FakeReply::json(200, R"({"version":"0.1.2","platforms":{"linux-x86_64":{}}})"));
  Reply r = call(update_check_command);
  EXPECT_EQ(r.json, "null");
  EXPECT_FALSE(pending.update);
  EXPECT_FALSE(pending.package);
  // With the package gone, apply asks the user to download again instead of installing the one
  // fetched before.
  EXPECT_EQ(call(update_apply_command).json, json_quote("安装包还没下载好，请重新点下载"));
}

TEST_F(UpdaterTest, CheckFailuresLeavePendingAlone) {
  pending.package = "kept";
  struct Case {
    FakeReply reply;
    std::string message;
  };
  // The last manifest has both a bad version and no platforms. The version's message is the
  // expected one, so the version is judged before the platform is looked up.
  const Case cases[] = {
      {FakeReply::json(404, "no"), "更新服务器上还没有这个平台的版本"},
      {FakeReply::json(200, R"({"version":"0.2.0","platforms":{"darwin-aarch64":{}}})"), "更新服务器上还没有这个平台的版本"},
      {FakeReply::json(200, "<html>"), "更新清单读不懂：不是有效的 JSON"},
      {FakeReply::json(200, R"({"version":"next","platforms":{}})"), "更新清单读不懂：版本号 next 不是有效的版本"},
  };
  for (const auto& c : cases) {
    FakeService one;
    settings.endpoint = one.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
    set_updater_settings_for_testing(settings);
    one.reply(manifest_path, c.reply);
    Reply r = call(update_check_command);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json_quote(c.message));
  }
  // Port 1 on the local machine stands for a server that cannot be reached. The user gets a fixed
  // text, not the system's.
  settings.endpoint = "http://127.0.0.1:1/releases/tarnfeld/{{target}}-{{arch}}.json";
  set_updater_settings_for_testing(settings);
  EXPECT_EQ(call(update_check_command).json, json_quote("连不上更新服务器，请检查网络"));
  // The unreachable endpoint is still set, so a message about the key and not about the network
  // shows that the key is looked at before a connection is tried.
  settings.pubkey = "";
  set_updater_settings_for_testing(settings);
  EXPECT_EQ(call(update_check_command).json, json_quote("这个版本没有配置更新公钥，不能自动更新"));
  // A failed check tells nothing about the release already found, so the package stays through all
  // the failures above.
  EXPECT_EQ(pending.package, "kept");
}

// A release date that is not RFC 3339 gets the reader's own message, never
// an exception out of the reader.
TEST_F(UpdaterTest, CheckTellsADateThatIsNotRfc3339) {
  // The sample as it was found starts with a NUL byte, which is no JSON;
  // without it, its date has the time zone "+ab:cd".
  const std::string hostile =
      testing::read_file(std::filesystem::path(TARNFELD_SOURCE_DIR) / "tests/fixtures/manifest-bad-time-zone.json");
  // The length is given because a string made from the bare literal would end at its leading NUL.
  ASSERT_EQ(hostile.substr(0, 2), std::string("\0{", 2));
  // The url and signature are mere letters. A check reads them but does not verify them, so with a
  // good date these manifests pass.
  auto with_date = [](const std::string& date) {
    return R"({"version":"0.2.0","pub_date":")" + date + R"(","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})";
  };
  struct Case {
    std::string manifest;
    std::string date;
  };
  // Each date breaks the format in one place: a letter or a missing digit in the zone, a zone
  // minute of 60, month 13, a point without a fraction, a signed year, no time at all. The signed
  // year matters because number readers such as strtol would take +026 as 26.
  const Case cases[] = {
      {hostile.substr(1), "2026-01-01T00:00:00+ab:cd"},
      {with_date("2026-12-01T16:00:00+p8:00"), "2026-12-01T16:00:00+p8:00"},
      {with_date("2026-12-01T16:00:00+8:00"), "2026-12-01T16:00:00+8:00"},
      {with_date("2026-12-01T16:00:00+08:60"), "2026-12-01T16:00:00+08:60"},
      {with_date("2026-13-01T16:00:00Z"), "2026-13-01T16:00:00Z"},
      {with_date("2026-12-01T16:00:00.Z"), "2026-12-01T16:00:00.Z"},
      {with_date("+026-12-01T16:00:00Z"), "+026-12-01T16:00:00Z"},
      {with_date("2026-12-01"), "2026-12-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    FakeService one;
    settings.endpoint = one.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
    set_updater_settings_for_testing(settings);
    one.reply(manifest_path, FakeReply::json(200, c.manifest));
    Reply r = call(update_check_command);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json_quote("更新清单读不懂：发布时间 " + c.date + " 不是 RFC 3339 时间"));
  }
  FakeService whole;
  settings.endpoint = whole.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
  set_updater_settings_for_testing(settings);
  // The uncut sample fails as JSON, so its bad date is never reached and the message is the one
  // for the whole manifest.
  whole.reply(manifest_path, FakeReply::json(200, hostile));
  EXPECT_EQ(call(update_check_command).json, json_quote("更新清单读不懂：不是有效的 JSON"));
  // The forms RFC 3339 allows, fractions and lower-case letters included.
  for (const auto& [date, seconds] : std::vector<std::pair<std::string, int64_t>>{
           {"2026-12-01T16:00:00+08:00", 1796112000}, {"2026-12-01t08:00:00.25z", 1796112000},
           {"2026-12-01 07:30:00-00:30", 1796112000}}) {
    FakeService one;
    settings.endpoint = one.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
    set_updater_settings_for_testing(settings);
    one.reply(manifest_path, FakeReply::json(200, with_date(date)));
    Reply r = call(update_check_command);
    ASSERT_TRUE(r.ok) << date << ": " << r.json;
    // All three forms name 08:00 UTC: 16:00 less eight hours, 08:00 with its quarter second
    // dropped, and 07:30 plus half an hour, since its offset is negative.
    EXPECT_EQ(Json::parse(r.json)["date"], seconds) << date;
  }
}

TEST_F(UpdaterTest, DownloadReportsProgressAndStoresTheVerifiedPackage) {
  const std::string bytes = package();
  FakeReply slow;
  slow.body = bytes;
  // Without a Content-Length the size is unknown beforehand, and progress reports a total of 0.
  // Small chunks with pauses between them make several progress messages likely.
  slow.omit_length = true;
  slow.chunk_size = 64;
  slow.chunk_pause = 5ms;
  publish("0.2.0", bytes, "0.2.0", slow);
  auto channel = std::make_shared<RecordingChannel>();
  // Hands out a channel that the test keeps a pointer to, so the messages can be read after the
  // command has returned.
  struct ChannelApp : RecordingApp {
    std::shared_ptr<RecordingChannel> ch;
    Result<ChannelPtr> open_channel(const Json&) override { return ChannelPtr(ch); }
  } channel_app;
  channel_app.ch = channel;
  ASSERT_TRUE(call(update_check_command).ok);
  // Built by hand instead of through call(), which always passes the fixture's app. It shares
  // `pending`, so the update found by the check above is used.
  CommandContext ctx{*db, nullptr, account, pending, channel_app};
  Reply r = update_download_command(ctx, Json{{"onProgress", "c"}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(pending.package, bytes);
  auto messages = channel->messages();
  ASSERT_GE(messages.size(), 2u);
  uint64_t last = 0;
  for (const auto& m : messages) {
    auto j = Json::parse(m);
    EXPECT_EQ(j["event"], "downloading");
    EXPECT_EQ(j["data"]["total"], 0);
    // Strictly greater, starting from 0: an opening report of zero bytes or a repeated count would
    // fail. The last count must equal the full size.
    EXPECT_GT(j["data"]["downloaded"].get<uint64_t>(), last);
    last = j["data"]["downloaded"].get<uint64_t>();
  }
  EXPECT_EQ(last, bytes.size());
  // rfind at position 0 tests for a prefix. It pins the order of the keys in the raw text, which
  // the parsed checks above cannot see.
  EXPECT_EQ(messages.front().rfind(R"({"event":"downloading","data":{"downloaded":)", 0), 0u);
}

TEST_F(UpdaterTest, DownloadRefusals) {
  // No check has run yet, so there is no update to download.
  EXPECT_EQ(download().json, json_quote("没有待安装的新版本，请重新检查更新"));
  const std::string bytes = package();
  auto other_key = testing::make_test_key();
  struct Case {
    std::string signed_version;
    // Null means the fixture's own key, the one whose public half is configured.
    const testing::TestKey* key;
    std::string served;
    int status;
    std::string message;
  };
  // In turn: a byte added after signing, a genuine signature for version 0.1.9 offered as 0.2.0, a
  // signature by an unknown key, and an HTTP failure. The second keeps an older signed package
  // from being passed off as a new release.
  const Case cases[] = {
      {"0.2.0", nullptr, bytes + "x", 200, "更新包签名校验失败，已停止安装"},
      {"0.1.9", nullptr, bytes, 200, "更新包签名校验失败，已停止安装"},
      {"0.2.0", &other_key, bytes, 200, "更新包签名校验失败，已停止安装"},
      {"0.2.0", nullptr, bytes, 404, "连不上更新服务器，请检查网络"},
  };
  for (const auto& c : cases) {
    FakeService one;
    settings.endpoint = one.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
    set_updater_settings_for_testing(settings);
    std::string sig = testing::minisign_signature(c.key ? *c.key : key, bytes, "version:" + c.signed_version);
    OrderedJson manifest = {{"version", "0.2.0"},
                            {"platforms", {{"linux-x86_64", {{"url", one.url() + "/p"}, {"signature", testing::base64(sig)}}}}}};
    one.reply(manifest_path, FakeReply::json(200, manifest.dump()));
    FakeReply served;
    served.status = c.status;
    served.body = c.served;
    one.reply("/p", served);
    // The check succeeds even for the badly signed cases, because signatures are verified when the
    // package is downloaded.
    ASSERT_TRUE(call(update_check_command).ok);
    Reply r = download();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json_quote(c.message)) << c.signed_version;
    EXPECT_FALSE(pending.package);
  }
}

TEST_F(UpdaterTest, TheTimeLimitIsOnAStallNotOnTheWholeDownload) {
  settings.timeout = 1000ms;
  set_updater_settings_for_testing(settings);
  const std::string bytes = package() + std::string(8, '\0');
  // Longer than the limit as a whole, but never silent for long.
  FakeReply steady;
  steady.body = bytes;
  // Dividing by 6 and adding 1 gives six chunks, with five pauses of 350 ms between them, about
  // 1750 ms. Each pause is well under the 1000 ms limit while the sum is over it, so a limit on
  // the whole download would fail here.
  steady.chunk_size = bytes.size() / 6 + 1;
  steady.chunk_pause = 350ms;
  publish("0.2.0", bytes, "0.2.0", steady);
  ASSERT_TRUE(call(update_check_command).ok);
  auto started = std::chrono::steady_clock::now();
  Reply r = download();
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_GT(std::chrono::steady_clock::now() - started, 1500ms);

  FakeService stalled_service;
  FakeReply stalled;
  stalled.body = bytes;
  // Two chunks with 3000 ms between them: the silence alone is longer than the limit.
  stalled.chunk_size = bytes.size() / 2 + 1;
  stalled.chunk_pause = 3000ms;
  stalled_service.reply("/pkg.tar.gz", stalled);
  // A copy of the found update with another url. Key, signature and bytes still match, so the
  // stall is the one thing that can make this download fail.
  auto update = *pending.update;
  update.url = stalled_service.url() + "/pkg.tar.gz";
  auto got = download_update(update, [](uint64_t, std::optional<uint64_t>) {});
  ASSERT_TRUE(std::holds_alternative<UpdaterError>(got));
  EXPECT_EQ(updater_error_message(std::get<UpdaterError>(got)), "连不上更新服务器，请检查网络");
}

TEST_F(UpdaterTest, ApplyBacksUpThenSwapsTheInstallDirectory) {
  publish("0.2.0", package(), "0.2.0");
  ASSERT_TRUE(call(update_check_command).ok);
  ASSERT_TRUE(download().ok);
  Reply r = call(update_apply_command);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(testing::read_file(install / "tarnfeld"), "new program");
  EXPECT_TRUE(std::filesystem::is_symlink(install / "share" / "link"));
  EXPECT_EQ(std::filesystem::status(install / "tarnfeld").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  // Nothing is left beside the install directory.
  std::vector<std::string> beside;
  // A swap needs a second directory for a moment. Afterwards the parent holds the install
  // directory alone, with neither the unpacked package nor the old version beside it.
  for (const auto& e : std::filesystem::directory_iterator(install.parent_path())) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"tarnfeld"});
  bool backed_up = false;
  for (const auto& e : std::filesystem::directory_iterator(data / "backups"))
    backed_up |= e.path().filename().string().find("-before-update-0.2.0.db") != std::string::npos;
  EXPECT_TRUE(backed_up);
  EXPECT_FALSE(pending.update);
  EXPECT_FALSE(pending.package);

  ASSERT_TRUE(call(update_restart_command).ok);
  // Exactly one restart after both commands: apply does not restart by itself, the separate
  // command does.
  EXPECT_EQ(app.restarts, 1);
}

TEST_F(UpdaterTest, FailedBackupInstallsNothingAndKeepsThePackage) {
  publish("0.2.0", package(), "0.2.0");
  ASSERT_TRUE(call(update_check_command).ok);
  ASSERT_TRUE(download().ok);
  // A plain file under the folder's name makes creating the folder fail, for root as well, which
  // taking away permissions would not do.
  testing::write_file(data / "backups", "a file where the folder should be");
  Reply r = call(update_apply_command);
  EXPECT_FALSE(r.ok);
  // Just the start is compared, since the system's own error text follows it. The reply is a JSON
  // string and must be parsed before its text can be compared.
  EXPECT_EQ(Json::parse(r.json).get<std::string>().rfind("安装前备份图库数据库没成功，为了安全没有安装：建不了备份文件夹：", 0), 0u)
      << r.json;
  EXPECT_EQ(testing::read_file(install / "tarnfeld"), "old program");
  ASSERT_TRUE(pending.package);
  // With the obstacle gone, the second apply works from the kept package without another download.
  std::filesystem::remove(data / "backups");
  EXPECT_TRUE(call(update_apply_command).ok);
  EXPECT_EQ(testing::read_file(install / "tarnfeld"), "new program");
}

TEST_F(UpdaterTest, InMemoryLibraryInstallsWithoutBackup) {
  publish("0.2.0", package(), "0.2.0");
  ASSERT_TRUE(call(update_check_command).ok);
  ASSERT_TRUE(download().ok);
  // A set open_error marks a library that did not open from its file. There is nothing on disk to
  // back up, so apply goes on without a backup instead of refusing, and does not even make the
  // folder.
  db->open_error = "图库数据库打不开：测试";
  Reply r = call(update_apply_command);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(testing::read_file(install / "tarnfeld"), "new program");
  EXPECT_FALSE(std::filesystem::exists(data / "backups"));
}

TEST_F(UpdaterTest, UnsafeOrIncompletePackagesAreRefusedAndTheEntryKept) {
  struct Case {
    std::vector<TarItem> items;
    std::string message_start;
  };
  // These packages are signed with the right key, so they pass the download, and the refusal has
  // to come from unpacking. The third has a program but lacks the marker.
  const Case cases[] = {
      {{{TarItem::file, "../escaped", "x", 0644}}, "更新包解不开：unsafe path"},
      {{{TarItem::file, "/tmp/absolute", "x", 0644}}, "更新包解不开：unsafe path"},
      {{{TarItem::file, "tarnfeld", "x", 0755}}, "更新包内容不完整：缺少 .tarnfeld-install"},
  };
  for (const auto& c : cases) {
    const std::string bytes = testing::make_tar_gz(c.items);
    FakeService one;
    settings.endpoint = one.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
    set_updater_settings_for_testing(settings);
    std::string sig = testing::minisign_signature(key, bytes, "version:0.2.0");
    OrderedJson manifest = {{"version", "0.2.0"},
                            {"platforms", {{"linux-x86_64", {{"url", one.url() + "/p"}, {"signature", testing::base64(sig)}}}}}};
    one.reply(manifest_path, FakeReply::json(200, manifest.dump()));
    FakeReply served;
    served.body = bytes;
    one.reply("/p", served);
    ASSERT_TRUE(call(update_check_command).ok);
    ASSERT_TRUE(download().ok);
    Reply r = call(update_apply_command);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Json::parse(r.json).get<std::string>().rfind(c.message_start, 0), 0u) << r.json;
    EXPECT_TRUE(pending.package);
    EXPECT_EQ(testing::read_file(install / "tarnfeld"), "old program");
  }
  // Where the first item would have landed had its path been followed from a directory beside the
  // install directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "opt" / "escaped"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/absolute"));
}

// A copy installed by the build carries no install marker and can never
// replace itself: it is refused before the package is fetched, and before
// the backup that would push an older one out of the six kept.
TEST_F(UpdaterTest, AnInstalledCopyIsRefusedBeforeTheDownloadAndTheBackup) {
  publish("0.2.0", package(), "0.2.0");
  // The message names the resolved path, so the expected text resolves it the same way, in case
  // the temporary directory lies behind a link.
  const std::string refusal = "安装更新失败：" + std::filesystem::weakly_canonical(install).string() +
                              " 不是安装包装好的岚渡集，请到发布页下载新版本";
  std::filesystem::remove(install / kInstallMarker);
  ASSERT_TRUE(call(update_check_command).ok);
  Reply r = download();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, json_quote(refusal));
  // The refusal has to come before the fetch, so the service must not have seen a request for the
  // package.
  for (const auto& request : service.requests()) EXPECT_NE(request.target, "/pkg.tar.gz");
  EXPECT_FALSE(pending.package);
  EXPECT_TRUE(pending.update);

  // The marker gone between the download and the installation.
  testing::write_file(install / kInstallMarker, "");
  ASSERT_TRUE(download().ok);
  std::filesystem::remove(install / kInstallMarker);
  std::filesystem::create_directories(data / "backups");
  // Six backups are already the number kept. A seventh would remove one of them and carry a name
  // without -old.db, so the loop below notices either change.
  for (int day = 1; day <= 6; ++day)
    testing::write_file(data / "backups" / ("library-2026010" + std::to_string(day) + "-000000-old.db"), "old");
  r = call(update_apply_command);
  EXPECT_EQ(r.json, json_quote(refusal));
  size_t backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(data / "backups")) {
    EXPECT_NE(e.path().filename().string().find("-old.db"), std::string::npos) << e.path();
    ++backups;
  }
  EXPECT_EQ(backups, 6u);
  EXPECT_TRUE(pending.package);
  EXPECT_EQ(testing::read_file(install / "tarnfeld"), "old program");
}

// An HTTP client that cannot be set up is told as such, not as a network
// fault that the user would look for in the cables.
TEST_F(UpdaterTest, AnHttpClientThatCannotBeSetUpIsToldAsSuch) {
  // The first check runs with the normal client, because without a found update the download would
  // stop earlier with another message.
  publish("0.2.0", package(), "0.2.0");
  ASSERT_TRUE(call(update_check_command).ok);
  testing::NoHttpClient no_client;
  set_http_transport_for_testing(&no_client);
  Reply checked = call(update_check_command);
  Reply downloaded = download();
  // The pointer is taken back while no_client still lives, and both replies are compared only
  // afterwards.
  set_http_transport_for_testing(nullptr);
  EXPECT_EQ(checked.json, json_quote("创建 HTTP 客户端失败"));
  EXPECT_EQ(downloaded.json, json_quote("创建 HTTP 客户端失败"));
}

TEST_F(UpdaterTest, InstallDirectoryThatIsNotWritableIsToldClearly) {
  publish("0.2.0", package(), "0.2.0");
  ASSERT_TRUE(call(update_check_command).ok);
  ASSERT_TRUE(download().ok);
  // install_update is called directly with copies, so that the same call can also run in a child
  // process.
  FoundUpdate update = *pending.update;
  std::string bytes = *pending.package;
  std::string message;
  if (::geteuid() != 0) {
    ::chmod(install.parent_path().c_str(), 0555);
    auto failed = install_update(update, bytes);
    ::chmod(install.parent_path().c_str(), 0755);
    // The permissions are restored before this line, because a failing ASSERT leaves the test at
    // once and the directory would stay read-only. Taking write access from the parent is enough,
    // as the swap needs to change entries there.
    ASSERT_TRUE(failed);
    message = updater_error_message(*failed);
  } else {
    // Root may write anywhere: the check runs in a child that gives it up.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // The child must be able to walk down to the install directory under its new user id. Mode
    // 0755 lets it search the folders but not write in them.
    std::filesystem::permissions(dir / "opt", std::filesystem::perms(0755));
    // After fork the child works on its own copy of memory, so its message has to come back
    // through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      // The group goes first: once the user id is given up, the process may no longer change its
      // group. If either call fails the child exits without writing, and the empty message fails
      // the comparison at the end.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      auto failed = install_update(update, bytes);
      std::string text = failed ? updater_error_message(*failed) : "installed";
      // After this the child leaves through _exit, so the fixture's destructors and the exit
      // handlers run in the parent alone.
      ssize_t ignored = ::write(fds[1], text.data(), text.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end. Otherwise read would wait for more data for ever
    // instead of returning 0 when the child is gone.
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  EXPECT_EQ(message, "安装更新失败：没有写入 " + std::filesystem::weakly_canonical(install).string() +
                         " 的权限，请用有权限的账号再试");
  EXPECT_EQ(testing::read_file(install / "tarnfeld"), "old program");
}

}  // namespace
}  // namespace tarnfeld

namespace tarnfeld {
namespace {

// scripts/package.sh makes an install directory, package and manifest that
// the updater accepts and installs.
TEST(PackageScript, MakesWhatTheUpdaterInstalls) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  TempDir dir;
  FakeService service;
  std::string d = dir.path().string();
  testing::write_file(dir / "program", "#!/bin/sh\necho new\n");
  // The url base points at the test's service, so the package address that the script writes into
  // its manifest is one served below. The output goes to a log that is shown if the script fails.
  std::string cmd = "cd '" + d + "' && minisign -G -W -p pub -s sec >/dev/null 2>&1 && bash '" TARNFELD_SOURCE_DIR
                    "/scripts/package.sh' --key sec --binary program --out out --url-base '" + service.url() +
                    "/files' --notes '新版' > log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testing::read_file(dir / "log");
  std::string version = TARNFELD_VERSION;
  std::string package_name = "tarnfeld-" + version + "-linux-x86_64.tar.gz";
  service.reply("/releases/tarnfeld/linux-x86_64.json", FakeReply::json(200, testing::read_file(dir / "out" / "linux-x86_64.json")));
  FakeReply package;
  package.body = testing::read_file(dir / "out" / package_name);
  service.reply("/files/" + package_name, package);

  std::filesystem::create_directories(dir / "app");
  testing::write_file(dir / "app" / kInstallMarker, "");
  testing::write_file(dir / "app" / "tarnfeld", "old");
  UpdaterSettings settings;
  settings.endpoint = service.url() + "/releases/tarnfeld/{{target}}-{{arch}}.json";
  settings.pubkey = testing::base64(testing::read_file(dir / "pub"));
  // Lower than the version being packaged, so that the check has a newer release to find.
  settings.current_version = "0.0.1";
  settings.install_dir = dir / "app";
  // No global settings are set here. The check takes them as an argument, and the two later steps
  // are given just what it found.
  auto checked = check_for_update(settings);
  ASSERT_TRUE(std::holds_alternative<std::optional<FoundUpdate>>(checked)) << std::get<UpdaterError>(checked).text;
  auto found = std::get<0>(checked);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, version);
  EXPECT_EQ(found->notes, "新版");
  EXPECT_GT(found->date, 0);
  auto got = download_update(*found, [](uint64_t, std::optional<uint64_t>) {});
  ASSERT_TRUE(std::holds_alternative<std::string>(got)) << std::get<UpdaterError>(got).text;
  // The result holds an error if there was one, so false means that the package was installed.
  EXPECT_FALSE(install_update(*found, std::get<0>(got)));
  EXPECT_EQ(testing::read_file(dir / "app" / "tarnfeld"), "#!/bin/sh\necho new\n");
}

}  // namespace
}  // namespace tarnfeld
