#include "marks/xmp_editor.h"

#include <algorithm>

#include "marks/xml_tokenizer.h"

namespace tarnfeld {

namespace {

constexpr std::string_view kNoXmpData = "这个 .xmp 文件里没有找到 XMP 数据，没有改动它";

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The prefixes of the Description we write. Other programs bind the
// managed namespaces to prefixes of their own (old Adobe files write xap:
// for the XMP basic namespace, some files dd: for dc), and exiv2 reads
// nothing at all of a file that binds one URI to two prefixes: we write
// under the prefix that the file already binds to a URI. Where the file
// binds one of our usual prefixes to another URI (one binds xmp: to dc),
// we take one that it does not use.
struct Prefixes {
  std::string rdf, xmp, dc, lr, own;
  bool declare_rdf = false;  // the rdf:RDF takes its namespace from a default declaration
};

class PrefixChoice {
 public:
  // Only declarations that stay count: one inside a piece that is cut
  // (our own last Description, say) is gone after the write.
  explicit PrefixChoice(const ParsedXmp& parsed) {
    auto edit = parsed.edits.begin();
    for (const NamespaceDeclaration& d : parsed.declarations) {
      while (edit != parsed.edits.end() && edit->end <= d.offset) ++edit;
      if (edit == parsed.edits.end() || d.offset < edit->start) kept_.push_back(&d);
    }
  }

  void take(std::string prefix) { taken_.push_back(std::move(prefix)); }

  // The first prefix that the file binds to `uri` and to nothing else; else
  // `usual`, or `usual` with a number, whichever the file does not bind.
  std::string choose(std::string_view uri, std::string_view usual) {
    for (const NamespaceDeclaration* d : kept_)
      if (d->uri == uri && usable(d->prefix) && !bound_otherwise(d->prefix, uri)) return chosen(d->prefix);
    std::string prefix(usual);
    for (int n = 1; bound_otherwise(prefix, {}); ++n) prefix = std::string(usual) + std::to_string(n);
    return chosen(std::move(prefix));
  }

 private:
  // A prefix we can write back as it stands: a plain ASCII name that XML
  // does not reserve. Our reader takes names more loosely (xmlns:a:b, say),
  // and those must not reach what we write.
  static bool usable(std::string_view prefix) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (prefix.empty() || !letter(prefix[0])) return false;
    for (char c : prefix)
      if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    std::string lower(prefix.substr(0, 3));
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    return lower != "xml";
  }
  // True when `prefix` is taken, or declared for a URI other than `uri`
  // (for any URI when `uri` is empty).
  bool bound_otherwise(std::string_view prefix, std::string_view uri) const {
    if (std::find(taken_.begin(), taken_.end(), prefix) != taken_.end()) return true;
    for (const NamespaceDeclaration* d : kept_)
      if (d->prefix == prefix && (uri.empty() || d->uri != uri)) return true;
    return false;
  }
  std::string chosen(std::string prefix) {
    taken_.push_back(prefix);
    return prefix;
  }

