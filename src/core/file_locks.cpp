#include "core/file_locks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace tarnfeld {

namespace {

// The attributes under which not even the owner may rename or delete.
constexpr int kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// Whether the file or folder at `path` carries a lock attribute. A symbolic
// link is not followed (it has no attributes of its own), and a file that
// cannot be opened, or a file system without attributes, counts as unlocked.
bool is_locked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kLockFlags) != 0;
  ::close(fd);
  return locked;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> why_unchangeable(const std::string& path) {
  // A file not there yet can still be held back by its folder.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && is_locked(path)) return "文件被锁定了";
  std::string folder = folder_of(path);
  if (is_locked(folder)) return "所在文件夹被锁定了";
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return "所在磁盘是只读的";
  // Renaming or removing needs write and search permission on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno == EACCES) return "所在文件夹是只读的";
  return std::nullopt;
}

}  // namespace tarnfeld
