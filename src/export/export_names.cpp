/*
 * Turns an item's free-text target into an output path below the export folder. The target is
 * split into cleaned parts; the last becomes the file name and the others sub-folders. Numbers are
 * then tried until a name is free both in the caller's planned set and on disk, so one set must
 * serve every item of an export.
 */
#include "export/export_names.h"

#include <sys/stat.h>

#include "core/file_names.h"
#include "core/utf8_text.h"

namespace tarnfeld {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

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
  // Runs one step past the end so that the last piece is flushed too; "a//b" gives "a" and "b".
  for (size_t i = 0; i <= target.size(); ++i) {
    if (i < target.size() && !is_separator(target[i])) continue;
    std::string_view piece = target.substr(start, i - start);
    if (!is_blank(piece)) parts.push_back(clean_name_part(piece));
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
    // Only the key is lower-cased, the returned path keeps its case: after "A.jpg", a target "a"
    // becomes "a (2).jpg".
    std::string key = lower_case_full(path);
    if (planned.count(key) || exists_on_disk(path)) continue;
    planned.insert(std::move(key));
    return PlannedPath{std::move(path), n >= 2};
  }
}

}  // namespace tarnfeld
