#include "files/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/kill_point.h"
#include "core/oserror.h"
#include "core/tempname.h"
#include "library/file_bytes.h"
#include "library/identity.h"

namespace tarnfeld {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void copy_xattrs(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    ssize_t n = ::fgetxattr(from, name, nullptr, 0);
    if (n < 0) continue;
    value.resize(static_cast<size_t>(n));
    n = ::fgetxattr(from, name, value.data(), value.size());
    // Attributes the target volume refuses (security.*, foreign namespaces)
    // are not worth failing a move for.
    if (n >= 0) ::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0);
  }
}

// Bytes copied in one step. A photo is copied in pieces of this size, so a
// crash can fall between two of them (the kill tests stop there).
constexpr size_t kCopyChunk = 1 << 20;

// Copies the bytes of `from` into `to` and returns the count: a clone where
// the volume offers one, then copy_file_range, then plain reads and writes.
Result<uint64_t> copy_contents(int from, int to, uint64_t size) {
  if (::ioctl(to, FICLONE, from) == 0) return size;
  uint64_t copied = 0;
  bool ranged = true;
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      kill_point();
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                        errno == EBADF)) {
      ranged = false;
      break;
    }
    return fail(last_os_error());
  }
  if (ranged) return copied;
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(last_os_error());
      }
      off += w;
    }
    copied += static_cast<uint64_t>(n);
    kill_point();
  }
  return copied;
}

// Gives the finished temporary file its real name without ever replacing a
// file there: an atomic rename that refuses an existing target, else a hard
// link (which refuses one too) and the temporary name's removal, else, on a
// volume with neither, a plain rename after a last look at the target.
Status publish(const std::string& temp, const std::string& to) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL) {
    if (::link(temp.c_str(), to.c_str()) == 0) {
      ::unlink(temp.c_str());
      return {};
    }
    err = errno;
    if (err != EEXIST && !file_at(to)) {
      if (::rename(temp.c_str(), to.c_str()) == 0) return {};
      err = errno;
    }
  }
  if (err == EEXIST) return fail(to + " 已经存在");
  return fail("复制失败：" + os_error_text(err));
}

std::string default_temp(const std::string& to) { return to + ".tfd-move-" + temp_suffix(); }

// Rename failures that a copy would only meet again (a name too long, no
// permission in the folder, a read-only volume, a source that is gone):
// the user reads why the rename failed, not why a copy did.
bool copy_cannot_mend(int err) {
  switch (err) {
    case ENAMETOOLONG: case ENOENT: case ENOTDIR: case EISDIR: case EACCES: case EROFS: case ELOOP:
    case ENOSPC: case EDQUOT:
      return true;
    default:
      return false;
  }
}

// A file that keeps its folder is renamed; one that changes folder moves.
std::string rename_failure(std::string_view from, std::string_view to) {
  return parent_of(from) == parent_of(to) ? "改名失败：" : "移动失败：";
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

Result<std::string> real_folder(std::string_view path) {
  std::string folder(parent_of(path));
  if (folder.empty()) folder = ".";
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return fail(last_os_error());
  std::string out(real);
  ::free(real);
  return out;
}

// The text of a link at `to` that names what the link `from` with the text
// `text` names. An absolute text serves anywhere. A relative one counts from
// the old link's folder, so the way from the new folder to the old one goes
// in front of it, formed over the folders' real paths so that each ".."
// means what the kernel makes of it; a ".." of the text that follows a
// folder of that way cancels it, as that folder is a real one.
Result<std::string> link_text_for(const std::string& from, const std::string& to, const std::string& text) {
  if (text.empty() || text.front() == '/') return text;
  Result<std::string> old_folder = real_folder(from);
  if (!old_folder) return std::move(old_folder).take_error();
  Result<std::string> new_folder = real_folder(to);
  if (!new_folder) return std::move(new_folder).take_error();
  if (*old_folder == *new_folder) return text;
  std::vector<std::string_view> old_parts = components(*old_folder), new_parts = components(*new_folder);
  size_t common = 0;
  while (common < old_parts.size() && common < new_parts.size() && old_parts[common] == new_parts[common]) ++common;
  std::vector<std::string_view> way(new_parts.size() - common, "..");
  way.insert(way.end(), old_parts.begin() + static_cast<std::ptrdiff_t>(common), old_parts.end());
  size_t cancellable = old_parts.size() - common;
  for (std::string_view part : components(text)) {
    if (part == ".") continue;
    if (part == ".." && cancellable > 0) {
      way.pop_back();
      --cancellable;
      continue;
    }
    way.push_back(part);
    if (part != "..") cancellable = 0;
  }
  std::string out;
  for (std::string_view part : way) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out.empty() ? std::string(".") : out;
}

// Removes `from` once `to` stands in its place. When it cannot go, `to` is
// taken away again, so that the file is never left in both places.
Status remove_original(const std::string& from, const std::string& to, std::string_view failure) {
  if (::unlink(from.c_str()) == 0) return {};
  std::string why = last_os_error();
  ::unlink(to.c_str());
  return fail(std::string(failure) + why);
}

// Moves a symbolic link to another folder so that it names the same file
// there: a relative link keeps pointing where it did, and a link is never
// turned into a copy of what it names. The new link is made first (never
// over an existing name), and the old one removed after it.
Status move_link(const std::string& from, const std::string& to) {
  std::string text(PATH_MAX, '\0');
  ssize_t n = ::readlink(from.c_str(), text.data(), text.size());
  if (n < 0) return fail("移动失败：" + last_os_error());
  if (static_cast<size_t>(n) == text.size()) return fail("移动失败：" + os_error_text(ENAMETOOLONG));
  text.resize(static_cast<size_t>(n));
  Result<std::string> moved = link_text_for(from, to, text);
  if (!moved) return fail("移动失败：" + moved.error());
  if (::symlink(moved->c_str(), to.c_str()) != 0) return fail("移动失败：" + last_os_error());
  sync_directory(std::string(parent_of(to)));
  kill_point();
  return remove_original(from, to, "移动失败：");
}

}  // namespace

