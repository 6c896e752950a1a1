#include "marks/xmp_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/state.h"
#include "db/db.h"
#include "fixtures/command_library.h"
#include "fixtures/held_file.h"
#include "fixtures/support.h"
#include "fixtures/xml_check.h"
#include "marks/save_states.h"
#include "marks/sidecar.h"
#include "marks/xmp_editor.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using testing::NoApp;

Marks rated(uint8_t rating, std::optional<std::string> flag = std::nullopt) {
  Marks m;
  m.rating = rating;
  m.flag = std::move(flag);
  return m;
}

class XmpSync : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_library_db(dir_ / "library.db");
    ASSERT_FALSE(db_->open_error);
    root_ = (dir_ / "photos").string();
    fs::create_directories(root_);
  }

  // Puts photos into the library; a name with "+" has a RAW companion.
  void add_photos(const std::vector<std::string>& names) {
    std::vector<ScannedPhoto> rows;
    for (const auto& name : names) {
      Photo p;
      size_t plus = name.find('+');
      p.path = root_ + "/" + name.substr(0, plus);
      if (plus != std::string::npos) p.raw_path = root_ + "/" + name.substr(plus + 1);
      p.file_name = name.substr(0, plus);
      p.folder = root_;
      rows.push_back({p, "1:1"});
    }
    ASSERT_TRUE(replace_folder_photos(*db_, root_, rows));
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }

  XmpSyncResult sync(std::vector<XmpItem> items, bool full = false, bool force = false) {
    auto r = sync_xmp(*db_, std::move(items), full, force);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : XmpSyncResult{};
  }

  std::optional<std::string> digest_of(const std::string& p) {
    auto d = load_xmp_digests(*db_);
    EXPECT_TRUE(d);
    auto it = d->find(p);
    return it == d->end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  Reply call(CommandBody body, std::string_view args) {
    CommandContext ctx{*db_, std::make_shared<Inner>(), account_, pending_, app_};
    return body(ctx, *parse_json(args));
  }

  testing::TempDir dir_;
  std::unique_ptr<Db> db_;
  std::string root_;
  AccountState account_;
  Pending pending_;
  NoApp app_;
};

void expect_counts(const XmpSyncResult& r, uint64_t written, uint64_t removed, uint64_t offline, uint64_t failed) {
  EXPECT_EQ(r.written, written);
  EXPECT_EQ(r.removed, removed);
  EXPECT_EQ(r.offline, offline);
  EXPECT_EQ(r.failed, failed);
}

TEST_F(XmpSync, WritesOnceAndThenTouchesNothing) {
  add_photos({"a.jpg", "b.jpg+b.CR3", "c.NEF"});
  std::vector<XmpItem> items = {{path("a.jpg"), rated(3, "pick")}, {path("b.jpg"), rated(2)}, {path("c.NEF"), rated(1)}};
  expect_counts(sync(items), 3, 0, 0, 0);
  EXPECT_TRUE(fs::exists(path("a.jpg.xmp")));
  EXPECT_TRUE(fs::exists(path("b.xmp")));  // a pair shares its RAW file's sidecar
  EXPECT_TRUE(fs::exists(path("c.xmp")));
  EXPECT_EQ(digest_of(path("a.jpg")), R"({"rating":3,"flag":"pick","favorite":false,"species":null})");
  for (auto name : {"a.jpg.xmp", "b.xmp", "c.xmp"}) EXPECT_EQ(testing::xml_error(read_file(path(name))), std::nullopt);

  // Digests current: no file is even read, so a removed sidecar stays gone.
  fs::remove(path("a.jpg.xmp"));
  XmpSyncResult again = sync(items);
  expect_counts(again, 0, 0, 0, 0);
  EXPECT_FALSE(again.error);
  EXPECT_FALSE(fs::exists(path("a.jpg.xmp")));

  // With force every sidecar is read again; identical ones are not counted.
  std::string b_before = read_file(path("b.xmp"));
  expect_counts(sync(items, false, true), 1, 0, 0, 0);
  EXPECT_EQ(read_file(path("b.xmp")), b_before);
  EXPECT_TRUE(fs::exists(path("a.jpg.xmp")));
  EXPECT_EQ(xmp_sync_result_json(again), R"({"written":0,"removed":0,"offline":0,"failed":0,"error":null})");
}

