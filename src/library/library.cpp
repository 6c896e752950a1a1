/*
 * Classifies photo paths by extension, tests whether paths and folders belong to the library, and
 * builds the text stamps that reveal a changed photo file. The extension tests and the label all
 * rest on one parser that works on the text alone, while the link checks compare fully resolved
 * paths. The guard over the library roots reads the shared list in `Inner` under its lock and
 * never touches the disk. The on-disk check of a library folder asks the database for its recorded
 * volume first and may record one itself.
 */
#include "library/library.h"

#include "library/identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/state.h"

namespace tarnfeld {
namespace {

constexpr std::array<std::string_view, 15> kRawExtensions = {
    "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "raf",
    "orf", "rw2", "dng", "pef", "rwl", "3fr", "iiq"};

constexpr std::array<std::string_view, 6> kImageExtensions = {"jpg", "jpeg", "tif", "tiff", "png", "webp"};

std::string_view last_component(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whole milliseconds, the rest cut off: 5 s and 123456789 ns give 5123. A time before 1970 gives
// 0, as a negative count would wrap to a huge unsigned one.
uint64_t stat_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

std::optional<std::string> lowercase_extension(std::string_view path) {
  std::string_view name = last_component(path);
  // A path ending in a slash has an empty last component. ".." needs its own test: its last dot is
  // at index 1, so the test for a leading dot would let it through with the extension "".
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_raw_path(std::string_view path) {
  auto ext = lowercase_extension(path);
  return ext && std::find(kRawExtensions.begin(), kRawExtensions.end(), *ext) != kRawExtensions.end();
}

bool is_photo_path(std::string_view path) {
  auto ext = lowercase_extension(path);
  if (!ext) return false;
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), *ext) != kImageExtensions.end() ||
         std::find(kRawExtensions.begin(), kRawExtensions.end(), *ext) != kRawExtensions.end();
}

std::string format_label(std::string_view path) {
  auto ext = lowercase_extension(path);
  if (!ext) return "";
  if (*ext == "jpg" || *ext == "jpeg") return "JPG";
  if (*ext == "tif" || *ext == "tiff") return "TIFF";
  for (char& c : *ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return *ext;
}

bool is_existing_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool empty_directory(const std::string& path) {
  std::error_code ec;
  // A directory that cannot be read counts as not empty.
  return std::filesystem::is_empty(path, ec) && !ec;
}

}  // namespace

bool library_folder_on_disk(Db& db, const std::string& root) {
  Result<std::map<std::string, std::string>> volumes = load_folder_volumes(db);
  if (volumes) {
    // A recorded volume settles the answer alone; what follows serves only a folder without a
    // record, or a failed reading of the records.
    if (auto it = volumes->find(root); it != volumes->end()) return folder_on_volume(root, it->second);
  }
  if (!is_existing_directory(root)) return false;
  // If the database cannot say whether photos are listed, an empty folder is taken to be away.
  if (empty_directory(root) && folder_has_photos(db, root).value_or(true)) return false;
  // Records only when the volumes could be read, since a failed reading does not show that this
  // folder has none. A failed write leaves the answer as it is, and a later call tries again.
  if (std::optional<Volume> volume = volume_at(root); volume && volumes) {
    if (Result<LockedConn> lock = lock_conn(db)) (void)record_folder_volume(lock->conn(), root, volume->key());
  }
  return true;
}

std::optional<std::string> resolved_path(const std::string& path) {
  // Given no buffer, realpath allocates the result with malloc, hence the release through free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool resolves_inside(const std::string& path, const std::string& folder) {
  std::optional<std::string> p = resolved_path(path), f = resolved_path(folder);
  return p && f && path_lies_inside(*p, *f);
}

bool reached_without_links(const std::string& folder, const std::string& root) {
  std::optional<std::string> real_folder = resolved_path(folder), real_root = resolved_path(root);
  if (!real_folder || !real_root || !path_lies_inside(folder, root)) return false;
  auto below = path_components(folder);
  // Links on the way to the root itself are allowed, so the comparison starts from its resolved
  // place. With /p resolving to /mnt/p, /p/a/b must resolve to /mnt/p/a/b; were a a link to c, it
  // would give /mnt/p/c/b and fail.
  std::string expected = *real_root;
  for (size_t i = path_components(root).size(); i < below.size(); ++i) {
    // A root that resolves to "/" already ends in the separator.
    if (expected.back() != '/') expected.push_back('/');
    expected.append(below[i]);
  }
  return *real_folder == expected;
}

bool is_inside_library(const Inner& inner, std::string_view path) {
  // A NUL would cut the path short wherever it reaches the file system, so
  // the file opened would not be the one this check examined.
  if (path.find('\0') != std::string_view::npos) return false;
  auto parts = path_components(path);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return false;
  std::shared_lock lock(inner.roots_lock);
  return std::any_of(inner.roots.begin(), inner.roots.end(), [&](const std::string& root) {
    auto r = path_components(root);
    // Comparing whole components keeps /photos/ab out of the root /photos/a. The size test must
    // come first, as std::equal reads as many parts as the root has.
    return r.size() <= parts.size() && std::equal(r.begin(), r.end(), parts.begin());
  });
}

std::optional<FileStat> file_size_and_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStat{static_cast<uint64_t>(st.st_size), stat_millis(st)};
}

// A 100-byte photo changed at 5000 with a 200-byte companion /a/x.nef changed at 6000 gives
// "100:5000|/a/x.nef:200:6000". A change to either file therefore changes the stamp.
std::string stamp_with_status(const FileStat& own, const std::optional<std::string>& companion) {
  std::string stamp = std::to_string(own.size) + ":" + std::to_string(own.modified_ms);
  if (companion) {
    FileStat other = file_size_and_mtime(*companion).value_or(FileStat{});
    stamp += "|" + utf8_lossy(*companion) + ":" + std::to_string(other.size) + ":" +
             std::to_string(other.modified_ms);
  }
  return stamp;
}

std::optional<std::string> photo_stamp(const std::string& path,
                                       const std::optional<std::string>& companion) {
  auto own = file_size_and_mtime(path);
  if (!own) return std::nullopt;
  return stamp_with_status(*own, companion);
}

std::string moved_photo_stamp(Photo& photo) {
  std::optional<FileStat> own = file_size_and_mtime(photo.path);
  if (!own || own->size != photo.size_bytes) return {};
  std::optional<Volume> volume = volume_at(photo.path);
  // On an unknown volume the times must match exactly.
  const uint64_t within = volume ? volume->time_resolution_ms() : 0;
  // Subtracts the smaller from the larger, as the unsigned difference would wrap otherwise.
  const uint64_t apart = own->modified_ms > photo.modified_ms ? own->modified_ms - photo.modified_ms
                                                              : photo.modified_ms - own->modified_ms;
  if (apart > within) return {};
  // With a resolution of 2000, a row at 5750 accepts a file at 4000 and takes 4000, so that row
  // and stamp agree. The early returns leave the row untouched.
  photo.modified_ms = own->modified_ms;
  return stamp_with_status(*own, photo.raw_path);
}

}  // namespace tarnfeld
