/*
 * Runs the import of marks from XMP sidecars against a real database and a temporary photo folder.
 * A test writes sidecar text, imports it, and then looks at the returned states, the stored rows
 * or the stored digests. Later tests carry on into sync_xmp, because what the import records
 * decides whether a sync rewrites, keeps or removes the sidecar. The last test reaches the import
 * through a folder scan instead of calling it directly.
 */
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
  // Declares the xmp and tfd prefixes, so attributes under another prefix would be unbound. Values
  // must be quoted within the attributes passed in, and xmp:Label works without further
  // declarations.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
         "xmlns:tfd='https://tarnfeld.app/ns/tarnfeld/1.0/' " +
         attributes + "/></rdf:RDF></x:xmpmeta>";
}

// Gives each test a fresh directory with an open library database beside an empty photo folder.
// The database lies outside that folder, so a scan of root_ meets just what the test wrote there.
class MarksImport : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_library_db(dir_ / "library.db");
    root_ = (dir_ / "photos").string();
    fs::create_directories(root_);
  }

  // Describes a photo without creating its file; the import tests get by with the sidecar alone.
  Photo photo(const std::string& name) {
    Photo p;
    p.path = root_ + "/" + name;
    p.file_name = name;
    p.folder = root_;
    return p;
  }

  // Imports one photo whose sidecar holds `attributes`; none when skipped.
  std::optional<PhotoState> import_one(const std::string& name, const std::string& attributes) {
    // The sidecar name is the whole file name plus .xmp, as in a.jpg.xmp.
    write_file(root_ + "/" + name + ".xmp", sidecar_with(attributes));
    auto r = import_marks_from_xmp(*db_, root_, {photo(name)});
    EXPECT_TRUE(r) << r.error();
    // EXPECT_TRUE does not stop the function, so a failed result must be caught here before it is
    // dereferenced. The caller then sees nullopt, as for a skipped photo, but the test is already
    // marked failed.
    if (!r || r->empty()) return std::nullopt;
    return r->front();
  }

  // Members are destroyed in reverse order, so the database object goes before the directory it
  // lives in.
  testing::TempDir dir_;
  std::unique_ptr<Db> db_;
  std::string root_;
};

// The rows fix who wins when xmp:Rating and our own properties disagree. A differing positive
// xmp:Rating replaces our rating and cancels our reject, so 5 against 3 with reject gives 5 and no
// flag, while a pick survives. An xmp:Rating of -1 means reject and leaves our 3 in place. Out of
// range, xmp:Rating 7 is ignored but tfd:rating 9 is clamped to 5. Own values are matched
// strictly: a leading space, 3.0, Pick and true in lower case count as absent.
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
    // Every row needs a photo name of its own, because a photo that already has a stored state is
    // not imported again.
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
  // The status pending is stored as ai, and the taxon id 12x, not being a whole number, becomes
  // null instead of 12.
  auto state = import_one("a.jpg",
                          "tfd:speciesLatin='Ardea cinerea' tfd:speciesCn='苍鹭' tfd:speciesStatus='pending' "
                          "tfd:speciesTaxonId='12x' tfd:speciesCnCatalog='True'");
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->identification);
  EXPECT_EQ(state->identification->status, "ai");
  // Reads the rows back from the database, which shows that the import stores its result and does
  // not merely return it.
  auto stored = load_states(*db_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  const auto& id = *(*stored)[0].identification;
  EXPECT_EQ(id.species_json,
            R"({"clade":"","cn":"苍鹭","cnCatalog":true,"latin":"Ardea cinerea","score":1.0,"taxonId":null})");
  // The result JSON is compared byte for byte: keys in alphabetical order, xmp as the model and
  // the species as sole candidate with score 1.0.
  EXPECT_EQ(id.result_json,
            R"({"abstain":false,"boxes":[],"confidence":null,"model":"xmp","rankLevel":"species","size":[0,0],)"
            R"("top":[{"clade":"","cn":"苍鹭","cnCatalog":true,"latin":"Ardea cinerea","score":1.0,"taxonId":null}]})");

  auto confirmed = import_one("b.jpg", "tfd:speciesLatin='Ardea' tfd:speciesStatus='confirmed' tfd:speciesTaxonId='-7'");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->identification->status, "confirmed");
  EXPECT_EQ(confirmed->identification->species->at("taxonId"), -7);
  // An inherited species is not taken over, and neither is one without a Latin name, even if it
  // has a Chinese one.
  EXPECT_FALSE(import_one("c.jpg", "tfd:speciesLatin='Ardea' tfd:speciesInherited='True'"));
  EXPECT_FALSE(import_one("d.jpg", "tfd:speciesLatin='' tfd:speciesCn='苍鹭'"));
}