TEST_F(XmpSync, SkipsWhatItNeverWrote) {
  add_photos({"a.jpg"});
  // Not a library photo: ignored, and its digest row stays.
  ASSERT_TRUE(write_xmp_digests(*db_, {{path("gone.jpg"), "old"}}));
  expect_counts(sync({{path("gone.jpg"), rated(4)}}), 0, 0, 0, 0);
  EXPECT_EQ(digest_of(path("gone.jpg")), "old");
  // Empty marks without a row: skipped even with force, whatever the sidecar holds.
  std::string ours = *update_xmp_text(std::nullopt, rated(2)).value();
  write_file(path("a.jpg.xmp"), ours);
  expect_counts(sync({{path("a.jpg"), Marks{}}}, false, true), 0, 0, 0, 0);
  EXPECT_EQ(read_file(path("a.jpg.xmp")), ours);
}

TEST_F(XmpSync, ClearedMarksRemoveOnlyWhatIsOurs) {
  add_photos({"ours.jpg", "shared.jpg", "vanished.jpg"});
  std::vector<XmpItem> marked = {{path("ours.jpg"), rated(3)}, {path("shared.jpg"), rated(3)}, {path("vanished.jpg"), rated(3)}};
  expect_counts(sync(marked), 3, 0, 0, 0);
  std::string shared = read_file(path("shared.jpg.xmp"));
  shared.insert(shared.find(" </rdf:RDF>"),
                "  <rdf:Description rdf:about=\"\" xmlns:e=\"http://ns.example/\" e:Label=\"Red\"/>\n");
  write_file(path("shared.jpg.xmp"), shared);
  fs::remove(path("vanished.jpg.xmp"));

  std::vector<XmpItem> cleared = {{path("ours.jpg"), Marks{}}, {path("shared.jpg"), Marks{}}, {path("vanished.jpg"), Marks{}}};
  expect_counts(sync(cleared), 1, 1, 0, 0);
  EXPECT_FALSE(fs::exists(path("ours.jpg.xmp")));
  std::string rest = read_file(path("shared.jpg.xmp"));
  EXPECT_NE(rest.find("e:Label=\"Red\""), std::string::npos);
  EXPECT_EQ(rest.find("tfd:rating"), std::string::npos);
  for (auto name : {"ours.jpg", "shared.jpg", "vanished.jpg"}) EXPECT_EQ(digest_of(path(name)), std::nullopt);
}

// a.CR3 and a.NEF both map to a.xmp. The file holds the marks of the photo
// written last; each write takes the other photo's row, when it claims other
// marks, so that the other's next sync writes again; a clear never deletes
// the file while the other photo is there, but takes the system's
// properties out of it. A JPEG paired with b.CR3 and the RAW file b.NEF
// share b.xmp the same way.
TEST_F(XmpSync, TwoRawFilesOfOneNameShareTheirSidecar) {
  add_photos({"a.CR3", "a.NEF", "b.jpg+b.CR3", "b.NEF", "lone.NEF"});
  for (const char* raw : {"a.CR3", "a.NEF", "b.jpg", "b.CR3", "b.NEF", "lone.NEF"}) write_file(path(raw), "raw");
  auto own = [&](const char* name) { return parse_xmp(read_file(path(name)))->own_properties; };
  const std::string cr3 = path("a.CR3"), nef = path("a.NEF");

  expect_counts(sync({{cr3, rated(3)}, {nef, rated(5)}}), 2, 0, 0, 0);
  EXPECT_EQ(own("a.xmp").at("rating"), "5");
  EXPECT_EQ(digest_of(cr3), std::nullopt);
  EXPECT_EQ(digest_of(nef), marks_digest(rated(5)));
  // The same call again writes the CR3's marks (its row is gone), which
  // takes the NEF's row in turn.
  expect_counts(sync({{cr3, rated(3)}, {nef, rated(5)}}), 1, 0, 0, 0);
  EXPECT_EQ(own("a.xmp").at("rating"), "3");
  EXPECT_EQ(digest_of(nef), std::nullopt);
  // Marks equal to what the file holds: both rows stand.
  expect_counts(sync({{nef, rated(3)}}), 0, 0, 0, 0);
  EXPECT_EQ(digest_of(cr3), marks_digest(rated(3)));
  EXPECT_EQ(digest_of(nef), marks_digest(rated(3)));

  // Cleared: the file stays for the NEF, without the system's properties,
  // and the NEF's row goes with its marks in the file.
  expect_counts(sync({{cr3, Marks{}}}), 1, 0, 0, 0);
  ASSERT_TRUE(fs::exists(path("a.xmp")));
  EXPECT_EQ(testing::xml_error(read_file(path("a.xmp"))), std::nullopt);
  EXPECT_TRUE(own("a.xmp").empty()) << read_file(path("a.xmp"));
  EXPECT_EQ(parse_xmp(read_file(path("a.xmp")))->xmp_rating, std::nullopt);
  EXPECT_EQ(digest_of(cr3), std::nullopt);
  EXPECT_EQ(digest_of(nef), std::nullopt);
  expect_counts(sync({{nef, rated(3)}}), 1, 0, 0, 0);
  EXPECT_EQ(own("a.xmp").at("rating"), "3");

  // The pair's write takes the NEF's row; the NEF's takes the pair's.
  expect_counts(sync({{path("b.NEF"), rated(1)}}), 1, 0, 0, 0);
  expect_counts(sync({{path("b.jpg"), rated(2, "pick")}}), 1, 0, 0, 0);
  EXPECT_EQ(digest_of(path("b.NEF")), std::nullopt);
  EXPECT_EQ(own("b.xmp").at("flag"), "pick");
  expect_counts(sync({{path("b.NEF"), rated(1)}}), 1, 0, 0, 0);
  EXPECT_EQ(digest_of(path("b.jpg")), std::nullopt);
  EXPECT_EQ(own("b.xmp").count("flag"), 0u);

  // A RAW file alone under its name still has its sidecar removed.
  expect_counts(sync({{path("lone.NEF"), rated(1)}}), 1, 0, 0, 0);
  expect_counts(sync({{path("lone.NEF"), Marks{}}}), 0, 1, 0, 0);
  EXPECT_FALSE(fs::exists(path("lone.xmp")));
}

