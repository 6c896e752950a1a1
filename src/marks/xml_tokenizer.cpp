/*
 * Reads XML in one forward pass over a text it doesn't copy: each call of next() looks at the byte
 * at the current position, takes one text run, comment, CDATA section or tag, and moves the
 * position past it. Start tags push onto a stack of open elements and a stack of prefix bindings,
 * and end tags must match the top of the first and cut the second back. The names, values and
 * attribute list in an event point into the source text and the reader's own buffer, so that text
 * must outlive them. Free functions beside the reader expand and write character references.
 */
#include "marks/xml_tokenizer.h"

#include <cstring>

namespace tarnfeld {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a name. Everything else, non-ASCII included, may stand in a
// name; the reader checks markup structure, not the finer name classes.
bool ends_name(char c) {
  // The cast matters where char is signed: a non-ASCII byte would be negative there, so less than
  // 0x20, and would wrongly end the name.
  return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'' ||
         static_cast<unsigned char>(c) < 0x20;
}

bool can_start_name(char c) { return !ends_name(c) && c != '-' && c != '.' && !(c >= '0' && c <= '9'); }

// Takes a code point that character_reference has already checked and does no range check itself.
// Example: 0x20AC is below 0x10000, so it takes three bytes: 0xE0 | 2 gives E2, 0x80 | 0x02 gives
// 82, and 0x80 | 0x2C gives AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point of "#123" or "#x7B"; none when it is not a valid character.
std::optional<uint32_t> character_reference(std::string_view ref) {
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  bool hex = ref[1] == 'x';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  // With at most eight digits the sum can't wrap 32 bits: FFFFFFFF just fits, so the range check
  // after the loop sees the true value.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t cp = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    cp = cp * (hex ? 16 : 10) + d;
  }
  // Zero, values beyond the last Unicode code point and the surrogate halves have no place in XML
  // or UTF-8 text.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

std::string quote_name(std::string_view open, std::string_view name) {
  return std::string(open) + std::string(name) + ">";
}

}  // namespace

// Works in a single pass, so expanded text is never expanded again: "&amp;lt;" gives "&lt;", not
// "<".
std::optional<std::string> xml_unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) return std::nullopt;
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") out.push_back('<');
    else if (ref == "gt") out.push_back('>');
    else if (ref == "amp") out.push_back('&');
    else if (ref == "apos") out.push_back('\'');
    else if (ref == "quot") out.push_back('"');
    else if (auto cp = character_reference(ref)) append_utf8(out, *cp);
    else return std::nullopt;
    i = semi + 1;
  }
  return out;
}

std::optional<std::string> xml_character_data(std::string_view content) {
  constexpr std::string_view kCdataOpen = "<![CDATA[", kCdataClose = "]]>";
  constexpr std::string_view kCommentOpen = "<!--", kCommentClose = "-->";
  std::string out;
  out.reserve(content.size());
  size_t i = 0;
  while (i < content.size()) {
    size_t lt = content.find('<', i);
    // The plain run ends at the next "<", so a reference has to be complete before any markup
    // starts; its ";" is not looked for beyond that point.
    std::string_view plain = content.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
    if (plain.find('&') == std::string_view::npos) {
      out.append(plain);
    } else {
      std::optional<std::string> text = xml_unescape(plain);
      if (!text) return std::nullopt;
      out.append(*text);
    }
    if (lt == std::string_view::npos) break;
    std::string_view rest = content.substr(lt);
    bool cdata = rest.starts_with(kCdataOpen);
    std::string_view open = cdata ? kCdataOpen : kCommentOpen, close = cdata ? kCdataClose : kCommentClose;
    // The tokenizer has checked the markup; anything else here is taken as
    // text so that nothing is lost.
    size_t end = rest.starts_with(open) ? rest.find(close, open.size()) : std::string_view::npos;
    // Without a recognised opening and its terminator, only the "<" is copied and the scan goes on
    // right after it, so the bytes that follow are still treated as ordinary content.
    if (end == std::string_view::npos) {
      out.push_back('<');
      i = lt + 1;
      continue;
    }
    if (cdata) out.append(rest.substr(open.size(), end - open.size()));
    // `end` counts from `lt`, not from the start of the content, hence the sum.
    i = lt + end + close.size();
  }
  return out;
}

// Copies unchanged stretches in one go; `run` marks where the pending stretch begins. For "a&b"
// the "a" goes out at index 1, then "&amp;", `run` becomes 2, and the final append adds "b".
void append_xml_escaped(std::string& out, std::string_view value) {
  size_t run = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char* ref;
    switch (value[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      // XML readers turn a raw carriage return into a line feed, so only a reference brings it
      // back unchanged.
      case '\r': ref = "&#13;"; break;
      // This continues the for loop, not the switch, so the appends below run only when `ref` has
      // been set.
      default: continue;
    }
    out.append(value.substr(run, i - run));
    out.append(ref);
    run = i + 1;
  }
  out.append(value.substr(run));
}

