#include "core/file_names.h"

#include <array>

#include "core/utf8_text.h"

namespace tarnfeld {

namespace {

// Longest name part before a device-name underscore: file systems allow
// 255 bytes, and a numbered name and ".jpg" (or a sidecar's ".xmp") still
// have to fit.
constexpr size_t kMaxPartBytes = 150;

std::string replace_refused_characters(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t pos = 0; pos < piece.size();) {
    size_t start = pos;
    char32_t c = next_code_point(piece, pos);
    if (is_refused_in_names(c))
      out.push_back('_');
    else
      out.append(piece.substr(start, pos - start));
  }
  return out;
}

std::string_view strip_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Cuts at the last character boundary at or before `max` bytes.
std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Windows refuses these names whatever their extension; a folder exported
// to a shared drive must still open there.
bool is_device_name(std::string_view part) {
  static const std::array<std::string_view, 24> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view d : kDevices)
    if (stem == d) return true;
  return false;
}

bool has_control_character(std::string_view name) {
  for (size_t pos = 0; pos < name.size();)
    if (is_control_character(next_code_point(name, pos))) return true;
  return false;
}

}  // namespace

bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_refused_in_names(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return is_control_character(c);
  }
}

std::string clean_name_part(std::string_view piece) {
  std::string replaced = replace_refused_characters(piece);
  std::string_view s = trim_white_space(strip_dots(trim_white_space(replaced)));
  std::string part = s.empty() ? std::string("未命名") : std::string(cut_utf8(s, kMaxPartBytes));
  if (is_device_name(part)) part.insert(0, "_");
  return part;
}

std::optional<std::string> file_name_problem(std::string_view name) {
  if (has_control_character(name)) return "文件名里不能有换行、制表符这类控制字符";
  if (name.size() > kMaxFileNameBytes) return "文件名太长，最多 255 个字节（一个汉字占 3 个）";
  return std::nullopt;
}

}  // namespace tarnfeld