TEST_F(XmpSync, FullCallClearsPhotosLeftOut) {
  add_photos({"a.jpg", "b.jpg"});
  expect_counts(sync({{path("a.jpg"), rated(1)}, {path("b.jpg"), rated(2)}}), 2, 0, 0, 0);
  expect_counts(sync({{path("a.jpg"), rated(1)}}, true, false), 0, 1, 0, 0);
  EXPECT_TRUE(fs::exists(path("a.jpg.xmp")));
  EXPECT_FALSE(fs::exists(path("b.jpg.xmp")));
  expect_counts(sync({}, true, false), 0, 1, 0, 0);
  EXPECT_TRUE(load_xmp_digests(*db_)->empty());
}

TEST_F(XmpSync, CountsOfflineFoldersAndKeepsTheirRows) {
  add_photos({"a.jpg"});
  expect_counts(sync({{path("a.jpg"), rated(1)}}), 1, 0, 0, 0);
  fs::rename(root_, root_ + "-unplugged");
  expect_counts(sync({{path("a.jpg"), rated(5)}}), 0, 0, 1, 0);
  EXPECT_EQ(digest_of(path("a.jpg")), marks_digest(rated(1)));
  fs::rename(root_ + "-unplugged", root_);
  expect_counts(sync({{path("a.jpg"), rated(5)}}), 1, 0, 0, 0);
}

TEST_F(XmpSync, LeavesBadSidecarsUntouchedAndGoesOn) {
  add_photos({"broken.jpg", "latin1.jpg", "plain.jpg", "good.jpg", "dir.jpg"});
  const std::string broken = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='x'></x:xmpmeta>";
  const std::string latin1 = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>caf\xE9</x:xmpmeta>";
  const std::string plain = "just some notes\n";
  write_file(path("broken.jpg.xmp"), broken);
  write_file(path("latin1.jpg.xmp"), latin1);
  write_file(path("plain.jpg.xmp"), plain);
  fs::create_directory(path("dir.jpg.xmp"));
  XmpSyncResult r = sync({{path("broken.jpg"), rated(2)},
                          {path("latin1.jpg"), rated(2)},
                          {path("good.jpg"), rated(2)},
                          {path("plain.jpg"), rated(2)},
                          {path("dir.jpg"), rated(2)}});
  expect_counts(r, 1, 0, 0, 4);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->rfind("broken.jpg.xmp：XMP 文件格式有问题：", 0), 0u) << *r.error;
  EXPECT_EQ(read_file(path("broken.jpg.xmp")), broken);
  EXPECT_EQ(read_file(path("latin1.jpg.xmp")), latin1);
  EXPECT_EQ(read_file(path("plain.jpg.xmp")), plain);
  EXPECT_EQ(digest_of(path("broken.jpg")), std::nullopt);
  EXPECT_TRUE(digest_of(path("good.jpg")));

  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"latin1.jpg", "latin1.jpg.xmp：这个 .xmp 文件不是 UTF-8 编码，没有改动它"},
      {"plain.jpg", "plain.jpg.xmp：这个 .xmp 文件里没有找到 XMP 数据，没有改动它"},
      {"dir.jpg", "dir.jpg.xmp：读不了 .xmp 文件：这是一个文件夹 (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync({{path(c.name), rated(2)}}).error, c.message);
}

