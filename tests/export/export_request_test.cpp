/*
 * Turns JSON text into export items and export options and compares the outcome with exact values
 * or whole error messages. The small helpers collapse a result to "ok" or its error text, so a
 * table row pairs one input with one message. Reading covers shape and number ranges only. Whether
 * the folder exists and the quality is usable is decided afterwards by check_export_options, which
 * is why a quality of 0 can be read here and refused there.
 */
#include "export/export_request.h"

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;

// The parse result is dereferenced unchecked, so the text must be valid JSON; broken text is
// outside what these tests can express.
Json parse(const std::string& text) { return *parse_json(text); }

std::string items_error(const std::string& text) {
  Result<std::vector<ExportItem>> r = read_export_items(parse(text));
  return r ? "ok" : r.error();
}

std::string options_error(const std::string& text) {
  Result<ExportOptions> r = read_export_options(parse(text));
  return r ? "ok" : r.error();
}

TEST(ExportItems, ReadObjectsAndArraysWithDefaults) {
  auto items = read_export_items(parse(R"([
    {"path":"/p/a.jpg","target":"a","extra":1},
    ["/p/b.jpg","b"],
    {"path":"/p/c.jpg","target":"c","watermark":"鹭 2024","marks":{}},
    ["/p/d.jpg","d",null,[4,"reject",true,{"cn":"白鹭","taxonId":-5}]],
    {"path":"/p/e.jpg","target":"x","target":"e","marks":[]}
  ])"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].path, "/p/a.jpg");
  EXPECT_FALSE((*items)[0].watermark);
  EXPECT_FALSE((*items)[0].marks);
  EXPECT_EQ((*items)[1].target, "b");
  EXPECT_EQ((*items)[2].watermark, "鹭 2024");
  // An empty marks object, like the empty array further down, gives a present Marks with default
  // values. An absent key leaves the optional empty, as in the first item.
  EXPECT_EQ((*items)[2].marks, Marks{});
  // The array form is positional: 4 lands in rating, "reject" in flag and the object in species.
  // The null before it fills the watermark slot.
  const Marks& d = *(*items)[3].marks;
  EXPECT_EQ(d.rating, 4);
  EXPECT_EQ(d.flag, "reject");
  EXPECT_EQ(d.species->cn, "白鹭");
  EXPECT_EQ(d.species->taxon_id, -5);
  EXPECT_EQ((*items)[4].target, "e");  // the later of two equal keys
  EXPECT_EQ((*items)[4].marks, Marks{});
}

// One faulty element refuses the list: in the row ending in 7 the first item is well formed, yet
// only the error comes back. A wrong type is reported before a missing key, so {"target":5}
// complains about the integer and not about the absent path.
TEST(ExportItems, RefuseTheWholeListWithTheReadersMessage) {
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"({"path":"a"})", "invalid type: map, expected a sequence"},
      {R"([["/p/a.jpg"]])", "invalid length 1, expected struct ExportItem with 4 elements"},
      {R"([["/p/a.jpg","a",null,null,1]])", "invalid length 5, expected fewer elements in array"},
      {R"([{"path":"/p/a.jpg"}])", "missing field `target`"},
      {R"([{"target":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"path":"a","target":"a"}, 7])", "invalid type: integer `7`, expected struct ExportItem"},
      {R"([{"path":"a","target":"a","marks":{"favorite":null}}])", "invalid type: null, expected a boolean"},
      {R"([{"path":"a","target":"a","marks":{"species":{"taxonId":12.0}}}])",
       "invalid type: floating point `12.0`, expected i64"},
      {R"([{"path":"a","target":"a","marks":{"rating":256}}])", "invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(items_error(c.json), c.error) << c.json;
}

constexpr const char* kOptions =
    R"({"folder":"/out","longEdge":2048,"quality":90,"watermark":{"position":"center","size":3,"opacity":0.85},)"
    R"("keepExif":true,"keepGps":false,"author":"林"})";

