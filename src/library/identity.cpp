#include "library/identity.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// --- The mount table ----------------------------------------------------------

struct Mount {
  int id = 0;
  uint64_t device = 0;
  std::string mount_point;
  std::string type;  // as mounted: "ext4", "fuseblk", "fuse.sshfs"
  std::string source;
};

// A field of /proc/self/mountinfo, whose blanks and backslashes are written
// as octal escapes ("\040").
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// One line: "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw".
std::optional<Mount> parse_mount(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  auto dash = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3)
    return std::nullopt;
  Mount m;
  m.id = std::atoi(fields[0].c_str());
  unsigned major = 0, minor = 0;
  if (std::sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
  m.device = static_cast<uint64_t>(makedev(major, minor));
  m.mount_point = unescaped(fields[4]);
  m.type = unescaped(*(dash + 1));
  m.source = unescaped(*(dash + 2));
  return m;
}

std::string read_all(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  std::array<char, 8192> buf;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<size_t>(n));
  return text;
}

// The file system's own identity and type, read once per mount: from udev's
// names in /dev/disk/by-uuid, which any user may read, else by probing the
// device, which needs the right to read it.
struct Probed {
  std::string uuid;
  std::string type;
};

std::optional<uint64_t> block_device(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_rdev);
}

// udev writes some bytes of a name as "\x2f".
std::string udev_unescaped(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size()) {
      out += static_cast<char>(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string uuid_named_by_udev(uint64_t rdev) {
  DIR* dir = ::opendir("/dev/disk/by-uuid");
  if (!dir) return {};
  std::string found;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (block_device("/dev/disk/by-uuid/" + name) == rdev) {
      found = udev_unescaped(name);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

Probed probe_device(const std::string& device) {
  Probed out;
  blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
  if (!pr) return out;
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  if (blkid_do_safeprobe(pr) == 0) {
    const char* value = nullptr;
    if (blkid_probe_lookup_value(pr, "UUID", &value, nullptr) == 0 && value) out.uuid = value;
    if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0 && value) out.type = value;
  }
  blkid_free_probe(pr);
  return out;
}

// The block device a mount reads: its source when that is the device the
// mount lists (a FUSE mount of a card lists the card's device too).
std::optional<std::string> device_of(const Mount& m) {
  if (m.source.rfind("/dev/", 0) == 0 && block_device(m.source) == m.device) return m.source;
  const std::string by_number =
      "/dev/block/" + std::to_string(major(m.device)) + ":" + std::to_string(minor(m.device));
  if (block_device(by_number) == m.device) return by_number;
  return std::nullopt;
}

Probed probe(const Mount& m) {
  std::optional<std::string> device = device_of(m);
  if (!device) return {};
  Probed out = probe_device(*device);
  if (out.uuid.empty()) out.uuid = uuid_named_by_udev(m.device);
  return out;
}

Volume volume_of(const Mount& m, const Probed& p) {
  Volume v;
  v.uuid = p.uuid;
  v.fuse = m.type == "fuse" || m.type == "fuseblk" || m.type.rfind("fuse.", 0) == 0;
  if (m.type.rfind("fuse.", 0) == 0) {
    v.type = m.type.substr(5);
  } else {
    v.type = v.fuse && !p.type.empty() ? p.type : m.type;
  }
  v.source = m.source;
  v.mount_point = m.mount_point;
  v.device = m.device;
  return v;
}

// The mounts of this process, read again whenever the kernel says that a
// mount came or went (a priority event on the open mountinfo file).
class MountTable {
 public:
  static MountTable& get() {
    static MountTable table;
    return table;
  }

  std::optional<Volume> holding(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    refresh();
    const Mount* m = by_device(static_cast<uint64_t>(st.st_dev), path);
    if (!m) {
      // A mount just made may not have been read yet; a subvolume of btrfs
      // has a device number of its own, which no mount lists.
      read();
      m = by_device(static_cast<uint64_t>(st.st_dev), path);
      if (!m) m = by_prefix(path);
    }
    if (!m) return std::nullopt;
    auto [it, fresh] = probed_.try_emplace(std::to_string(m->id) + "|" + std::to_string(m->device) + "|" + m->source + "|" + m->mount_point);
    if (fresh) it->second = probe(*m);
    return volume_of(*m, it->second);
  }

 private:
  MountTable() {
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    read();
  }

  // A card taken out and another put in its reader between two asks can
  // come back under the same mount id and device: whatever was probed goes
  // with any change.
  void refresh() {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLPRI, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) {
      probed_.clear();
      read();
    }
  }

  void read() {
    mounts_.clear();
    if (fd_ < 0) return;
    std::istringstream lines(read_all(fd_));
    for (std::string line; std::getline(lines, line);)
      if (std::optional<Mount> m = parse_mount(line)) mounts_.push_back(std::move(*m));
  }

  // Of the mounts with the path's device number, the last (the one on
  // top) whose mount point holds the path; several list one device when a
  // file system is mounted twice or bound elsewhere.
  const Mount* by_device(uint64_t device, const std::string& path) const {
    std::vector<const Mount*> listed;
    for (const Mount& m : mounts_)
      if (m.device == device) listed.push_back(&m);
    if (listed.size() <= 1) return listed.empty() ? nullptr : listed.front();
    std::string resolved = resolved_path(path).value_or(path);
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
      if (resolved == (*it)->mount_point || path_lies_inside(resolved, (*it)->mount_point)) return *it;
    return listed.back();
  }

  const Mount* by_prefix(const std::string& path) const {
    std::optional<std::string> resolved = resolved_path(path);
    if (!resolved) return nullptr;
    const Mount* found = nullptr;
    for (const Mount& m : mounts_)
      if ((*resolved == m.mount_point || path_lies_inside(*resolved, m.mount_point)) &&
          (!found || m.mount_point.size() >= found->mount_point.size()))
        found = &m;
    return found;
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::vector<Mount> mounts_;
  std::map<std::string, Probed> probed_;  // by the mount's id, device, source and mount point
};

// --- Keys ---------------------------------------------------------------------

// "|" and "%" inside a field are written as "%7C" and "%25".
std::string escaped_field(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') {
      out += "%7C";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped_field(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

constexpr std::string_view kKeyVersion = "v1";

// The coarser time of two volumes; an identity taken before volumes were
// known is allowed the two seconds that FAT rounds to.
uint64_t resolution_of(const std::optional<std::string>& key) {
  if (!key) return 2000;
  std::optional<Volume> v = key_of(*key);
  return v ? v->time_resolution_ms() : 2000;
}

}  // namespace

std::string Volume::key() const {
  std::string out(kKeyVersion);
  for (const std::string* field : {&uuid, &type, &source, &mount_point})
    out += "|" + escaped_field(*field);
  out += fuse ? "|fuse" : "|";
  return out;
}

std::optional<Volume> key_of(std::string_view key) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    size_t bar = key.find('|', start);
    fields.push_back(unescaped_field(key.substr(start, bar == std::string_view::npos ? bar : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (fields.size() != 6 || fields[0] != kKeyVersion) return std::nullopt;
  Volume v;
  v.uuid = fields[1];
  v.type = fields[2];
  v.source = fields[3];
  v.mount_point = fields[4];
  v.fuse = fields[5] == "fuse";
  return v;
}

bool same_volume(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::optional<Volume> x = key_of(a), y = key_of(b);
  if (!x || !y) return false;
  if (!x->uuid.empty() && !y->uuid.empty()) return x->uuid == y->uuid;
  return x->type == y->type && x->source == y->source && x->mount_point == y->mount_point;
}

bool Volume::keeps_inodes() const {
  static const std::set<std::string, std::less<>> kKeeping = {
      "ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "jfs", "zfs", "bcachefs", "nilfs2", "overlay"};
  return !fuse && kKeeping.count(type) > 0;
}

uint64_t Volume::time_resolution_ms() const {
  static const std::set<std::string, std::less<>> kFine = {
      "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "zfs", "bcachefs", "overlay", "ntfs", "ntfs3", "nfs", "nfs4", "cifs", "smb3"};
  if (type == "exfat") return fuse ? 1000 : 10;  // exfat-fuse keeps whole seconds
  if (type == "ext2" || type == "ext3" || type == "hfsplus") return 1000;
  return kFine.count(type) ? 1 : 2000;  // FAT, and what is not known, to its two seconds
}

std::optional<Volume> volume_at(const std::string& path) { return MountTable::get().holding(path); }

bool folder_on_volume(const std::string& folder, std::string_view key) {
  if (!is_existing_directory(folder)) return false;
  if (key.empty()) return true;
  std::optional<Volume> now = volume_at(folder);
  return !now || same_volume(key, now->key());
}

FileIdentity file_identity(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  if (std::optional<FileStat> fs = file_size_and_mtime(path)) {
    id.size = fs->size;
    id.modified_ms = fs->modified_ms;
  }
  if (std::optional<Volume> v = volume_at(path)) id.volume = v->key();
  return id;
}

bool on_one_volume(const FileIdentity& a, const FileIdentity& b) {
  if (a.volume && b.volume) return same_volume(*a.volume, *b.volume);
  return a.device && b.device && *a.device == *b.device;
}

bool inodes_tell(const FileIdentity& now, const FileIdentity& was) {
  if (!now.inode || !was.inode || !on_one_volume(now, was)) return false;
  // Where the volume is known, it must keep its numbers; an identity of an
  // older version on the same device is taken at its word, as then.
  for (const auto* key : {&now.volume, &was.volume})
    if (*key) {
      std::optional<Volume> v = key_of(**key);
      if (!v || !v->keeps_inodes()) return false;
    }
  return true;
}

bool has_inode(const FileIdentity& id) { return id.device && id.inode; }

std::optional<FileKey> file_key(const FileIdentity& id) {
  if (!has_inode(id)) return std::nullopt;
  if (id.volume) {
    std::optional<Volume> v = key_of(*id.volume);
    if (!v || !v->keeps_inodes()) return std::nullopt;
  }
  return FileKey{*id.device, *id.inode};
}

bool knows_volume(const FileIdentity& id) { return id.volume || id.device; }

bool on_two_volumes(const FileIdentity& a, const FileIdentity& b) {
  return knows_volume(a) && knows_volume(b) && !on_one_volume(a, b);
}

bool same_inode(const FileIdentity& now, const FileIdentity& was) {
  return inodes_tell(now, was) && *now.inode == *was.inode;
}

bool same_renamed_file(const FileIdentity& now, const FileIdentity& was) {
  return inodes_tell(now, was) ? *now.inode == *was.inode : same_size_and_time(now, was);
}

bool put_back_copy(const FileIdentity& now, const FileIdentity& was) {
  return was.device && was.inode && was.size && was.modified_ms && on_one_volume(now, was) &&
         !same_inode(now, was) && same_size_and_time(now, was);
}

bool same_size_and_time(const FileIdentity& a, const FileIdentity& b) {
  if (!a.size || !a.modified_ms || !b.size || !b.modified_ms) return false;
  uint64_t x = *a.modified_ms, y = *b.modified_ms;
  uint64_t within = std::max(resolution_of(a.volume), resolution_of(b.volume));
  return *a.size == *b.size && (x > y ? x - y : y - x) <= within;
}

std::optional<bool> is_journaled_file(const std::string& path, const FileIdentity& journaled, bool kept_inode) {
  bool by_time = journaled.size && journaled.modified_ms;
  bool by_inode = journaled.device && journaled.inode;
  if (!by_time && !by_inode) return std::nullopt;
  if (!is_regular_file(path)) return false;
  FileIdentity now = file_identity(path);
  // The size too, with the inode: a file deleted frees its inode for the
  // next new file in the folder.
  bool same_size = kept_inode || !journaled.size || now.size == journaled.size;
  if (by_inode && same_inode(now, journaled) && same_size) return true;
  return same_size_and_time(now, journaled);
}

namespace {

// The file system type that statfs reports for a FUSE mount.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

// Whether `folder` lies on a volume served through FUSE.
bool served_by_fuse(const std::string& folder) {
  struct statfs fs;
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == kFuseMagic;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The names a folder lists, kept while the folder is unchanged (its time
// moves with every name added, removed or renamed in it, except on a card
// through FUSE, which is read afresh): a move of many groups asks of one
// folder many times.
// A folder's time is as coarse as its volume's (two seconds on FAT, a
// kernel tick on an older kernel's ext4), so a name added in the tick in
// which the folder was read leaves the time as it was: a listing read
// within that long of the folder's last change is read again before a name
// missing from it is taken as missing.
class Listings {
 public:
  // The name under which `folder` lists `name`: that name itself, else one
  // that differs from it in letter case alone; none when neither is listed.
  // `fresh`: a listing read within the folder's time resolution of its
  // last change is read again even where it holds the name, which may have
  // gone in that tick.
  std::optional<std::string> spelling(const std::string& folder, const std::string& name, bool fresh = false) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    // exFAT through FUSE leaves a folder's time as it was when a name in it
    // is renamed: a listing kept from before a rename of this very command
    // (a sidecar gone to its temporary name) would still be trusted, and
    // the sidecar, not found in it, would take the other spelling. There
    // the folder is read afresh each time, as file_at reads it.
    if (served_by_fuse(folder)) return read_afresh(folder, name).value_or(std::nullopt);
    std::lock_guard lock(mutex_);
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Listing& l) { return l.folder == folder; });
    if (it != cache_.end() && (it->device != st.st_dev || it->inode != st.st_ino ||
                               it->changed.tv_sec != st.st_mtim.tv_sec || it->changed.tv_nsec != st.st_mtim.tv_nsec)) {
      cache_.erase(it);
      it = cache_.end();
    }
    if (it != cache_.end() && (fresh || !it->names.count(name)) && it->read_at.tv_sec - it->changed.tv_sec <= kCoarsest) {
      cache_.erase(it);
      it = cache_.end();
    }
    if (it == cache_.end()) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      cache_.push_front({folder, st.st_dev, st.st_ino, st.st_mtim, now, read_names(folder).value_or(std::set<std::string>{})});
      if (cache_.size() > 8) cache_.pop_back();
      it = cache_.begin();
    }
    return spelled(it->names, name);
  }

  // The spelling of `name` in `folder` as the folder lists it now, read
  // afresh and kept nowhere; none (outer) when the folder cannot be read.
  static std::optional<std::optional<std::string>> read_afresh(const std::string& folder, const std::string& name) {
    std::optional<std::set<std::string>> names = read_names(folder);
    if (!names) return std::nullopt;
    return spelled(*names, name);
  }

 private:
  // Seconds: the coarsest time a folder keeps, with a second to spare.
  static constexpr time_t kCoarsest = 3;

  struct Listing {
    std::string folder;
    dev_t device;
    ino_t inode;
    timespec changed;
    timespec read_at;
    std::set<std::string> names;
  };

  static std::optional<std::string> spelled(const std::set<std::string>& names, const std::string& name) {
    if (names.count(name)) return name;
    for (const std::string& listed : names)
      if (ascii_case_equal(listed, name)) return listed;
    return std::nullopt;
  }

  static std::optional<std::set<std::string>> read_names(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::set<std::string> names;
    while (dirent* e = ::readdir(dir)) names.insert(e->d_name);
    ::closedir(dir);
    return names;
  }

  std::mutex mutex_;
  std::list<Listing> cache_;
};

Listings& listings() {
  static Listings cache;
  return cache;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // Two spellings of one name in one folder, each found: one file on a
  // volume that ignores case, unless the folder lists both.
  if (sa.st_dev != sb.st_dev || parent_of(a) != parent_of(b) || file_name_of(a) == file_name_of(b) ||
      !ascii_case_equal(file_name_of(a), file_name_of(b)))
    return false;
  const std::string folder(parent_of(a)), name_a(file_name_of(a)), name_b(file_name_of(b));
  return listings().spelling(folder, name_a) != name_a || listings().spelling(folder, name_b) != name_b;
}

bool two_links(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode) && (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino);
}

bool file_at(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  const std::string parent(parent_of(path)), folder = parent.empty() ? "." : parent;
  if (!served_by_fuse(folder)) return true;
  // The kernel's answer may be one it kept: the folder's listing is the file
  // system's own, read afresh (a card's folder keeps its time through a
  // rename, so no listing read before can be trusted for it). A folder that
  // cannot be read leaves the kernel's answer standing.
  std::optional<std::optional<std::string>> listed = Listings::read_afresh(folder, std::string(file_name_of(path)));
  return !listed || listed->has_value();
}

std::string listed_spelling(const std::string& path) {
  const std::string name(file_name_of(path));
  std::optional<std::string> listed = listings().spelling(std::string(parent_of(path)), name);
  if (!listed || *listed == name) return path;
  return path.substr(0, path.size() - name.size()) + *listed;
}

std::optional<std::string> listed_name(const std::string& path) {
  return listings().spelling(std::string(parent_of(path)), std::string(file_name_of(path)), true);
}

}  // namespace tarnfeld