// A sidecar held in place (locked, or in a read-only folder) is told by what
// holds it, not by the system's bare "不允许这样操作", when it is to be
// rewritten and when it is to go.
TEST_F(XmpSync, TellsAHeldSidecarByWhatHoldsIt) {
  add_photos({"a.jpg"});
  expect_counts(sync({{path("a.jpg"), rated(2)}}), 1, 0, 0, 0);
  const std::string written = read_file(path("a.jpg.xmp"));
  testing::HeldFile held(path("a.jpg.xmp"));
  if (!held.held()) GTEST_SKIP() << "no way to hold a file in place here";
  EXPECT_EQ(sync({{path("a.jpg"), rated(3)}}).error, "a.jpg.xmp：写不了 .xmp 文件：" + held.cause());
  EXPECT_EQ(sync({{path("a.jpg"), rated(0)}}).error, "a.jpg.xmp：删不掉 .xmp 文件：" + held.cause());
  EXPECT_EQ(read_file(path("a.jpg.xmp")), written);
  EXPECT_EQ(digest_of(path("a.jpg")), marks_digest(rated(2)));
}

TEST_F(XmpSync, NeverWritesThroughAPlantedLink) {
  add_photos({"a.jpg"});
  std::string victim = (dir_ / "victim.txt").string();
  write_file(victim, "precious");
  fs::create_symlink(victim, path("a.jpg.xmp.tfd-tmp"));
  expect_counts(sync({{path("a.jpg"), rated(4)}}), 1, 0, 0, 0);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("a.jpg.xmp.tfd-tmp"))));
  EXPECT_NE(read_file(path("a.jpg.xmp")).find("tfd:rating=\"4\""), std::string::npos);
}

TEST_F(XmpSync, WritesThroughASidecarThatIsALink) {
  add_photos({"a.jpg", "b.jpg"});
  // a.jpg.xmp -> ../store/a.xmp, a relative link to another program's
  // sidecar; b.jpg.xmp -> chain.xmp -> store/b.xmp, two absolute links to
  // a sidecar written here before.
  fs::create_directories(dir_ / "store");
  std::string a = (dir_ / "store/a.xmp").string(), b = (dir_ / "store/b.xmp").string();
  const std::string foreign =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      " <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Label='Red'/>\n"
      "</rdf:RDF></x:xmpmeta>\n";
  write_file(a, foreign);
  write_file(b, *update_xmp_text(std::nullopt, rated(1)).value());
  fs::create_symlink("../store/a.xmp", path("a.jpg.xmp"));
  fs::create_symlink(b, path("chain.xmp"));
  fs::create_symlink(path("chain.xmp"), path("b.jpg.xmp"));

  expect_counts(sync({{path("a.jpg"), rated(4)}, {path("b.jpg"), rated(2)}}), 2, 0, 0, 0);
  for (const char* name : {"a.jpg.xmp", "b.jpg.xmp", "chain.xmp"}) EXPECT_TRUE(fs::is_symlink(path(name))) << name;
  EXPECT_NE(read_file(a).find("tfd:rating=\"4\""), std::string::npos);
  EXPECT_NE(read_file(a).find("xmp:Label='Red'"), std::string::npos);
  EXPECT_NE(read_file(b).find("tfd:rating=\"2\""), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(a + ".tfd-tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("a.jpg.xmp.tfd-tmp"))));

  // Cleared: the other program's file is written back without our marks;
  // a file that held only ours is deleted, and the links stay.
  expect_counts(sync({{path("a.jpg"), Marks{}}, {path("b.jpg"), Marks{}}}), 1, 1, 0, 0);
  EXPECT_EQ(read_file(a), foreign);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::is_symlink(path("b.jpg.xmp")));

  // A loop of links is a sidecar that cannot be read; nothing is touched.
  fs::create_symlink(path("loop.xmp"), path("c.jpg.xmp"));
  fs::create_symlink(path("c.jpg.xmp"), path("loop.xmp"));
  add_photos({"a.jpg", "b.jpg", "c.jpg"});
  EXPECT_EQ(sync({{path("c.jpg"), rated(1)}}).error,
            "c.jpg.xmp：读不了 .xmp 文件：符号链接太多层，可能绕成了圈 (os error 40)");
}

// A link whose target is missing would have a write create a file wherever
// it points, even outside the library: it is refused and left as it is.
TEST_F(XmpSync, RefusesALinkToAFileThatIsNotThere) {
  add_photos({"a.jpg", "b.jpg"});
  const std::string missing = root_ + "/../elsewhere/a.xmp";
  fs::create_symlink("../elsewhere/a.xmp", path("a.jpg.xmp"));
  XmpSyncResult r = sync({{path("a.jpg"), rated(3)}});
  expect_counts(r, 0, 0, 0, 1);
  EXPECT_EQ(r.error, "a.jpg.xmp：这个 .xmp 文件是指向 " + missing + " 的链接，那个文件不存在，没有改动它");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_EQ(fs::read_symlink(path("a.jpg.xmp")), "../elsewhere/a.xmp");
  EXPECT_EQ(digest_of(path("a.jpg")), std::nullopt);

  // Marks cleared with nothing to write: no failure, and the row goes.
  fs::create_directories(dir_ / "store");
  write_file(dir_ / "store/b.xmp", *update_xmp_text(std::nullopt, rated(2)).value());
  fs::create_symlink("../store/b.xmp", path("b.jpg.xmp"));
  expect_counts(sync({{path("b.jpg"), rated(2)}}), 0, 0, 0, 0);
  fs::remove(dir_ / "store/b.xmp");
  expect_counts(sync({{path("b.jpg"), Marks{}}}), 0, 0, 0, 0);
  EXPECT_EQ(digest_of(path("b.jpg")), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(path("b.jpg.xmp")));
  EXPECT_FALSE(fs::exists(dir_ / "store/b.xmp"));
}

TEST_F(XmpSync, KeepsTheSidecarsPermissions) {
  std::string p = path("keep.xmp");
  write_file(p, "old");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(replace_file(p, "new", ".tfd-tmp"));
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(p), "new");
  EXPECT_FALSE(fs::exists(p + ".tfd-tmp"));
}