TEST(ExportOptions, ReadEveryField) {
  auto o = read_export_options(parse(kOptions));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->folder, "/out");
  EXPECT_EQ(o->long_edge, 2048u);
  EXPECT_EQ(o->quality, 90);
  EXPECT_EQ(o->watermark->position, "center");
  EXPECT_EQ(o->watermark->size, 3.0f);
  // 0.85 has no exact binary form, so the expected value must be a float literal; the double 0.85
  // would not compare equal.
  EXPECT_EQ(o->watermark->opacity, 0.85f);
  EXPECT_TRUE(o->keep_exif);
  EXPECT_FALSE(o->keep_gps);
  EXPECT_EQ(o->author, "林");

  // Only these four keys are required. Quality 0 passes because the range 1 to 100 is not the
  // reader's concern.
  auto minimal = read_export_options(parse(R"({"folder":"/o","quality":0,"keepExif":false,"keepGps":true})"));
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->long_edge);
  EXPECT_FALSE(minimal->watermark);
  EXPECT_FALSE(minimal->author);
  auto as_array = read_export_options(parse(R"(["/o",0,100,["x",0.03,1],false,false,null])"));
  ASSERT_TRUE(as_array) << as_array.error();
  // A long edge of 0 stays a present 0, distinct from null or an absent key, which leave it empty.
  EXPECT_EQ(as_array->long_edge, 0u);
  EXPECT_EQ(as_array->watermark->size, 0.03f);
  EXPECT_TRUE(read_export_options(parse(R"({"folder":"/o","quality":1,"keepExif":false,"keepGps":true,"longEdge":null})")));
}

// Rows with two faults fix which one is named: {"folder":"/o","keepExif":true} lacks both quality
// and keepGps, and quality is reported.
TEST(ExportOptions, RefuseWithTheReadersMessage) {
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"({"quality":90.0,"folder":"/o","keepExif":true,"keepGps":true})",
       "invalid type: floating point `90.0`, expected u8"},
      {R"({"quality":300,"folder":"/o","keepExif":true,"keepGps":true})", "invalid value: integer `300`, expected u8"},
      {R"({"longEdge":-1,"quality":1,"folder":"/o","keepExif":true,"keepGps":true})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"keepExif":true,"keepGps":true})", "missing field `folder`"},
      {R"({"folder":"/o","keepExif":true})", "missing field `quality`"},
      // Values are read in key order before absent keys are reported.
      {R"({"quality":"x"})", "invalid type: string \"x\", expected u8"},
      // "author" sorts before "keepExif", so its fault is the one reported.
      {R"({"folder":"/o","quality":1,"keepExif":1,"author":5,"keepGps":true})",
       "invalid type: integer `5`, expected a string"},
      {R"({"folder":"/o","quality":1,"keepExif":true,"keepGps":true,"watermark":{"position":"x","size":1}})",
       "missing field `opacity`"},
      {R"({"folder":"/o","quality":1,"keepExif":true,"keepGps":true,"watermark":{"position":"x","size":"1","opacity":1}})",
       "invalid type: string \"1\", expected f32"},
      {R"({"folder":"/o","quality":1,"keepExif":true,"keepGps":true,"watermark":["x",1]})",
       "invalid length 2, expected struct WatermarkStyle with 3 elements"},
      {R"(["/o",null,90,null,true,true])", "invalid length 6, expected struct ExportOptions with 7 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ExportOptions"},
  };
  for (const auto& c : cases) EXPECT_EQ(options_error(c.json), c.error) << c.json;
}

// The rows with a bad folder and quality 0 expect the folder message, which fixes the order of the
// checks. The last row holds a zero byte: a C string call would stop there and find the existing
// folder, so the name must be refused as a whole.
TEST(ExportOptions, CheckFolderFirstThenQuality) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  std::string folder = dir.path().string();
  struct Case {
    std::string folder;
    int quality;
    std::string error;
  } cases[] = {
      {folder, 1, "ok"},
      {folder, 100, "ok"},
      {folder, 0, "JPEG 质量要在 1–100 之间"},
      {folder, 101, "JPEG 质量要在 1–100 之间"},
      {"", 0, "导出文件夹不存在："},
      {folder + "/file", 90, "导出文件夹不存在：" + folder + "/file"},
      {folder + "/missing", 0, "导出文件夹不存在：" + folder + "/missing"},
      {folder + std::string("\0x", 2), 90, "导出文件夹不存在：" + folder + std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.folder = c.folder;
    o.quality = static_cast<uint8_t>(c.quality);
    Status s = check_export_options(o);
    EXPECT_EQ(s ? "ok" : s.error(), c.error) << c.folder << " " << c.quality;
  }
}

}  // namespace
}  // namespace tarnfeld
