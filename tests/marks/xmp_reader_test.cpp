/*
 * Feeds sidecar text to parse_xmp and checks what comes back: the marks read, the byte ranges that
 * a rewrite may cut, whether other programs' content is present, and the prefixes and positions
 * around rdf:RDF. Most tests build a small document by putting a body between a fixed head and
 * tail, parse it through a helper that records a failure, and compare fields. Edits are offsets
 * into the parsed string, so a test that looks at them keeps that string and slices it. The tests
 * share only constants; the last one reads sample files from disk instead.
 */
#include "marks/xmp_reader.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

const std::string kOpen =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string kClose = " </rdf:RDF>\n</x:xmpmeta>\n";
// Starts with a blank so that it can follow an element name or a closing quote directly. The rdf
// prefix is not bound here: it comes from kOpen, or the test's own text has to declare it.
const std::string kNs =
    " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmlns:tfd=\"https://tarnfeld.app/ns/tarnfeld/1.0/\"";

std::string wrap(const std::string& body) { return kOpen + body + kClose; }

// A refused text is recorded as a failure, yet the caller goes on with an empty ParsedXmp; hence
// callers assert the edit count before they index into edits.
ParsedXmp parse_ok(const std::string& text) {
  Result<ParsedXmp> r = parse_xmp(text);
  EXPECT_TRUE(r) << r.error();
  return r ? std::move(r).value() : ParsedXmp{};
}

// The end offset is exclusive, and both offsets count bytes of the very string that was parsed.
std::string cut(const std::string& text, const XmpEdit& e) { return text.substr(e.start, e.end - e.start); }

TEST(XmpReader, CutsAWholeDescriptionOfManagedContentOnly) {
  std::string desc = "  <rdf:Description rdf:about=\"\"" + kNs + " xmp:Rating=\"3\" tfd:rating=\"3\" tfd:flag=\"pick\"/>\n";
  std::string text = wrap(desc);
  ParsedXmp p = parse_ok(text);
  ASSERT_EQ(p.edits.size(), 1u);
  // The cut runs from the opening angle bracket through "/>". The two blanks of indentation and
  // the newline lie outside it, so the test drops the former from desc and adds the latter to the
  // cut.
  EXPECT_EQ(cut(text, p.edits[0]) + "\n", desc.substr(2));
  EXPECT_FALSE(p.has_foreign);
  EXPECT_EQ(p.xmp_rating, 3);
  EXPECT_EQ(p.own_properties.at("flag"), "pick");
  // rdf_end points at the angle bracket of the closing tag, after the blank that indents it.
  EXPECT_EQ(*p.rdf_end, text.find("</rdf:RDF>"));

  // One more attribute of the XMP namespace is other content: the
  // Description stays and only the managed attributes are cut.
  std::string text2 = wrap("  <rdf:Description rdf:about=\"\"" + kNs +
                           " xmp:CreatorTool=\"X\" xmp:Rating=\"3\" tfd:rating=\"3\"/>\n");
  ParsedXmp p2 = parse_ok(text2);
  ASSERT_EQ(p2.edits.size(), 2u);
  // Each attribute is an edit of its own, in document order, and the blank before it is not part
  // of the cut.
  EXPECT_EQ(cut(text2, p2.edits[0]), "xmp:Rating=\"3\"");
  EXPECT_EQ(cut(text2, p2.edits[1]), "tfd:rating=\"3\"");
  EXPECT_TRUE(p2.has_foreign);
}

