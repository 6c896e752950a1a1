#include "export/export_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/oserror.h"
#include "core/tempname.h"
#include "library/file_bytes.h"

namespace tarnfeld {
namespace {

constexpr std::string_view kTempMark = ".jpg.tmp";

// The process id in "{name}.jpg.tmp{pid}-{tid}", or none for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  const size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view ids = name.substr(mark + kTempMark.size());
  const size_t dash = ids.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto all_digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(ids.substr(0, dash)) || !all_digits(ids.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(ids.data(), ids.data() + dash, pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// A process that exists, even one of another user (EPERM), is alive.
bool is_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Empty, or the start of a JPEG as the export writes it.
bool looks_like_our_output(int fd) {
  unsigned char head[2];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  return n == 0 || (n == 2 && head[0] == 0xFF && head[1] == 0xD8);
}

struct Dir {
  DIR* d;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

void remove_if_abandoned(int dir_fd, const char* name) {
  const std::optional<pid_t> pid = writer_of(name);
  if (!pid || is_alive(*pid)) return;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  // Held while the file is removed, so a writer that took the name meanwhile
  // waits for it and then finds its rename failing, never its file gone.
  if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && looks_like_our_output(fd))
    ::unlinkat(dir_fd, name, 0);
  ::close(fd);
}

// One read-modify-write of the record at a time within the process.
std::mutex record_lock;

std::vector<std::string> read_record(const std::filesystem::path& record) {
  std::vector<std::string> out;
  std::optional<std::string> text = read_file_if_readable(record.string());
  if (!text) return out;
  std::optional<Json> list = parse_json(*text);
  if (!list || !list->is_array()) return out;
  for (const Json& f : *list)
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

// Replaces the record with `folders`, or removes it when there are none.
void write_record(const std::filesystem::path& record, const std::vector<std::string>& folders) {
  if (folders.empty()) {
    ::unlink(record.c_str());
    return;
  }
  JsonWriter w;
  w.begin_array();
  for (const std::string& f : folders) w.value(f);
  w.end_array();
  const std::string temp = record.string() + ".tmp" + temp_suffix();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write_all(fd, w.take()).ok() && ::fsync(fd) == 0;
  if (::close(fd) == 0 && written && ::rename(temp.c_str(), record.c_str()) == 0) return;
  ::unlink(temp.c_str());
}

}  // namespace

void remember_export_folders(const std::filesystem::path& record, const std::vector<std::string>& folders) {
  std::lock_guard lock(record_lock);
  std::vector<std::string> listed = read_record(record);
  const size_t before = listed.size();
  for (const std::string& f : folders)
    if (std::find(listed.begin(), listed.end(), f) == listed.end()) listed.push_back(f);
  if (listed.size() != before) write_record(record, listed);
}

void sweep_remembered_export_folders(const std::filesystem::path& record) {
  std::vector<std::string> swept;
  {
    std::lock_guard lock(record_lock);
    swept = read_record(record);
  }
  for (const std::string& folder : swept) remove_abandoned_export_temps(folder);
  std::lock_guard lock(record_lock);
  std::vector<std::string> left;
  for (const std::string& f : read_record(record))
    if (std::find(swept.begin(), swept.end(), f) == swept.end()) left.push_back(f);
  write_record(record, left);
}

std::string export_temp_path(const std::string& output_path) { return output_path + ".tmp" + temp_suffix(); }

Result<LockedTempFile> LockedTempFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(last_os_error());
  // A file system without locks still writes the file; only the cleanup's
  // extra check is lost there.
  ::flock(fd, LOCK_EX);
  return LockedTempFile(fd);
}

LockedTempFile::~LockedTempFile() {
  if (fd_ >= 0) ::close(fd_);
}

void remove_abandoned_export_temps(const std::string& folder) {
  Dir dir{::opendir(folder.c_str())};
  if (!dir.d) return;
  const int dir_fd = ::dirfd(dir.d);
  while (const dirent* entry = ::readdir(dir.d)) remove_if_abandoned(dir_fd, entry->d_name);
}

}  // namespace tarnfeld