TEST_F(MarksImport, NeverOverridesMarksTheLibraryHolds) {
  // A state with nothing but a sharpness is enough to block the import: the sidecar's 4 is dropped
  // and the rating stays 0.
  PhotoState sharp;
  sharp.path = root_ + "/a.jpg";
  sharp.sharpness = 0.4;
  ASSERT_TRUE(store_states(*db_, {sharp}));
  EXPECT_FALSE(import_one("a.jpg", "xmp:Rating='4'"));
  EXPECT_EQ(load_states_under(*db_, root_)->front().rating, 0);
}

TEST_F(MarksImport, SkipsUnusableSidecarsSilently) {
  // UTF-16 text with its byte order mark; the length 6 is needed because the literal contains
  // NULs.
  write_file(root_ + "/utf16.jpg.xmp", std::string("\xFF\xFE<\0x\0", 6));
  write_file(root_ + "/broken.jpg.xmp", "<x:xmpmeta><rdf:RDF></x:xmpmeta>");
  auto r = import_marks_from_xmp(*db_, root_, {photo("utf16.jpg"), photo("broken.jpg"), photo("none.jpg")});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  // Skipped sidecars leave no digest either, so they do not pass for synchronised.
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
  // With the sidecar deleted, any write by the sync would show as a new file. None comes, because
  // the digest stored by the import already equals that of the marks.
  fs::remove(p.path + ".xmp");
  auto sync = sync_xmp(*db_, {{p.path, m}}, false, false);
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->written, 0u);
  EXPECT_FALSE(fs::exists(p.path + ".xmp"));
}

Marks rated(uint8_t rating, std::optional<std::string> flag = std::nullopt) {
  Marks m;
  m.rating = rating;
  m.flag = std::move(flag);
  return m;
}

// Sets the value of the xmp:Rating attribute in a sidecar, as another
// program does.
void set_rating_in_file(const std::string& path, const std::string& value) {
  std::string text = testing::read_file(path);
  size_t at = text.find("xmp:Rating=");
  ASSERT_NE(at, std::string::npos) << text;
  // The 11 is the length of xmp:Rating= and lands on the opening quote. Searching for that same
  // character finds the end in our double-quoted output as well as in the single-quoted test
  // sidecars.
  size_t open = at + 11, close = text.find(text[open], open + 1);
  text.replace(open + 1, close - open - 1, value);
  write_file(path, text);
}

