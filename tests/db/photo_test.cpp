/*
 * Pins the JSON form of photo records and of the marks set on them, in both directions. Writers
 * are compared with exact text, since key order, nulls and number form matter, and the text is
 * then read back and compared with the value it came from. A Photo is read straight from text, so
 * its reader also meets malformed JSON and repeated keys; a PhotoState is read from an already
 * parsed Json value, which leaves missing keys, types, ranges and lengths to check.
 */
#include "db/photo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnfeld {
namespace {

// Sets every field to something other than its default, so a field lost by the writer or the
// reader breaks the round trip. The path and file name hold quotes, a backslash and a tab, which
// JSON must escape.
Photo full_photo() {
  Photo p;
  p.path = "/照片/鸟/a \"q\"\\b\t.jpg";
  p.raw_path = "/照片/鸟/a.NEF";
  p.file_name = "a \"q\"\\b\t.jpg";
  p.folder = "/照片/鸟";
  p.formats = {"JPG", "NEF"};
  p.size_bytes = 12345678901ull;
  p.modified_ms = 1700000000123ull;
  p.exif.taken_at = "2024-05-01 06:30:00";
  p.exif.subsec_ms = 120;
  p.exif.make = "NIKON CORPORATION";
  p.exif.model = "NIKON Z 9";
  p.exif.lens = "NIKKOR Z 800mm f/6.3 VR S";
  p.exif.focal_length = 800.0;
  p.exif.f_number = 6.3;
  p.exif.exposure = "1/2000";
  p.exif.iso = 1600;
  p.exif.lat = 31.2304;
  p.exif.lon = -121.4737;
  p.exif.width = 8256;
  p.exif.height = 5504;
  p.exif.orientation = 1;
  return p;
}

// Holds no optional key. Its last character must stay the closing brace, because with() cuts off
// one character to add more keys.
constexpr const char* kMinimal =
    R"({"path":"/a/b.jpg","fileName":"b.jpg","folder":"/a","formats":["JPG"],"sizeBytes":1,"modifiedMs":2})";

TEST(PhotoWriter, EmptyOptionalsAreWrittenAsNullInFixedOrder) {
  Photo p;
  p.path = "/a/b.jpg";
  p.file_name = "b.jpg";
  p.folder = "/a";
  p.formats = {"JPG"};
  p.size_bytes = 1;
  p.modified_ms = 2;
  EXPECT_EQ(serialize_photo(p),
            R"({"path":"/a/b.jpg","rawPath":null,"fileName":"b.jpg","folder":"/a","formats":["JPG"],)"
            R"("sizeBytes":1,"modifiedMs":2,"takenAt":null,"subsecMs":null,"make":null,"model":null,)"
            R"("lens":null,"focalLength":null,"fNumber":null,"exposure":null,"iso":null,"lat":null,)"
            R"("lon":null,"width":null,"height":null,"orientation":null})");
  // The nulls must come back as absent values, not as empty texts or zeros, or the two records
  // would differ.
  auto back = deserialize_photo(serialize_photo(p));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, p);
}

TEST(PhotoWriter, RoundTripKeepsEveryFieldAndEscapesTexts) {
  Photo p = full_photo();
  std::string text = serialize_photo(p);
  EXPECT_NE(text.find(R"("fileName":"a \"q\"\\b\t.jpg")"), std::string::npos);
  // A whole-number float keeps its fraction, 800.0, so it still reads as a float.
  EXPECT_NE(text.find(R"("focalLength":800.0,"fNumber":6.3)"), std::string::npos);
  EXPECT_NE(text.find("\"folder\":\"/照片/鸟\""), std::string::npos);
  auto back = deserialize_photo(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, p);
}

// JSON has no form for infinity or NaN, so both are written as null and the value is lost. The
// records are not compared as a whole, because p still holds the two numbers and would differ.
TEST(PhotoWriter, NonFiniteFloatsAreWrittenAsNullAndReadBackAbsent) {
  Photo p = full_photo();
  p.exif.lat = std::numeric_limits<double>::infinity();
  p.exif.lon = std::nan("");
  std::string text = serialize_photo(p);
  EXPECT_NE(text.find(R"("lat":null,"lon":null)"), std::string::npos);
  auto back = deserialize_photo(text);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->exif.lat);
  EXPECT_FALSE(back->exif.lon);
}

