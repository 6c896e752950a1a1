#include "marks/xmp_reader.h"

#include "core/utf8_text.h"
#include "marks/xml_tokenizer.h"

namespace tarnfeld {

namespace {

constexpr std::string_view kMalformed = "XMP 文件格式有问题：";

bool is_rdf(const XmlEvent& e, std::string_view local) {
  return e.local_name == local && e.uri == kRdfNamespace;
}

bool is_xml_space_only(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// Unescaped text, or the text exactly as written when unescaping fails.
std::string unescape_or_raw(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::optional<std::string> text = xml_unescape(raw);
  return text ? std::move(*text) : std::string(raw);
}

// An element's text: as unescape_or_raw, with CDATA sections read as the
// text they hold (other programs write keywords such as R&D that way).
std::string content_or_raw(std::string_view raw) {
  if (raw.find_first_of("&<") == std::string_view::npos) return std::string(raw);
  std::optional<std::string> text = xml_character_data(raw);
  return text ? std::move(*text) : std::string(raw);
}

// The name of a managed property under the standard prefixes, as
// ParsedXmp::kept_properties holds it.
std::string standard_name(PropertyKind kind, std::string_view own_name) {
  switch (kind) {
    case PropertyKind::rating: return "xmp:Rating";
    case PropertyKind::subject: return "dc:subject";
    case PropertyKind::hierarchical_subject: return "lr:hierarchicalSubject";
    case PropertyKind::own_keywords: return "tfd:keywords";
    case PropertyKind::own_hierarchy: return "tfd:hierarchy";
    default: return "tfd:" + std::string(own_name);
  }
}

// A property element written with rdf:nodeID, rdf:resource or
// rdf:parseType holds its value in a form the system does not edit.
bool has_rdf_node_form(const XmlTokenizer& tok, const XmlEvent& e) {
  for (const XmlAttribute& a : *e.attributes) {
    size_t colon = a.name.find(':');
    if (colon == std::string_view::npos || a.name.substr(0, colon) == "xmlns") continue;
    std::string_view local = a.name.substr(colon + 1);
    if ((local == "nodeID" || local == "resource" || local == "parseType") && tok.attribute_uri(a.name) == kRdfNamespace)
      return true;
  }
  return false;
}

// One pass over the text with the state the reading needs; see parse_xmp.
// `kept` names the managed properties to read as other content.
class XmpWalk {
 public:
  XmpWalk(std::string_view text, std::set<std::string, std::less<>> kept) : text_(text), tok_(text) {
    out_.kept_properties = std::move(kept);
  }

  Result<ParsedXmp> run() {
    XmlEvent e;
    while (true) {
      if (!tok_.next(e)) return fail(std::string(kMalformed) + tok_.error());
      bool ok = true;
      switch (e.kind) {
        case XmlEventKind::start: ok = on_start(e); break;
        case XmlEventKind::empty: ok = on_empty(e); break;
        case XmlEventKind::end: on_end(e); break;
        case XmlEventKind::text: on_text(e); break;
        case XmlEventKind::comment: on_comment(); break;
        case XmlEventKind::eof: return std::move(out_);
      }
      if (!ok) return fail(std::move(error_));
    }
  }

 private:
  enum class Stage { seeking, inside, done };
  struct OpenDescription {
    size_t tag_start;
    bool other;
    size_t edits_before;
  };
  struct OpenProperty {
    PropertyKind kind;
    std::string own_name;
    size_t depth;
    size_t tag_start;
    size_t tag_end;
    bool holds_elements = false;
  };

  // Content outside the first rdf:RDF belongs to other programs; a sidecar
  // that holds any must never be deleted.
  void on_outside_content() {
    if (stage_ != Stage::inside) out_.has_foreign = true;
  }

  // A comment belongs to whoever wrote it: one directly inside a
  // Description keeps that Description (Adobe programs leave some that
  // hold nothing but "... is aliased" notes); one elsewhere keeps the
  // file. Only a comment inside a managed property goes with it.
  void on_comment() {
    if (property_) return;
    if (stage_ == Stage::inside && description_) description_->other = true;
    else out_.has_foreign = true;
  }

  void on_text(const XmlEvent& e) {
    if (property_ || is_xml_space_only(text_.substr(e.start, e.end - e.start))) return;
    if (stage_ != Stage::inside) out_.has_foreign = true;
    else if (description_) description_->other = true;
  }

  void note_declarations(const XmlEvent& e) {
    for (const XmlAttribute& a : *e.attributes)
      if (a.name.substr(0, 6) == "xmlns:")
        out_.declarations.push_back({std::string(a.name.substr(6)), std::string(a.raw_value), a.name_start});
  }

  bool on_start(const XmlEvent& e) {
    bool ok = true;
    note_declarations(e);
    if (property_) {
      if (is_rdf(e, "li")) li_tag_end_ = e.end;
      property_->holds_elements = true;
    } else if (stage_ == Stage::seeking) {
      if (is_rdf(e, "RDF")) {
        stage_ = Stage::inside;
        child_depth_ = depth_ + 1;
        set_rdf_prefix(e);
      }
    } else if (stage_ == Stage::inside) {
      if (depth_ == child_depth_) {
        if (is_rdf(e, "Description")) {
          size_t before = out_.edits.size();
          bool other = false;
          ok = read_description_attributes(e, other);
          description_ = OpenDescription{e.start, other, before};
        } else {
          out_.has_foreign = true;
        }
      } else if (depth_ == child_depth_ + 1 && description_) {
        open_property(e);
      }
    } else {
      on_outside_content();
    }
    ++depth_;
    return ok;
  }

  bool on_empty(const XmlEvent& e) {
    note_declarations(e);
    if (property_) {
      property_->holds_elements = true;
      return true;  // an empty rdf:li adds no item
    }
    if (stage_ == Stage::seeking) {
      if (is_rdf(e, "RDF")) {
        out_.empty_rdf = std::make_pair(e.start, e.end);
        set_rdf_prefix(e);
        stage_ = Stage::done;
      } else {
        on_outside_content();
      }
      return true;
    }
    if (stage_ == Stage::done) {
      on_outside_content();
      return true;
    }
    if (depth_ == child_depth_) {
      if (!is_rdf(e, "Description")) {
        out_.has_foreign = true;
        return true;
      }
      size_t before = out_.edits.size();
      bool other = false;
      if (!read_description_attributes(e, other)) return false;
      if (other) {
        out_.has_foreign = true;
      } else {
        out_.edits.resize(before);
        out_.edits.push_back({e.start, e.end, {}});
      }
    } else if (depth_ == child_depth_ + 1 && description_) {
      PropertyKind kind = classify(e);
      if (kind == PropertyKind::other) description_->other = true;
      else if (has_rdf_node_form(tok_, e)) keep(kind, e.local_name);
      else out_.edits.push_back({e.start, e.end, {}});
    }
    return true;
  }

  void on_end(const XmlEvent& e) {
    depth_ = depth_ > 0 ? depth_ - 1 : 0;
    if (property_) {
      if (is_rdf(e, "li") && li_tag_end_) {
        collect_item(text_.substr(*li_tag_end_, e.start - *li_tag_end_));
        li_tag_end_.reset();
      }
      if (depth_ == property_->depth) close_property(e);
      return;
    }
    if (stage_ == Stage::seeking) {
      // An element closing before rdf:RDF began was not one of its ancestors.
      out_.has_foreign = true;
    } else if (stage_ == Stage::inside) {
      if (description_ && depth_ == child_depth_) {
        close_description(e);
      } else if (depth_ + 1 == child_depth_) {
        out_.rdf_end = e.start;
        stage_ = Stage::done;
      }
    }
  }

  void set_rdf_prefix(const XmlEvent& e) {
    out_.rdf_prefix = e.prefix.empty() ? "rdf" : std::string(e.prefix);
    out_.rdf_prefix_bound = !e.prefix.empty();
  }

  // A property of a name that is kept somewhere is other content
  // everywhere, so that it is neither read nor cut.
  PropertyKind classify_named(XmpNamespace ns, std::string_view local) {
    PropertyKind kind = classify_property(ns, local);
    if (kind != PropertyKind::other && !out_.kept_properties.empty() &&
        out_.kept_properties.contains(standard_name(kind, local)))
      return PropertyKind::other;
    return kind;
  }
  PropertyKind classify(const XmlEvent& e) { return classify_named(xmp_namespace_of(e.uri), e.local_name); }

  // A managed property in a form the system does not edit stays as it
  // stands; parse_xmp then reads the text again with its name kept.
  void keep(PropertyKind kind, std::string_view local) {
    out_.kept_properties.insert(standard_name(kind, local));
    description_->other = true;
  }

  void open_property(const XmlEvent& e) {
    PropertyKind kind = classify(e);
    if (kind == PropertyKind::other) {
      description_->other = true;
      return;
    }
    if (has_rdf_node_form(tok_, e)) {
      keep(kind, e.local_name);
      return;
    }
    property_ = OpenProperty{kind, std::string(e.local_name), depth_, e.start, e.end};
  }

  void collect_item(std::string_view raw) {
    switch (property_->kind) {
      case PropertyKind::subject: out_.subjects.push_back(content_or_raw(raw)); break;
      case PropertyKind::hierarchical_subject: out_.hierarchical_subjects.push_back(content_or_raw(raw)); break;
      case PropertyKind::own_keywords: out_.own_keywords.push_back(content_or_raw(raw)); break;
      case PropertyKind::own_hierarchy: out_.own_hierarchy.push_back(content_or_raw(raw)); break;
      default: break;
    }
  }

  void close_property(const XmlEvent& e) {
    std::string_view content = text_.substr(property_->tag_end, e.start - property_->tag_end);
    if (property_->kind == PropertyKind::rating && property_->holds_elements) {
      // A rating with a structure inside is no value the system can read
      // or write back: it stays as it stands.
      keep(PropertyKind::rating, {});
      property_.reset();
      li_tag_end_.reset();
      return;
    }
    if (property_->kind == PropertyKind::rating) {
      set_rating(content_or_raw(content));
    } else if (property_->kind == PropertyKind::own_property) {
      out_.own_properties[property_->own_name] = std::string(trim_white_space(content_or_raw(content)));
    }
    out_.edits.push_back({property_->tag_start, e.end, {}});
    property_.reset();
    li_tag_end_.reset();
  }

  void close_description(const XmlEvent& e) {
    if (description_->other) {
      out_.has_foreign = true;
    } else {
      // A Description that held nothing but managed content goes whole.
      out_.edits.resize(description_->edits_before);
      out_.edits.push_back({description_->tag_start, e.end, {}});
    }
    description_.reset();
  }

  bool read_description_attributes(const XmlEvent& e, bool& other) {
    for (const XmlAttribute& a : *e.attributes) {
      if (a.name == "xmlns" || a.name.substr(0, 6) == "xmlns:") continue;
      size_t colon = a.name.find(':');
      std::string_view local = colon == std::string_view::npos ? a.name : a.name.substr(colon + 1);
      bool managed = false;
      switch (xmp_namespace_of(tok_.attribute_uri(a.name))) {
        case XmpNamespace::rdf:
          if (local == "about") out_.about = std::string(a.raw_value);
          else other = true;
          break;
        case XmpNamespace::xmp:
          if (classify_named(XmpNamespace::xmp, local) == PropertyKind::rating) {
            set_rating(unescape_or_raw(a.raw_value));
            managed = true;
          } else {
            other = true;
          }
          break;
        case XmpNamespace::own:
          if (classify_named(XmpNamespace::own, local) == PropertyKind::other) {
            other = true;
            break;
          }
          out_.own_properties[std::string(local)] = unescape_or_raw(a.raw_value);
          managed = true;
          break;
        case XmpNamespace::none:
          if (a.name != "about") other = true;
          break;
        default: other = true; break;
      }
      if (!managed) continue;
      if (a.name_start >= text_.size() || a.end > text_.size()) {
        error_ = std::string(kMalformed) + "定位不到要改的属性";
        return false;
      }
      out_.edits.push_back({a.name_start, a.end, {}});
    }
    return true;
  }

  void set_rating(std::string_view value) {
    std::string_view trimmed = trim_white_space(value);
    out_.xmp_rating = parse_xmp_integer(trimmed);
    out_.xmp_rating_text = std::string(trimmed);
  }

  std::string_view text_;
  XmlTokenizer tok_;
  ParsedXmp out_;
  std::string error_;
  Stage stage_ = Stage::seeking;
  size_t depth_ = 0;
  size_t child_depth_ = 0;
  std::optional<OpenDescription> description_;
  std::optional<OpenProperty> property_;
  std::optional<size_t> li_tag_end_;
};

}  // namespace

XmpNamespace xmp_namespace_of(std::string_view uri) {
  if (uri == kRdfNamespace) return XmpNamespace::rdf;
  if (uri == kXmpNamespace) return XmpNamespace::xmp;
  if (uri == kDcNamespace) return XmpNamespace::dc;
  if (uri == kLrNamespace) return XmpNamespace::lr;
  if (uri == kOwnNamespace) return XmpNamespace::own;
  return XmpNamespace::none;
}

PropertyKind classify_property(XmpNamespace ns, std::string_view local_name) {
  switch (ns) {
    case XmpNamespace::xmp: return local_name == "Rating" ? PropertyKind::rating : PropertyKind::other;
    case XmpNamespace::dc: return local_name == "subject" ? PropertyKind::subject : PropertyKind::other;
    case XmpNamespace::lr:
      return local_name == "hierarchicalSubject" ? PropertyKind::hierarchical_subject : PropertyKind::other;
    case XmpNamespace::own:
      if (local_name == "keywords") return PropertyKind::own_keywords;
      if (local_name == "hierarchy") return PropertyKind::own_hierarchy;
      return PropertyKind::own_property;
    default: return PropertyKind::other;
  }
}

Result<ParsedXmp> parse_xmp(std::string_view text) {
  Result<ParsedXmp> first = XmpWalk(text, {}).run();
  if (!first || first->kept_properties.empty()) return first;
  // A kept property may follow managed ones of the same name that the
  // first reading already cut or read; the second reading knows the names
  // from the start. The walk finds the same kept names again, so two
  // readings are always enough.
  std::set<std::string, std::less<>> kept = std::move(first->kept_properties);
  return XmpWalk(text, std::move(kept)).run();
}

}  // namespace tarnfeld
