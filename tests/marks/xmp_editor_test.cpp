#include "marks/xmp_editor.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fixtures/support.h"
#include "fixtures/xml_check.h"

namespace tarnfeld {
namespace {

Marks rated(uint8_t rating, std::optional<std::string> flag = std::nullopt, bool favorite = false) {
  Marks m;
  m.rating = rating;
  m.flag = std::move(flag);
  m.favorite = favorite;
  return m;
}

Marks with_species(std::string cn, std::string latin, std::string clade) {
  Marks m;
  m.species = Species{std::move(latin), std::move(cn), std::move(clade), "ai", false, std::nullopt, false};
  return m;
}

std::string edit(std::optional<std::string_view> existing, const Marks& marks) {
  auto r = update_xmp_text(existing, marks);
  EXPECT_TRUE(r) << r.error();
  EXPECT_TRUE(r && *r) << "nothing to write";
  if (!r || !*r) return {};
  // Our output is well formed whenever what we were given was.
  if (!existing || !testing::xml_error(*existing)) {
    EXPECT_EQ(testing::xml_error(**r), std::nullopt) << **r;
  }
  return **r;
}

bool removes(std::string_view existing, const Marks& marks) {
  auto r = update_xmp_text(existing, marks);
  EXPECT_TRUE(r) << r.error();
  return r && !*r;
}

const char kNsLines[] =
    "\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
    "\n    xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    "\n    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\""
    "\n    xmlns:tfd=\"https://tarnfeld.app/ns/tarnfeld/1.0/\"";

// A sidecar of another program, in exiftool's layout.
const char kForeign[] =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "\n"
    " <rdf:Description rdf:about=''\n"
    "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
    "  <dc:subject>\n"
    "   <rdf:Bag>\n"
    "    <rdf:li>Heron</rdf:li>\n"
    "    <rdf:li>苍鹭</rdf:li>\n"
    "   </rdf:Bag>\n"
    "  </dc:subject>\n"
    " </rdf:Description>\n"
    "\n"
    " <rdf:Description rdf:about=''\n"
    "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
    "  <xmp:CreatorTool>OtherApp</xmp:CreatorTool>\n"
    "  <xmp:Rating>2</xmp:Rating>\n"
    " </rdf:Description>\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end='w'?>";

TEST(XmpEditor, FillsTheFreshPacket) {
  auto none = update_xmp_text(std::nullopt, Marks{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(edit(std::nullopt, rated(3)),
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tarnfeld\">\n"
                        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                        "  <rdf:Description rdf:about=\"\"") +
                kNsLines +
                "\n    xmp:Rating=\"3\""
                "\n    tfd:rating=\"3\"/>\n"
                " </rdf:RDF>\n"
                "</x:xmpmeta>\n");
}

TEST(XmpEditor, WritesTheMarksAsProperties) {
  struct Case {
    Marks marks;
    std::vector<std::string> lines;  // expected, each on its own line, in order
    std::vector<std::string> absent;
  } cases[] = {
      {rated(4, "reject"), {"xmp:Rating=\"-1\"", "tfd:rating=\"4\"", "tfd:flag=\"reject\""}, {}},
      {rated(9), {"xmp:Rating=\"5\"", "tfd:rating=\"5\""}, {}},
      {rated(0, "maybe", true), {"tfd:flag=\"maybe\"", "tfd:favorite=\"True\""}, {"xmp:Rating", "tfd:rating"}},
      {with_species("白鹭", "白鹭", "鹭"),
       {"tfd:speciesLatin=\"白鹭\"", "tfd:speciesCn=\"白鹭\"", "tfd:speciesClade=\"鹭\"", "tfd:speciesStatus=\"ai\"",
        "<rdf:li>白鹭</rdf:li>", "<rdf:li>鹭</rdf:li>", "<rdf:li>鹭|白鹭</rdf:li>", "<tfd:keywords>", "<tfd:hierarchy>"},
       {"False", "speciesInherited", "speciesTaxonId"}},
      {with_species("", "Ardea alba", ""), {"<rdf:li>Ardea alba</rdf:li>", "<rdf:li>|Ardea alba</rdf:li>"}, {}},
      {with_species("a\"b&c<d>'e\rf\ng", "x", "x"),
       {"tfd:speciesCn=\"a&quot;b&amp;c&lt;d&gt;&apos;e&#13;f\ng\""}, {}},
  };
  cases[4].marks.species->inherited = true;
  cases[4].marks.species->taxon_id = -42;
  cases[4].lines.insert(cases[4].lines.begin(), {"tfd:speciesInherited=\"True\"", "tfd:speciesTaxonId=\"-42\""});
  for (const auto& c : cases) {
    std::string text = edit(std::nullopt, c.marks);
    size_t pos = 0;
    for (const auto& line : c.lines) {
      size_t at = text.find(line, pos);
      ASSERT_NE(at, std::string::npos) << line << "\n" << text;
      pos = at;
    }
    for (const auto& word : c.absent) EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
  }
  // A clade equal to the Chinese name is listed once.
  std::string once = edit(std::nullopt, with_species("鹭", "Ardea", "鹭"));
  EXPECT_EQ(once.find("<rdf:li>鹭</rdf:li>"), once.rfind("<rdf:li>鹭</rdf:li>", once.find("lr:hierarchicalSubject")));
}

TEST(XmpEditor, IsIdempotentOnItsOwnOutput) {
  std::vector<Marks> all = {rated(3), rated(2, "pick", true), rated(5, "reject"), with_species("苍鹭", "Ardea cinerea", "鹭")};
  std::vector<std::string> starts = {std::string(), kForeign};
  for (const auto& entry : std::filesystem::directory_iterator(testing::peer_samples_dir()))
    if (entry.path().extension() == ".xmp") starts.push_back(testing::read_file(entry.path()));
  for (const auto& start : starts) {
    for (const Marks& m : all) {
      std::string once = start.empty() ? edit(std::nullopt, m) : edit(start, m);
      EXPECT_EQ(edit(once, m), once);
      // Changing the marks and going back gives the same text again (once
      // our rating has replaced another program's).
      if (m.rating > 0) {
        EXPECT_EQ(edit(edit(once, rated(1, "pick")), m), once);
      }
    }
  }
}

TEST(XmpEditor, KeepsOtherProgramsKeywordsAndRating) {
  // xmp:Rating 2 of another program stays with our rating 0, moved into our
  // Description; the keywords stay in their order.
  std::string favourite = edit(kForeign, rated(0, std::nullopt, true));
  EXPECT_NE(favourite.find("xmp:Rating=\"2\""), std::string::npos);
  EXPECT_EQ(favourite.find("<xmp:Rating>"), std::string::npos);
  EXPECT_NE(favourite.find("<xmp:CreatorTool>OtherApp</xmp:CreatorTool>"), std::string::npos);
  EXPECT_LT(favourite.find("<rdf:li>Heron</rdf:li>"), favourite.find("<rdf:li>苍鹭</rdf:li>"));
  EXPECT_EQ(favourite.find("tfd:keywords"), std::string::npos);

  // A species equal to a keyword the user had: it stays and is not recorded
  // as ours, so clearing the species later keeps it.
  std::string species = edit(kForeign, with_species("苍鹭", "Ardea cinerea", "鹭"));
  EXPECT_NE(species.find("<tfd:keywords>\n    <rdf:Bag>\n     <rdf:li>Ardea cinerea</rdf:li>\n     <rdf:li>鹭</rdf:li>\n"),
            std::string::npos)
      << species;
  std::string cleared = edit(species, Marks{});
  EXPECT_NE(cleared.find("<rdf:li>苍鹭</rdf:li>"), std::string::npos);
  EXPECT_EQ(cleared.find("Ardea cinerea"), std::string::npos);
  EXPECT_EQ(cleared.find("tfd:"), std::string::npos);

  // Our rating 4, then cleared: xmp:Rating goes; changed elsewhere to 3: stays.
  std::string four = edit(kForeign, rated(4));
  std::string gone = edit(four, Marks{});
  EXPECT_EQ(gone.find("Rating"), std::string::npos) << gone;
  std::string changed = four;
  changed.replace(changed.find("xmp:Rating=\"4\""), 14, "xmp:Rating=\"3\"");
  EXPECT_NE(edit(changed, Marks{}).find("xmp:Rating=\"3\""), std::string::npos);
}

TEST(XmpEditor, MergesKeywordBags) {
  MergedBag drop = merge_keyword_bag({"A", "B", "A"}, {"B"}, {});
  EXPECT_EQ(drop.full, (std::vector<std::string>{"A"}));
  MergedBag again = merge_keyword_bag({"A", "B"}, {"B"}, {"B", "A"});
  EXPECT_EQ(again.full, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(again.added, (std::vector<std::string>{"B"}));
  EXPECT_EQ(write_bag("rdf", "dc:subject", {}), "");
}

TEST(XmpEditor, RemovesASidecarThatHoldsOnlyOurMarks) {
  std::string ours = edit(std::nullopt, with_species("苍鹭", "Ardea cinerea", "鹭"));
  EXPECT_TRUE(removes(ours, Marks{}));
  // With one keyword of another program added, only that keyword is left.
  std::string shared = ours;
  shared.insert(shared.find("<rdf:li>苍鹭</rdf:li>"), "<rdf:li>Lake</rdf:li>\n     ");
  std::string rest = edit(shared, Marks{});
  EXPECT_NE(rest.find("<dc:subject>\n    <rdf:Bag>\n     <rdf:li>Lake</rdf:li>\n    </rdf:Bag>\n   </dc:subject>"),
            std::string::npos)
      << rest;
  EXPECT_EQ(rest.find("tfd:keywords"), std::string::npos);
  EXPECT_EQ(rest.find("苍鹭"), std::string::npos);
}

TEST(XmpEditor, NeverDeletesContentOutsideTheFirstRdf) {
  std::string ours = edit(std::nullopt, rated(3));
  std::string second = ours;
  second.insert(second.find("</x:xmpmeta>"),
                " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"Red\" xmp:Rating=\"1\"/></rdf:RDF>\n");
  std::string kept = edit(second, Marks{});
  EXPECT_NE(kept.find("xmp:Label=\"Red\" xmp:Rating=\"1\""), std::string::npos) << kept;
  EXPECT_EQ(kept.find("tfd:rating"), std::string::npos);
  std::string element = ours;
  element.insert(element.find("</x:xmpmeta>"), " <note>field trip</note>\n");
  EXPECT_NE(edit(element, Marks{}).find("<note>field trip</note>"), std::string::npos);
}

TEST(XmpEditor, DeclaresTheRdfPrefixUnderADefaultNamespace) {
  const std::string start =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <RDF xmlns=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <Description about=\"\" xmlns:e=\"http://ns.example/\" e:k=\"v\"/>\n"
      " </RDF>\n"
      "</x:xmpmeta>\n";
  std::string once = edit(start, rated(2));
  EXPECT_NE(once.find("<rdf:Description rdf:about=\"\"\n    xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\""),
            std::string::npos)
      << once;
  std::string twice = edit(once, rated(2));
  EXPECT_EQ(twice, once);
  EXPECT_EQ(edit(twice, rated(4)).find("tfd:rating=\"2\""), std::string::npos);
  auto parsed = parse_xmp(edit(once, rated(4)));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->own_properties.at("rating"), "4");

  const std::string empty = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><RDF xmlns=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
  std::string filled = edit(empty, rated(1));
  EXPECT_NE(filled.find("\n </RDF></x:xmpmeta>"), std::string::npos) << filled;
  EXPECT_EQ(edit(filled, rated(1)), filled);
}

std::string fixture(const char* name) { return testing::read_file(std::filesystem::path(TARNFELD_SOURCE_DIR) / "tests/fixtures" / name); }

// Rating 3 written into `text` reads back, and a second write changes nothing.
void expect_stable_marks(const std::string& text) {
  std::string once = edit(text, rated(3));
  auto parsed = parse_xmp(once);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->xmp_rating, 3) << once;
  EXPECT_EQ(parsed->own_properties.at("rating"), "3");
  EXPECT_EQ(edit(once, rated(3)), once);
}

TEST(XmpEditor, AnRdfWrittenUnderOneOfOurPrefixesStaysRdf) {
  // A legal rdf:RDF under the prefix dc (and the same under our other three
  // prefixes): our Description may not rebind it.
  const std::string under_dc = fixture("rdf-under-dc-prefix.xmp");
  ASSERT_NE(under_dc.find("<dc:RDF"), std::string::npos);
  for (std::string prefix : {"dc", "xmp", "lr", "tfd"}) {
    SCOPED_TRACE(prefix);
    std::string text = under_dc;
    for (size_t at = text.find("dc:"); at != std::string::npos; at = text.find("dc:", at + prefix.size() + 1))
      text.replace(at, 3, prefix + ":");
    text.replace(text.find("xmlns:dc="), 9, "xmlns:" + prefix + "=");
    expect_stable_marks(text);
  }
}

// Every prefix that `text` binds to one of the managed namespaces, and
// every URI bound to such a prefix: one each, or exiv2 reads nothing.
void expect_one_prefix_per_namespace(const std::string& text) {
  auto parsed = parse_xmp(text);
  ASSERT_TRUE(parsed) << parsed.error();
  std::map<std::string, std::set<std::string>> prefixes, uris;
  for (const NamespaceDeclaration& d : parsed->declarations) {
    prefixes[d.uri].insert(d.prefix);
    uris[d.prefix].insert(d.uri);
  }
  for (std::string_view uri : {kXmpNamespace, kDcNamespace, kLrNamespace, kOwnNamespace}) {
    const std::set<std::string>& bound = prefixes[std::string(uri)];
    EXPECT_EQ(bound.size(), 1u) << uri << "\n" << text;
    for (const std::string& prefix : bound) EXPECT_EQ(uris[prefix].size(), 1u) << prefix << "\n" << text;
  }
}

// Old Adobe files bind the XMP basic namespace to xap:, some files dc to
// dd:, one binds dc to xmp:. Our properties go under the prefix the file
// binds to their namespace, or under one it does not use; our reader finds
// them by namespace, and a second write changes nothing.
TEST(XmpEditor, WritesUnderThePrefixesTheFileBinds) {
  struct Case {
    std::string text;
    std::vector<std::string> written;  // in the new Description, in order
  };
  std::vector<Case> cases = {
      {fixture("sidecars/xap-prefix.xmp"),
       {"xmlns:xap=\"http://ns.adobe.com/xap/1.0/\"", "xmlns:dc=", "xap:Rating=\"4\"", "<dc:subject>"}},
      {fixture("sidecars/dd-prefix.xmp"),
       {"xmlns:xmp=", "xmlns:dd=\"http://purl.org/dc/elements/1.1/\"", "xmp:Rating=\"4\"",
        "<dd:subject>\n    <rdf:Bag>\n     <rdf:li>Lake</rdf:li>"}},
      {fixture("sidecars/xap-and-dd.xmp"), {"xmlns:xap=", "xmlns:dd=", "xap:Rating=\"4\"", "<dd:subject>"}},
      {fixture("sidecars/dc-under-xmp-prefix.xmp"),
       {"xmlns:xmp1=\"http://ns.adobe.com/xap/1.0/\"", "xmlns:xmp=\"http://purl.org/dc/elements/1.1/\"",
        "xmp1:Rating=\"4\"", "<xmp:subject>"}},
      // The prefix dc holds the rdf names: dc takes another.
      {fixture("rdf-under-dc-prefix.xmp"),
       {"<dc:Description dc:about=\"\"", "xmlns:dc1=\"http://purl.org/dc/elements/1.1/\"", "<dc1:subject>\n    <dc:Bag>"}},
      // xmp is bound to the meta namespace, to the XMP basic one and to dc;
      // y to dc in a Description that stays.
      {testing::read_file(testing::peer_samples_dir() / "XMP6.xmp"),
       {"xmlns:xmp1=\"http://ns.adobe.com/xap/1.0/\"", "xmlns:y=\"http://purl.org/dc/elements/1.1/\"",
        "xmp1:Rating=\"4\"", "<y:subject>\n    <rdf:Bag>\n     <rdf:li>x</rdf:li>"}},
  };
  // A sidecar that we wrote before we knew: ours declared xmp: beside the
  // file's xap:. The next write mends it.
  std::string mended = fixture("sidecars/xap-prefix.xmp");
  mended.insert(mended.find("</rdf:RDF>"), std::string(" <rdf:Description rdf:about=\"\"") + kNsLines +
                                               "\n    xmp:Rating=\"4\"\n    tfd:rating=\"4\"/>\n");
  cases.push_back({mended, {"xmlns:xap=", "xap:Rating=\"4\""}});
  Marks marks = with_species("苍鹭", "Ardea cinerea", "鹭");
  marks.rating = 4;
  for (const Case& c : cases) {
    std::string once = edit(c.text, marks);
    size_t pos = once.rfind('<', once.rfind(":Description", once.find("tfd:rating")));  // ours
    for (const std::string& piece : c.written) {
      size_t at = once.find(piece, pos);
      ASSERT_NE(at, std::string::npos) << piece << "\n" << once;
      pos = at;
    }
    expect_one_prefix_per_namespace(once);
    auto parsed = parse_xmp(once);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->xmp_rating, 4);
    EXPECT_EQ(parsed->own_properties.at("speciesLatin"), "Ardea cinerea");
    EXPECT_EQ(parsed->own_keywords, (std::vector<std::string>{"苍鹭", "Ardea cinerea", "鹭"}));
    EXPECT_EQ(edit(once, marks), once);
    std::string cleared = edit(once, rated(0, std::nullopt, true));
    expect_one_prefix_per_namespace(cleared);
    EXPECT_EQ(cleared.find("苍鹭"), std::string::npos);
    EXPECT_EQ(edit(cleared, rated(0, std::nullopt, true)), cleared);
  }
  // Where nothing binds them otherwise, the usual prefixes stay.
  EXPECT_NE(edit(kForeign, marks).find(kNsLines), std::string::npos);
}

// A managed property that another program wrote with rdf:nodeID (its bag
// stands elsewhere), rdf:resource or rdf:parseType stays as it stands; we
// write no second one beside it, and add no keyword that we could not
// take out again.
TEST(XmpEditor, KeepsPropertiesInFormsItDoesNotEdit) {
  const std::string node_id = testing::read_file(testing::peer_samples_dir() / "XMP2.xmp");
  ASSERT_NE(node_id.find("<dc:subject rdf:nodeID=\"anon2\" />"), std::string::npos);
  Marks marks = with_species("苍鹭", "Ardea cinerea", "鹭");
  marks.rating = 4;
  std::string once = edit(node_id, marks);
  EXPECT_NE(once.find("<dc:subject rdf:nodeID=\"anon2\" />"), std::string::npos);
  EXPECT_EQ(once.find("<dc:subject>"), std::string::npos) << once;
  EXPECT_EQ(once.find("tfd:keywords"), std::string::npos);
  EXPECT_NE(once.find("tfd:speciesLatin=\"Ardea cinerea\""), std::string::npos);
  EXPECT_NE(once.find("<lr:hierarchicalSubject>\n    <rdf:Bag>\n     <rdf:li>鹭|苍鹭</rdf:li>"), std::string::npos);
  EXPECT_EQ(edit(once, marks), once);
  EXPECT_EQ(edit(once, Marks{}), node_id);

  // A rating of that form: ours goes into tfd:rating only.
  const std::string resource_rating = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating rdf:resource='https://example.org/r'/></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  std::string rated_once = edit(resource_rating, rated(3));
  EXPECT_EQ(rated_once.find("xmp:Rating=\""), std::string::npos) << rated_once;
  EXPECT_NE(rated_once.find("tfd:rating=\"3\""), std::string::npos);
  EXPECT_EQ(edit(rated_once, Marks{}), resource_rating);
}

// Comments are another program's bytes, and so is a rating that is no
// integer until the user sets one.
TEST(XmpEditor, KeepsCommentsAndARatingThatIsNoInteger) {
  const std::string adobe = fixture("sidecars/aliased-and-real-rating.xmp");
  for (const Marks& marks : {rated(0, std::nullopt, true), with_species("苍鹭", "Ardea cinerea", "鹭")}) {
    std::string once = edit(adobe, marks);
    EXPECT_NE(once.find("   <!-- pdf:Subject is aliased -->\n"), std::string::npos) << once;
    EXPECT_NE(once.find("xmp:Rating=\"5.0\""), std::string::npos) << once;
    EXPECT_EQ(edit(once, marks), once);
    auto cleared = update_xmp_text(once, Marks{});
    ASSERT_TRUE(cleared && *cleared);
    EXPECT_NE((*cleared)->find("xmp:Rating=\"5.0\""), std::string::npos);
  }
  // The user's rating replaces it, and clearing that takes it out.
  std::string three = edit(adobe, rated(3));
  EXPECT_EQ(three.find("5.0"), std::string::npos);
  EXPECT_EQ(edit(three, Marks{}).find("Rating"), std::string::npos);
  // Even a Description of nothing but a comment and our marks stays.
  std::string ours = edit(std::nullopt, rated(2));
  ours.replace(ours.find("/>\n </rdf:RDF>"), 2, ">\n   <!-- note -->\n  </rdf:Description>");
  std::string noted = edit(ours, Marks{});
  EXPECT_NE(noted.find("<!-- note -->"), std::string::npos) << noted;
  EXPECT_EQ(noted.find("tfd:"), std::string::npos);
}

TEST(XmpEditor, KeepsEveryByteOfOldMacLineEnds) {
  // A file with lone carriage returns, and the same with an empty line
  // before the rdf:RDF end tag.
  const std::string lone_cr = fixture("lone-cr-line-ends.xmp");
  std::string empty_line = lone_cr;
  empty_line.insert(empty_line.find("</rdf:RDF>"), "\r");
  for (const std::string& original : {lone_cr, empty_line}) {
    // Every write holds the original with our Description inserted in one
    // piece; clearing the marks gives the original back byte for byte.
    auto holds_original = [&](const std::string& out) {
      size_t same = std::mismatch(original.begin(), original.end(), out.begin(), out.end()).first - original.begin();
      return out.size() > original.size() && out.ends_with(std::string_view(original).substr(same));
    };
    std::string three = edit(original, rated(3));
    EXPECT_TRUE(holds_original(three)) << three;
    std::string five = edit(three, rated(5, "pick"));
    EXPECT_TRUE(holds_original(five)) << five;
    EXPECT_EQ(edit(five, rated(5, "pick")), five);
    EXPECT_EQ(edit(five, Marks{}), original);
  }
}

TEST(XmpEditor, WritesAboutEscaped) {
  const std::string start =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      " <rdf:Description rdf:about='say \"hi\" &amp; go' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='1'/>\n"
      "</rdf:RDF></x:xmpmeta>";
  std::string out = edit(start, rated(3));
  EXPECT_NE(out.find("rdf:about=\"say &quot;hi&quot; &amp; go\""), std::string::npos) << out;
  EXPECT_EQ(edit(out, rated(3)), out);
}

TEST(XmpEditor, CutsAndInsertsOnWholeLines) {
  std::string crlf =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\r\n"
      "  <rdf:Description rdf:about=\"\"\r\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\r\n"
      "    xmp:CreatorTool=\"X\"\r\n"
      "    xmp:Rating=\"3\"/>\r\n"
      " </rdf:RDF>\r\n"
      "</x:xmpmeta>\r\n";
  std::string out = edit(crlf, rated(0, "pick"));
  // The cut attribute takes its line end along; the new Description comes
  // on lines of its own before the line of the end tag, which keeps its
  // own line end.
  EXPECT_NE(out.find("    xmp:CreatorTool=\"X\"/>\n  <rdf:Description"), std::string::npos) << out;
  EXPECT_NE(out.find("tfd:flag=\"pick\"/>\r\n </rdf:RDF>\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("\r\n\r\n"), std::string::npos);

  std::string empty_rdf = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" />\n</x:xmpmeta>\n";
  std::string filled = edit(empty_rdf, rated(2));
  EXPECT_EQ(filled.rfind("<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description", 0),
            std::string::npos);
  EXPECT_NE(filled.find("#\">\n  <rdf:Description"), std::string::npos) << filled;
  EXPECT_NE(filled.find("/>\n </rdf:RDF>\n</x:xmpmeta>\n"), std::string::npos) << filled;
}

TEST(XmpEditor, RefusesFilesWithoutXmpData) {
  for (std::string text : {"", "hello", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>", "<a><b></a>"}) {
    auto r = update_xmp_text(text, Marks{});
    ASSERT_FALSE(r) << text;
    if (text == "<a><b></a>") EXPECT_EQ(r.error().rfind("XMP 文件格式有问题：", 0), 0u);
    else EXPECT_EQ(r.error(), "这个 .xmp 文件里没有找到 XMP 数据，没有改动它");
  }
}

TEST(XmpEditor, ReadsTheLastWrittenRating) {
  EXPECT_EQ(last_written_rating({}), std::nullopt);
  EXPECT_EQ(last_written_rating({{"flag", "reject"}, {"rating", "3"}}), -1);
  EXPECT_EQ(last_written_rating({{"rating", "3"}}), 3);
  EXPECT_EQ(last_written_rating({{"rating", " 3"}}), std::nullopt);
  EXPECT_EQ(last_written_rating({{"rating", "0"}}), std::nullopt);
}

}  // namespace
}  // namespace tarnfeld