TEST(PhotoWriter, ArrayOfRecordsHasNoWhiteSpace) {
  Photo p = full_photo();
  EXPECT_EQ(serialize_photos({}), "[]");
  EXPECT_EQ(serialize_photos({p, p}), "[" + serialize_photo(p) + "," + serialize_photo(p) + "]");
}

TEST(PhotoReader, AcceptsMissingOptionalsExtraKeysAndAnyOrder) {
  auto minimal = deserialize_photo(kMinimal);
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_FALSE(minimal->raw_path);
  EXPECT_TRUE(minimal->exif.empty());

  // Unknown keys are skipped whatever they hold, a nested object included, and white space around
  // the record is accepted. The integer 200 is read as 200.0, and a null lens is the same as no
  // lens.
  auto reordered = deserialize_photo(
      R"(  {"extra":{"deep":[1,{"x":null}]},"modifiedMs":2,"focalLength":200,"rawPath":null,"sizeBytes":1,)"
      R"("formats":["JPG"],"folder":"/a","lens":null,"fileName":"b.jpg","path":"/a/b.jpg","zzz":[]} )");
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_EQ(reordered->path, "/a/b.jpg");
  EXPECT_FALSE(reordered->raw_path);
  EXPECT_EQ(reordered->exif.focal_length, 200.0);
  EXPECT_FALSE(reordered->exif.lens);
  EXPECT_EQ(reordered->size_bytes, 1u);
  EXPECT_EQ(reordered->modified_ms, 2u);
}

