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
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/oserror.h"
#include "core/paths.h"
#include "core/tempname.h"
#include "library/file_bytes.h"

namespace tarnfeld {
namespace {

constexpr std::string_view kTempMark = ".jpg.tmp";

// A number as temp_suffix writes it: decimal, above zero, without a leading
// zero, within the range of a process id.
std::optional<pid_t> id_number(std::string_view s) {
  if (s.empty() || s[0] == '0' || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  pid_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n <= 0) return std::nullopt;
  return n;
}

// The writer's process id in a name export_temp_path gives, "{name}.jpg.tmp
// {pid}-{tid}" with a name before it, or none for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  const size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view ids = name.substr(mark + kTempMark.size());
  const size_t dash = ids.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::optional<pid_t> pid = id_number(ids.substr(0, dash));
  if (!pid || !id_number(ids.substr(dash + 1))) return std::nullopt;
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

// Opens the folder at `path`, an absolute path, from "/" one component at a
// time without following a symbolic link at any of them: a folder that has
// become a link since it was remembered, or that is reached through one,
// leads into someone else's files. -1 when it cannot be opened so.
int open_folder_without_links(const std::string& path) {
  auto parts = path_components(path);
  if (parts.empty() || parts[0] != "/") return -1;
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 1; i < parts.size() && fd >= 0; ++i) {
    const std::string part(parts[i]);
    const int next =
        part == ".." ? -1 : ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

struct Dir {
  DIR* d;
  ~Dir() {
    if (d) ::closedir(d);
  }
};

// `writers`: the processes whose files may go; none stands for every one.
void remove_if_abandoned(int dir_fd, const char* name, const std::vector<pid_t>* writers) {
  const std::optional<pid_t> pid = writer_of(name);
  if (!pid || is_alive(*pid)) return;
  if (writers && std::find(writers->begin(), writers->end(), *pid) == writers->end()) return;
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

// Sweeps the open folder `dir_fd` and closes it.
void sweep_folder(int dir_fd, const std::vector<pid_t>* writers) {
  Dir dir{::fdopendir(dir_fd)};
  if (!dir.d) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir.d)) remove_if_abandoned(dir_fd, entry->d_name, writers);
}

// A folder of the record: its path without links, the folder's identity
// when it was remembered, and the processes that exported into it.
struct Remembered {
  std::string folder;
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::vector<pid_t> writers;
  bool operator==(const Remembered&) const = default;
  bool same_folder(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
};

std::optional<Remembered> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Result<std::string> folder = read_string(entry, "folder");
  Result<uint64_t> dev = read_u64(entry, "dev"), ino = read_u64(entry, "ino");
  Result<const Json*> writers = read_array(entry, "writers");
  if (!folder || !dev || !ino || !writers) return std::nullopt;
  Remembered r{std::move(*folder), *dev, *ino, {}};
  for (const Json& w : **writers) {
    Result<int64_t> pid = as_i64(w);
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    r.writers.push_back(static_cast<pid_t>(*pid));
  }
  return r;
}

// One read-modify-write of the record at a time within the process.
std::mutex record_lock;

// The entries of the record. A bare folder text, as an earlier version wrote
// it, is left out, and so dropped when the record is written again: it
// names neither the folder's identity nor its writers, and a sweep without
// them could take a file that only looks like ours.
std::vector<Remembered> read_record(const std::filesystem::path& record) {
  std::vector<Remembered> out;
  std::optional<std::string> text = read_file_if_readable(record.string());
  if (!text) return out;
  std::optional<Json> list = parse_json(*text);
  if (!list || !list->is_array()) return out;
  for (const Json& entry : *list)
    if (std::optional<Remembered> r = read_entry(entry)) out.push_back(std::move(*r));
  return out;
}

// Replaces the record with `folders`, or removes it when there are none.
void write_record(const std::filesystem::path& record, const std::vector<Remembered>& folders) {
  if (folders.empty()) {
    ::unlink(record.c_str());
    return;
  }
  JsonWriter w;
  w.begin_array();
  for (const Remembered& f : folders) {
    w.begin_object().key("folder").value(f.folder).key("dev").value(f.dev).key("ino").value(f.ino);
    w.key("writers").begin_array();
    for (pid_t pid : f.writers) w.value(static_cast<int64_t>(pid));
    w.end_array().end_object();
  }
  w.end_array();
  const std::string temp = record.string() + ".tmp" + temp_suffix();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write_all(fd, w.take()).ok() && ::fsync(fd) == 0;
  if (::close(fd) == 0 && written && ::rename(temp.c_str(), record.c_str()) == 0) return;
  ::unlink(temp.c_str());
}

// The folder as this process remembers it, or none when it cannot be
// opened without a link.
std::optional<Remembered> this_writer_in(const std::string& folder) {
  const int fd = open_folder_without_links(folder);
  if (fd < 0) return std::nullopt;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return Remembered{normalize_folder_path(folder), st.st_dev, st.st_ino, {::getpid()}};
}

// Adds `mine` to `listed`; false when it was there already.
bool add_entry(std::vector<Remembered>& listed, Remembered mine) {
  auto it = std::find_if(listed.begin(), listed.end(), [&](const Remembered& r) { return r.folder == mine.folder; });
  if (it == listed.end()) {
    listed.push_back(std::move(mine));
    return true;
  }
  // A folder made anew under the old path holds none of the old writers'
  // files: the entry starts again.
  if (it->dev != mine.dev || it->ino != mine.ino) {
    *it = std::move(mine);
    return true;
  }
  if (std::find(it->writers.begin(), it->writers.end(), mine.writers[0]) != it->writers.end()) return false;
  it->writers.push_back(mine.writers[0]);
  return true;
}

// Sweeps the folder of `entry` only when it is still the folder that was
// remembered, reached without a link, and only of the files of its writers.
void sweep_entry(const Remembered& entry) {
  const int fd = open_folder_without_links(entry.folder);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !entry.same_folder(st)) {
    ::close(fd);
    return;
  }
  sweep_folder(fd, &entry.writers);
}

}  // namespace

void remember_export_folders(const std::filesystem::path& record, const std::vector<std::string>& folders) {
  std::vector<Remembered> mine;
  for (const std::string& f : folders)
    if (std::optional<Remembered> r = this_writer_in(f)) mine.push_back(std::move(*r));
  std::lock_guard lock(record_lock);
  std::vector<Remembered> listed = read_record(record);
  bool changed = false;
  for (Remembered& r : mine) changed |= add_entry(listed, std::move(r));
  if (changed) write_record(record, listed);
}

void sweep_remembered_export_folders(const std::filesystem::path& record) {
  std::vector<Remembered> swept;
  {
    std::lock_guard lock(record_lock);
    swept = read_record(record);
  }
  for (const Remembered& entry : swept) sweep_entry(entry);
  std::lock_guard lock(record_lock);
  std::vector<Remembered> left;
  for (Remembered& r : read_record(record))
    if (std::find(swept.begin(), swept.end(), r) == swept.end()) left.push_back(std::move(r));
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
  const int fd = open_folder_without_links(folder);
  if (fd >= 0) sweep_folder(fd, nullptr);
}

}  // namespace tarnfeld
