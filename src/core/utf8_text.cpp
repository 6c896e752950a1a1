/*
 * Decodes UTF-8 in two ways. Trimming walks code points with a light decoder that looks at byte
 * patterns, while validation and lossy repair share a stricter scanner that also bounds the second
 * byte. Lower-casing goes through an ICU string and back.
 */
#include "core/utf8_text.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace tarnfeld {

// The caller must keep `pos` below `s.size()`, since the first byte is read before any length
// test.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  // The mask drops the length bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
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

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
// Follows the Unicode "maximal subpart" rule so each invalid stretch becomes
// one U+FFFD, as most UTF-8 decoders do.
size_t valid_sequence_length(std::string_view s, size_t i, size_t* invalid_length) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  *invalid_length = 1;
  if (b < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // Narrower bounds on the second byte exclude overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char c = byte(i + k);
    if (c < lo || c > hi) return 0;
    // Only the second byte has special bounds; later ones take the full range 80 to BF.
    lo = 0x80;
    hi = 0xBF;
    *invalid_length = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    size_t n = valid_sequence_length(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = valid_sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips the whole bad stretch: E2 82 41 gives one U+FFFD, then "A".
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    // Invalid bytes decode to U+FFFD, which is not white space, so trimming stops at them.
    if (!is_unicode_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  size_t end = begin;  // end of the last code point that is not white space
  // One forward pass is enough: for " a b ", `end` goes from 1 to 2, stays there at the inner
  // space, then reaches 4, leaving "a b".
  for (size_t pos = begin; pos < s.size();) {
    if (!is_unicode_white_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::string lower_case_full(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace tarnfeld