TEST_F(XmpSync, CommandReadsItsArguments) {
  add_photos({"a.jpg"});
  struct Case {
    const char* args;
    bool ok;
    const char* answer;
  } cases[] = {
      {R"({"full":false,"force":false})", false, "\"command sync_xmp missing required key items\""},
      {R"({"items":[],"force":false})", false, "\"command sync_xmp missing required key full\""},
      {R"({"items":[{"path":"/a","rating":256}],"full":false,"force":false})", false,
       "\"invalid args `items` for command `sync_xmp`: invalid value: integer `256`, expected u8\""},
      {R"({"items":[],"full":"yes","force":false})", false,
       "\"invalid args `full` for command `sync_xmp`: invalid type: string \\\"yes\\\", expected a boolean\""},
  };
  for (const auto& c : cases) {
    Reply r = call(sync_xmp_command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args;
    EXPECT_EQ(r.json, c.answer) << c.args;
  }
  Reply ok = call(sync_xmp_command, R"({"items":[{"path":")" + path("a.jpg") + R"(","rating":2}],"full":false,"force":false})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, R"({"written":1,"removed":0,"offline":0,"failed":0,"error":null})");
}

TEST_F(XmpSync, SaveStatesStoresTheWholeBatchOrNothing) {
  Reply bad = call(save_states_command, R"({"states":[{"path":"/p/a.jpg","rating":3},{"path":"/p/b.jpg"},{"rating":1}]})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, "\"invalid args `states` for command `save_states`: missing field `path`\"");
  EXPECT_TRUE(load_states_under(*db_, "/p")->empty());
  EXPECT_EQ(call(save_states_command, "{}").json, "\"command save_states missing required key states\"");
  EXPECT_TRUE(call(save_states_command, R"({"states":[]})").ok);

  Reply ok = call(save_states_command,
                  R"({"states":[{"path":"/p/a.jpg","rating":7,"flag":"Pick","extra":1},["/p/b.jpg",0,"reject"]]})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  auto states = *load_states_under(*db_, "/p");
  ASSERT_EQ(states.size(), 2u);
  std::sort(states.begin(), states.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(states[0].rating, 5);
  EXPECT_FALSE(states[0].flag);
  EXPECT_EQ(states[1].flag, "reject");
}

}  // namespace
}  // namespace tarnfeld
