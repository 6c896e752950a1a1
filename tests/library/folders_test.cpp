// The folder commands, the scan and the relocation over a real library
// database and real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "app/router.h"
#include "core/state.h"
#include "db/db.h"
#include "fixtures/command_library.h"
#include "fixtures/images.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/library.h"
#include "library/relocate.h"
#include "library/scan.h"
#include "marks/marks_import.h"

namespace tarnfeld {
namespace {

// The folder commands as the command table runs them, with the marks import
// and the move journal.
Reply add_folder(CommandContext& ctx, const Json& args) { return find_command("add_folder")->body(ctx, args); }
Reply rescan_folder(CommandContext& ctx, const Json& args) { return find_command("rescan_folder")->body(ctx, args); }
Reply relocate_folder(CommandContext& ctx, const Json& args) { return find_command("relocate_folder")->body(ctx, args); }
Reply remove_folder(CommandContext& ctx, const Json& args) { return find_command("remove_folder")->body(ctx, args); }

namespace fs = std::filesystem;
using testing::TempDir;

// The tests call command bodies through ok() or failure() and then look at the reply, at the
// database rows through SQL, and at the roots in memory. A command has to keep all three in step,
// so checking the reply alone would miss a stale row or root.
class Folders : public testing::CommandLibrary {
 protected:
  void put(const std::string& rel, const std::string& bytes = testing::make_jpeg(8, 8)) {
    testing::write_file(at(rel), bytes);
  }