XmlTokenizer::XmlTokenizer(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Always returns false, so a caller can record the error and leave in one statement.
bool XmlTokenizer::failure(size_t at, std::string_view what) {
  error_ = "第 " + std::to_string(at) + " 字节处" + std::string(what);
  return false;
}

std::optional<std::string_view> XmlTokenizer::resolve(std::string_view prefix) const {
  // Searched from the newest binding back, so an inner declaration hides an outer one. An empty
  // URI, as in xmlns="", undoes the outer binding and ends the search with none.
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (it->prefix == prefix) return it->uri.empty() ? std::nullopt : std::optional<std::string_view>(it->uri);
  // XML binds this prefix without any declaration.
  if (prefix == "xml") return kXmlNamespace;
  return std::nullopt;
}

std::string_view XmlTokenizer::attribute_uri(std::string_view qualified_name) const {
  size_t colon = qualified_name.find(':');
  if (colon == std::string_view::npos) return {};
  return resolve(qualified_name.substr(0, colon)).value_or(std::string_view());
}

void XmlTokenizer::fill_name(XmlEvent& event, std::string_view name) {
  event.name = name;
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    event.prefix = {};
    event.local_name = name;
  } else {
    event.prefix = name.substr(0, colon);
    event.local_name = name.substr(colon + 1);
  }
  // An unbound prefix is no error here; it only leaves the URI empty.
  event.uri = resolve(event.prefix).value_or(std::string_view());
}

// Returns `pos` unchanged when no name starts there, at the end of the text included; callers
// detect a missing name by that.
size_t XmlTokenizer::read_name(size_t pos) const {
  if (pos >= text_.size() || !can_start_name(text_[pos])) return pos;
  while (pos < text_.size() && !ends_name(text_[pos])) ++pos;
  return pos;
}

bool XmlTokenizer::next(XmlEvent& event) {
  // Closes the scope of an empty tag reported by the previous call. This must come before anything
  // is read, or its declarations would leak into the following siblings.
  if (pop_after_empty_) {
    bindings_.resize(pending_pop_);
    pop_after_empty_ = false;
  }
  event.attributes = nullptr;
  while (true) {
    if (pos_ >= text_.size()) {
      if (!open_.empty()) return failure(text_.size(), "：文件结束了，" + quote_name("<", open_.back().name) + " 还没有结束");
      event.kind = XmlEventKind::eof;
      event.start = event.end = text_.size();
      return true;
    }
    if (text_[pos_] != '<') {
      const void* lt = std::memchr(text_.data() + pos_, '<', text_.size() - pos_);
      size_t end = lt ? static_cast<const char*>(lt) - text_.data() : text_.size();
      event.kind = XmlEventKind::text;
      event.start = pos_;
      event.end = end;
      pos_ = end;
      return true;
    }
    if (pos_ + 1 < text_.size() && (text_[pos_ + 1] == '!' || text_[pos_ + 1] == '?')) {
      // Kept because skip_past moves the position, and the event must start at the "<".
      size_t at = pos_;
      bool cdata = text_.substr(pos_, 9) == "<![CDATA[";
      if (cdata || text_.substr(pos_, 4) == "<!--") {
        if (!skip_past(cdata ? "]]>" : "-->", cdata ? "CDATA 段" : "注释")) return false;
        event.kind = cdata ? XmlEventKind::text : XmlEventKind::comment;
        event.start = at;
        event.end = pos_;
        return true;
      }
      if (!skip_special()) return false;
      continue;
    }
    return read_tag(event);
  }
}

// The search starts behind the two opening bytes. On failure the position stays put, so the error
// names the place where the construct opened.
bool XmlTokenizer::skip_past(std::string_view terminator, const char* what) {
  size_t found = text_.find(terminator, pos_ + 2);
  if (found == std::string_view::npos) return failure(pos_, std::string("：") + what + "没有结束");
  pos_ = found + terminator.size();
  return true;
}

bool XmlTokenizer::skip_doctype() {
  // A document type may hold an internal subset in brackets with quoted
  // texts; its end is the first ">" outside both.
  char quote = 0;
  int brackets = 0;
  // Starts behind the nine bytes of "<!DOCTYPE". In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted
  // "]>" is passed over, the next ">" still stands at bracket depth 1, and only the last one ends
  // the declaration.
  for (size_t i = pos_ + 9; i < text_.size(); ++i) {
    char c = text_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      pos_ = i + 1;
      return true;
    }
  }
  return failure(pos_, "：文档类型声明没有结束");
}

// next() has already seen "!" or "?" after the "<", so reading that byte is within the text.
bool XmlTokenizer::skip_special() {
  if (text_[pos_ + 1] == '?') return skip_past("?>", "处理指令");
  if (text_.substr(pos_, 9) == "<!DOCTYPE") return skip_doctype();
  return failure(pos_, "：不认识的标记");
}

bool XmlTokenizer::read_tag(XmlEvent& event) {
  if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') return read_end_tag(event);
  return read_start_tag(event);
}

