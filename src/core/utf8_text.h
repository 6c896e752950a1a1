// Small helpers over UTF-8 texts: walking code points, Unicode white space,
// full lower-case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnfeld {

// Decodes the code point at `pos` and advances `pos` past it. A byte that
// does not start a valid sequence yields U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, size_t& pos);

// True when `s` is well-formed UTF-8 (no overlong form, surrogate or code
// point above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The bytes as UTF-8, each invalid stretch replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `s` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// True when `s` is empty or holds nothing but Unicode white space.
inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// The full Unicode lower-case mapping of a UTF-8 text (ICU's root locale),
// so that "Heron" and "HERON" compare equal and "İ" maps to "i̇".
std::string lower_case_full(std::string_view s);

}  // namespace tarnfeld