  std::vector<const NamespaceDeclaration*> kept_;
  std::vector<std::string> taken_;
};

// The rdf names take the rdf:RDF's own prefix, which is bound where our
// Description stands; under a default namespace they need a prefix that
// our Description declares.
Prefixes choose_prefixes(const ParsedXmp& parsed) {
  PrefixChoice choice(parsed);
  Prefixes p;
  if (parsed.rdf_prefix_bound) {
    p.rdf = parsed.rdf_prefix;
    choice.take(p.rdf);
  } else {
    p.rdf = choice.choose(kRdfNamespace, "rdf");
    p.declare_rdf = true;
  }
  p.xmp = choice.choose(kXmpNamespace, "xmp");
  p.dc = choice.choose(kDcNamespace, "dc");
  p.lr = choice.choose(kLrNamespace, "lr");
  p.own = choice.choose(kOwnNamespace, "tfd");
  return p;
}

// False for a property that another program wrote in a form we keep as it
// stands: a second one beside it would make the file unreadable for exiv2.
bool writable(const ParsedXmp& parsed, std::string_view standard_name) {
  return parsed.kept_properties.empty() || !parsed.kept_properties.contains(standard_name);
}

// Appends the attribute `standard_name` (its name under the usual prefix)
// with `prefix` in place of the usual one.
void append_attribute(std::string& out, const ParsedXmp& parsed, std::string_view standard_name,
                      std::string_view prefix, std::string_view value) {
  if (!writable(parsed, standard_name)) return;
  out += "\n    ";
  out += prefix;
  out += standard_name.substr(standard_name.find(':'));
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

std::optional<std::string> decide_xmp_rating(const ParsedXmp& parsed, const Marks& marks) {
  if (marks.flag && *marks.flag == "reject") return "-1";
  if (marks.rating > 0) return std::to_string(std::min<int>(marks.rating, 5));
  if (parsed.xmp_rating) {
    if (last_written_rating(parsed.own_properties) == parsed.xmp_rating) return std::nullopt;
    return std::to_string(*parsed.xmp_rating);
  }
  // A rating that is no integer ("5.0": XMP types the rating as a Real)
  // is another program's; it stays as written until the user sets one.
  return parsed.xmp_rating_text;
}

std::string own_attributes(const ParsedXmp& parsed, const Marks& marks, const Prefixes& px) {
  std::string out;
  auto own = [&](std::string_view name, std::string_view value) { append_attribute(out, parsed, name, px.own, value); };
  if (std::optional<std::string> rating = decide_xmp_rating(parsed, marks))
    append_attribute(out, parsed, "xmp:Rating", px.xmp, *rating);
  if (marks.rating > 0) own("tfd:rating", std::to_string(std::min<int>(marks.rating, 5)));
  if (marks.flag) own("tfd:flag", *marks.flag);
  if (marks.favorite) own("tfd:favorite", "True");
  if (const auto& s = marks.species) {
    own("tfd:speciesLatin", s->latin);
    own("tfd:speciesCn", s->cn);
    own("tfd:speciesClade", s->clade);
    own("tfd:speciesStatus", s->status);
    if (s->inherited) own("tfd:speciesInherited", "True");
    if (s->taxon_id) own("tfd:speciesTaxonId", std::to_string(*s->taxon_id));
    if (s->cn_catalog) own("tfd:speciesCnCatalog", "True");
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

// The species adds keywords only where both the shared bag and our record
// of what we added to it can be written: an item added to a bag that is
// kept as another program wrote it, or added without our record, could
// never be taken out again.
std::string own_bags(const ParsedXmp& parsed, const Marks& marks, const Prefixes& px) {
  bool subjects = writable(parsed, "dc:subject") && writable(parsed, "tfd:keywords");
  bool hierarchies = writable(parsed, "lr:hierarchicalSubject") && writable(parsed, "tfd:hierarchy");
  MergedBag keywords = merge_keyword_bag(parsed.subjects, parsed.own_keywords,
                                         subjects ? species_keywords(marks.species) : std::vector<std::string>());
  MergedBag hierarchy = merge_keyword_bag(parsed.hierarchical_subjects, parsed.own_hierarchy,
                                          hierarchies ? species_hierarchy(marks.species) : std::vector<std::string>());
  std::string out;
  if (writable(parsed, "dc:subject")) out += write_bag(px.rdf, px.dc + ":subject", keywords.full);
  if (writable(parsed, "lr:hierarchicalSubject")) out += write_bag(px.rdf, px.lr + ":hierarchicalSubject", hierarchy.full);
  out += write_bag(px.rdf, px.own + ":keywords", keywords.added);
  out += write_bag(px.rdf, px.own + ":hierarchy", hierarchy.added);
  return out;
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
  const Prefixes px = choose_prefixes(parsed);
  const std::string& p = px.rdf;
  std::string attributes = own_attributes(parsed, marks, px);
  std::string bags = own_bags(parsed, marks, px);
  if (attributes.empty() && bags.empty()) return std::nullopt;
  std::string out;
  out.reserve(attributes.size() + bags.size() + 400);
  out += "\n  <" + p + ":Description " + p + ":about=\"" + about_attribute_value(parsed.about) + "\"";
  // A prefix that the rdf:RDF does not bind for us is declared here, or the
  // next reading would not recognise this Description and a second one
  // would pile up.
  auto declare = [&out](const std::string& prefix, std::string_view uri) {
    out += "\n    xmlns:" + prefix + "=\"" + std::string(uri) + "\"";
  };
  if (px.declare_rdf) declare(p, kRdfNamespace);
  declare(px.xmp, kXmpNamespace);
  declare(px.dc, kDcNamespace);
  declare(px.lr, kLrNamespace);
  declare(px.own, kOwnNamespace);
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
  if (context.rating_written && parsed->xmp_rating == context.rating_written) {
    parsed->xmp_rating.reset();
    parsed->xmp_rating_text.reset();
  }
  std::optional<std::string> description = build_own_description(*parsed, marks);
  if (!description && !parsed->has_foreign && !context.keep_file) return std::optional<std::string>();
  return std::optional<std::string>(splice(*existing, *parsed, description));
}

}  // namespace tarnfeld