  // The body is read through reply_text() and not from r.json, because an answer can travel in
  // compressed pieces. EXPECT does not stop here: after a refusal the parse still runs, on
  // whatever text the reply holds.
  Json ok(CommandBody body, const Json& args) {
    Reply r = body(ctx, args);
    EXPECT_TRUE(r.ok) << r.json;
    return Json::parse(testing::reply_text(r));
  }
  // An error travels as a JSON string in r.json, so it is parsed back to plain text before it is
  // compared with a message.
  std::string failure(CommandBody body, const Json& args) {
    Reply r = body(ctx, args);
    EXPECT_FALSE(r.ok) << r.json;
    return Json::parse(r.json).get<std::string>();
  }
  // Keeps the order of the reply, so comparing the result with a list checks the sorting as well
  // as the contents.
  std::vector<std::string> paths_of(const Json& photos) {
    std::vector<std::string> out;
    for (const auto& p : photos) out.push_back(p["path"].get<std::string>());
    return out;
  }
  std::vector<std::string> folder_rows() { return testing::query_column(*db, "SELECT path FROM folder ORDER BY added_at, path"); }
  // Gives one path when the photo rows share a root; a row left under a merged folder would show
  // up as a second path after a comma.
  std::string photo_roots() { return testing::query_one(*db, "SELECT group_concat(root, ',') FROM (SELECT DISTINCT root FROM photo ORDER BY root)"); }
  // Stores the rating directly in the database, without a command. The ASSERT leaves this helper
  // only: a failed save is recorded, but the calling test runs on.
  void mark(const std::string& path, uint8_t rating) {
    PhotoState s;
    s.path = path;
    s.rating = rating;
    ASSERT_TRUE(store_states(*db, {s}).ok());
  }
};

// Ten photo files make eight records, because two RAW files join a JPEG: img_0042.cr3 joins
// IMG_0042.JPG and a.nef joins a.jpeg. A PNG takes no RAW, so b.png and b.nef stay apart, and so
// do the two RAW files c.nef and c.dng.
TEST_F(Folders, AddingAFolderScansPairsAndSkipsWhatIsNotAPhoto) {
  put("trip/IMG_0042.JPG", testing::make_camera_jpeg(40, 30, 6));
  put("trip/img_0042.cr3", testing::make_cr3());
  put("trip/a.jpeg");
  put("trip/a.jpg");
  put("trip/a.nef", testing::make_nef());
  put("trip/b.png", testing::make_png(4, 4));
  put("trip/b.nef", testing::make_nef());
  put("trip/c.nef", testing::make_nef());
  put("trip/c.dng", testing::make_dng());
  put("trip/sub/z.webp", testing::make_webp(4, 4));
  for (const char* skipped : {"trip/a.gif", "trip/a.heic", "trip/x.jpe", "trip/dot.", "trip/.a.jpg",
                              "trip/._IMG_1.JPG", "trip/.thumbnails/t.jpg"}) {
    // These files hold the bytes of a real JPEG, so nothing but the name or the hidden folder can
    // be the reason they are left out.
    put(skipped);
  }
  // Neither link.jpg nor linked/far.jpg is in the expected list: links below the root are not
  // followed. Following them would list a.jpg twice and bring in a folder that was not added.
  fs::create_symlink(at("trip/a.jpg"), at("trip/link.jpg"));
  fs::create_directories(at("elsewhere"));
  put("elsewhere/far.jpg");
  fs::create_directory_symlink(at("elsewhere"), at("trip/linked"));

  // The two slashes at the end must be gone from the stored root; otherwise the same folder could
  // be registered under two spellings.
  Json reg = ok(add_folder, {{"path", at("trip") + "//"}});
  EXPECT_EQ(reg["root"], at("trip"));
  EXPECT_EQ(reg["covered"], false);
  EXPECT_EQ(reg["merged"], Json::array());
  EXPECT_EQ(paths_of(reg["photos"]),
            (std::vector<std::string>{at("trip/a.jpeg"), at("trip/a.jpg"), at("trip/b.png"),
                                      at("trip/b.nef"), at("trip/c.dng"), at("trip/c.nef"),
                                      at("trip/IMG_0042.JPG"), at("trip/sub/z.webp")}));
  // The stems IMG_0042 and img_0042 pair although their case differs. The JPEG gives the record
  // its name and the RAW file appears in rawPath; the formats list the JPEG first, in capitals.
  const Json& pair = reg["photos"][6];
  EXPECT_EQ(pair["rawPath"], at("trip/img_0042.cr3"));
  EXPECT_EQ(pair["formats"], Json({"JPG", "CR3"}));
  EXPECT_EQ(pair["fileName"], "IMG_0042.JPG");
  EXPECT_EQ(pair["folder"], at("trip"));
  EXPECT_EQ(pair["orientation"], 6);
  EXPECT_EQ(pair["model"], "Canon EOS R5");
  // Both a.jpeg and a.jpg could take a.nef. The first in order gets it and the other stays alone,
  // so one RAW file is not claimed by two records.
  EXPECT_EQ(reg["photos"][0]["rawPath"], at("trip/a.nef"));
  EXPECT_TRUE(reg["photos"][1]["rawPath"].is_null());
  EXPECT_EQ(reg["photos"][3]["formats"], Json({"NEF"}));
  EXPECT_EQ(reg["photos"][3]["model"], "NIKON D850");
  EXPECT_EQ(reg["states"], Json::array());
  EXPECT_EQ(folder_rows(), std::vector<std::string>{at("trip")});
  // The roots follow the registration.
  EXPECT_TRUE(is_inside_library(*inner, at("trip/a.jpg")));
}

TEST_F(Folders, ARootThatIsALinkIsScannedAndPeerCameraFilesReadInParallel) {
  fs::create_directories(at("real"));
  // Counts the files the library accepts as photos, so the test keeps working when the sample
  // folder grows.
  size_t peers = 0;
  for (const auto& e : fs::directory_iterator(testing::peer_samples_dir())) {
    if (!is_photo_path(e.path().string())) continue;
    fs::copy_file(e.path(), at("real/" + e.path().filename().string()));
    ++peers;
  }
  fs::create_directory_symlink(at("real"), at("link"));
  Json reg = ok(add_folder, {{"path", at("link")}});
  // The root stays the link's own path and is not resolved to "real", so the folder is later found
  // under the path that was given.
  EXPECT_EQ(reg["root"], at("link"));
  size_t with_model = 0, pairs = 0;
  for (const auto& p : reg["photos"]) {
    // A bool adds 0 or 1 here, so both sums count the records for which the field is a string.
    with_model += p["model"].is_string();
    pairs += p["rawPath"].is_string();  // Nikon.jpg with Nikon.nef and the like
  }
  // A pair hides one file behind another, so records plus pairs must give back the number of files
  // copied; a file lost or read twice during the scan would break the sum.
  EXPECT_EQ(reg["photos"].size() + pairs, peers);
  EXPECT_GT(with_model, peers / 2);
}

TEST_F(Folders, CoveredMergedAndNeighbouringFolders) {
  put("a/x/1.jpg");
  put("a/y/2.jpg");
  put("ab/3.jpg");
  ok(add_folder, {{"path", at("a/y")}});
  ok(add_folder, {{"path", at("a/x")}});
  mark(at("a/x/1.jpg"), 4);
  // Folders added in the same second come in path order. The two additions
  // above may straddle a second on a busy machine, so they are given one.
  testing::exec_sql(*db, "UPDATE folder SET added_at = 1700000000");

  // Adding the parent replaces both child rows with one row for "a". The mark on a/x/1.jpg is
  // stored by path, and the path does not change, so the rating of 4 comes back in the reply.
  Json merged = ok(add_folder, {{"path", at("a")}});
  EXPECT_EQ(merged["covered"], false);
  EXPECT_EQ(merged["merged"], Json({at("a/x"), at("a/y")}));
  EXPECT_EQ(paths_of(merged["photos"]), (std::vector<std::string>{at("a/x/1.jpg"), at("a/y/2.jpg")}));
  EXPECT_EQ(merged["states"][0]["rating"], 4);
  EXPECT_EQ(folder_rows(), std::vector<std::string>{at("a")});
  // The photo rows must move to the new root as well; rows still under a/x or a/y would belong to
  // a folder that is no longer registered.
  EXPECT_EQ(photo_roots(), at("a"));

  // A folder inside a registered one adds no row. The reply names the covering root and lists all
  // of its photos, hence 2 and not just the one in a/x.
  Json covered = ok(add_folder, {{"path", at("a/x/")}});
  EXPECT_EQ(covered["covered"], true);
  EXPECT_EQ(covered["root"], at("a"));
  EXPECT_EQ(covered["photos"].size(), 2u);
  EXPECT_EQ(ok(add_folder, {{"path", at("a")}})["covered"], true);

  // The path of "ab" starts with the path of "a" but does not lie inside it. A comparison of
  // prefixes that ignored the separator would report it as covered.
  EXPECT_EQ(ok(add_folder, {{"path", at("ab")}})["root"], at("ab"));
  EXPECT_EQ(folder_rows().size(), 2u);
}

TEST_F(Folders, AddingWhatIsNotAFolderChangesNothing) {
  put("file.jpg");
  EXPECT_EQ(failure(add_folder, {{"path", at("file.jpg")}}), "找不到文件夹：" + at("file.jpg"));
  // The message shows the cleaned path: "none/./" is reported as "none".
  EXPECT_EQ(failure(add_folder, {{"path", at("none/./")}}), "找不到文件夹：" + at("none"));
  EXPECT_EQ(failure(add_folder, Json::object()),
            "command add_folder missing required key path");
  EXPECT_TRUE(folder_rows().empty());
}

TEST_F(Folders, ARescanOfAnUnchangedFolderReusesEveryRecordAndWritesNothing) {
  put("f/a.jpg", testing::make_camera_jpeg(20, 10, 1));
  put("f/b.dng", testing::make_dng());
  ok(add_folder, {{"path", at("f")}});
  // A stored field that differs from the file shows whether it was read again.
  testing::exec_sql(*db, "UPDATE photo SET meta = json_set(meta, '$.model', 'stored') ");
  Json again = ok(rescan_folder, {{"path", at("f")}});
  // For an unchanged folder photos is null, not an empty list. The empty list is kept for a folder
  // whose photos are all gone, so the page can tell "keep what you have" from "show nothing".
  EXPECT_EQ(again, Json::parse(R"({"missing":false,"changed":false,"photos":null,"states":[]})"));
  // Both rows still say "stored". Had either file been read again, its model would have been
  // replaced by what the file holds.
  EXPECT_EQ(testing::query_column(*db, "SELECT json_extract(meta, '$.model') FROM photo"),
            (std::vector<std::string>{"stored", "stored"}));
}

TEST_F(Folders, ChangesAreFoundByTheirStamps) {
  put("f/p.jpg", testing::make_camera_jpeg(20, 10, 1));
  put("f/p.nef", testing::make_nef());
  put("f/q.jpg");
  ok(add_folder, {{"path", at("f")}});

  // Removing the RAW half leaves p.jpg itself untouched, yet its record has to change: the stamps
  // of both files of a pair count.
  fs::remove(at("f/p.nef"));
  put("f/r.png", testing::make_png(2, 2));
  Json changed = ok(rescan_folder, {{"path", at("f")}});
  EXPECT_EQ(changed["changed"], true);
  EXPECT_EQ(paths_of(changed["photos"]), (std::vector<std::string>{at("f/p.jpg"), at("f/q.jpg"), at("f/r.png")}));
  EXPECT_TRUE(changed["photos"][0]["rawPath"].is_null());
  EXPECT_EQ(changed["photos"][0]["formats"], Json({"JPG"}));
  EXPECT_EQ(changed["photos"][0]["model"], "Canon EOS R5");

  // The folder still exists but holds no photo. That is a change with an empty list, not a missing
  // folder, and the rows are deleted.
  for (const char* f : {"f/p.jpg", "f/q.jpg", "f/r.png"}) fs::remove(at(f));
  Json empty = ok(rescan_folder, {{"path", at("f")}});
  EXPECT_EQ(empty["changed"], true);
  EXPECT_EQ(empty["photos"], Json::array());
  EXPECT_EQ(testing::query_one(*db, "SELECT count(*) FROM photo"), "0");
  // With the rows gone, database and folder agree again, so a second rescan must not report the
  // same change twice.
  EXPECT_EQ(ok(rescan_folder, {{"path", at("f")}})["changed"], false);
}

TEST_F(Folders, AStoredRecordThatNoLongerReadsIsBuiltAgainAtTheNextRescan) {
  put("f/a.jpg", testing::make_camera_jpeg(20, 10, 1));
  put("f/b.jpg");
  put("f/c.jpg");
  ok(add_folder, {{"path", at("f")}});
  // Damaged rows of unchanged files: a text that is no JSON, and one that
  // the listing still passes to the page but that does not read as a record.
  testing::exec_sql(*db, "UPDATE photo SET meta = 'not json' WHERE path LIKE '%a.jpg'");
  testing::exec_sql(*db, "UPDATE photo SET meta = json_remove(meta, '$.formats') WHERE path LIKE '%b.jpg'");
  // Only c.jpg still loads, which proves that both kinds of damage took effect before the rescan
  // is tried.
  ASSERT_EQ(load_photos_at(*db, {at("f/a.jpg"), at("f/b.jpg"), at("f/c.jpg")})->size(), 1u);

  Json changed = ok(rescan_folder, {{"path", at("f")}});
  // The files kept their size and time, so the unreadable records alone make the folder count as
  // changed. Reusing rows by stamp only would leave these two photos broken for good.
  EXPECT_EQ(changed["changed"], true);
  EXPECT_EQ(paths_of(changed["photos"]), (std::vector<std::string>{at("f/a.jpg"), at("f/b.jpg"), at("f/c.jpg")}));
  EXPECT_EQ(changed["photos"][0]["model"], "Canon EOS R5");
  EXPECT_EQ(load_photos_at(*db, {at("f/a.jpg"), at("f/b.jpg"), at("f/c.jpg")})->size(), 3u);
  EXPECT_EQ(ok(rescan_folder, {{"path", at("f")}})["changed"], false);
}

TEST_F(Folders, APairTakesTheRawFilesMetadataOnlyWhenTheJpegHasNeitherTimeNorModel) {
  testing::CameraExif only_time;
  only_time.model = "";
  put("f/a.jpg", testing::make_jpeg(8, 8));  // no EXIF at all
  // The JPEG has neither time nor model, so its record takes both model and orientation from the
  // RAW file; the 8 can come from nowhere else.
  put("f/a.dng", testing::make_dng({.orientation = 8}));
  put("f/b.jpg", testing::make_jpeg(8, 8, testing::JpegColor::rgb,
                                    testing::tiff_bytes(testing::Ifd().ascii(0x0132, "2020:01:01 00:00:00"))));
  put("f/b.dng", testing::make_dng());
  put("f/c.jpg", testing::make_jpeg(8, 8));
  put("f/c.nef", std::string(100, 'x'));  // a RAW without any metadata
  Json reg = ok(add_folder, {{"path", at("f")}});
  EXPECT_EQ(reg["photos"][0]["model"], "Canon EOS R5");
  EXPECT_EQ(reg["photos"][0]["orientation"], 8);
  // b.jpg has a time but no model. One of the two is enough to keep the JPEG's own metadata, so
  // the model stays null instead of being filled in from the DNG.
  EXPECT_TRUE(reg["photos"][1]["model"].is_null());
  EXPECT_EQ(reg["photos"][1]["takenAt"], "2020-01-01 00:00:00");
  // When neither half holds metadata the fields are null and the pair is listed all the same.
  EXPECT_TRUE(reg["photos"][2]["takenAt"].is_null());
}

TEST_F(Folders, AnUnpluggedFolderKeepsItsRowsAndIsListedMissing) {
  put("card/DCIM/a.jpg");
  put("card/DCIM/b.jpg");
  ok(add_folder, {{"path", at("card")}});
  mark(at("card/DCIM/a.jpg"), 5);
  // Renaming the folder stands in for pulling the card: its path is gone while its rows remain.
  fs::rename(at("card"), at("card-away"));

  // Compare the emptied folder in ChangesAreFoundByTheirStamps: there the rows are deleted, here
  // missing is true and changed is false, so that photos and marks survive until the card is back.
  EXPECT_EQ(ok(rescan_folder, {{"path", at("card")}}),
            Json::parse(R"({"missing":true,"changed":false,"photos":null,"states":[]})"));
  Json lib = ok(library_command, Json::object());
  EXPECT_EQ(lib["folders"], Json::parse(R"([{"path":")" + at("card") + R"(","missing":true}])"));
  EXPECT_EQ(lib["photos"].size(), 2u);
  EXPECT_EQ(lib["states"][0]["rating"], 5);
  // A rescan looks for the path exactly as stored. add_folder trims a slash at the end, but here
  // "card/" is not found, and the message repeats it untrimmed.
  EXPECT_EQ(failure(rescan_folder, {{"path", at("card") + "/"}}), "这个文件夹不在图库里：" + at("card") + "/");
}

TEST_F(Folders, LibraryRefreshesTheRootsAndSendsTheStoredTextsUnchanged) {
  put("lib/a.jpg");
  ok(add_folder, {{"path", at("lib")}});
  // Empties the roots in memory, so that the last check can pass only if the library command fills
  // them again from the folder rows.
  inner->roots.clear();
  // The stored text has a field of its own and a space inside "[1, 2]". Parsing it and writing it
  // out again would drop that space, so finding it in the reply shows the text was passed on as it
  // is.
  testing::exec_sql(*db, "UPDATE photo SET meta = '{\"path\":\"" + at("lib/a.jpg") +
                             "\",\"fileName\":\"a.jpg\",\"folder\":\"x\",\"extra\":[1, 2]}'");
  Reply r = library_command(ctx, Json::object());
  ASSERT_TRUE(r.ok);
  std::string text = testing::reply_text(r);
  // rfind with position 0 can match at the start only, so this tests how the text begins, not
  // whether it contains the folders.
  EXPECT_EQ(text.rfind(R"({"folders":[{"path":)", 0), 0u) << "the folders come first";
  EXPECT_NE(text.find("\"extra\":[1, 2]"), std::string::npos);
  EXPECT_TRUE(is_inside_library(*inner, at("lib/a.jpg")));
}

// The rows read ahead at start-up are sent only while nothing was written
// since they were read; the folders are looked at when the answer is made.
TEST_F(Folders, TheListingReadAheadNeverSendsRowsOlderThanTheDatabase) {
  put("lib/a.jpg");
  put("lib/b.jpg");
  ok(add_folder, {{"path", at("lib")}});
  const std::string a = at("lib/a.jpg");
  // Changes a field that can be seen in the reply, so an answer made from old rows would still
  // show a.jpg.
  const std::string rename_a = "UPDATE photo SET meta = json_set(meta, '$.fileName', 'renamed.jpg') WHERE path = '" + a + "'";
  struct Case {
    const char* name;
    bool sent_ahead;  // the rows read ahead are sent, already compressed in pieces
    std::function<void()> after_reading;
    std::function<void(const Json&)> expect;
  };
  const Case cases[] = {
      {"nothing written", true, [] {}, [&](const Json& lib) { EXPECT_EQ(paths_of(lib["photos"]).size(), 2u); }},
      {"a mark saved", false, [&] { mark(a, 4); },
       [&](const Json& lib) {
         ASSERT_EQ(lib["states"].size(), 1u);
         EXPECT_EQ(lib["states"][0]["path"], a);
         EXPECT_EQ(lib["states"][0]["rating"], 4);
       }},
      {"a row changed by another connection", false,
       [&] {
         // Writes through a second connection to the same database file, so the command cannot
         // learn of the change from writes made on its own connection.
         auto other = Conn::open((data.path() / "library.db").string(), SQLITE_OPEN_READWRITE);
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->exec(rename_a.c_str()));
       },
       [&](const Json& lib) { EXPECT_EQ(lib["photos"][0]["fileName"], "renamed.jpg"); }},
      {"the folder unplugged", true, [&] { fs::rename(at("lib"), at("lib-away")); },
       [&](const Json& lib) {
         EXPECT_EQ(lib["folders"], Json::parse(R"([{"path":")" + at("lib") + R"(","missing":true}])"));
         // The folder is put back only here, after both replies were made; both must report it
         // missing.
         fs::rename(at("lib-away"), at("lib"));
       }},
  };
  // Each case reads the listing ahead, lets something happen, and asks twice. The first answer may
  // use the rows read ahead; the second cannot, because the first has used them up, so it serves
  // as the reference. The cases share one library: the mark saved in the second is still there in
  // the later ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture owns the database, so the shared pointer gets a deleter that does nothing; a
    // normal one would delete it a second time.
    read_listing_ahead(*inner, std::shared_ptr<Db>(db.get(), [](Db*) {}));
    {
      std::lock_guard lock(inner->ahead_lock);
      // Waits until the rows have been read, so that the event of the case surely comes after the
      // reading. Without the wait a write could slip in first, and the rows read ahead would
      // rightly hold it.
      inner->listing_ahead->rows.wait();
    }
    c.after_reading();
    Reply first = library_command(ctx, Json::object());
    // The listing is taken by the first answer even when it is out of date and not sent, so old
    // rows cannot linger for a later request.
    EXPECT_EQ(inner->listing_ahead, nullptr);
    Reply now = library_command(ctx, Json::object());
    ASSERT_TRUE(first.ok && now.ok);
    // Unplugging the folder still counts as sent ahead: it writes nothing to the database, and the
    // missing flag is worked out apart from the rows.
    EXPECT_EQ(first.stages.find("ahead_taken") != std::string::npos, c.sent_ahead);
    EXPECT_FALSE(first.pieces.empty() || now.pieces.empty()) << "both answers travel in pieces";
    EXPECT_EQ(testing::reply_text(first), testing::reply_text(now));  // the same as a listing read now
    c.expect(Json::parse(testing::reply_text(first)));
  }
}