std::string member_target_path(std::string_view member_path, std::string_view old_stem,
                               std::string_view new_stem, std::string_view target_folder) {
  std::string_view name = file_name_of(member_path);
  std::string new_name;
  if (name.size() >= old_stem.size() && ascii_iequal(name.substr(0, old_stem.size()), old_stem)) {
    new_name = std::string(new_stem) + std::string(name.substr(old_stem.size()));
  } else {
    new_name = std::string(name);
  }
  std::string out(target_folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + new_name;
}

Status copy_file(const std::string& from, const std::string& to, std::string_view temp_name) {
  if (file_at(to)) return fail(to + " 已经存在");
  auto copy_failed = [](const std::string& why) { return fail("复制失败：" + why); };
  std::string temp = temp_name.empty() ? default_temp(to) : std::string(temp_name);

  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (src.get() < 0) return copy_failed(last_os_error());
  struct stat st;
  if (::fstat(src.get(), &st) != 0) return copy_failed(last_os_error());
  if (!S_ISREG(st.st_mode)) return copy_failed(os_error_text(EINVAL));

  // The copy grows under its temporary name, created exclusively and never
  // through a planted link; a crash leaves at most that name behind, never a
  // part of a photo under the photo's own name.
  Fd dst(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
  if (dst.get() < 0) return copy_failed(last_os_error());
  auto discard = [&](Error e) {
    ::unlink(temp.c_str());
    return e;
  };
  Result<uint64_t> copied = copy_contents(src.get(), dst.get(), static_cast<uint64_t>(st.st_size));
  if (!copied) return discard(copy_failed(copied.error()));
  ::fchmod(dst.get(), st.st_mode & 07777);
  copy_xattrs(src.get(), dst.get());

  struct stat again;
  if (::stat(from.c_str(), &again) == 0 && static_cast<uint64_t>(again.st_size) != *copied)
    return discard(fail("复制出来的文件大小不对"));

  // A copied photo keeps its time, so its change stamp matches the next scan.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(dst.get(), times);
  // The copy is on disk before it gets its name, and the name before the
  // caller may delete the source.
  if (::fsync(dst.get()) != 0) return discard(copy_failed(last_os_error()));
  int fd = dst.release();
  if (::close(fd) != 0) return discard(copy_failed(last_os_error()));
  kill_point();
  if (Status named = publish(temp, to); !named) return discard(std::move(named).take_error());
  sync_directory(std::string(parent_of(to)));
  return {};
}

Status move_file(const std::string& from, const std::string& to, std::string_view temp_name) {
  if (parent_of(from) != parent_of(to) && is_symlink(from)) return move_link(from, to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL && !file_at(to)) {
    // The volume cannot promise not to replace; the target was checked just now.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    err = errno;
  }
  if (file_at(to) || copy_cannot_mend(err)) return fail(rename_failure(from, to) + os_error_text(err));
  Status copied = copy_file(from, to, temp_name);
  if (!copied) return copied;
  kill_point();
  return remove_original(from, to, "复制过去了，但删不掉原文件：");
}

void sync_directory(const std::string& path) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

bool same_contents(const std::string& a, const std::string& b) {
  Result<FileReader> ra = FileReader::open(a), rb = FileReader::open(b);
  if (!ra || !rb || ra->size() != rb->size() || !is_regular_file(a) || !is_regular_file(b)) return false;
  for (uint64_t offset = 0; offset < ra->size(); offset += kCopyChunk) {
    std::string pa = ra->read(offset, kCopyChunk);
    if (pa.empty() || pa != rb->read(offset, kCopyChunk)) return false;
  }
  return true;
}

}  // namespace tarnfeld
