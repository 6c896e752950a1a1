#include "marks/marks_import.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "db/db.h"
#include "fixtures/images.h"
#include "fixtures/support.h"
#include "library/library.h"
#include "marks/xmp_editor.h"
#include "marks/xmp_sync.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A sidecar whose one Description carries `attributes`.
std::string sidecar_with(const std::string& attributes) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
         "xmlns:tfd='https://tarnfeld.app/ns/tarnfeld/1.0/' " +
         attributes + "/></rdf:RDF></x:xmpmeta>";
}

class MarksImport : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_library_db(dir_ / "library.db");
    root_ = (dir_ / "photos").string();
    fs::create_directories(root_);
  }

  Photo photo(const std::string& name) {
    Photo p;
    p.path = root_ + "/" + name;
    p.file_name = name;
    p.folder = root_;
    return p;
  }

  // Imports one photo whose sidecar holds `attributes`; none when skipped.
  std::optional<PhotoState> import_one(const std::string& name, const std::string& attributes) {
    write_file(root_ + "/" + name + ".xmp", sidecar_with(attributes));
    auto r = import_marks_from_xmp(*db_, root_, {photo(name)});
    EXPECT_TRUE(r) << r.error();
    if (!r || r->empty()) return std::nullopt;
    return r->front();
  }

  testing::TempDir dir_;
  std::unique_ptr<Db> db_;
  std::string root_;
};

TEST_F(MarksImport, DecidesRatingAndFlagLikeTheSidecarSays) {
  struct Case {
    std::string attributes;
    int rating;  // -1: nothing imported
    std::optional<std::string> flag;
    bool favorite = false;
  } cases[] = {
      {"xmp:Rating='3' tfd:rating='3' tfd:flag='pick'", 3, "pick"},
      {"xmp:Rating='5' tfd:rating='3' tfd:flag='pick'", 5, "pick"},
      {"xmp:Rating='5' tfd:rating='3' tfd:flag='reject'", 5, std::nullopt},
      {"xmp:Rating='-1' tfd:rating='3' tfd:flag='reject'", 3, "reject"},
      {"xmp:Rating='4'", 4, std::nullopt},
      {"xmp:Rating='-1'", 0, "reject"},
      {"xmp:Rating='0'", -1, std::nullopt},
      {"xmp:Rating='7' tfd:favorite='True'", 0, std::nullopt, true},
      {"tfd:rating='9'", 5, std::nullopt},
      {"tfd:rating='+2'", 2, std::nullopt},
      {"tfd:rating=' 3'", -1, std::nullopt},
      {"tfd:rating='3.0'", -1, std::nullopt},
      {"tfd:flag='Pick' tfd:favorite='true'", -1, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto state = import_one("p" + std::to_string(n++) + ".jpg", c.attributes);
    if (c.rating < 0) {
      EXPECT_FALSE(state) << c.attributes;
      continue;
    }
    ASSERT_TRUE(state) << c.attributes;
    EXPECT_EQ(state->rating, c.rating) << c.attributes;
    EXPECT_EQ(state->flag, c.flag) << c.attributes;
    EXPECT_EQ(state->favorite, c.favorite) << c.attributes;
    EXPECT_FALSE(state->identification);
  }
}

TEST_F(MarksImport, TakesTheSpeciesAsARecognitionResult) {
  auto state = import_one("a.jpg",
                          "tfd:speciesLatin='Ardea cinerea' tfd:speciesCn='苍鹭' tfd:speciesStatus='pending' "
                          "tfd:speciesTaxonId='12x' tfd:speciesCnCatalog='True'");
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->identification);
  EXPECT_EQ(state->identification->status, "ai");
  auto stored = load_states(*db_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  const auto& id = *(*stored)[0].identification;
  EXPECT_EQ(id.species_json,
            R"({"clade":"","cn":"苍鹭","cnCatalog":true,"latin":"Ardea cinerea","score":1.0,"taxonId":null})");
  EXPECT_EQ(id.result_json,
            R"({"abstain":false,"boxes":[],"confidence":null,"model":"xmp","rankLevel":"species","size":[0,0],)"
            R"("top":[{"clade":"","cn":"苍鹭","cnCatalog":true,"latin":"Ardea cinerea","score":1.0,"taxonId":null}]})");

  auto confirmed = import_one("b.jpg", "tfd:speciesLatin='Ardea' tfd:speciesStatus='confirmed' tfd:speciesTaxonId='-7'");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->identification->status, "confirmed");
  EXPECT_EQ(confirmed->identification->species->at("taxonId"), -7);
  EXPECT_FALSE(import_one("c.jpg", "tfd:speciesLatin='Ardea' tfd:speciesInherited='True'"));
  EXPECT_FALSE(import_one("d.jpg", "tfd:speciesLatin='' tfd:speciesCn='苍鹭'"));
}

TEST_F(MarksImport, NeverOverridesMarksTheLibraryHolds) {
  PhotoState sharp;
  sharp.path = root_ + "/a.jpg";
  sharp.sharpness = 0.4;
  ASSERT_TRUE(store_states(*db_, {sharp}));
  EXPECT_FALSE(import_one("a.jpg", "xmp:Rating='4'"));
  EXPECT_EQ(load_states_under(*db_, root_)->front().rating, 0);
}

TEST_F(MarksImport, SkipsUnusableSidecarsSilently) {
  write_file(root_ + "/utf16.jpg.xmp", std::string("\xFF\xFE<\0x\0", 6));
  write_file(root_ + "/broken.jpg.xmp", "<x:xmpmeta><rdf:RDF></x:xmpmeta>");
  auto r = import_marks_from_xmp(*db_, root_, {photo("utf16.jpg"), photo("broken.jpg"), photo("none.jpg")});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(load_xmp_digests(*db_)->empty());
  EXPECT_TRUE(import_marks_from_xmp(*db_, root_, {})->empty());
}

TEST_F(MarksImport, ImportedSidecarsCountAsCurrent) {
  Photo p = photo("a.jpg");
  ASSERT_TRUE(replace_folder_photos(*db_, root_, {{p, "1:1"}}));
  Marks m;
  m.rating = 3;
  m.flag = "pick";
  write_file(p.path + ".xmp", *update_xmp_text(std::nullopt, m).value());
  auto r = import_marks_from_xmp(*db_, root_, {p});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(load_xmp_digests(*db_)->at(p.path), marks_digest(m));
  fs::remove(p.path + ".xmp");
  auto sync = sync_xmp(*db_, {{p.path, m}}, false, false);
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->written, 0u);
  EXPECT_FALSE(fs::exists(p.path + ".xmp"));
}

TEST_F(MarksImport, TheFolderScanTakesOverSidecarMarks) {
  write_file(root_ + "/IMG_1.JPG", testing::make_jpeg(8, 8));
  write_file(root_ + "/IMG_1.NEF", testing::make_nef());
  write_file(root_ + "/IMG_1.xmp", sidecar_with("xmp:Rating='4' tfd:rating='4' tfd:favorite='True'"));
  write_file(root_ + "/IMG_2.jpg", testing::make_jpeg(8, 8));
  auto added = register_folder(*db_, root_, import_marks_from_xmp);
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->states.size(), 1u);
  EXPECT_EQ(added->states[0].path, root_ + "/IMG_1.JPG");
  EXPECT_EQ(added->states[0].rating, 4);
  EXPECT_TRUE(added->states[0].favorite);
  EXPECT_EQ(load_xmp_digests(*db_)->size(), 1u);
}

}  // namespace
}  // namespace tarnfeld
