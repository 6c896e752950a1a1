// A small XML pull reader that reports the exact byte offsets of every tag
// and attribute, resolves namespace prefixes, and refuses malformed markup.
// The XMP editor needs those offsets to cut out single properties and leave
// every other byte of a sidecar as it was; no Debian XML library gives them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfeld {

struct XmlAttribute {
  std::string_view name;       // qualified name as written
  std::string_view raw_value;  // between the quotes, entities not expanded
  size_t name_start = 0;       // offset of the name's first byte
  size_t end = 0;              // offset just after the closing quote
};

enum class XmlEventKind { start, empty, end, text, comment, eof };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::eof;
  // For tags: the offset of "<" and the offset just after ">". For text (a
  // CDATA section counts as text) and comments: their span. Processing
  // instructions and the document type are read and not reported.
  size_t start = 0;
  size_t end = 0;
  std::string_view name;  // qualified tag name
  // Namespace URI of the tag name; empty when the prefix is not bound.
  std::string_view uri;
  std::string_view local_name;
  std::string_view prefix;
  // Attributes of a start or empty tag, namespace declarations included.
  const std::vector<XmlAttribute>* attributes = nullptr;
};

class XmlTokenizer {
 public:
  // A UTF-8 byte-order mark at the start is skipped; offsets still count it.
  explicit XmlTokenizer(std::string_view text);

  // Reads the next event. False on malformed markup, with error() describing
  // it; after eof it keeps returning eof.
  bool next(XmlEvent& event);
  const std::string& error() const { return error_; }

  // Depth of open elements after the last event (an empty tag opens none).
  size_t depth() const { return open_.size(); }

  // The namespace URI bound to `prefix` at the current position; an empty
  // prefix asks for the default namespace. None when unbound.
  std::optional<std::string_view> resolve(std::string_view prefix) const;
  // The URI of an attribute name: unprefixed attributes are in no namespace.
  std::string_view attribute_uri(std::string_view qualified_name) const;

 private:
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
  };
  struct Open {
    std::string_view name;
    size_t bindings_before;
  };

  bool read_tag(XmlEvent& event);
  bool read_end_tag(XmlEvent& event);
  bool read_start_tag(XmlEvent& event);
  bool read_attributes(size_t& pos);
  bool skip_special();
  bool skip_past(std::string_view terminator, const char* what);
  bool skip_doctype();
  size_t read_name(size_t pos) const;
  void fill_name(XmlEvent& event, std::string_view name);
  bool failure(size_t at, std::string_view what);

  std::string_view text_;
  size_t pos_ = 0;
  size_t pending_pop_ = 0;  // scopes to close before the next event (after an empty tag)
  bool pop_after_empty_ = false;
  std::vector<Open> open_;
  std::vector<Binding> bindings_;
  std::vector<XmlAttribute> attributes_;
  std::string error_;
};

// Expands the five predefined entities and character references. None when
// a reference is unknown or unterminated, so callers can keep the raw text.
std::optional<std::string> xml_unescape(std::string_view raw);

// The character data of an element's content as written between its tags:
// references expanded in the plain text, CDATA sections taken as they stand
// (their content is text, never markup), comments left out. None when a
// reference is unknown or unterminated, as for xml_unescape.
std::optional<std::string> xml_character_data(std::string_view content);

// Writes `value` for an attribute or element text: & < > " ' and the
// carriage return become references; everything else, tabs and line feeds
// included, stays as it is.
void append_xml_escaped(std::string& out, std::string_view value);

}  // namespace tarnfeld
