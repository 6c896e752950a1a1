/*
 * Sorts files into RAW and other photos by extension, compares and tidies paths, and builds stamps
 * that change with a file's size or time. The extension checks all rest on lowercase_extension,
 * and the folder checks on path_components, which works on the text alone without asking the file
 * system. Disk access happens only in file_size_and_mtime, on which photo_stamp builds. The one
 * piece of shared state is the list of roots in Inner, read under its shared lock.
 */
#include "library.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "state.h"

namespace tarnfeld {
namespace {

// Entries are lower case without the dot, to match lowercase_extension. The array size must equal
// their number: a spare slot would be an empty string and match a name that ends in a dot.
constexpr std::array<std::string_view, 15> kRawExtensions = {
    "cr2", "cr3", "nef", "nrw", "arw", "srf", "sr2", "raf",
    "orf", "rw2", "dng", "pef", "rwl", "3fr", "iiq"};

constexpr std::array<std::string_view, 6> kImageExtensions = {"jpg", "jpeg", "tif", "tiff", "png", "webp"};

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is not one.
// Follows the Unicode "maximal subpart" rule so each invalid stretch becomes
// one U+FFFD, as most UTF-8 decoders do.
size_t valid_sequence_length(std::string_view s, size_t i, size_t* invalid_length) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  *invalid_length = 1;
  if (b < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // The narrowed range for the second byte shuts out overlong forms after E0 and F0, surrogates
    // after ED, and values above U+10FFFF after F4.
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
    // Only the first continuation byte has a narrowed range. For E2 82 41, 82 is accepted and
    // raises the invalid length to 2, then 41 fails: one U+FFFD stands for E2 82, and 41 is read
    // again as a letter.
    lo = 0x80;
    hi = 0xBF;
    *invalid_length = k + 1;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    size_t n = valid_sequence_length(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Times before 1970 become 0, since the result is unsigned; fractions of a millisecond are cut
// off.
uint64_t stat_millis(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

// "a/B.CR2" gives "cr2", while "x." gives an empty extension, which is not the same as none.
std::optional<std::string> lowercase_extension(std::string_view path) {
  std::string_view name = last_component(path);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.find_last_of('.');
  // A dot at the start marks a hidden file, so ".jpg" has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    // Only ASCII letters change, so the bytes of longer UTF-8 sequences stay intact.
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

// Not limited to photos: "notes.txt" gives "TXT". The empty string means there is no usable
// extension.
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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = valid_sequence_length(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The invalid length is at least 1, so the loop moves on even over a stray byte.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The views point into the caller's path, which must outlive them. Empty parts and "." are
// dropped, except a "." that opens a relative path: "./a/./b//" gives ".", "a", "b". A ".." is
// kept as it stands.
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

// Whole components are compared, so "/a/bc" is not inside "/a/b", while a folder counts as inside
// itself. The size test comes first because std::equal would otherwise read past the end of p.
bool path_lies_inside(std::string_view path, std::string_view folder) {
  auto p = path_components(path);
  auto f = path_components(folder);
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
    // The root already ends in a slash, so "/a//b/" becomes "/a/b" and not "//a/b".
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(parts[i]);
  }
  return out;
}

bool is_inside_library(const Inner& inner, std::string_view path) {
  // A NUL would cut the path short wherever it reaches the file system, so
  // the file opened would not be the one this check examined.
  if (path.find('\0') != std::string_view::npos) return false;
  auto parts = path_components(path);
  // A ".." is refused, not resolved: "/lib/../etc" begins with the components of "/lib" and would
  // pass the comparison below. A name such as "a..b" is unaffected.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return false;
  // Held until the return, so the roots cannot change during the comparison provided writers take
  // this lock exclusively.
  std::shared_lock lock(inner.roots_lock);
  return std::any_of(inner.roots.begin(), inner.roots.end(), [&](const std::string& root) {
    auto r = path_components(root);
    return r.size() <= parts.size() && std::equal(r.begin(), r.end(), parts.begin());
  });
}

std::optional<FileStat> file_size_and_mtime(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so size and time are those of the file linked to.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStat{static_cast<uint64_t>(st.st_size), stat_millis(st)};
}

// A photo of 5 bytes with companion "b.xmp" of 7 gives, for example, "5:1000|b.xmp:7:2000". The
// companion's name is included so that changing to another one alters the stamp even when size and
// time agree.
std::optional<std::string> photo_stamp(const std::string& path,
                                       const std::optional<std::string>& companion) {
  auto own = file_size_and_mtime(path);
  if (!own) return std::nullopt;
  std::string stamp = std::to_string(own->size) + ":" + std::to_string(own->modified_ms);
  if (companion) {
    // An unreadable companion does not void the stamp; default values take its place, whereas an
    // unreadable photo yields no stamp.
    FileStat other = file_size_and_mtime(*companion).value_or(FileStat{});
    stamp += "|" + utf8_lossy(*companion) + ":" + std::to_string(other.size) + ":" +
             std::to_string(other.modified_ms);
  }
  return stamp;
}

}  // namespace tarnfeld
