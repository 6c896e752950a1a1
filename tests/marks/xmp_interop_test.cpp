// Sidecars shared with another photo manager: exiftool writes the other
// program's sidecars and reads back what the sync wrote.
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "db/db.h"
#include "fixtures/support.h"
#include "fixtures/xml_check.h"
#include "marks/marks_import.h"
#include "marks/xmp_reader.h"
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
bool have_exiv2() { return !run("command -v exiv2").empty(); }

// exiv2's reading of a sidecar (libexiv2, the XMP library of the Linux
// photo managers): key to value, and its complaints. It says "XMP Toolkit
// error" and lists nothing for a file it cannot read, with exit code 0.
struct Exiv2Reading {
  std::map<std::string, std::string> values;
  std::string complaints;
};

Exiv2Reading exiv2_read(const std::string& path) {
  Exiv2Reading reading;
  std::string out = run("exiv2 -px '" + path + "' 2>&1");
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Xmp.")) {
      reading.complaints += line + "\n";
      continue;
    }
    // Key, type and count, then the value after the count's blanks.
    std::istringstream fields(line);
    std::string key, type, count;
    fields >> key >> type >> count;
    std::string value;
    std::getline(fields >> std::ws, value);
    reading.values[key] = value;
  }
  return reading;
}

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

// Sidecars that bind the managed namespaces to prefixes of their own, and
// other programs' content that we must keep. exiv2 lists everything it
// listed before, plus ours, after a rating, after a species and after
// clearing; exiftool and our reader read the same marks; a second write
// with the same marks changes nothing. (exiv2 reads nothing of an rdf:RDF
// under another prefix, rdf-under-dc-prefix.xmp, whoever wrote it.)
TEST_F(XmpInterop, SidecarsOfOtherProgramsStayReadableForExiv2) {
  if (!have_exiv2()) GTEST_SKIP() << "exiv2 is not installed";
  const fs::path fixtures = fs::path(TARNFELD_SOURCE_DIR) / "tests/fixtures";
  Marks rating;
  rating.rating = 4;
  Marks species = rating;
  species.species = Species{"Ardea cinerea", "苍鹭", "鹭", "confirmed", false, 42, false};
  // Properties whose value our marks set.
  auto ours = [](const std::string& key) {
    return key == "Xmp.xmp.Rating" || key == "Xmp.dc.subject" || key == "Xmp.lr.hierarchicalSubject" ||
           key.starts_with("Xmp.tfd.");
  };
  for (const char* name : {"sidecars/xap-prefix.xmp", "sidecars/dd-prefix.xmp", "sidecars/xap-and-dd.xmp",
                           "sidecars/dc-under-xmp-prefix.xmp", "sidecars/aliased-and-real-rating.xmp",
                           "sidecars/subject-resource.xmp"}) {
    SCOPED_TRACE(name);
    fs::remove(sidecar_);
    fs::copy_file(fixtures / name, sidecar_);
    const Exiv2Reading before = exiv2_read(sidecar_);
    ASSERT_EQ(before.complaints, "");
    const std::string subjects_before = before.values.contains("Xmp.dc.subject") ? before.values.at("Xmp.dc.subject") : "";
    const bool subject_kept = std::string(name) == "sidecars/subject-resource.xmp";

    for (const Marks* marks : {&rating, &species}) {
      sync(*marks);
      const std::string written = testing::read_file(sidecar_);
      Exiv2Reading after = exiv2_read(sidecar_);
      EXPECT_EQ(after.complaints, "") << written;
      for (const auto& [key, value] : before.values)
        if (!ours(key)) { EXPECT_EQ(after.values[key], value) << key << "\n" << written; }
      EXPECT_EQ(after.values["Xmp.xmp.Rating"], "4") << written;
      EXPECT_EQ(after.values["Xmp.tfd.rating"], "4");
      std::string subjects = subjects_before;
      if (marks->species) {
        EXPECT_EQ(after.values["Xmp.tfd.speciesLatin"], "Ardea cinerea");
        if (!subject_kept) subjects += std::string(subjects.empty() ? "" : ", ") + "苍鹭, Ardea cinerea, 鹭";
      }
      EXPECT_EQ(after.values["Xmp.dc.subject"], subjects) << written;
      Json seen = exiftool_read(sidecar_);
      EXPECT_EQ(seen.value("XMP-xmp:Rating", 0), 4) << seen.dump();
      std::string exiftool_subjects;
      for (const std::string& item : as_list(seen["XMP-dc:Subject"]))
        exiftool_subjects += (exiftool_subjects.empty() ? "" : ", ") + item;
      EXPECT_EQ(exiftool_subjects, subjects);
      auto parsed = parse_xmp(written);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->xmp_rating, 4);
      EXPECT_EQ(parsed->own_properties["rating"], "4");
    }
    // The same marks again: the file stays as it is.
    const std::string written = testing::read_file(sidecar_);
    auto again = sync_xmp(*db_, {{photo_.path, species}}, false, true);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->written, 0u);
    EXPECT_EQ(testing::read_file(sidecar_), written);

    // Cleared: all that exiv2 listed before, without the rating that ours
    // replaced.
    sync(Marks{});
    Exiv2Reading cleared = exiv2_read(sidecar_);
    EXPECT_EQ(cleared.complaints, "");
    std::map<std::string, std::string> expected = before.values;
    expected.erase("Xmp.xmp.Rating");
    EXPECT_EQ(cleared.values, expected) << testing::read_file(sidecar_);
  }
}

// The keywords of XMP2.xmp stand in a bag linked by rdf:nodeID: they stay
// for exiftool through our writes. (exiv2 reads nothing of this file, before
// and after: a control character in its xpacket and the bag at the top
// level are beyond its XMP library.)
TEST_F(XmpInterop, KeywordsLinkedByNodeIdStay) {
  fs::copy_file(fs::path(testing::peer_samples_dir()) / "XMP2.xmp", sidecar_);
  const std::vector<std::string> keywords = {"ExifTool", "XMP", "nodeID", "test"};
  ASSERT_EQ(as_list(exiftool_read(sidecar_)["XMP-dc:Subject"]), keywords);
  Marks marks;
  marks.rating = 4;
  marks.species = Species{"Ardea cinerea", "苍鹭", "鹭", "confirmed", false, 42, false};
  // Not through sync(): expat refuses the file's control character.
  auto sync_unchecked = [&](const Marks& m) {
    auto r = sync_xmp(*db_, {{photo_.path, m}}, false, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->error) << *r->error;
  };
  sync_unchecked(marks);
  Json seen = exiftool_read(sidecar_);
  EXPECT_EQ(as_list(seen["XMP-dc:Subject"]), keywords) << testing::read_file(sidecar_);
  EXPECT_EQ(seen.value("XMP-xmp:Rating", 0), 4);
  EXPECT_EQ(as_list(seen["XMP-lr:HierarchicalSubject"]), std::vector<std::string>{"鹭|苍鹭"});
  EXPECT_NE(seen.dump().find("\"Ardea cinerea\""), std::string::npos) << seen.dump();
  sync_unchecked(Marks{});
  EXPECT_EQ(testing::read_file(sidecar_), testing::read_file(fs::path(testing::peer_samples_dir()) / "XMP2.xmp"));
}

}  // namespace
}  // namespace tarnfeld
