#include "marks/xmp_editor.h"

#include <algorithm>

#include "marks/xml_tokenizer.h"

namespace tarnfeld {

namespace {

constexpr std::string_view kNoXmpData = "这个 .xmp 文件里没有找到 XMP 数据，没有改动它";

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += "\n    ";
  out += name;
  out += "=\"";
  append_xml_escaped(out, value);
  out += '"';
}

// The rdf:about value as it stood, made safe for double quotes: a value
// read from single quotes may hold a quotation mark.
std::string about_attribute_value(std::string_view raw) {
  if (raw.find_first_of("\"<&") == std::string_view::npos) return std::string(raw);
  std::optional<std::string> value = xml_unescape(raw);
  std::string out;
  append_xml_escaped(out, value ? std::string_view(*value) : raw);
  return out;
}

std::optional<int> decide_xmp_rating(const ParsedXmp& parsed, const Marks& marks) {
  if (marks.flag && *marks.flag == "reject") return -1;
  if (marks.rating > 0) return std::min<int>(marks.rating, 5);
  if (parsed.xmp_rating && last_written_rating(parsed.own_properties) != parsed.xmp_rating) return *parsed.xmp_rating;
  return std::nullopt;
}

std::string own_attributes(const ParsedXmp& parsed, const Marks& marks) {
  std::string out;
  if (std::optional<int> rating = decide_xmp_rating(parsed, marks))
    append_attribute(out, "xmp:Rating", std::to_string(*rating));
  if (marks.rating > 0) append_attribute(out, "tfd:rating", std::to_string(std::min<int>(marks.rating, 5)));
  if (marks.flag) append_attribute(out, "tfd:flag", *marks.flag);
  if (marks.favorite) append_attribute(out, "tfd:favorite", "True");
  if (const auto& s = marks.species) {
    append_attribute(out, "tfd:speciesLatin", s->latin);
    append_attribute(out, "tfd:speciesCn", s->cn);
    append_attribute(out, "tfd:speciesClade", s->clade);
    append_attribute(out, "tfd:speciesStatus", s->status);
    if (s->inherited) append_attribute(out, "tfd:speciesInherited", "True");
    if (s->taxon_id) append_attribute(out, "tfd:speciesTaxonId", std::to_string(*s->taxon_id));
    if (s->cn_catalog) append_attribute(out, "tfd:speciesCnCatalog", "True");
  }
  return out;
}

std::vector<std::string> species_keywords(const std::optional<Species>& s) {
  std::vector<std::string> out;
  if (!s) return out;
  if (!s->cn.empty()) out.push_back(s->cn);
  if (!s->latin.empty() && s->latin != s->cn) out.push_back(s->latin);
  if (!s->clade.empty() && !contains(out, s->clade)) out.push_back(s->clade);
  return out;
}

std::vector<std::string> species_hierarchy(const std::optional<Species>& s) {
  if (!s) return {};
  const std::string& name = s->cn.empty() ? s->latin : s->cn;
  if (name.empty()) return {};
  return {s->clade + "|" + name};
}

// The prefix of the rdf names in the Description we write, and whether the
// Description must declare it. The rdf:RDF's own prefix serves unless it
// is bound by no prefix (a default namespace) or is one of the four that
// our Description declares for itself: an rdf:RDF written as dc:RDF would
// see its prefix rebound on our element, which would then be no
// rdf:Description at all, and every write would add another.
struct RdfNames {
  std::string prefix;
  bool declare;
};

RdfNames rdf_names(const ParsedXmp& parsed) {
  constexpr std::string_view kDeclaredByUs[] = {"xmp", "dc", "lr", "tfd"};
  bool rebound = std::find(std::begin(kDeclaredByUs), std::end(kDeclaredByUs), parsed.rdf_prefix) !=
                 std::end(kDeclaredByUs);
  if (parsed.rdf_prefix_bound && !rebound) return {parsed.rdf_prefix, false};
  return {"rdf", true};
}

std::string own_bags(const ParsedXmp& parsed, const Marks& marks, const std::string& p) {
  MergedBag keywords = merge_keyword_bag(parsed.subjects, parsed.own_keywords, species_keywords(marks.species));
  MergedBag hierarchy =
      merge_keyword_bag(parsed.hierarchical_subjects, parsed.own_hierarchy, species_hierarchy(marks.species));
  return write_bag(p, "dc:subject", keywords.full) + write_bag(p, "lr:hierarchicalSubject", hierarchy.full) +
         write_bag(p, "tfd:keywords", keywords.added) + write_bag(p, "tfd:hierarchy", hierarchy.added);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where a cut or an insertion at `pos` really begins: a piece on a line of
// its own takes its indentation and the line end before it along (so no
// empty line is left); a piece sharing a line takes only the blanks before
// it. `take_blanks` is false for insertions, which keep a shared line as is.
// A line ends in "\n", "\r\n" or, in old Mac files, a lone "\r".
size_t line_start_before(std::string_view text, size_t pos, size_t floor, bool take_blanks) {
  size_t s = pos;
  while (s > 0 && is_blank(text[s - 1])) --s;
  if (s > 0 && text[s - 1] == '\n') {
    --s;
    if (s > 0 && text[s - 1] == '\r') --s;
  } else if (s > 0 && text[s - 1] == '\r') {
    --s;
  } else if (!take_blanks || s == 0) {
    s = pos;
  }
  return std::max(s, floor);
}

std::string splice(std::string_view text, const ParsedXmp& parsed, const std::optional<std::string>& description) {
  std::string out;
  out.reserve(text.size() + (description ? description->size() : 0) + 16);
  size_t copied = 0;
  for (const XmpEdit& edit : parsed.edits) {
    size_t s = edit.text.empty() ? line_start_before(text, edit.start, copied, true) : std::max(edit.start, copied);
    out.append(text.substr(copied, s - copied));
    out.append(edit.text);
    copied = std::max(copied, edit.end);
  }
  std::string_view inserted = description ? std::string_view(*description) : std::string_view();
  if (parsed.rdf_end) {
    size_t t = line_start_before(text, *parsed.rdf_end, copied, false);
    // Our Description begins with a line feed. Placed right after a lone
    // carriage return (an empty line of old Mac line ends), the two would
    // read as one "\r\n" at the next cut, which would take the other
    // program's "\r" along.
    while (t > copied && text[t - 1] == '\r') --t;
    out.append(text.substr(copied, t - copied));
    out.append(inserted);
    copied = t;
  } else {
    auto [start, end] = *parsed.empty_rdf;
    out.append(text.substr(copied, start - copied));
    std::string_view tag = text.substr(start, end - start);
    while (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") tag.remove_suffix(2);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t' || tag.back() == '\n' || tag.back() == '\r'))
      tag.remove_suffix(1);
    out.append(tag);
    out += '>';
    out.append(inserted);
    // An rdf:RDF in a default namespace closes without a prefix.
    out += "\n </";
    out += parsed.rdf_prefix_bound ? parsed.rdf_prefix + ":RDF" : std::string("RDF");
    out += '>';
    copied = std::max(copied, end);
  }
  out.append(text.substr(copied));
  return out;
}

std::string fresh_packet(const std::string& description) {
  std::string out;
  out.reserve(description.size() + 200);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tarnfeld\">\n";
  out += " <rdf:RDF xmlns:rdf=\"";
  out += kRdfNamespace;
  out += "\">";
  out += description;
  out += "\n </rdf:RDF>\n</x:xmpmeta>\n";
  return out;
}

}  // namespace

std::optional<int32_t> last_written_rating(const decltype(ParsedXmp::own_properties)& own_properties) {
  auto flag = own_properties.find("flag");
  if (flag != own_properties.end() && flag->second == "reject") return -1;
  auto rating = own_properties.find("rating");
  if (rating == own_properties.end()) return std::nullopt;
  std::optional<int32_t> value = parse_xmp_integer(rating->second);
  if (value && *value > 0) return value;
  return std::nullopt;
}

MergedBag merge_keyword_bag(const std::vector<std::string>& existing, const std::vector<std::string>& previous,
                            const std::vector<std::string>& added) {
  MergedBag bag;
  for (const std::string& item : existing)
    if (!contains(previous, item) && !contains(bag.full, item)) bag.full.push_back(item);
  size_t kept = bag.full.size();
  for (const std::string& item : added) {
    if (std::find(bag.full.begin(), bag.full.begin() + kept, item) != bag.full.begin() + kept) continue;
    bag.full.push_back(item);
    bag.added.push_back(item);
  }
  return bag;
}

std::string write_bag(std::string_view rdf_prefix, std::string_view property, const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string p(rdf_prefix);
  std::string out = "\n   <" + std::string(property) + ">\n    <" + p + ":Bag>";
  for (const std::string& item : items) {
    out += "\n     <" + p + ":li>";
    append_xml_escaped(out, item);
    out += "</" + p + ":li>";
  }
  out += "\n    </" + p + ":Bag>\n   </" + std::string(property) + ">";
  return out;
}

std::optional<std::string> build_own_description(const ParsedXmp& parsed, const Marks& marks) {
  const RdfNames names = rdf_names(parsed);
  const std::string& p = names.prefix;
  std::string attributes = own_attributes(parsed, marks);
  std::string bags = own_bags(parsed, marks, p);
  if (attributes.empty() && bags.empty()) return std::nullopt;
  std::string out;
  out.reserve(attributes.size() + bags.size() + 400);
  out += "\n  <" + p + ":Description " + p + ":about=\"" + about_attribute_value(parsed.about) + "\"";
  // A prefix that the rdf:RDF does not bind for us is declared here, or the
  // next reading would not recognise this Description and a second one
  // would pile up.
  if (names.declare) out += "\n    xmlns:" + p + "=\"" + std::string(kRdfNamespace) + "\"";
  out += "\n    xmlns:xmp=\"" + std::string(kXmpNamespace) + "\"";
  out += "\n    xmlns:dc=\"" + std::string(kDcNamespace) + "\"";
  out += "\n    xmlns:lr=\"" + std::string(kLrNamespace) + "\"";
  out += "\n    xmlns:tfd=\"" + std::string(kOwnNamespace) + "\"";
  out += attributes;
  if (bags.empty()) {
    out += "/>";
    return out;
  }
  out += '>';
  out += bags;
  out += "\n  </" + p + ":Description>";
  return out;
}

Result<std::optional<std::string>> update_xmp_text(std::optional<std::string_view> existing, const Marks& marks,
                                                   const SidecarContext& context) {
  if (!existing) {
    std::optional<std::string> description = build_own_description(ParsedXmp{}, marks);
    if (!description) return std::optional<std::string>();
    return std::optional<std::string>(fresh_packet(*description));
  }
  Result<ParsedXmp> parsed = parse_xmp(*existing);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->rdf_end && !parsed->empty_rdf) return fail(std::string(kNoXmpData));
  // A rating that the library holds as its own last write is no other
  // program's to carry over.
  if (context.rating_written && parsed->xmp_rating == context.rating_written) parsed->xmp_rating.reset();
  std::optional<std::string> description = build_own_description(*parsed, marks);
  if (!description && !parsed->has_foreign && !context.keep_file) return std::optional<std::string>();
  return std::optional<std::string>(splice(*existing, *parsed, description));
}

}  // namespace tarnfeld
