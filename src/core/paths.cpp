/*
 * Splits paths into components and answers the other questions by comparing or rejoining those
 * lists, so that /a/bc is not taken for a child of /a/b.
 */
#include "core/paths.h"

#include <algorithm>

namespace tarnfeld {

// The views point into `path`, whose text must outlive them. "./a//b/" gives ".", "a", "b", while
// "/./a" gives "/", "a".
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  bool first = true;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    bool leading_dot = part == "." && first && out.empty();
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
    if (!part.empty()) first = false;
    i = slash + 1;
  }
  return out;
}

bool path_lies_inside(std::string_view path, std::string_view folder) {
  auto p = path_components(path);
  auto f = path_components(folder);
  // The size test comes first because std::equal reads as many components of p as f has.
  return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string normalize_folder_path(std::string_view path) {
  auto parts = path_components(path);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(parts[i]);
  }
  return out;
}

std::optional<std::string> path_moved_with(std::string_view path, std::string_view from, std::string_view to) {
  auto p = path_components(path);
  auto f = path_components(from);
  if (f.size() > p.size() || !std::equal(f.begin(), f.end(), p.begin())) return std::nullopt;
  std::string out(to);
  for (size_t i = f.size(); i < p.size(); ++i) {
    if (out.empty() || out.back() != '/') out += '/';
    out.append(p[i]);
  }
  return out;
}

}  // namespace tarnfeld
