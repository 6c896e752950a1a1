/*
 * Works out which .xmp name belongs to a photo and swaps a file's contents for new ones. The path
 * functions only compute names, and sidecar_path also looks on disk to pick a spelling.
 * replace_file knows nothing of photos: it fills a temporary file beside the target, then renames
 * it over the target.
 */
#include "sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_bytes.h"
#include "files.h"
#include "library.h"
#include "oserror.h"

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
    // A name taken again on the second attempt ends the call, so the loop cannot run on.
    if (errno != EEXIST || attempt == 1) return fail(last_os_error());
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

// Without a companion, a photo that is not raw gets the suffix after its full name: a.jpg gives
// a.jpg.xmp. Otherwise an existing lower-case name wins over an upper-case one, and lower case is
// also the answer when neither exists.
std::string sidecar_path(const std::string& photo_path, const std::optional<std::string>& companion) {
  if (!companion && !is_raw_path(photo_path)) return photo_path + ".xmp";
  const std::string& base = companion ? *companion : photo_path;
  std::string lower = with_extension(base, "xmp");
  if (exists(lower)) return lower;
  std::string upper = with_extension(base, "XMP");
  if (exists(upper)) return upper;
  return lower;
}

std::string moved_sidecar_path(const std::string& sidecar, const std::string& photo_path,
                               const std::optional<std::string>& companion) {
  if (!companion && !is_raw_path(photo_path)) return photo_path + ".xmp";
  // The old sidecar's extension is carried over, so a name ending in .XMP keeps that spelling.
  std::optional<std::string_view> ext = extension_of(sidecar);
  return with_extension(companion ? *companion : photo_path, ext ? *ext : "xmp");
}

Status replace_file(const std::string& path, std::string_view contents, std::string_view temp_suffix) {
  std::string temp = path + std::string(temp_suffix);
  struct stat st;
  bool had_file = ::stat(path.c_str(), &st) == 0;
  Result<int> fd = create_temp(temp, 0666);
  if (!fd) return std::move(fd).take_error();
  Status written = write_all(*fd, contents);
  // The umask may have cut the mode given to open, so an existing file's permission bits are set
  // explicitly.
  if (written && had_file) ::fchmod(*fd, st.st_mode & 07777);
  if (::close(*fd) != 0 && written) written = fail(last_os_error());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

}  // namespace tarnfeld
