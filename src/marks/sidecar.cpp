#include "marks/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/oserror.h"
#include "library/file_bytes.h"
#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Creates the temporary file. A file left at that name by an interrupted
// run is removed first: unlink removes a planted link itself, never what it
// points to, and O_EXCL | O_NOFOLLOW then refuses anything that appears in
// between.
Result<int> create_temp(const std::string& temp, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 1) return fail(last_os_error());
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

std::string sidecar_path(const std::string& photo_path, const std::optional<std::string>& companion) {
  if (!companion && !is_raw_path(photo_path)) return photo_path + ".xmp";
  const std::string& base = companion ? *companion : photo_path;
  std::string lower = with_extension(base, "xmp");
  std::string upper = with_extension(base, "XMP");
  // Found under both spellings: two files, or one on a volume that ignores
  // letter case (a card), whose own spelling the sidecar keeps wherever it
  // is written or moved.
  if (exists(lower)) return exists(upper) ? listed_spelling(lower) : lower;
  if (exists(upper)) return upper;
  return lower;
}

std::string moved_sidecar_path(const std::string& sidecar, const std::string& photo_path,
                               const std::optional<std::string>& companion) {
  if (!companion && !is_raw_path(photo_path)) return photo_path + ".xmp";
  // A card's "Xmp" lands as "xmp": only the two spellings are looked for.
  std::optional<std::string_view> ext = extension_of(sidecar);
  return with_extension(companion ? *companion : photo_path, ext == "XMP" ? "XMP" : "xmp");
}

Result<std::string> follow_links(const std::string& path) {
  // As many links as the kernel follows in one path lookup.
  constexpr int kMaxLinks = 40;
  std::string file = path;
  for (int followed = 0;; ++followed) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) return file;
      return fail(last_os_error());
    }
    if (!S_ISLNK(st.st_mode)) return file;
    if (followed == kMaxLinks) return fail(os_error_text(ELOOP));
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    if (n < 0) return fail(last_os_error());
    if (static_cast<size_t>(n) == target.size()) return fail(os_error_text(ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return fail(os_error_text(ENOENT));
    std::string_view folder = parent_of(file);
    if (target.front() != '/' && !folder.empty())
      target = std::string(folder) + (folder.back() == '/' ? "" : "/") + target;
    file = std::move(target);
  }
}

Status replace_file(const std::string& path, std::string_view contents, std::string_view temp_suffix) {
  Result<std::string> file = follow_links(path);
  if (!file) return std::move(file).take_error();
  std::string temp = *file + std::string(temp_suffix);
  struct stat st;
  bool had_file = ::stat(file->c_str(), &st) == 0;
  Result<int> fd = create_temp(temp, 0666);
  if (!fd) return std::move(fd).take_error();
  Status written = write_all(*fd, contents);
  if (written && had_file) ::fchmod(*fd, st.st_mode & 07777);
  if (::close(*fd) != 0 && written) written = fail(last_os_error());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), file->c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

}  // namespace tarnfeld
