// The XML tokenizer, the XMP reader and the sidecar editor over any bytes.
// The first byte picks the marks; the rest is the sidecar's text. Checked:
// the tokenizer's events stay inside the text and in order; what the
// editor writes parses again, a second write with the same marks changes
// nothing, and other programs' content survives: clearing the marks of
// the written text gives what clearing them in the original gives.
#include <array>

#include "fuzz_target.h"
#include "marks/marks.h"
#include "marks/xml_tokenizer.h"
#include "marks/xmp_editor.h"
#include "marks/xmp_reader.h"

namespace tarnfeld {
namespace {

Species species(std::string latin, std::string cn, std::string clade) {
  Species s;
  s.latin = std::move(latin);
  s.cn = std::move(cn);
  s.clade = std::move(clade);
  s.status = "ai";
  return s;
}

Marks marks_for(uint8_t selector) {
  Marks m;
  m.rating = selector % 7;  // 6 is carried and written as 5
  switch ((selector >> 3) % 4) {
    case 1: m.flag = "pick"; break;
    case 2: m.flag = "reject"; break;
    case 3: m.flag = "x&\"<\r"; break;
    default: break;
  }
  m.favorite = (selector >> 5) & 1;
  switch (selector >> 6) {
    case 1: m.species = species("Ardea alba", "大白鹭", "鹭科"); break;
    case 2: m.species = species("A & <B>", "A & <B>", "\r\n'\""); break;
    case 3: m.species = species("", "", ""); m.species->taxon_id = -42; m.species->inherited = true; break;
    default: break;
  }
  return m;
}

void walk_tokens(std::string_view text) {
  XmlTokenizer tokens(text);
  XmlEvent event;
  size_t last_start = 0;
  while (tokens.next(event) && event.kind != XmlEventKind::eof) {
    FUZZ_CHECK(event.start <= event.end && event.end <= text.size());
    FUZZ_CHECK(event.start >= last_start);
    last_start = event.start;
    if (event.attributes)
      for (const XmlAttribute& a : *event.attributes) FUZZ_CHECK(a.name_start < a.end && a.end <= event.end);
  }
}

bool parses_as_xmp(std::string_view text) {
  Result<ParsedXmp> parsed = parse_xmp(text);
  return parsed.ok() && (parsed->rdf_end || parsed->empty_rdf);
}

}  // namespace
}  // namespace tarnfeld

using namespace tarnfeld;

FUZZ_TARGET(xmp) {
  if (input.empty()) return;
  const Marks marks = marks_for(input[0]);
  const std::string_view text = fuzz::text_of(input.subspan(1));
  walk_tokens(text);
  Result<ParsedXmp> original = parse_xmp(text);
  Result<std::optional<std::string>> written = update_xmp_text(text, marks);
  if (!written || !*written) return;
  const std::string& out = **written;
  walk_tokens(out);
  FUZZ_CHECK(parses_as_xmp(out));
  Result<std::optional<std::string>> again = update_xmp_text(out, marks);
  FUZZ_CHECK(again.ok() && *again == *written);
  // A rating or reject of ours replaces another program's xmp:Rating (one
  // that is no integer too) by design; everything else of theirs must come
  // back untouched.
  const bool replaces_their_rating =
      (marks.rating > 0 || marks.flag == "reject") && original && original->xmp_rating_text;
  if (replaces_their_rating) return;
  Result<std::optional<std::string>> cleared_original = update_xmp_text(text, Marks{});
  Result<std::optional<std::string>> cleared_written = update_xmp_text(out, Marks{});
  FUZZ_CHECK(cleared_original.ok() && cleared_written.ok());
  FUZZ_CHECK(*cleared_original == *cleared_written);
}
