/*
 * Pins the exact text that the JSON writer produces and the exact error sentences that the typed
 * readers return. The writer cases run from string quoting and number formatting up to a nested
 * document built by chained calls, then to rewinding part of an open array. The reader cases parse
 * one small object and ask for its fields as the wrong type, so a reworded message fails here.
 */
#include "core/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarnfeld {
namespace {

TEST(JsonWriter, EscapesLikeTheStoredTexts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a/b", R"("a/b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"鸟 🐦", "\"鸟 🐦\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

TEST(JsonWriter, WritesShortestRoundTripDoubles) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},       {-2.5, "-2.5"},          {100.0, "100.0"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"}, {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},
      {123456.789, "123456.789"}, {1e21, "1e21"}, {0.0, "0.0"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_json_double(s, c.in);
    EXPECT_EQ(s, c.out);
    // Reading the text back must give the very same double, so a form that drops a needed digit
    // fails too.
    EXPECT_EQ(std::stod(s), c.in);
  }
  // JSON has no notation for NaN or the infinities; they come out as null, which a parser accepts.
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    std::string s;
    append_json_double(s, bad);
    EXPECT_EQ(s, "null");
  }
}

TEST(JsonWriter, NestsAndSplicesRawTexts) {
  JsonWriter w;
  w.begin_object()
      .key("photos").begin_array().raw(R"({"path":"/a"})").raw(R"({"path":"/b"})").end_array()
      .key("n").value(3)
      .key("none").null()
      .key("opt").value(std::optional<std::string>("x"))
      .key("dom").value(Json::parse(R"({"b":[1,2.5,true],"a":null})"))
      .end_object();
  // The parsed `dom` value comes out with its keys sorted, a before b, while keys written directly
  // keep the order of the calls.
  EXPECT_EQ(w.str(), R"({"photos":[{"path":"/a"},{"path":"/b"}],"n":3,"none":null,"opt":"x","dom":{"a":null,"b":[1,2.5,true]}})");
}

TEST(JsonReaders, NameTheKeyAndTheFault) {
  Json obj = Json::parse(R"({"s":"x","n":5,"f":1.5,"b":true,"z":null,"neg":-1})");
  EXPECT_EQ(*read_string(obj, "s"), "x");
  EXPECT_EQ(read_string(obj, "missing").error(), "missing field `missing`");
  EXPECT_EQ(read_string(obj, "n").error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_bool(obj, "s").error(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(read_string(obj, "z").error(), "invalid type: null, expected a string");
  EXPECT_EQ(read_u64(obj, "neg").error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_array(obj, "b").error(), "invalid type: boolean `true`, expected a sequence");
  EXPECT_EQ(*read_f64(obj, "n"), 5.0);
  // Null and a missing key both read as no value; a value of the wrong type is still an error, as
  // with `f` below.
  EXPECT_FALSE(read_optional_string(obj, "z")->has_value());
  EXPECT_FALSE(read_optional_string(obj, "missing")->has_value());
  EXPECT_EQ(read_optional_string(obj, "f").error(), "invalid type: floating point `1.5`, expected a string");
}

TEST(JsonWriter, RewindDropsItemsOfTheOpenArrayOnly) {
  JsonWriter w;
  w.reserve(64 << 20);  // large enough to ask for huge pages
  w.begin_object().key("a").begin_array();
  // Taken after the bracket and before the first item. Rewinding to it must also forget that items
  // were written, or the 3 would follow a stray comma.
  size_t mark = w.size();
  w.raw("{\"x\":1}").value(2);
  w.rewind_array(mark);
  w.value(3).value(4).end_array().key("b").value(true).end_object();
  EXPECT_EQ(w.str(), R"({"a":[3,4],"b":true})");
}

TEST(JsonReaders, ParseNeverThrows) {
  EXPECT_FALSE(parse_json("{not json"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_TRUE(parse_json("[1]"));
}

}  // namespace
}  // namespace tarnfeld