bool XmlTokenizer::read_end_tag(XmlEvent& event) {
  size_t start = pos_;
  size_t name_end = read_name(pos_ + 2);
  if (name_end == pos_ + 2) return failure(start, "：结束标签没有名字");
  std::string_view name = text_.substr(pos_ + 2, name_end - pos_ - 2);
  size_t p = name_end;
  while (p < text_.size() && is_space(text_[p])) ++p;
  if (p >= text_.size() || text_[p] != '>') return failure(start, "：结束标签 " + quote_name("</", name) + " 没有写完");
  if (open_.empty()) return failure(start, "：多出来的结束标签 " + quote_name("</", name));
  // Names are compared as written, prefix included; two prefixes for the same URI do not match.
  if (open_.back().name != name)
    return failure(start, "：结束标签 " + quote_name("</", name) + " 和开始标签 " +
                              quote_name("<", open_.back().name) + " 对不上");
  event.kind = XmlEventKind::end;
  event.start = start;
  event.end = p + 1;
  // The name must be resolved before the bindings are cut back: in <a:b xmlns:a="u"></a:b> the end
  // tag's prefix is declared by the very element it closes.
  fill_name(event, name);
  bindings_.resize(open_.back().bindings_before);
  open_.pop_back();
  pos_ = p + 1;
  return true;
}

// Moves `p` from the end of the tag name to the closing ">" or to the "/" of "/>". On success `p`
// is inside the text, which read_start_tag relies on when it looks at that byte.
bool XmlTokenizer::read_attributes(size_t& p) {
  attributes_.clear();
  while (true) {
    size_t before_space = p;
    while (p < text_.size() && is_space(text_[p])) ++p;
    if (p >= text_.size()) return failure(p, "：标签没有写完");
    if (text_[p] == '>' || (text_[p] == '/' && p + 1 < text_.size() && text_[p + 1] == '>')) return true;
    // No blank was passed since the tag name or the last attribute, as in a="1"b="2", or a "/" is
    // not followed by ">".
    if (p == before_space) return failure(p, "：属性之间少了空白");
    size_t name_start = p;
    size_t name_end = read_name(p);
    if (name_end == p) return failure(p, "：属性名不合法");
    p = name_end;
    while (p < text_.size() && is_space(text_[p])) ++p;
    if (p >= text_.size() || text_[p] != '=') return failure(p, "：属性缺少等号");
    ++p;
    while (p < text_.size() && is_space(text_[p])) ++p;
    if (p >= text_.size() || (text_[p] != '"' && text_[p] != '\'')) return failure(p, "：属性值缺少引号");
    char quote = text_[p];
    size_t value_start = p + 1;
    size_t close = text_.find(quote, value_start);
    if (close == std::string_view::npos) return failure(p, "：属性值没有结束");
    std::string_view value = text_.substr(value_start, close - value_start);
    if (value.find('<') != std::string_view::npos) return failure(value_start, "：属性值里有 <");
    std::string_view name = text_.substr(name_start, name_end - name_start);
    for (const XmlAttribute& a : attributes_)
      if (a.name == name) return failure(name_start, "：属性 " + std::string(name) + " 重复");
    attributes_.push_back({name, value, name_start, close + 1});
    p = close + 1;
  }
}

bool XmlTokenizer::read_start_tag(XmlEvent& event) {
  size_t start = pos_;
  size_t name_end = read_name(pos_ + 1);
  if (name_end == pos_ + 1) return failure(start, "：标签名不合法");
  std::string_view name = text_.substr(pos_ + 1, name_end - pos_ - 1);
  size_t p = name_end;
  if (!read_attributes(p)) return false;
  bool empty = text_[p] == '/';
  size_t end = p + (empty ? 2 : 1);

  // The height of the binding stack before this element adds its own; cutting back to it later
  // removes exactly this element's declarations.
  size_t bindings_before = bindings_.size();
  // All declarations are bound before the tag name is resolved, since a tag may use a prefix that
  // it declares itself. The URIs are stored raw, with references not expanded.
  for (const XmlAttribute& a : attributes_) {
    if (a.name == "xmlns") bindings_.push_back({std::string_view(), a.raw_value});
    else if (a.name.substr(0, 6) == "xmlns:") bindings_.push_back({a.name.substr(6), a.raw_value});
  }
  event.kind = empty ? XmlEventKind::empty : XmlEventKind::start;
  event.start = start;
  event.end = end;
  // Points to the reader's own list, which the next start or empty tag clears and refills; callers
  // must finish with it or copy it first.
  event.attributes = &attributes_;
  fill_name(event, name);
  if (empty) {
    // The element's own declarations stay in scope until the caller has
    // resolved its attributes, and are dropped at the next event.
    pending_pop_ = bindings_before;
    pop_after_empty_ = true;
  } else {
    // Only a non-empty tag is pushed, so each entry waits for one end tag, and entries left at the
    // end of the text make next() fail.
    open_.push_back({name, bindings_before});
  }
  pos_ = end;
  return true;
}

}  // namespace tarnfeld