TEST_F(Folders, RemovingAFolderKeepsItsMarks) {
  put("f/a.jpg");
  ok(add_folder, {{"path", at("f")}});
  mark(at("f/a.jpg"), 2);
  // Removing a folder that is not registered succeeds with null and leaves the other folder alone.
  EXPECT_TRUE(ok(remove_folder, {{"path", at("nothing")}}).is_null());
  EXPECT_EQ(folder_rows().size(), 1u);
  EXPECT_TRUE(ok(remove_folder, {{"path", at("f")}}).is_null());
  EXPECT_TRUE(folder_rows().empty());
  // The photo rows go with the folder and so does its root, but the marks stay in their own table
  // under the path. That is why adding the folder again brings the rating of 2 back.
  EXPECT_EQ(testing::query_one(*db, "SELECT count(*) FROM photo"), "0");
  EXPECT_FALSE(is_inside_library(*inner, at("f/a.jpg")));
  Json back = ok(add_folder, {{"path", at("f")}});
  EXPECT_EQ(back["states"][0]["rating"], 2);
}

// Runs `scenario` without root's power to read every folder: in a child
// process as "nobody" when the tests run as root.
void run_unprivileged(const fs::path& dir, const std::function<void()>& scenario) {
  if (getuid() != 0) {
    scenario();
    return;
  }
  // The unprivileged user must be able to create files in a folder that root made. The
  // "threadsafe" style set next starts the test binary anew for the child, which runs the test
  // from its beginning up to the EXPECT_EXIT.
  fs::permissions(dir, fs::perms::all);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The exit code carries the result to the parent: 0 passed, 1 an expectation failed in the
  // child, 3 the rights could not be given up. The group is changed before the user, since after
  // setuid the process no longer has the right to change its group.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        scenario();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UnreadableFolders, KeepTheirRowsAndAWhollyUnreadableFolderFailsTheScan) {
  TempDir dir;
  run_unprivileged(dir.path(), [&] {
    // Created inside the scenario, so the database folder belongs to the user the scenario runs
    // as.
    TempDir data;
    auto db = testing::open_test_db(data.path());
    auto root = (dir / "lib").string();
    testing::write_file(root + "/open/a.jpg", testing::make_jpeg(8, 8));
    testing::write_file(root + "/locked/b.jpg", testing::make_jpeg(8, 8));
    auto reg = register_folder(*db, root, import_marks_from_xmp);
    ASSERT_TRUE(reg.ok()) << reg.error();
    ASSERT_EQ(reg->photos.size(), 2u);

    chmod((root + "/locked").c_str(), 0);
    testing::write_file(root + "/open/c.jpg", testing::make_jpeg(8, 8));
    auto partial = scan_folder(*db, root, import_marks_from_xmp);
    ASSERT_TRUE(partial.ok()) << partial.error();
    EXPECT_TRUE(partial->changed);
    // Two rows from before plus the new c.jpg make 3. b.jpg can no longer be seen, but its folder
    // could not be read, so its row is kept and not taken for a deleted photo.
    EXPECT_EQ(testing::query_one(*db, "SELECT count(*) FROM photo"), "3");

    chmod(root.c_str(), 0);
    auto whole = scan_folder(*db, root, import_marks_from_xmp);
    // With the root itself unreadable, the scan reports an error. Treating it as an empty folder
    // would delete all 3 rows.
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().rfind("读不了文件夹 " + root + "：", 0), 0u) << whole.error();
    EXPECT_EQ(testing::query_one(*db, "SELECT count(*) FROM photo"), "3");
    // The rights are restored from the outside in, since "locked" can be reached only through the
    // root; the temporary folder could not be cleaned up otherwise.
    chmod(root.c_str(), 0755);
    chmod((root + "/locked").c_str(), 0755);
  });
}