// These are the largest 64-bit and 32-bit values. A reader that went through double would round
// the first up to 18446744073709551616. The rejection cases below use the next number above each.
TEST(PhotoReader, AcceptsLimitsOfUnsignedFields) {
  auto p = deserialize_photo(
      R"({"path":"/a","fileName":"a","folder":"/","formats":[],"sizeBytes":18446744073709551615,)"
      R"("modifiedMs":0,"subsecMs":4294967295,"iso":0})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->size_bytes, 18446744073709551615ull);
  EXPECT_EQ(p->exif.subsec_ms, 4294967295u);
}

struct Rejection {
  const char* name;
  std::string text;
  const char* message_part;
};

// Swaps the closing brace for a comma, the extra keys and a new brace, so the record ends in
// "modifiedMs":2,"iso":1.5}. It can only add keys, which is why cases with a key missing spell out
// the whole record.
std::string with(std::string_view extra) {
  std::string s = kMinimal;
  s.pop_back();
  return s + "," + std::string(extra) + "}";
}

TEST(PhotoReader, RejectsMalformedRecords) {
  // A key given twice is refused even when its first value was null, so the reader must remember
  // which keys it has seen; an empty field proves nothing. 1e2 equals 100, but the exponent makes
  // it a float, which iso does not take. 4294967296 is still an integer and gives "invalid value"
  // for subsecMs, while 18446744073709551616 is too large for a 64-bit integer and gives "invalid
  // type".
  const Rejection cases[] = {
      {"array", "[1,2]", "expected struct Photo"},
      {"string", R"("x")", "expected struct Photo"},
      {"number", "5", "expected struct Photo"},
      {"trailing characters", std::string(kMinimal) + " x", ""},
      {"two objects", std::string(kMinimal) + std::string(kMinimal), ""},
      {"not json", "{", ""},
      {"empty", "", ""},
      {"missing formats",
       R"({"path":"/a/b.jpg","fileName":"b.jpg","folder":"/a","sizeBytes":1,"modifiedMs":2})",
       "missing field `formats`"},
      {"missing path", R"({"fileName":"b","folder":"/a","formats":[],"sizeBytes":1,"modifiedMs":2})",
       "missing field `path`"},
      {"null path",
       R"({"path":null,"fileName":"b.jpg","folder":"/a","formats":["JPG"],"sizeBytes":1,"modifiedMs":2})",
       "invalid type: null"},
      {"path twice", with(R"("path":"/x")"), "duplicate field `path`"},
      {"lens twice", with(R"("lens":"a","lens":"b")"), "duplicate field `lens`"},
      {"lens twice with null", with(R"("lens":null,"lens":"b")"), "duplicate field `lens`"},
      {"iso fraction", with(R"("iso":1.5)"), "invalid type"},
      {"iso exponent", with(R"("iso":1e2)"), "invalid type"},
      {"width negative", with(R"("width":-1)"), "invalid value"},
      {"subsecMs above u32", with(R"("subsecMs":4294967296)"), "invalid value"},
      {"sizeBytes above u64", R"({"path":"/a","fileName":"a","folder":"/","formats":[],)"
                              R"("sizeBytes":18446744073709551616,"modifiedMs":0})", "invalid type"},
      {"sizeBytes null", R"({"path":"/a","fileName":"a","folder":"/","formats":[],"sizeBytes":null,"modifiedMs":0})",
       "invalid type: null"},
      {"formats with number", R"({"path":"/a","fileName":"a","folder":"/","formats":["JPG",1],)"
                              R"("sizeBytes":0,"modifiedMs":0})", "expected a string"},
      {"formats nested", R"({"path":"/a","fileName":"a","folder":"/","formats":[["JPG"]],)"
                         R"("sizeBytes":0,"modifiedMs":0})", "expected a string"},
      {"formats object", R"({"path":"/a","fileName":"a","folder":"/","formats":{},"sizeBytes":0,"modifiedMs":0})",
       "expected a sequence"},
      {"make number", with(R"("make":5)"), "expected a string"},
      {"lat text", with(R"("lat":"31")"), "expected f64"},
      {"lat object", with(R"("lat":{})"), "expected f64"},
      {"rawPath bool", with(R"("rawPath":true)"), "expected a string"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_photo(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST(PhotoEquality, ComparesFloatsAsNumbers) {
  Photo a = full_photo();
  Photo b = a;
  EXPECT_EQ(a, b);
  // -0.0 and 0.0 differ in their bits but are equal as numbers.
  b.exif.lat = -0.0;
  a.exif.lat = 0.0;
  EXPECT_EQ(a, b);
  // NaN equals nothing, itself included, so two records that agree everywhere else still differ.
  a.exif.lat = b.exif.lat = std::nan("");
  EXPECT_NE(a, b);
  // Clears the NaN first, or the comparisons below would differ because of it and prove nothing
  // about formats and raw_path.
  b = a = full_photo();
  b.formats = {"JPG"};
  EXPECT_NE(a, b);
  b = a;
  b.raw_path.reset();
  EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------
// PhotoState JSON.

TEST(PhotoStateJson, WritesKeysInRecordOrder) {
  PhotoState s;
  s.path = "/a/b.jpg";
  s.rating = 3;
  s.flag = "pick";
  s.favorite = true;
  // Keys inside species and result are sorted on writing, cn before latin, whereas the keys of the
  // state keep the record's order.
  s.identification = Identification{"ai", Json{{"latin", "Pica pica"}, {"cn", "喜鹊"}}, Json{{"model", "m"}, {"abstain", false}}};
  s.sharpness = 0.5;
  EXPECT_EQ(photo_state_json(s),
            R"({"path":"/a/b.jpg","rating":3,"flag":"pick","favorite":true,"identification":)"
            R"({"status":"ai","species":{"cn":"喜鹊","latin":"Pica pica"},"result":{"abstain":false,"model":"m"}},)"
            R"("sharpness":0.5})");
  PhotoState bare;
  bare.path = "/x";
  EXPECT_EQ(photo_state_json(bare),
            R"({"path":"/x","rating":0,"flag":null,"favorite":false,"identification":null,"sharpness":null})");
  auto back = read_photo_state(Json::parse(photo_state_json(s)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(PhotoStateJson, ReadsDefaultsPositionalFormAndIgnoresUnknownKeys) {
  // Only path is required; a missing rating, flag or favourite takes its default.
  auto s = read_photo_state(Json::parse(R"({"path":"/p","uiOnly":1})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->rating, 0);
  EXPECT_FALSE(s->flag);
  EXPECT_FALSE(s->favorite);

  // The array form has no keys, so position decides: path, rating, flag, favorite, identification,
  // sharpness. The identification inside is positional too: status, species, result.
  auto positional = read_photo_state(Json::parse(R"(["/p", 4, "reject", true, ["ai", null, {"k":1}], 2])"));
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->rating, 4);
  EXPECT_EQ(positional->flag, "reject");
  EXPECT_TRUE(positional->favorite);
  ASSERT_TRUE(positional->identification);
  EXPECT_FALSE(positional->identification->species);
  EXPECT_EQ(positional->identification->result, Json::parse(R"({"k":1})"));
  EXPECT_EQ(positional->sharpness, 2.0);

  // Elements left off the end take their defaults, as missing keys do.
  auto short_array = read_photo_state(Json::parse(R"(["/p", 2])"));
  ASSERT_TRUE(short_array.ok());
  EXPECT_EQ(short_array->rating, 2);

  // A null species counts as absent, but a null result is kept as a JSON null, since result itself
  // must be given.
  auto null_result = read_identification(Json::parse(R"({"status":"ai","species":null,"result":null})"));
  ASSERT_TRUE(null_result.ok());
  EXPECT_TRUE(null_result->result.is_null());
  EXPECT_FALSE(null_result->species);
}

TEST(PhotoStateJson, RefusesWithTheReaderMessages) {
  // 256 is the first number above the rating's range and must be refused, not wrapped to 0. 2.0 is
  // whole but still a float, and a null rating is refused although a missing one gives 0. For an
  // array that is too short, the length reported is the position of the first required element it
  // lacks: ["ai"] may go without species at 1 but not without result at 2. An array that is too
  // long reports its own length, 4 or 7.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"rating":1})", "missing field `path`"},
      {R"({"path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"path":"/p","rating":300})", "invalid value: integer `300`, expected u8"},
      {R"({"path":"/p","rating":256})", "invalid value: integer `256`, expected u8"},
      {R"({"path":"/p","rating":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"path":"/p","rating":2.5})", "invalid type: floating point `2.5`, expected u8"},
      {R"({"path":"/p","rating":2.0})", "invalid type: floating point `2.0`, expected u8"},
      {R"({"path":"/p","rating":null})", "invalid type: null, expected u8"},
      {R"({"path":"/p","favorite":null})", "invalid type: null, expected a boolean"},
      {R"({"path":"/p","flag":1})", "invalid type: integer `1`, expected a string"},
      {R"({"path":"/p","sharpness":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"path":"/p","identification":"x"})", "invalid type: string \"x\", expected struct Identification"},
      {R"({"path":"/p","identification":{"result":1}})", "missing field `status`"},
      {R"({"path":"/p","identification":{"status":"ai"}})", "missing field `result`"},
      {R"({"path":"/p","identification":["ai"]})", "invalid length 2, expected struct Identification with 3 elements"},
      {R"({"path":"/p","identification":["ai",null,1,2]})", "invalid length 4, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct PhotoState with 6 elements"},
      {R"(["/p",0,null,false,null,null,7])", "invalid length 7, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct PhotoState"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_photo_state(Json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(PhotoStateJson, ListStopsAtFirstBadElement) {
  auto ok = read_photo_states(Json::parse(R"([{"path":"/a"},["/b",1]])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 2u);
  // The third element lacks its path, so the whole list fails with that element's message, and the
  // two good ones before it are not returned.
  auto bad = read_photo_states(Json::parse(R"([{"path":"/a"},{"path":"/b"},{"rating":1},{"path":"/d"}])"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing field `path`");
  EXPECT_FALSE(read_photo_states(Json::parse("{}")).ok());
}

TEST(FailedPathJson, WritesPathThenError) {
  JsonWriter w;
  write_failed_paths(w, {{"/a.jpg", "移动失败：x"}});
  EXPECT_EQ(w.str(), R"([{"path":"/a.jpg","error":"移动失败：x"}])");
}

}  // namespace
}  // namespace tarnfeld
