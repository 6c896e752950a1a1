// Files that cameras, other programs and careless hands make, taken through
// the whole library: scan, listing, rescan, move, sidecar sync and trash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/state.h"
#include "db/db.h"
#include "files/photo_files.h"
#include "app/router.h"
#include "fixtures/command_library.h"
#include "fixtures/images.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/exif_meta.h"
#include "library/library.h"
#include "marks/marks_import.h"
#include "pictures/image.h"
#include "marks/xmp_sync.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

// A trash that deletes, so the test sees what was handed to it.
class DeletingTrash : public Trash {
 public:
  Status trash_file(const std::string& path) override {
    fs::remove(path);
    return {};
  }
};

class OddFiles : public testing::CommandLibrary {
 protected:

  Json ok(Reply r) {
    EXPECT_TRUE(r.ok) << r.json;
    return Json::parse(testing::reply_text(r));
  }
  Json add_folder(const std::string& rel) {
    return ok(find_command("add_folder")->body(ctx, {{"path", at(rel)}}));
  }
  Json rescan(const std::string& rel) {
    return ok(find_command("rescan_folder")->body(ctx, {{"path", at(rel)}}));
  }
  std::vector<std::string> listed_paths() {
    std::vector<std::string> out;
    Json lib = ok(library_command(ctx, Json::object()));
    for (const auto& p : lib["photos"]) out.push_back(p["path"]);
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string rated_sidecar(int rating) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='" +
         std::to_string(rating) + "'/></rdf:RDF></x:xmpmeta>";
}

// An old camera's EXIF: maker, model and lens written in Latin-1.
std::string latin1_camera_jpeg() {
  testing::CameraExif exif;
  exif.make = "ASAHI OPTICAL CO.,LTD.";
  exif.model = "PENTAX *ist D\xE9";  // é in Latin-1
  exif.lens = "smc PENTAX-DA 50mm F1.8 \xB0\xB1";
  return testing::make_camera_jpeg(24, 16, 1, exif);
}

TEST_F(OddFiles, ALatin1CameraTextIsReadAsUtf8AndThePhotoIsAFullMember) {
  testing::write_file(at("f/old.jpg"), latin1_camera_jpeg());
  testing::write_file(at("f/new.jpg"), testing::make_camera_jpeg(24, 16, 1));

  Json reg = add_folder("f");
  ASSERT_EQ(reg["photos"].size(), 2u);
  const Json& old = reg["photos"][1];
  EXPECT_EQ(old["path"], at("f/old.jpg"));
  EXPECT_EQ(old["model"], "PENTAX *ist D\xEF\xBF\xBD");
  EXPECT_EQ(old["lens"], "smc PENTAX-DA 50mm F1.8 \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(old["make"], "ASAHI OPTICAL CO.,LTD.");
  EXPECT_EQ(old["takenAt"], "2024-05-06 07:08:09");

  EXPECT_EQ(listed_paths(), (std::vector<std::string>{at("f/new.jpg"), at("f/old.jpg")}));
  EXPECT_EQ(rescan("f")["changed"], false);

  XmpItem item{at("f/old.jpg"), {}};
  item.marks.rating = 3;
  auto synced = sync_xmp(*db, {item}, false, false);
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(synced->written, 1u);
  EXPECT_TRUE(fs::exists(at("f/old.jpg.xmp")));

  fs::create_directories(at("f/kept"));
  auto moved = move_photos(*inner, *db, {{at("f/old.jpg"), at("f/kept/old.jpg")}});
  ASSERT_TRUE(moved.ok()) << moved.error();
  ASSERT_EQ(moved->moved.size(), 1u) << (moved->failed.empty() ? "" : moved->failed[0].error);
  EXPECT_TRUE(fs::exists(at("f/kept/old.jpg")));
  EXPECT_TRUE(fs::exists(at("f/kept/old.jpg.xmp")));
  EXPECT_EQ(listed_paths(), (std::vector<std::string>{at("f/kept/old.jpg"), at("f/new.jpg")}));

  DeletingTrash trash;
  auto trashed = trash_photos(*inner, *db, {at("f/kept/old.jpg")}, trash);
  ASSERT_TRUE(trashed.ok()) << trashed.error();
  EXPECT_EQ(trashed->photos, std::vector<std::string>{at("f/kept/old.jpg")});
  EXPECT_FALSE(fs::exists(at("f/kept/old.jpg")));
  EXPECT_EQ(listed_paths(), std::vector<std::string>{at("f/new.jpg")});
  EXPECT_EQ(rescan("f")["changed"], false);
}

// A row stored with raw Latin-1 bytes (as earlier versions wrote it) never
// reached the page, so its photo is new to the user: the rescan rebuilds it
// and takes the marks of its sidecar, as for a photo found the first time.
TEST_F(OddFiles, AStoredRecordThatDoesNotReadIsRebuiltWithItsSidecarMarks) {
  testing::write_file(at("f/old.jpg"), testing::make_camera_jpeg(24, 16, 1));
  testing::write_file(at("f/new.jpg"), testing::make_camera_jpeg(24, 16, 1));
  add_folder("f");
  testing::write_file(at("f/old.jpg.xmp"), rated_sidecar(4));
  testing::write_file(at("f/new.jpg.xmp"), rated_sidecar(2));
  testing::exec_sql(*db, "UPDATE photo SET meta = replace(meta, 'EOS R5', 'EOS R' || CAST(x'E9' AS TEXT)) "
                         "WHERE path LIKE '%old.jpg'");
  ASSERT_EQ(listed_paths(), std::vector<std::string>{at("f/new.jpg")});

  Json again = rescan("f");
  EXPECT_EQ(again["changed"], true);
  ASSERT_EQ(again["states"].size(), 1u) << again["states"];
  EXPECT_EQ(again["states"][0]["path"], at("f/old.jpg"));
  EXPECT_EQ(again["states"][0]["rating"], 4);
  EXPECT_EQ(listed_paths(), (std::vector<std::string>{at("f/new.jpg"), at("f/old.jpg")}));
  EXPECT_EQ(rescan("f")["changed"], false);
}

// FIFOs named like sidecars wait for a writer that never comes: nothing may
// open them. The test ends itself by alarm rather than hang.
TEST_F(OddFiles, AFifoNamedLikeASidecarOrAPhotoIsNeverOpened) {
  alarm(120);
  testing::write_file(at("f/g.jpg"), testing::make_camera_jpeg(24, 16, 1));
  testing::write_file(at("f/h.nef"), testing::make_nef());
  ASSERT_EQ(mkfifo(at("f/g.jpg.xmp").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(at("f/h.xmp").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(at("f/fifo.jpg").c_str(), 0644), 0);

  Json reg = add_folder("f");
  ASSERT_EQ(reg["photos"].size(), 2u);
  EXPECT_EQ(reg["photos"][0]["model"], "Canon EOS R5");
  EXPECT_EQ(rescan("f")["changed"], false);

  XmpItem g{at("f/g.jpg"), {}}, h{at("f/h.nef"), {}};
  g.marks.rating = 2;
  h.marks.rating = 3;
  auto synced = sync_xmp(*db, {g, h}, false, false);
  ASSERT_TRUE(synced.ok()) << synced.error();
  EXPECT_EQ(synced->failed, 2u);
  EXPECT_EQ(synced->error, "g.jpg.xmp：读不了 .xmp 文件：不是普通文件");
  for (const char* fifo : {"f/g.jpg.xmp", "f/h.xmp", "f/fifo.jpg"}) {
    struct stat st {};
    EXPECT_EQ(lstat(at(fifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo << " is left as it was";
  }
  EXPECT_TRUE(read_exif_meta(at("f/fifo.jpg")).empty());
  EXPECT_FALSE(load_photo_image(at("f/fifo.jpg"), 400).ok());
  alarm(0);
}

// Paths are UTF-8 texts everywhere (database keys, the page, sidecar
// names); a photo whose name is not UTF-8 is left out and named in the
// answer, never carried under a replaced name that no file has.
TEST_F(OddFiles, APhotoWhoseNameIsNotUtf8IsLeftOutAndNamed) {
  testing::write_file(at("f/ok.jpg"), testing::make_camera_jpeg(24, 16, 1));
  testing::write_file(at("f/caf\xE9.jpg"), testing::make_camera_jpeg(24, 16, 1));
  testing::write_file(at("f/d\xE9r/a.jpg"), testing::make_camera_jpeg(24, 16, 1));
  testing::write_file(at("f/d\xE9r/notes.txt"), "not a photo");

  Json reg = add_folder("f");
  ASSERT_EQ(reg["photos"].size(), 1u);
  EXPECT_EQ(reg["photos"][0]["path"], at("f/ok.jpg"));
  const Json left_out = Json::array({at("f/caf\xEF\xBF\xBD.jpg"), at("f/d\xEF\xBF\xBDr/a.jpg")});
  EXPECT_EQ(reg["leftOut"], left_out);
  Json again = rescan("f");
  EXPECT_EQ(again["changed"], false);
  EXPECT_EQ(again["leftOut"], left_out);
  EXPECT_EQ(listed_paths(), std::vector<std::string>{at("f/ok.jpg")});

  XmpItem item{at("f/ok.jpg"), {}};
  item.marks.rating = 1;
  ASSERT_TRUE(sync_xmp(*db, {item}, true, true).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(at("f"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "caf\xE9.jpg", "d\xE9r", "notes.txt", "ok.jpg", "ok.jpg.xmp"}));
}

}  // namespace
}  // namespace tarnfeld
