/*
 * Decodes, checks, trims and lower-cases UTF-8 text. next_code_point is the lenient decoder that
 * trim_white_space steps with; is_valid_utf8 applies its own, stricter rules and does not use it.
 * Lower-casing is left to ICU.
 */
#include "utf8_text.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace tarnfeld {

// Needs pos < s.size(). Malformed or cut-off input yields U+FFFD and moves pos by one byte, so a
// caller's loop still advances.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload: for C3 A9, C3 & 1F is 3, and (3 << 6) | 29 gives E9.
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += len;
  return c;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Bytes 80 to BF cannot lead, and C0 and C1 could only start overlong forms, so they get 0.
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (len == 0 || c > 0xf4 || i + len > s.size()) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    // Overlong forms, surrogates and code points above U+10FFFF.
    if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 > 0x8f))
      return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += len;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The result is a view into the caller's text; all white space gives an empty one.
std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!is_unicode_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  size_t end = begin;  // end of the last code point that is not white space
  // Scanning forward keeps inner white space: for " a b ", end moves to 2, then 4, leaving "a b".
  for (size_t pos = begin; pos < s.size();) {
    if (!is_unicode_white_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::string lower_case_full(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the user's language.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tarnfeld
