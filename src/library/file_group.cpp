#include "library/file_group.h"

#include <sys/stat.h>

#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_no_follow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string_view file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::optional<std::string_view> extension_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  auto ext = extension_of(path);
  return ext ? name.substr(0, name.size() - ext->size() - 1) : name;
}

std::string with_extension(std::string_view path, std::string_view ext) {
  std::string_view name = file_name_of(path);
  std::string_view dir = path.substr(0, static_cast<size_t>(name.data() - path.data()));
  std::string out(dir);
  out += stem_of(path);
  out.push_back('.');
  out += ext;
  return out;
}

std::vector<std::string> raw_siblings(const std::string& path) {
  // A card through FUSE still answers for a spelling looked up before, a
  // while after the file under the other spelling was renamed away (a RAW
  // file of another photo that left this stem): only a file that the
  // folder lists is a sibling, or the group's sidecar would be taken for
  // shared with a file that is not there, and copied instead of moved.
  std::vector<std::string> out;
  for (std::string_view ext : RAW_EXTENSIONS) {
    // (A folder on a card keeps its time through a rename, so listed_name
    // reads its listing afresh there.)
    std::string lower = with_extension(path, ext);
    if (is_regular_file(lower) && listed_name(lower)) out.push_back(std::move(lower));
    std::string upper = with_extension(path, ascii_upper(ext));
    if (is_regular_file(upper) && listed_name(upper)) out.push_back(std::move(upper));
  }
  return out;
}

std::optional<std::string> group_raw_path(const std::optional<std::string>& companion,
                                          const std::string& photo_path) {
  if (companion) return companion;
  if (is_raw_path(photo_path)) return photo_path;
  return std::nullopt;
}

bool sidecar_is_shared(const std::vector<std::string>& group_sources, const std::string& raw_path) {
  for (const std::string& sibling : raw_siblings(raw_path)) {
    bool member = false;
    for (const std::string& source : group_sources) {
      if (same_file(source, sibling)) {
        member = true;
        break;
      }
    }
    if (!member) return true;
  }
  return false;
}

}  // namespace tarnfeld
