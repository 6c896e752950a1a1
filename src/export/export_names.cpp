#include "export/export_names.h"

#include <sys/stat.h>

#include <array>

#include "core/utf8_text.h"

namespace tarnfeld {

namespace {

// Longest name part before a device-name underscore: file systems allow
// 255 bytes, and a numbered name and ".jpg" still have to fit.
constexpr size_t kMaxPartBytes = 150;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_replaced(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

std::string replace_refused_characters(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t pos = 0; pos < piece.size();) {
    size_t start = pos;
    char32_t c = next_code_point(piece, pos);
    if (is_replaced(c))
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

std::string clean_piece(std::string_view piece) {
  std::string replaced = replace_refused_characters(piece);
  std::string_view s = trim_white_space(strip_dots(trim_white_space(replaced)));
  std::string part = s.empty() ? std::string("未命名") : std::string(cut_utf8(s, kMaxPartBytes));
  if (is_device_name(part)) part.insert(0, "_");
  return part;
}

// Symbolic links are followed; a link that leads nowhere still takes the
// name, since the final rename must not replace it either.
bool exists_on_disk(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> target_parts(std::string_view target) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= target.size(); ++i) {
    if (i < target.size() && !is_separator(target[i])) continue;
    std::string_view piece = target.substr(start, i - start);
    if (!is_blank(piece)) parts.push_back(clean_piece(piece));
    start = i + 1;
  }
  return parts;
}

PlannedPath plan_output_path(std::string_view folder, std::string_view target, PlannedSet& planned) {
  std::vector<std::string> parts = target_parts(target);
  std::string base = parts.empty() ? "未命名" : parts.back();
  if (!parts.empty()) parts.pop_back();

  std::string dir(folder);
  for (const std::string& part : parts) {
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    dir += part;
  }
  if (dir.empty() || dir.back() != '/') dir.push_back('/');

  for (uint64_t n = 1;; ++n) {
    std::string path = dir + base + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".jpg";
    std::string key = lower_case_full(path);
    if (planned.count(key) || exists_on_disk(path)) continue;
    planned.insert(std::move(key));
    return PlannedPath{std::move(path), n >= 2};
  }
}

}  // namespace tarnfeld