TEST(XmpReader, RecognisesNamespacesByUriAndReadsRatings) {
  // Blanks around the number are trimmed, the ideographic space U+3000 included. A fraction, an
  // empty value, a word or a number beyond int32_t gives no rating, while -1 passes through
  // unchanged. An element overrides the attribute even when it cannot be read: attribute 2 with
  // element 5 gives 5, attribute 2 with element "x" gives nothing rather than 2.
  struct Case {
    std::string body;
    std::optional<int32_t> rating;
  } cases[] = {
      {"<rdf:Description xmlns:q=\"http://ns.adobe.com/xap/1.0/\" q:Rating=\"4\"/>", 4},
      {"<rdf:Description xmlns:xmp=\"http://other/\" xmp:Rating=\"4\"/>", std::nullopt},
      {"<rdf:Description" + kNs + " xmp:Rating=\" 3 \"/>", 3},
      {"<rdf:Description" + kNs + " xmp:Rating=\"3.5\"/>", std::nullopt},
      {"<rdf:Description" + kNs + " xmp:Rating=\"\"/>", std::nullopt},
      {"<rdf:Description" + kNs + " xmp:Rating=\"five\"/>", std::nullopt},
      {"<rdf:Description" + kNs + " xmp:Rating=\"-1\"/>", -1},
      {"<rdf:Description" + kNs + " xmp:Rating=\"99999999999\"/>", std::nullopt},
      {"<rdf:Description" + kNs + " xmp:Rating=\"2\"><xmp:Rating>\xE3\x80\x80" "5\n</xmp:Rating></rdf:Description>", 5},
      {"<rdf:Description" + kNs + " xmp:Rating=\"2\"><xmp:Rating>x</xmp:Rating></rdf:Description>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(wrap(c.body)).xmp_rating, c.rating) << c.body;
  // Here the prefix xmp is bound to another URI, so its Rating counts as foreign despite the
  // familiar name.
  EXPECT_TRUE(parse_ok(wrap(cases[1].body)).has_foreign);
}

TEST(XmpReader, CollectsBagItemsAndOwnProperties) {
  std::string text = wrap(
      "<rdf:Description rdf:about=\"a&amp;b\"" + kNs + " tfd:speciesCn=\" 山雀 \">\n"
      " <dc:subject><rdf:Bag><rdf:li>R&amp;D</rdf:li><rdf:li> spaced </rdf:li><rdf:li>&bogus;</rdf:li>"
      "<rdf:li/></rdf:Bag></dc:subject>\n"
      " <lr:hierarchicalSubject><rdf:Seq><rdf:li>鸟|山雀</rdf:li></rdf:Seq></lr:hierarchicalSubject>\n"
      " <tfd:keywords><rdf:Alt><rdf:li>山雀</rdf:li></rdf:Alt></tfd:keywords>\n"
      " <tfd:hierarchy><rdf:Bag><rdf:li>鸟|山雀</rdf:li></rdf:Bag></tfd:hierarchy>\n"
      " <tfd:speciesLatin>  Parus minor </tfd:speciesLatin>\n"
      "</rdf:Description>\n");
  ParsedXmp p = parse_ok(text);
  // Items keep their blanks, an unknown entity stays as written, and the empty rdf:li element adds
  // no item.
  EXPECT_EQ(p.subjects, (std::vector<std::string>{"R&D", " spaced ", "&bogus;"}));
  // The container kind makes no difference: Seq, Alt and Bag are read alike here and below.
  EXPECT_EQ(p.hierarchical_subjects, std::vector<std::string>{"鸟|山雀"});
  EXPECT_EQ(p.own_keywords, std::vector<std::string>{"山雀"});
  EXPECT_EQ(p.own_hierarchy, std::vector<std::string>{"鸟|山雀"});
  // A value from an attribute keeps its blanks, whereas one from element text, as speciesLatin
  // below, is trimmed.
  EXPECT_EQ(p.own_properties.at("speciesCn"), " 山雀 ");
  EXPECT_EQ(p.own_properties.at("speciesLatin"), "Parus minor");
  // The about value comes back as raw source text with its entity still escaped, unlike the
  // keywords.
  EXPECT_EQ(p.about, "a&amp;b");
  ASSERT_EQ(p.edits.size(), 1u);  // the whole Description
  EXPECT_FALSE(p.has_foreign);
}

TEST(XmpReader, ReadsCdataSectionsAsText) {
  std::string text = wrap(
      "<rdf:Description" + kNs + ">\n"
      " <dc:subject><rdf:Bag>"
      "<rdf:li><![CDATA[R&D]]></rdf:li>"
      "<rdf:li>a &amp; <![CDATA[<b> &amp;]]> c</rdf:li>"
      "<rdf:li>x<!-- note -->y</rdf:li>"
      "<rdf:li><![CDATA[]]></rdf:li>"
      "</rdf:Bag></dc:subject>\n"
      " <xmp:Rating><![CDATA[ 4 ]]></xmp:Rating>\n"
      " <tfd:speciesCn><![CDATA[山雀]]></tfd:speciesCn>\n"
      "</rdf:Description>\n");
  ParsedXmp p = parse_ok(text);
  // Entities are decoded outside a CDATA section but not inside, so the second item mixes both. A
  // comment inside an item vanishes and joins its neighbours to "xy". An empty CDATA section does
  // yield an empty item.
  EXPECT_EQ(p.subjects, (std::vector<std::string>{"R&D", "a & <b> &amp; c", "xy", ""}));
  EXPECT_EQ(p.xmp_rating, 4);
  EXPECT_EQ(p.own_properties.at("speciesCn"), "山雀");
}

TEST(XmpReader, KnowsWhatLiesOutsideTheFirstRdf) {
  const std::string desc = "<rdf:Description" + kNs + " xmp:Rating=\"1\"/>";
  const std::string rdf = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + desc + "</rdf:RDF>";
  // The xpacket instructions and the x:xmpmeta wrapper are not foreign. A second rdf:RDF, an
  // element or text beside the first, a comment before it, or a child of rdf:RDF other than a
  // Description is. The rating is read in every case.
  struct Case {
    std::string text;
    bool foreign;
  } cases[] = {
      {"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdf +
           "</x:xmpmeta>\n<?xpacket end='w'?>",
       false},
      {"<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdf + rdf + "</x:xmpmeta>", true},
      {"<x:xmpmeta xmlns:x='adobe:ns:meta/'><note>keep</note>" + rdf + "</x:xmpmeta>", true},
      {"<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdf + "<extra/></x:xmpmeta>", true},
      {"<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdf + "words</x:xmpmeta>", true},
      {"<!-- made by hand -->" + rdf, true},
      {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><other/>" + desc + "</rdf:RDF>", true},
  };
  for (const auto& c : cases) {
    ParsedXmp p = parse_ok(c.text);
    EXPECT_EQ(p.has_foreign, c.foreign) << c.text;
    EXPECT_EQ(p.xmp_rating, 1) << c.text;
  }
  // Only the first rdf:RDF is read.
  std::string two = rdf + "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description" +
                    kNs + " xmp:Rating=\"5\"/></rdf:RDF>";
  // XML allows a single root, so the two rdf:RDF elements need a parent; its name shows that
  // x:xmpmeta is not required.
  two = "<r>" + two + "</r>";
  EXPECT_EQ(parse_ok(two).xmp_rating, 1);
  EXPECT_EQ(parse_ok(two).edits.size(), 1u);
}

TEST(XmpReader, ReportsPrefixesAndEmptyRdf) {
  ParsedXmp empty = parse_ok("<x:xmpmeta xmlns:x='adobe:ns:meta/'><r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>");
  // A self-closed rdf:RDF has no end tag to insert before, so empty_rdf is set in place of
  // rdf_end.
  ASSERT_TRUE(empty.empty_rdf);
  EXPECT_FALSE(empty.rdf_end);
  EXPECT_EQ(empty.rdf_prefix, "r");
  ParsedXmp dflt = parse_ok("<RDF xmlns='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><Description" + kNs +
                            " xmp:Rating='2'/></RDF>");
  // With RDF as the default namespace there is no prefix to report: rdf_prefix falls back to
  // "rdf", and rdf_prefix_bound tells that this prefix is not declared.
  EXPECT_EQ(dflt.rdf_prefix, "rdf");
  EXPECT_FALSE(dflt.rdf_prefix_bound);
  EXPECT_EQ(dflt.xmp_rating, 2);
  // Without any rdf:RDF both positions are empty, which sets this apart from the self-closed case.
  ParsedXmp none = parse_ok("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  EXPECT_FALSE(none.rdf_end);
  EXPECT_FALSE(none.empty_rdf);
}

TEST(XmpReader, OffsetsCountTheByteOrderMark) {
  std::string text = "\xEF\xBB\xBF" + wrap("<rdf:Description" + kNs + " tfd:flag=\"pick\"/>\n");
  ParsedXmp p = parse_ok(text);
  ASSERT_EQ(p.edits.size(), 1u);
  // The mark takes three bytes. Offsets that left it out would start the slice three bytes early;
  // 16 is the length of the expected tag start.
  EXPECT_EQ(text.substr(p.edits[0].start, 16), "<rdf:Description");
}

TEST(XmpReader, RefusesMalformedMarkup) {
  const char* bad[] = {
      "<a><b></a></b>",
      "<a x='1' x='2'/>",
      "<a x=1/>",
      "<a x='1'y='2'/>",
      "<a><!-- never closed </a>",
      "<a x='<'/>",
      "</a>",
      // A truncated sidecar is refused rather than edited.
      "<a><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'></rdf:RDF>",
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description></rdf:RDF>",
  };
  for (const char* text : bad) {
    Result<ParsedXmp> r = parse_xmp(text);
    // Has to be an assertion that ends the test, as the next line reads the error, which exists
    // only after a refusal.
    ASSERT_FALSE(r) << text;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // message's prefix.
    EXPECT_EQ(r.error().rfind("XMP 文件格式有问题：", 0), 0u) << r.error();
  }
}

// A managed property written with rdf:nodeID, rdf:resource or
// rdf:parseType, or a rating holding elements, is another program's
// content: kept, read nothing from, and every property of its name with
// it, also one that came before it.
TEST(XmpReader, KeepsManagedPropertiesInFormsItDoesNotEdit) {
  struct Case {
    std::string property;
    std::string kept;
  } cases[] = {
      {"<dc:subject rdf:nodeID=\"anon2\"/>", "dc:subject"},
      {"<dc:subject rdf:resource=\"https://example.org/k\"/>", "dc:subject"},
      {"<lr:hierarchicalSubject rdf:parseType=\"Resource\"><dc:title>x</dc:title></lr:hierarchicalSubject>",
       "lr:hierarchicalSubject"},
      {"<xmp:Rating rdf:parseType=\"Literal\">3</xmp:Rating>", "xmp:Rating"},
      {"<xmp:Rating><rdf:Alt><rdf:li>3</rdf:li></rdf:Alt></xmp:Rating>", "xmp:Rating"},
      {"<tfd:rating rdf:resource=\"x\"/>", "tfd:rating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    // A plain one of the same name before it, in a Description of its own.
    std::string plain = "  <rdf:Description" + kNs +
                        " xmp:Rating=\"2\" tfd:rating=\"2\"><dc:subject><rdf:Bag><rdf:li>A</rdf:li></rdf:Bag></dc:subject>"
                        "<lr:hierarchicalSubject><rdf:Bag><rdf:li>A|B</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
                        "</rdf:Description>\n";
    // The plain Description holds four managed properties. The kept name withdraws one of them and
    // forbids cutting the whole element, which leaves the three edits expected below; the second
    // Description contributes none.
    std::string text = wrap(plain + "  <rdf:Description" + kNs + ">" + c.property + "</rdf:Description>\n");
    ParsedXmp p = parse_ok(text);
    // Exactly one name is kept: a kept xmp:Rating does not hold back tfd:rating, nor the reverse.
    EXPECT_EQ(p.kept_properties, (std::set<std::string, std::less<>>{c.kept}));
    EXPECT_TRUE(p.has_foreign);
    // Also catches a cut of the entire second Description, since that text would contain the
    // property.
    for (const XmpEdit& e : p.edits) EXPECT_EQ(cut(text, e).find(c.property), std::string::npos) << cut(text, e);
    if (c.kept == "dc:subject") { EXPECT_TRUE(p.subjects.empty()); }
    if (c.kept == "lr:hierarchicalSubject") { EXPECT_TRUE(p.hierarchical_subjects.empty()); }
    // Checks the text rather than the number, because the text is present even for a rating that
    // is no integer.
    if (c.kept == "xmp:Rating") { EXPECT_FALSE(p.xmp_rating_text); }
    if (c.kept == "tfd:rating") { EXPECT_FALSE(p.own_properties.contains("rating")); }
    // The plain Description keeps what is not of the kept name.
    EXPECT_EQ(p.edits.size(), 3u);
  }
}

// Comments are other programs' bytes: a Description that holds only
// comments stays, one in rdf:RDF keeps the file.
TEST(XmpReader, KeepsComments) {
  std::string aliased = wrap("  <rdf:Description rdf:about=\"\"" + kNs + ">\n   <!-- pdf:Subject is aliased -->\n  </rdf:Description>\n");
  ParsedXmp p = parse_ok(aliased);
  EXPECT_TRUE(p.edits.empty());
  EXPECT_TRUE(p.has_foreign);
  ParsedXmp q = parse_ok(wrap("  <!-- note -->\n  <rdf:Description" + kNs + " tfd:rating=\"1\"/>\n"));
  // A comment beside a Description does not protect it: the Description is still cut, and only the
  // file as a whole counts as foreign.
  EXPECT_EQ(q.edits.size(), 1u);
  EXPECT_TRUE(q.has_foreign);
}

// The rating's text is kept also when it is no integer; every prefixed
// namespace declaration is listed in order with its offset.
TEST(XmpReader, ReadsTheRatingTextAndTheDeclarations) {
  std::string text = wrap("  <rdf:Description xmlns:xap='http://ns.adobe.com/xap/1.0/' xap:Rating=' 5.0 '/>\n"
                          "  <rdf:Description xmlns:dd='http://purl.org/dc/elements/1.1/' xmlns='http://d/'/>\n");
  ParsedXmp p = parse_ok(text);
  EXPECT_EQ(p.xmp_rating, std::nullopt);
  EXPECT_EQ(p.xmp_rating_text, "5.0");
  ASSERT_EQ(p.declarations.size(), 4u);
  std::vector<std::string> seen;
  for (const NamespaceDeclaration& d : p.declarations) {
    seen.push_back(d.prefix + "=" + d.uri);
    // The 7 covers "xmlns:" and the equals sign, so for xap ten bytes are compared. The offset
    // points at the start of the attribute name.
    EXPECT_EQ(text.substr(d.offset, 7 + d.prefix.size()), "xmlns:" + d.prefix + "=");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"x=adobe:ns:meta/", "rdf=http://www.w3.org/1999/02/22-rdf-syntax-ns#",
                                            "xap=http://ns.adobe.com/xap/1.0/", "dd=http://purl.org/dc/elements/1.1/"}));
}

TEST(XmpReader, ReadsEveryPeerSample) {
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::peer_samples_dir())) {
    if (entry.path().extension() != ".xmp") continue;
    std::string text = testing::read_file(entry.path());
    Result<ParsedXmp> r = parse_xmp(text);
    ASSERT_TRUE(r) << entry.path() << ": " << r.error();
    // Each sample must offer a place for our marks: a closing tag or a self-closed rdf:RDF.
    EXPECT_TRUE(r->rdf_end || r->empty_rdf) << entry.path();
    ++read;
  }
  // Without this lower bound a directory with no .xmp files would pass with nothing checked.
  EXPECT_GE(read, 5);
}

}  // namespace
}  // namespace tarnfeld
