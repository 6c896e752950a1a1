#include "library/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/oserror.h"
#include "core/utf8_text.h"
#include "db/journal.h"
#include "library/exif_meta.h"
#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld {
namespace {

// What the walk found: the photo files, the photo files left out for their
// names, and the sub-folders that could not be listed (their stored rows are
// kept, not dropped).
struct WalkResult {
  std::vector<std::string> files;
  std::vector<std::string> left_out;
  std::vector<std::string> unreadable_dirs;
};

// A folder to list, and whether every name on the way to it is UTF-8.
struct PendingDir {
  std::string path;
  bool utf8 = true;
};

std::string join_path(const std::string& dir, const char* name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A folder that is gone was removed on purpose; any other failure (no
// permission, an I/O error of a failing disk) says nothing about its photos.
bool folder_is_gone(int err) { return err == ENOENT || err == ENOTDIR; }

std::string listing_error(const std::string& dir, int err) {
  return "读不了文件夹 " + utf8_lossy(dir) + "：" + os_error_words(err);
}

// Lists one directory: photo files into `files`, sub-directories into
// `dirs`. Hidden entries and symbolic links are skipped. A photo file whose
// path is not valid UTF-8 goes to `left_out` instead: paths are the photos'
// keys as UTF-8 texts everywhere (database, page, sidecar names), so its
// real name could not be kept, and the replaced one names no file on disk.
// Returns 0 or the error that stopped the listing.
int list_directory(const PendingDir& pending, std::vector<std::string>& files, std::vector<std::string>& left_out,
                   std::vector<PendingDir>& dirs) {
  const std::string& dir = pending.path;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    if (e->d_name[0] == '.') continue;  // ".", "..", and every hidden entry
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      dirs.push_back({join_path(dir, e->d_name), pending.utf8 && is_valid_utf8(e->d_name)});
    } else if (type == DT_REG && is_photo_path(e->d_name)) {
      auto& into = pending.utf8 && is_valid_utf8(e->d_name) ? files : left_out;
      into.push_back(join_path(dir, e->d_name));
    }
  }
  closedir(d);
  return err;
}

Result<WalkResult> walk_folder(const std::string& root) {
  WalkResult out;
  std::vector<PendingDir> pending;
  if (int err = list_directory({root, is_valid_utf8(root)}, out.files, out.left_out, pending)) {
    return fail(listing_error(root, err));
  }
  while (!pending.empty()) {
    PendingDir dir = std::move(pending.back());
    pending.pop_back();
    std::vector<std::string> files;
    std::vector<PendingDir> dirs;
    int err = list_directory(dir, files, out.left_out, dirs);
    if (err != 0 && !folder_is_gone(err)) out.unreadable_dirs.push_back(std::move(dir.path));
    out.files.insert(out.files.end(), files.begin(), files.end());
    pending.insert(pending.end(), dirs.begin(), dirs.end());
  }
  return out;
}

// Byte order of paths compared component by component: "/" sorts before
// every other byte, so a folder comes before the folders below it.
bool path_less(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
    unsigned char y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The file name up to its last "." (the whole name when it has none, or
// only a leading one), as UTF-8 in full Unicode lower case.
std::string group_stem(std::string_view name) {
  size_t dot = name.find_last_of('.');
  std::string_view raw_stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (!is_ascii(raw_stem)) return lower_case_full(utf8_lossy(raw_stem));
  std::string stem(raw_stem);
  for (char& c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return stem;
}

struct GroupedFile {
  std::string dir;
  std::string stem;
  std::string path;
};

enum class Kind { jpeg, raw, other };

Kind kind_of(std::string_view path) {
  auto ext = lowercase_extension(path);
  if (ext && (*ext == "jpg" || *ext == "jpeg")) return Kind::jpeg;
  return is_raw_path(path) ? Kind::raw : Kind::other;
}

// Other files alone; the first JPEG with the first RAW file; the remaining
// JPEGs alone; the RAW files left over alone. Each list is in name order.
void emit_group(const std::vector<const GroupedFile*>& group, std::vector<ScanEntry>& out) {
  std::vector<const std::string*> jpegs, raws;
  for (const auto* f : group) {
    switch (kind_of(f->path)) {
      case Kind::jpeg: jpegs.push_back(&f->path); break;
      case Kind::raw: raws.push_back(&f->path); break;
      case Kind::other: out.push_back({f->path, std::nullopt}); break;
    }
  }
  size_t used_raws = 0;
  for (size_t i = 0; i < jpegs.size(); ++i) {
    std::optional<std::string> companion;
    if (i == 0 && !raws.empty()) {
      companion = *raws[0];
      used_raws = 1;
    }
    out.push_back({*jpegs[i], std::move(companion)});
  }
  for (size_t i = used_raws; i < raws.size(); ++i) out.push_back({*raws[i], std::nullopt});
}

std::string_view name_of(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

using StoredMap = std::unordered_map<std::string_view, const StoredPhotoRow*>;

StoredMap map_rows(const std::vector<StoredPhotoRow>& rows) {
  StoredMap map;
  map.reserve(rows.size());
  for (const auto& r : rows) map.emplace(r.path, &r);
  return map;
}

Photo build_new_photo(const ScanEntry& e, std::string path_text, const FileStat& stat) {
  Photo p;
  p.path = std::move(path_text);
  if (e.companion) p.raw_path = utf8_lossy(*e.companion);
  p.file_name = utf8_lossy(name_of(e.file));
  p.folder = utf8_lossy(parent_of(e.file));
  p.formats.push_back(format_label(e.file));
  if (e.companion) p.formats.push_back(format_label(*e.companion));
  p.size_bytes = stat.size;
  p.modified_ms = stat.modified_ms;
  p.exif = read_exif_meta(e.file);
  // A camera JPEG beside its RAW file usually carries the same metadata;
  // one without capture time and model (an edited export) gives way to it.
  if (e.companion && !p.exif.taken_at && !p.exif.model) {
    ExifMeta raw = read_exif_meta(*e.companion);
    if (!raw.empty()) p.exif = std::move(raw);
  }
  return p;
}

std::optional<BuiltPhoto> build_one(const ScanEntry& e, const StoredMap& stored) {
  auto stat = file_size_and_mtime(e.file);
  if (!stat) return std::nullopt;
  std::string path = utf8_lossy(e.file);
  // The stamp reuses the status just read instead of reading it again.
  std::optional<std::string> stamp = stamp_with_status(*stat, e.companion);
  auto it = stored.find(path);
  // The stored record is read even when the stamp is unchanged: one that no
  // longer reads (a damaged row) is built again from its file, or the
  // photo would stay in the grid while every command that looks it up
  // skipped it. Reading costs microseconds on the pool; no file is read.
  std::optional<Photo> before;
  if (it != stored.end()) {
    if (auto read = deserialize_photo(it->second->meta)) before = std::move(*read);
  }
  if (before && it->second->stamp == *stamp) {
    // RAW metadata that could not be read before is tried again.
    bool retry_exif = (e.companion || is_raw_path(e.file)) && before->exif.empty();
    if (!retry_exif) return BuiltPhoto{{std::move(*before), std::move(*stamp)}, true, true};
  }
  Photo built = build_new_photo(e, std::move(path), *stat);
  bool same = before && it->second->stamp == *stamp && *before == built;
  return BuiltPhoto{{std::move(built), std::move(*stamp)}, same, before.has_value()};
}

// Stored rows inside sub-folders that could not be listed stay as they
// were, unless the walk found the same path anyway.
void keep_unreadable_rows(const WalkResult& walk, const std::vector<StoredPhotoRow>& stored,
                          std::vector<BuiltPhoto>& records) {
  if (walk.unreadable_dirs.empty()) return;
  std::unordered_set<std::string_view> found;
  for (const auto& r : records) found.insert(r.scanned.photo.path);
  std::vector<std::string> dirs;
  for (const auto& d : walk.unreadable_dirs) dirs.push_back(utf8_lossy(d));
  for (const auto& row : stored) {
    if (found.count(row.path)) continue;
    bool inside = std::any_of(dirs.begin(), dirs.end(),
                              [&](const std::string& d) { return path_lies_inside(row.path, d); });
    if (!inside) continue;
    if (auto photo = deserialize_photo(row.meta)) records.push_back({{std::move(*photo), row.stamp}, true, true});
  }
}

// The rows of the paths that a journaled move, trash or rename covers stay as
// they are, and none are made for its files, until the next settling
// settles that entry. An entry waits while a volume of its files is away; a
// scan of the folder that is there must not drop the half-moved photo's row,
// which the settling needs to finish or put the group back. A file at such a
// path that is known not to be the entry's (another program's, written
// there since) is listed as any other.
using JournaledPaths = std::unordered_map<std::string, JournaledFile>;

// Leaves the journaled entries' own files out of those the walk found. A
// move's file with no file at its other place (or none that can be looked
// at, its folder away) is the member, whatever its time now: another
// program touching or editing it makes it no other photo. Size and time
// tell ours from a new file only where a file stands at both places.
void leave_out_journaled_files(const JournaledPaths& covered, std::vector<std::string>& files) {
  if (covered.empty()) return;
  std::erase_if(files, [&](const std::string& path) {
    auto it = covered.find(path);
    if (it == covered.end()) return false;
    if (!it->second.other.empty() && !exists_no_follow(it->second.other)) return true;
    return is_journaled_file(path, it->second.identity) != std::optional(false);
  });
}

// Keeps the stored rows at the covered paths where no other file was found.
// A companion that the scan lists as a photo of its own at a covered path
// (another program's file under its name, the entry's own left out) is no
// longer the kept row's. One at a path no entry names is the kept row's
// own, listed alone only because its photo file was left out: it stays
// the row's, and no photo of its own.
void keep_journaled_rows(const JournaledPaths& covered, const std::vector<StoredPhotoRow>& stored,
                         std::vector<BuiltPhoto>& records) {
  if (covered.empty()) return;
  std::unordered_set<std::string_view> found;
  for (const auto& r : records) found.insert(r.scanned.photo.path);
  std::vector<BuiltPhoto> kept;
  std::unordered_set<std::string> companions;
  for (const auto& row : stored) {
    if (!covered.contains(row.path) || found.contains(row.path)) continue;
    auto photo = deserialize_photo(row.meta);
    if (!photo) continue;
    bool same = true;
    if (photo->raw_path && found.contains(*photo->raw_path)) {
      if (covered.contains(*photo->raw_path)) {
        photo->raw_path.reset();
        same = false;
      } else {
        companions.insert(*photo->raw_path);
      }
    }
    kept.push_back({{std::move(*photo), row.stamp}, same, true});
  }
  std::erase_if(records, [&](const BuiltPhoto& r) { return companions.contains(r.scanned.photo.path); });
  for (auto& k : kept) records.push_back(std::move(k));
}

// Unchanged: one record for every stored row, each equal to its row.
bool unchanged(const std::vector<BuiltPhoto>& records, const std::vector<StoredPhotoRow>& stored) {
  return records.size() == stored.size() &&
         std::all_of(records.begin(), records.end(), [](const BuiltPhoto& r) { return r.same_as_stored; });
}

}  // namespace

Status check_library_folder(Db& db, const std::string& root) {
  auto conn = lock_conn(db);
  if (!conn) return std::move(conn).take_error();
  auto folders = list_folders(conn->conn());
  if (!folders) return std::move(folders).take_error();
  if (std::find(folders->begin(), folders->end(), root) == folders->end()) {
    return fail("这个文件夹不在图库里：" + root);
  }
  return {};
}

namespace {

ScanOutcome missing_outcome() {
  ScanOutcome out;
  out.missing = true;
  return out;
}

}  // namespace

std::vector<ScanEntry> group_scan_entries(std::vector<std::string> files) {
  std::vector<GroupedFile> grouped;
  grouped.reserve(files.size());
  for (auto& f : files) {
    std::string dir(parent_of(f));
    std::string stem = group_stem(name_of(f));
    grouped.push_back({std::move(dir), std::move(stem), std::move(f)});
  }
  std::sort(grouped.begin(), grouped.end(), [](const GroupedFile& a, const GroupedFile& b) {
    if (a.dir != b.dir) return path_less(a.dir, b.dir);
    if (a.stem != b.stem) return a.stem < b.stem;
    return path_less(a.path, b.path);
  });
  std::vector<ScanEntry> out;
  out.reserve(grouped.size());
  std::vector<const GroupedFile*> group;
  for (size_t i = 0; i < grouped.size(); ++i) {
    group.push_back(&grouped[i]);
    bool last = i + 1 == grouped.size() || grouped[i + 1].dir != grouped[i].dir ||
                grouped[i + 1].stem != grouped[i].stem;
    if (last) {
      emit_group(group, out);
      group.clear();
    }
  }
  return out;
}

std::vector<std::optional<BuiltPhoto>> build_scanned_photos(const std::vector<ScanEntry>& entries,
                                                            const std::vector<StoredPhotoRow>& stored) {
  StoredMap map = map_rows(stored);
  init_exif_reader();
  // Each entry is independent; the pre-sized vector keeps entry order.
  std::vector<std::optional<BuiltPhoto>> out(entries.size());
  tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) { out[i] = build_one(entries[i], map); });
  return out;
}

Result<ScanOutcome> scan_folder(Db& db, const std::string& root, MarksImport import_marks) {
  if (auto ok = check_library_folder(db, root); !ok) return std::move(ok).take_error();
  if (!library_folder_on_disk(db, root)) return missing_outcome();
  auto stored = load_folder_photo_rows(db, root);
  if (!stored) return std::move(stored).take_error();
  auto walk = walk_folder(root);
  if (!walk) {
    if (!library_folder_on_disk(db, root)) return missing_outcome();
    return std::move(walk).take_error();
  }

  auto covered = load_journaled_paths(db);
  if (!covered) return std::move(covered).take_error();
  leave_out_journaled_files(*covered, walk->files);
  std::vector<BuiltPhoto> records;
  const std::vector<ScanEntry> entries = group_scan_entries(walk->files);
  for (auto& r : build_scanned_photos(entries, *stored)) {
    if (r) records.push_back(std::move(*r));
  }
  keep_unreadable_rows(*walk, *stored, records);
  keep_journaled_rows(*covered, *stored, records);
  // A volume that went away during the walk fails every file status; its
  // photos are not gone, so nothing is written.
  if (!library_folder_on_disk(db, root)) return missing_outcome();
  ScanOutcome out;
  for (const auto& f : walk->left_out) out.left_out.push_back(utf8_lossy(f));
  std::sort(out.left_out.begin(), out.left_out.end(), [](const auto& a, const auto& b) { return path_less(a, b); });
  if (unchanged(records, *stored)) return out;

  if (import_marks) {
    // The import itself never overrides marks the library holds.
    std::vector<Photo> fresh;
    for (const auto& r : records) {
      if (!r.known) fresh.push_back(r.scanned.photo);
    }
    auto states = import_marks(db, root, fresh);
    if (!states) return std::move(states).take_error();
    out.states = std::move(*states);
  }
  std::vector<ScannedPhoto> rows;
  rows.reserve(records.size());
  for (auto& r : records) rows.push_back(std::move(r.scanned));
  if (auto ok = replace_folder_photos(db, root, rows); !ok) return std::move(ok).take_error();
  out.photos.emplace();
  out.photos->reserve(rows.size());
  for (auto& r : rows) out.photos->push_back(std::move(r.photo));
  out.changed = true;
  return out;
}

void write_scan_outcome_members(JsonWriter& w, const ScanOutcome& outcome) {
  w.key("missing").value(outcome.missing).key("changed").value(outcome.changed).key("photos");
  if (outcome.photos) {
    w.begin_array();
    for (const auto& p : *outcome.photos) write_photo(w, p);
    w.end_array();
  } else {
    w.null();
  }
  w.key("states").begin_array();
  for (const auto& s : outcome.states) write_photo_state(w, s);
  w.end_array();
  // Only when there is something to tell: the answer keeps its usual shape.
  if (!outcome.left_out.empty()) {
    w.key("leftOut").begin_array();
    for (const auto& name : outcome.left_out) w.value(name);
    w.end_array();
  }
}

std::string write_scan_outcome(const ScanOutcome& outcome) {
  JsonWriter w;
  w.begin_object();
  write_scan_outcome_members(w, outcome);
  w.end_object();
  return w.take();
}

}  // namespace tarnfeld
