// Reads an XMP sidecar once and reports what the marks code needs: the
// rating, the keyword lists, this system's own properties, and the exact
// byte spans of every property that the system manages, so that the editor
// can cut those out and leave every other byte as it was.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tarnfeld {

inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kLrNamespace = "http://ns.adobe.com/lightroom/1.0/";
// The system's own namespace, written with the prefix tfd. Sidecars in the
// wild carry it: it never changes.
inline constexpr std::string_view kOwnNamespace = "https://tarnfeld.app/ns/tarnfeld/1.0/";

// Namespaces are recognised by URI, never by prefix.
enum class XmpNamespace { rdf, xmp, dc, lr, own, none };
XmpNamespace xmp_namespace_of(std::string_view uri);

enum class PropertyKind { rating, subject, hierarchical_subject, own_keywords, own_hierarchy, own_property, other };
// The kind of a child element of an rdf:Description. Every kind but `other`
// is managed by the system; other content is never changed.
PropertyKind classify_property(XmpNamespace ns, std::string_view local_name);

// One splice of the text read: bytes [start, end) replaced by `text`.
struct XmpEdit {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// A prefixed namespace declaration as written: xmlns:`prefix`="`uri`",
// with the offset of its first byte.
struct NamespaceDeclaration {
  std::string prefix;
  std::string uri;
  size_t offset = 0;
};

struct ParsedXmp {
  // Offset of "<" of the first rdf:RDF's end tag: where our Description goes.
  std::optional<size_t> rdf_end;
  // Span of a self-closing rdf:RDF met before any other.
  std::optional<std::pair<size_t, size_t>> empty_rdf;
  std::vector<std::string> subjects;               // dc:subject items, duplicates kept
  std::vector<std::string> hierarchical_subjects;  // lr:hierarchicalSubject items
  std::vector<std::string> own_keywords;           // the dc:subject items the system added
  std::vector<std::string> own_hierarchy;          // the lr:hierarchicalSubject items it added
  std::vector<XmpEdit> edits;                      // pieces to cut, in order, never overlapping
  std::string rdf_prefix = "rdf";                  // prefix of the rdf:RDF element's name
  // False when rdf:RDF takes its namespace from a default declaration: a
  // Description written with `rdf_prefix` must then declare that prefix.
  bool rdf_prefix_bound = true;
  std::string about;  // last rdf:about of a Description, as written
  std::optional<int32_t> xmp_rating;
  // The same rating's text (unescaped; an element's trimmed), also when it
  // is not an integer ("5.0" is a valid XMP Real): such a rating is another
  // program's and stays until the user sets one.
  std::optional<std::string> xmp_rating_text;
  std::map<std::string, std::string, std::less<>> own_properties;  // by local name
  // Content that is not the system's: inside the first rdf:RDF, or anywhere
  // outside it (a second rdf:RDF, other elements, text, comments).
  bool has_foreign = false;
  // Every prefixed namespace declaration of the text, in document order.
  // Other programs bind the managed namespaces to prefixes of their own
  // (xap for the XMP basic one, say); the editor writes under those, since
  // exiv2 reads nothing of a file that binds one URI to two prefixes.
  std::vector<NamespaceDeclaration> declarations;
  // Managed properties that another program wrote in a form the system
  // does not edit (with rdf:nodeID, rdf:resource or rdf:parseType, or a
  // rating that holds elements), by their name under the standard prefixes
  // ("dc:subject", "xmp:Rating", "tfd:rating"). Every property of such a
  // name is other content: kept as it stands, nothing read from it, and
  // the editor writes none beside it (a second one would make the file
  // unreadable for exiv2).
  std::set<std::string, std::less<>> kept_properties;
};

// Result: the parse, or "XMP 文件格式有问题：{}" with the reader's description,
// or "XMP 文件格式有问题：定位不到要改的属性". A text without rdf:RDF is no
// error: neither `rdf_end` nor `empty_rdf` is then set.
Result<ParsedXmp> parse_xmp(std::string_view text);

// Decimal digits with an optional "+" (or "-" for a signed T) and nothing
// else, within the range of T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  std::string_view number = text.substr(0, 1) == "+" ? text.substr(1) : text;
  std::string_view digits = number.substr(0, 1) == "-" && text[0] != '+' ? number.substr(1) : number;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// An integer value of a sidecar: a signed 32-bit decimal.
inline std::optional<int32_t> parse_xmp_integer(std::string_view text) { return parse_decimal<int32_t>(text); }

}  // namespace tarnfeld
