/*
 * Pins the two ends of the marks format: the digest text made from a Marks, and the reader that
 * turns JSON into marks, species and item lists. The digest tests build most of their input
 * through the reader, so a change there can fail both groups. Texts and error messages are
 * compared exactly.
 */
#include "marks/marks.h"

#include <gtest/gtest.h>

namespace tarnfeld {
namespace {

// Dereferences without a check, so it is for valid JSON only.
Json parse(std::string_view text) { return *parse_json(text); }

// Digests are compared as text, so key order, spacing and escapes must not change, or marks that
// are equal would look different. Unset fields are written out as null, false or 0, not left out.
TEST(MarksDigest, HasTheStoredByteForm) {
  Marks m;
  m.rating = 3;
  m.flag = "pick";
  m.favorite = true;
  EXPECT_EQ(marks_digest(m), R"({"rating":3,"flag":"pick","favorite":true,"species":null})");
  EXPECT_EQ(marks_digest(m).size(), 57u);
  EXPECT_EQ(marks_digest(Marks{}), R"({"rating":0,"flag":null,"favorite":false,"species":null})");

  // An empty species object is a species with default fields, not a missing one, and gives a
  // different digest.
  Marks with_empty_species = *read_marks(parse(R"({"species":{}})"));
  EXPECT_EQ(marks_digest(with_empty_species),
            R"({"rating":0,"flag":null,"favorite":false,"species":{"latin":"","cn":"","clade":"","status":"",)"
            R"("inherited":false,"taxonId":null,"cnCatalog":false}})");

  // The digest does not clamp the rating: 7 stays 7. The newline is escaped again, while the slash
  // and the Chinese text go out as they are.
  Marks full = *read_marks(parse(
      R"({"rating":7,"species":{"latin":"Parus\nminor","cn":"远东山雀","clade":"鸟/雀","status":"ai",)"
      R"("inherited":true,"taxonId":-12,"cnCatalog":true}})"));
  EXPECT_EQ(marks_digest(full),
            R"({"rating":7,"flag":null,"favorite":false,"species":{"latin":"Parus\nminor","cn":"远东山雀",)"
            R"("clade":"鸟/雀","status":"ai","inherited":true,"taxonId":-12,"cnCatalog":true}})");
  std::string ctl = marks_digest(*read_marks(parse(R"({"flag":"a\u0001\"\\\u007f"})")));
  // The control character 01 is escaped but 7F is written as a raw byte.
  EXPECT_EQ(ctl, "{\"rating\":0,\"flag\":\"a\\u0001\\\"\\\\\x7f\",\"favorite\":false,\"species\":null}");
}

TEST(MarksReader, AcceptsWhatThePageSends) {
  // Unknown keys such as sharpness are ignored and missing ones take their defaults. A species may
  // come as an array in field order, Latin name first, and so may marks.
  auto items = read_xmp_items(parse(
      R"([{"path":"/p/a.jpg","rating":5,"flag":null,"favorite":false,"species":null,"sharpness":0.5},
          {"path":"/p/b.jpg","species":["Parus minor","远东山雀"]},
          {"path":"/p/c.jpg","rating":3,"flag":"pick","favorite":true}])"));
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].path, "/p/a.jpg");
  EXPECT_EQ((*items)[0].marks.rating, 5);
  EXPECT_FALSE((*items)[0].marks.flag);
  EXPECT_EQ((*items)[1].marks.species->cn, "远东山雀");
  EXPECT_EQ((*items)[1].marks.species->status, "");
  EXPECT_EQ(marks_digest((*items)[2].marks), marks_digest(*read_marks(parse(R"([3,"pick",true])"))));
  EXPECT_TRUE(read_marks(parse("{}"))->empty());
  EXPECT_TRUE(read_marks(parse("[]"))->empty());
  // A flag with an unknown value still counts as a mark.
  EXPECT_FALSE(read_marks(parse(R"({"flag":"x"})"))->empty());
  // The largest 64-bit value must come through exactly, which a detour through double would not
  // allow.
  EXPECT_EQ(*read_species(parse(R"({"taxonId":9223372036854775807})"))->taxon_id, INT64_MAX);
}

// Null is accepted for flag and species but not for rating or favorite, and 3.0 is no integer.
// Unlike marks and species, an item may not be an array, and one bad item refuses the whole list.
TEST(MarksReader, RefusesWithTheBridgeMessages) {
  struct Case {
    const char* items;
    const char* message;
  } cases[] = {
      {R"([{"path":"/a","rating":256}])", "invalid value: integer `256`, expected u8"},
      {R"([{"path":"/a","rating":-1}])", "invalid value: integer `-1`, expected u8"},
      {R"([{"path":"/a","rating":3.0}])", "invalid type: floating point `3.0`, expected u8"},
      {R"([{"path":"/a","rating":null}])", "invalid type: null, expected u8"},
      {R"([{"path":"/a","favorite":null}])", "invalid type: null, expected a boolean"},
      {R"([{"path":"/a","flag":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"path":"/a","species":"x"}])", "invalid type: string \"x\", expected struct Species"},
      {R"([{"path":"/a","species":{"cn":null}}])", "invalid type: null, expected a string"},
      {R"([{"path":"/a","species":{"taxonId":12.0}}])", "invalid type: floating point `12.0`, expected i64"},
      {R"([{"path":"/a","species":{"taxonId":9223372036854775808}}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"path":"/a","species":["","","","",false,null,false,1]}])",
       "invalid length 8, expected fewer elements in array"},
      {R"([{"rating":1}])", "missing field `path`"},
      {R"([{"path":"/a"},["/b"]])", "invalid type: sequence, expected struct XmpItem"},
      {R"({"path":"/a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_xmp_items(parse(c.items));
    ASSERT_FALSE(r) << c.items;
    EXPECT_EQ(r.error(), c.message) << c.items;
  }
  EXPECT_EQ(read_marks(parse("true")).error(), "invalid type: boolean `true`, expected struct Marks");
}

}  // namespace
}  // namespace tarnfeld