TEST_F(Folders, RelocationCarriesMarksToTheSamePictures) {
  // The pictures have different dimensions, so that a file can be told from the others when it
  // turns up in another place.
  put("old/trip/a.jpg", testing::make_camera_jpeg(20, 10, 1));
  put("old/trip/b.jpg", testing::make_jpeg(10, 10));
  put("old/c.jpg", testing::make_jpeg(12, 12));
  put("old/gone.jpg", testing::make_jpeg(14, 14));
  put("old/dropped.jpg", testing::make_jpeg(16, 16));
  ok(add_folder, {{"path", at("old")}});
  for (const char* p : {"old/trip/a.jpg", "old/trip/b.jpg", "old/c.jpg", "old/gone.jpg", "old/dropped.jpg"}) mark(at(p), 3);
  // dropped.jpg was deleted by another program and the folder checked: its
  // marks stay, but it is no photo of the folder any more.
  fs::remove(at("old/dropped.jpg"));
  ok(rescan_folder, {{"path", at("old")}});
  // The copy: a.jpg where it was, b.jpg replaced by another picture,
  // c.jpg moved into a sub-folder, gone.jpg missing; and a photo that
  // another program rated in its sidecar.
  fs::create_directories(at("new/trip"));
  fs::copy_file(at("old/trip/a.jpg"), at("new/trip/a.jpg"));
  put("new/trip/b.jpg", testing::make_jpeg(30, 30));
  fs::create_directories(at("new/moved"));
  fs::copy_file(at("old/c.jpg"), at("new/moved/c.jpg"));
  put("new/rated.jpg", testing::make_jpeg(18, 18));
  put("new/rated.jpg.xmp",
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4'/></rdf:RDF></x:xmpmeta>");

  Json r = ok(relocate_folder, {{"old", at("old")}, {"new", at("new") + "/"}});
  EXPECT_EQ(r["root"], at("new"));
  // Marks read from a sidecar did not come from the old folder, and a photo
  // the old folder no longer listed is not one that was not found.
  EXPECT_EQ(r["moved"], 2);
  // Five photos were marked. a.jpg is found at the same relative path and c.jpg by its identity in
  // moved/, which makes 2 moved. b.jpg has another picture at its path and gone.jpg has no file,
  // which makes 2 lost. dropped.jpg is in neither count.
  EXPECT_EQ(r["lost"], 2);
  std::vector<std::string> marked;
  for (const auto& s : r["states"]) marked.push_back(s["path"]);
  // The states cover the whole new folder, so rated.jpg is among them although its marks came from
  // the sidecar.
  EXPECT_EQ(marked, (std::vector<std::string>{at("new/moved/c.jpg"), at("new/rated.jpg"), at("new/trip/a.jpg")}));
  EXPECT_EQ(folder_rows(), std::vector<std::string>{at("new")});
  EXPECT_TRUE(is_inside_library(*inner, at("new/trip/a.jpg")));
  EXPECT_FALSE(is_inside_library(*inner, at("old/trip/a.jpg")));
}

TEST_F(Folders, RelocationKeepsMarksAlreadyStoredAtTheNewPlace) {
  put("old/a.jpg");
  ok(add_folder, {{"path", at("old")}});
  mark(at("old/a.jpg"), 2);
  // The same picture was added at the new place and rated there; its folder
  // was removed since, and its marks stayed.
  fs::create_directories(at("new"));
  fs::copy_file(at("old/a.jpg"), at("new/a.jpg"));
  ok(add_folder, {{"path", at("new")}});
  mark(at("new/a.jpg"), 5);
  ok(remove_folder, {{"path", at("new")}});

  Json r = ok(relocate_folder, {{"old", at("old")}, {"new", at("new")}});
  // a.jpg is found at the new place, so it is not lost, but the rating of 5 there is kept, so
  // nothing is moved either.
  EXPECT_EQ(r["moved"], 0);
  EXPECT_EQ(r["lost"], 0);
  ASSERT_EQ(r["states"].size(), 1u);
  EXPECT_EQ(r["states"][0]["path"], at("new/a.jpg"));
  EXPECT_EQ(r["states"][0]["rating"], 5);
  // The old marks stay under the old path, for the day its files come back.
  EXPECT_EQ(testing::query_column(*db, "SELECT path || '=' || rating FROM photo_state ORDER BY path"),
            (std::vector<std::string>{at("new/a.jpg") + "=5", at("old/a.jpg") + "=2"}));
}

TEST_F(Folders, RelocationRefusals) {
  put("old/a.jpg");
  put("other/b.jpg");
  ok(add_folder, {{"path", at("old")}});
  fs::create_directories(at("old/sub"));
  // One message covers three cases: the new place inside the old one, around it, and equal to it.
  // In each the folders overlap, so there is no separate place to carry marks to.
  const std::string same = "新位置和原来的位置是同一个文件夹，或者一个在另一个里面，不需要重新定位";
  EXPECT_EQ(failure(relocate_folder, {{"old", at("old")}, {"new", at("old/sub")}}), same);
  EXPECT_EQ(failure(relocate_folder, {{"old", at("old")}, {"new", disk.path().string()}}), same);
  EXPECT_EQ(failure(relocate_folder, {{"old", at("old")}, {"new", at("old")}}), same);
  // "other" exists on disk and holds a photo, but it was not added; registration decides, not the
  // disk.
  EXPECT_EQ(failure(relocate_folder, {{"old", at("other")}, {"new", at("old")}}),
            "这个文件夹不在图库里：" + at("other"));
  EXPECT_EQ(failure(relocate_folder, {{"old", at("old")}, {"new", at("none")}}), "找不到文件夹：" + at("none"));
  EXPECT_EQ(folder_rows(), std::vector<std::string>{at("old")});
}

// Fills in only what tells one picture from another when marks are matched: path, name, size and,
// if given, the time it was taken.
Photo photo_at(const std::string& path, uint64_t size, std::optional<std::string> taken = std::nullopt) {
  Photo p;
  p.path = path;
  p.file_name = path.substr(path.find_last_of('/') + 1);
  p.size_bytes = size;
  p.exif.taken_at = std::move(taken);
  return p;
}

TEST(MatchMovedStates, PathRuleThenUniqueIdentities) {
  std::vector<Photo> old_photos = {photo_at("/o/a.jpg", 1), photo_at("/o/b.jpg", 2), photo_at("/o/x/d.jpg", 4),
                                   photo_at("/o/y/d.jpg", 4), photo_at("/o/e.jpg", 5, "2024-01-01 00:00:00")};
  std::vector<Photo> new_photos = {photo_at("/n/a.jpg", 1), photo_at("/n/b.jpg", 99), photo_at("/n/z/d.jpg", 4),
                                   photo_at("/n/q/e.jpg", 5, "2024-01-01 00:00:00"), photo_at("/n/f.jpg", 6)};
  // f.jpg has marks but no old photo record, so there is no size to contradict the path rule.
  // g.jpg lies outside /o and has to be ignored.
  std::vector<std::string> states = {"/o/a.jpg", "/o/b.jpg", "/o/x/d.jpg", "/o/y/d.jpg", "/o/e.jpg",
                                     "/o/f.jpg", "/elsewhere/g.jpg"};
  auto pairs = match_moved_states("/o", "/n", states, old_photos, new_photos);
  using P = std::pair<std::string, std::string>;
  // Pairs found by path come first, then those found by identity, which is why f stands before e.
  // b is refused because size 2 meets 99 at its path. The two old d.jpg are alike in name and
  // size, so the one new d.jpg cannot be given to either.
  EXPECT_EQ(pairs, (std::vector<P>{{"/o/a.jpg", "/n/a.jpg"}, {"/o/f.jpg", "/n/f.jpg"}, {"/o/e.jpg", "/n/q/e.jpg"}}));
}

}  // namespace
}  // namespace tarnfeld
