// Sidecars shared with another photo manager: exiftool writes the other
// program's sidecars and reads back what the sync wrote.
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "db/db.h"
#include "fixtures/support.h"
#include "fixtures/xml_check.h"
#include "marks/marks_import.h"
#include "marks/xmp_sync.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

bool have_exiftool() { return !run("command -v exiftool").empty(); }

// exiftool's reading of a sidecar: group-1 tag names to values.
Json exiftool_read(const std::string& path) {
  std::string out = run("exiftool -j -G1 -struct -XMP:all '" + path + "' 2>/dev/null");
  auto parsed = parse_json(out);
  return parsed && parsed->is_array() && !parsed->empty() ? (*parsed)[0] : Json::object();
}

std::vector<std::string> as_list(const Json& v) {
  if (v.is_array()) return v.get<std::vector<std::string>>();
  if (v.is_string()) return {v.get<std::string>()};
  return {};
}

class XmpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
    db_ = open_library_db(dir_ / "library.db");
    root_ = (dir_ / "photos").string();
    fs::create_directories(root_);
    photo_.path = root_ + "/IMG_1.jpg";
    photo_.file_name = "IMG_1.jpg";
    photo_.folder = root_;
    ASSERT_TRUE(replace_folder_photos(*db_, root_, {{photo_, "1:1"}}));
    sidecar_ = photo_.path + ".xmp";
  }

  void sync(const Marks& marks) {
    auto r = sync_xmp(*db_, {{photo_.path, marks}}, false, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->error) << *r->error;
    EXPECT_EQ(testing::xml_error(testing::read_file(sidecar_)), std::nullopt);
  }

  testing::TempDir dir_;
  std::unique_ptr<Db> db_;
  std::string root_;
  Photo photo_;
  std::string sidecar_;
};

TEST_F(XmpInterop, OtherProgramsDataSurvivesAndOursIsRead) {
  run("exiftool -q -o '" + sidecar_ +
      "' -XMP-dc:Subject=Heron -XMP-dc:Subject=苍鹭 -XMP-dc:Creator=Alice -XMP-xmp:Label=Red "
      "-XMP-xmp:Rating=2 '-XMP-lr:HierarchicalSubject=Places|Lake'");
  ASSERT_TRUE(fs::exists(sidecar_));

  Marks marks;
  marks.rating = 4;
  marks.flag = "pick";
  marks.favorite = true;
  marks.species = Species{"Ardea cinerea", "苍鹭", "鹭", "confirmed", false, 42, true};
  sync(marks);
  Json seen = exiftool_read(sidecar_);
  EXPECT_EQ(seen.value("XMP-xmp:Rating", 0), 4) << seen.dump();
  EXPECT_EQ(seen.value("XMP-xmp:Label", ""), "Red");
  EXPECT_EQ(as_list(seen["XMP-dc:Creator"]), std::vector<std::string>{"Alice"});
  EXPECT_EQ(as_list(seen["XMP-dc:Subject"]), (std::vector<std::string>{"Heron", "苍鹭", "Ardea cinerea", "鹭"}));
  EXPECT_EQ(as_list(seen["XMP-lr:HierarchicalSubject"]), (std::vector<std::string>{"Places|Lake", "鹭|苍鹭"}));
  std::string dump = seen.dump();
  for (const char* value : {"\"pick\"", "\"Ardea cinerea\"", "\"confirmed\""})
    EXPECT_NE(dump.find(value), std::string::npos) << value << " in " << dump;

  // Cleared marks take out only what is ours.
  sync(Marks{});
  seen = exiftool_read(sidecar_);
  EXPECT_FALSE(seen.contains("XMP-xmp:Rating")) << seen.dump();
  EXPECT_EQ(seen.value("XMP-xmp:Label", ""), "Red");
  EXPECT_EQ(as_list(seen["XMP-dc:Subject"]), (std::vector<std::string>{"Heron", "苍鹭"}));
  EXPECT_EQ(as_list(seen["XMP-lr:HierarchicalSubject"]), std::vector<std::string>{"Places|Lake"});
  EXPECT_EQ(seen.dump().find("Ardea"), std::string::npos);
}

// Another program's keywords written as CDATA keep their text through our
// rewrites, as exiftool reads it.
TEST_F(XmpInterop, KeywordsWrittenAsCdataKeepTheirText) {
  testing::write_file(sidecar_,
                      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                      " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                      "  <dc:subject><rdf:Bag>\n"
                      "   <rdf:li><![CDATA[R&D]]></rdf:li>\n"
                      "   <rdf:li><![CDATA[<Lake>]]></rdf:li>\n"
                      "  </rdf:Bag></dc:subject>\n"
                      " </rdf:Description>\n"
                      "</rdf:RDF>\n"
                      "</x:xmpmeta>\n");
  ASSERT_EQ(as_list(exiftool_read(sidecar_)["XMP-dc:Subject"]), (std::vector<std::string>{"R&D", "<Lake>"}));
  Marks marks;
  marks.species = Species{"Ardea cinerea", "苍鹭", "", "ai", false, std::nullopt, false};
  sync(marks);
  EXPECT_EQ(as_list(exiftool_read(sidecar_)["XMP-dc:Subject"]),
            (std::vector<std::string>{"R&D", "<Lake>", "苍鹭", "Ardea cinerea"}));
  sync(Marks{});
  EXPECT_EQ(as_list(exiftool_read(sidecar_)["XMP-dc:Subject"]), (std::vector<std::string>{"R&D", "<Lake>"}));
}

// An rdf:RDF written under the prefix dc stays readable after our write.
TEST_F(XmpInterop, MarksInARdfUnderTheDcPrefixAreRead) {
  fs::copy_file(fs::path(TARNFELD_SOURCE_DIR) / "tests/fixtures/rdf-under-dc-prefix.xmp", sidecar_);
  Marks marks;
  marks.rating = 3;
  sync(marks);
  EXPECT_EQ(exiftool_read(sidecar_).value("XMP-xmp:Rating", 0), 3) << testing::read_file(sidecar_);
}

TEST_F(XmpInterop, ARatingChangedByExiftoolIsImported) {
  Marks marks;
  marks.rating = 3;
  marks.flag = "reject";
  sync(marks);
  run("exiftool -q -overwrite_original -XMP-xmp:Rating=5 '" + sidecar_ + "'");
  auto db = open_library_db(dir_ / "fresh.db");
  auto imported = import_marks_from_xmp(*db, root_, {photo_});
  ASSERT_TRUE(imported) << imported.error();
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_EQ((*imported)[0].rating, 5);
  EXPECT_FALSE((*imported)[0].flag);  // a rating set elsewhere lifts the reject
}

}  // namespace
}  // namespace tarnfeld