// What the import took over counts as written by the system: the user can
// change and clear it from here, and a new library on the folder finds what
// the user set. A rating that another program writes afterwards stays.
TEST_F(MarksImport, ARatingTakenOverIsTheLibrarysToChange) {
  struct Case {
    const char* what;
    const char* other_program;              // its sidecar's attributes; empty: written here first
    std::optional<std::string> written_later;  // the xmp:Rating another program sets afterwards
    Marks set;                              // what the user sets, synchronised
    std::optional<int32_t> rating_in_file;  // xmp:Rating then
    int reimported;                         // the rating a new library takes over; -1: nothing
  } cases[] = {
      {"imported 3, set 0", "xmp:Rating='3' xmp:Label='Red'", {}, Marks{}, std::nullopt, -1},
      {"imported 3, set 4", "xmp:Rating='3' xmp:Label='Red'", {}, rated(4), 4, 4},
      {"imported 3, untouched", "xmp:Rating='3' xmp:Label='Red'", {}, rated(3), 3, 3},
      {"imported reject, taken back", "xmp:Rating='-1' xmp:Label='Red'", {}, Marks{}, std::nullopt, -1},
      {"imported reject, taken back for 2 stars", "xmp:Rating='-1' xmp:Label='Red'", {}, rated(2), 2, 2},
      {"imported 3, another program sets 2, set 0", "xmp:Rating='3' xmp:Label='Red'", "2", Marks{}, 2, 2},
      {"imported reject, another program sets 5, taken back", "xmp:Rating='-1' xmp:Label='Red'", "5", Marks{}, 5, 5},
      {"written 4 here, another program sets 2, set 0", "", "2", Marks{}, 2, 2},
  };
  std::vector<ScannedPhoto> rows;
  for (size_t n = 0; n < std::size(cases); ++n) rows.push_back({photo("p" + std::to_string(n) + ".jpg"), "1:1"});
  ASSERT_TRUE(replace_folder_photos(*db_, root_, rows));
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    Photo p = photo("p" + std::to_string(n) + ".jpg");
    std::string sidecar = p.path + ".xmp";
    // Both branches leave the library with a record of the rating in the file, once by importing
    // it and once by writing a 4 itself.
    if (*c.other_program) {
      write_file(sidecar, sidecar_with(c.other_program));
      ASSERT_EQ(import_marks_from_xmp(*db_, root_, {p})->size(), 1u);
    } else {
      ASSERT_EQ(sync_xmp(*db_, {{p.path, rated(4)}}, false, false)->written, 1u);
    }
    // This change comes after the library made its record, so the sync has to tell it from the
    // rating it took over: with 3 imported and 2 written later, clearing keeps the 2.
    if (c.written_later) set_rating_in_file(sidecar, *c.written_later);

    auto synced = sync_xmp(*db_, {{p.path, c.set}}, false, false);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_FALSE(synced->error) << *synced->error;
    // The file still exists in every row: either xmp:Label or the other program's rating keeps it
    // from being removed.
    std::string text = testing::read_file(sidecar);
    EXPECT_EQ(parse_xmp(text)->xmp_rating, c.rating_in_file) << text;
    // The other program's property stays whatever happens to the rating.
    if (*c.other_program) { EXPECT_NE(text.find("xmp:Label='Red'"), std::string::npos) << text; }

    // A new database holds no states that could block the import, so it takes over just what the
    // sidecar says now.
    auto fresh = open_library_db(dir_ / ("fresh" + std::to_string(n) + ".db"));
    auto again = import_marks_from_xmp(*fresh, root_, {p});
    ASSERT_TRUE(again);
    if (c.reimported < 0) {
      EXPECT_TRUE(again->empty());
    } else {
      ASSERT_EQ(again->size(), 1u);
      EXPECT_EQ(again->front().rating, c.reimported);
      // A reject that was taken back must not return with the new library.
      EXPECT_EQ(again->front().flag, std::nullopt);
    }
  }
}

// A sidecar that held nothing but the rating the import took over holds
// nothing of anyone's once the user clears it, and goes like one written here.
TEST_F(MarksImport, ASidecarOfOnlyATakenOverRatingGoesWithIt) {
  Photo p = photo("a.jpg");
  ASSERT_TRUE(replace_folder_photos(*db_, root_, {{p, "1:1"}}));
  write_file(p.path + ".xmp", sidecar_with("xmp:Rating='3'"));
  ASSERT_EQ(import_marks_from_xmp(*db_, root_, {p})->size(), 1u);
  auto synced = sync_xmp(*db_, {{p.path, Marks{}}}, false, false);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->removed, 1u);
  EXPECT_FALSE(fs::exists(p.path + ".xmp"));
}

TEST_F(MarksImport, TheFolderScanTakesOverSidecarMarks) {
  // The JPEG and the NEF form one photo, and the sidecar is named after their common stem. The
  // marks therefore land once, on the JPEG's path, and IMG_2 without a sidecar yields no state.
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
