#include "marks/xmp_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/file_locks.h"
#include "core/oserror.h"
#include "core/utf8_text.h"
#include "db/db.h"
#include "library/file_group.h"
#include "library/library.h"
#include "marks/sidecar.h"
#include "marks/xmp_editor.h"

namespace tarnfeld {

namespace {

// Appended to the whole sidecar name; fixed per photo, so calls for the same
// photos must not overlap (the page chains them).
constexpr std::string_view kTempSuffix = ".tfd-tmp";

enum class Outcome { unchanged, written, removed };

// An item whose sidecar needs work, with the digest of its marks.
struct Due {
  const XmpItem* item;
  std::string digest;
};

bool folder_reachable(const std::string& sidecar) {
  size_t slash = sidecar.rfind('/');
  if (slash == std::string::npos) return false;
  std::string folder = slash == 0 ? "/" : sidecar.substr(0, slash);
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string file_name_for_message(const std::string& path) {
  size_t slash = path.rfind('/');
  return utf8_lossy(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1));
}

// The cause of a failed write or deletion of `sidecar`: what visibly holds
// it (a locked file, a read-only folder) in the user's words, since the
// system's "不允许这样操作" says nothing of it; the system's text, kept with
// its number, goes to the log then. Else the system's text.
std::string failure_cause(const std::string& sidecar, const std::string& os_text) {
  std::optional<std::string> why = why_unchangeable(sidecar);
  if (!why) return os_text;
  std::fprintf(stderr, "tarnfeld: %s: %s\n", sidecar.c_str(), os_text.c_str());
  return *why;
}

// The xmp:Rating that the system wrote last into a photo's sidecar, from the
// marks that its stored digest records. The marks import stores the digest
// of what it took over, so a rating it took from another program counts as
// written here: the user may change it and clear it.
std::optional<int32_t> rating_written_by(const std::string& digest) {
  std::optional<Json> json = parse_json(digest);
  if (!json) return std::nullopt;
  Result<Marks> marks = read_marks(*json);
  if (!marks) return std::nullopt;
  if (marks->flag == "reject") return -1;
  if (marks->rating > 0) return std::min<int32_t>(marks->rating, 5);
  return std::nullopt;
}

// Reads, edits and writes (or deletes) one sidecar. A sidecar that is a
// symbolic link stays one: the file it points to is what is rewritten or
// deleted, so no copy with the old marks is left behind. A link is written
// through only to a file that exists: one whose target is missing would
// create a file wherever it points, so it is refused and left as it is.
// A sidecar that another photo of the same name also uses (a.CR3 and a.NEF
// share a.xmp) may be wanted by that photo: it is never deleted, but loses
// the system's properties; `shared_with_another` is asked only when the
// file would go.
Result<Outcome> bring_in_line(const std::string& sidecar_name, const Marks& marks, const SidecarContext& context,
                              const std::function<bool()>& shared_with_another) {
  Result<std::string> file = follow_links(sidecar_name);
  if (!file) return fail("读不了 .xmp 文件：" + file.error());
  const std::string& sidecar = *file;
  Result<std::optional<std::string>> existing = read_whole_file(sidecar);
  if (!existing) return fail("读不了 .xmp 文件：" + existing.error());
  if (*existing && !is_valid_utf8(**existing)) return fail("这个 .xmp 文件不是 UTF-8 编码，没有改动它");
  std::optional<std::string_view> text;
  if (*existing) text = **existing;
  Result<std::optional<std::string>> updated = update_xmp_text(text, marks, context);
  if (updated && !*updated && text && shared_with_another()) {
    SidecarContext keep = context;
    keep.keep_file = true;
    updated = update_xmp_text(text, marks, keep);
  }
  if (!updated) return std::move(updated).take_error();
  if (*updated) {
    if (text && **updated == *text) return Outcome::unchanged;
    if (!text && sidecar != sidecar_name)
      return fail("这个 .xmp 文件是指向 " + utf8_lossy(sidecar) + " 的链接，那个文件不存在，没有改动它");
    Status replaced = replace_file(sidecar, **updated, kTempSuffix);
    if (!replaced) return fail("写不了 .xmp 文件：" + failure_cause(sidecar, replaced.error()));
    return Outcome::written;
  }
  if (!text) return Outcome::unchanged;
  if (::unlink(sidecar.c_str()) != 0) return fail("删不掉 .xmp 文件：" + failure_cause(sidecar, last_os_error()));
  return Outcome::removed;
}

// Another RAW file of the same name lies beside the photo's RAW file, so
// that both map to one sidecar.
bool sidecar_used_by_another(const Photo& photo) {
  std::optional<std::string> raw = group_raw_path(photo.raw_path, photo.path);
  if (!raw) return false;
  std::vector<std::string> members{photo.path};
  if (photo.raw_path) members.push_back(*photo.raw_path);
  return sidecar_is_shared(members, *raw);
}

// The stored digests as this run changes them, the changes in the order
// made, and the photos with a digest whose sidecar is a given one. That
// lookup goes through an index of the rows by folder and name, built at
// its first use.
class DigestRows {
 public:
  explicit DigestRows(XmpDigests rows) : rows_(std::move(rows)) {}

  const std::string* find(const std::string& path) const {
    auto found = rows_.find(path);
    return found == rows_.end() ? nullptr : &found->second;
  }

  void set(const std::string& path, std::optional<std::string> digest) {
    if (digest) {
      bool added = rows_.insert_or_assign(path, *digest).second;
      if (added && built_) {
        // A row taken earlier in this run may come back: listed once.
        std::vector<std::string>& listed = by_name_[name_key(path)];
        if (std::find(listed.begin(), listed.end(), path) == listed.end()) listed.push_back(path);
      }
    } else {
      rows_.erase(path);
    }
    changes_.emplace_back(path, std::move(digest));
  }

  const std::vector<std::pair<std::string, std::optional<std::string>>>& changes() const { return changes_; }

  // The other photos with a row whose sidecar is `sidecar`, with their digests.
  Result<std::vector<std::pair<std::string, std::string>>> sharers(Db& db, const std::string& sidecar,
                                                                   const std::string& photo_path) {
    if (!built_) build();
    std::vector<std::pair<std::string, std::string>> out;
    auto found = by_name_.find(name_key(sidecar));
    if (found == by_name_.end()) return out;
    std::vector<std::string> candidates;
    for (const std::string& path : found->second)
      if (path != photo_path && rows_.contains(path)) candidates.push_back(path);
    if (candidates.empty()) return out;
    Result<std::vector<Photo>> photos = load_photos_at(db, candidates);
    if (!photos) return std::move(photos).take_error();
    for (const Photo& other : *photos) {
      std::string theirs = sidecar_path(other.path, other.raw_path);
      if (theirs == sidecar || same_file(theirs, sidecar)) out.emplace_back(other.path, rows_.at(other.path));
    }
    return out;
  }

 private:
  // The folder and the name without extension, ASCII letters lower-cased:
  // a.JPG with its companion a.cr3, a.NEF and a.xmp share one key.
  static std::string name_key(std::string_view path) {
    std::string key(parent_of(path));
    key += '/';
    for (char c : stem_of(path)) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return key;
  }

  void build() {
    for (const auto& [path, digest] : rows_) by_name_[name_key(path)].push_back(path);
    built_ = true;
  }

  XmpDigests rows_;
  std::vector<std::pair<std::string, std::optional<std::string>>> changes_;
  bool built_ = false;
  std::unordered_map<std::string, std::vector<std::string>> by_name_;
};

// Every photo with a stored digest that is not among the items gets empty
// marks, so that what was written earlier is taken out of its sidecar.
void add_missing_photos(std::vector<XmpItem>& items, const XmpDigests& digests) {
  std::unordered_set<std::string_view> given;
  given.reserve(items.size());
  for (const XmpItem& item : items) given.insert(item.path);
  std::vector<XmpItem> extra;
  for (const auto& [path, digest] : digests)
    if (!given.contains(path)) extra.push_back(XmpItem{path, Marks{}});
  for (XmpItem& item : extra) items.push_back(std::move(item));
}

}  // namespace

std::string xmp_sync_result_json(const XmpSyncResult& r) {
  JsonWriter w;
  w.begin_object();
  w.key("written").value(r.written);
  w.key("removed").value(r.removed);
  w.key("offline").value(r.offline);
  w.key("failed").value(r.failed);
  w.key("error").value(r.error);
  w.end_object();
  return w.take();
}

Result<XmpSyncResult> sync_xmp(Db& db, std::vector<XmpItem> items, bool full, bool force) {
  Result<XmpDigests> digests = load_xmp_digests(db);
  if (!digests) return std::move(digests).take_error();
  if (full) add_missing_photos(items, *digests);

  // An unchanged photo costs a lookup and a digest comparison: only the
  // photos that need work are looked up in the photo table and on disk.
  std::vector<Due> due;
  for (XmpItem& item : items) {
    std::string digest = marks_digest(item.marks);
    auto stored = digests->find(item.path);
    if (stored != digests->end() ? (!force && stored->second == digest) : item.marks.empty()) continue;
    due.push_back({&item, std::move(digest)});
  }
  std::vector<std::string> paths;
  paths.reserve(due.size());
  for (const Due& p : due) paths.push_back(p.item->path);
  Result<std::vector<Photo>> photos = paths.empty() ? std::vector<Photo>{} : load_photos_at(db, paths);
  if (!photos) return std::move(photos).take_error();
  std::unordered_map<std::string_view, const Photo*> by_path;
  by_path.reserve(photos->size());
  for (const Photo& photo : *photos) by_path.emplace(photo.path, &photo);

  XmpSyncResult result;
  DigestRows rows(std::move(*digests));
  for (Due& p : due) {
    const XmpItem& item = *p.item;
    // A path that is no library photo is skipped, and its row stays.
    auto found = by_path.find(item.path);
    if (found == by_path.end()) continue;
    const Photo& photo = *found->second;
    std::string sidecar = sidecar_path(photo.path, photo.raw_path);
    if (!folder_reachable(sidecar)) {
      // The row keeps its digest, so a later call does the work once the
      // volume is back.
      ++result.offline;
      continue;
    }
    // Only marks without stars or reject leave the sidecar's rating to what
    // was written before.
    SidecarContext context;
    const std::string* stored = rows.find(item.path);
    if (stored && item.marks.rating == 0 && item.marks.flag != "reject")
      context.rating_written = rating_written_by(*stored);
    Result<Outcome> outcome =
        bring_in_line(sidecar, item.marks, context, [&] { return sidecar_used_by_another(photo); });
    if (!outcome) {
      ++result.failed;
      if (!result.error) result.error = file_name_for_message(sidecar) + "：" + outcome.error();
      continue;
    }
    if (*outcome == Outcome::written) ++result.written;
    if (*outcome == Outcome::removed) ++result.removed;
    std::optional<std::string> digest;
    if (!item.marks.empty()) digest = std::move(p.digest);
    if (group_raw_path(photo.raw_path, photo.path)) {
      // Another photo of the same name uses this sidecar too. The file now
      // holds this photo's marks (or none of the system's), so a row of the
      // other photo that claims other marks no longer says what the file
      // holds: it goes, and the other photo's next sync writes its marks.
      Result<std::vector<std::pair<std::string, std::string>>> sharers = rows.sharers(db, sidecar, photo.path);
      if (!sharers) return std::move(sharers).take_error();
      for (const auto& [other, theirs] : *sharers)
        if (theirs != digest) rows.set(other, std::nullopt);
    }
    rows.set(item.path, std::move(digest));
  }
  Status stored = write_xmp_digests(db, rows.changes());
  if (!stored) return std::move(stored).take_error();
  return result;
}

Reply sync_xmp_command(CommandContext& ctx, const Json& args) {
  constexpr std::string_view kCommand = "sync_xmp";
  for (const char* key : {"items", "full", "force"})
    if (!args.contains(key)) return Reply::failure(missing_key(kCommand, key));
  Result<std::vector<XmpItem>> items = read_xmp_items(args["items"]);
  if (!items) return Reply::failure(invalid_args("items", kCommand, items.error()));
  Result<bool> full = as_bool(args["full"]);
  if (!full) return Reply::failure(invalid_args("full", kCommand, full.error()));
  Result<bool> force = as_bool(args["force"]);
  if (!force) return Reply::failure(invalid_args("force", kCommand, force.error()));
  Result<XmpSyncResult> result = sync_xmp(ctx.db, std::move(items).value(), *full, *force);
  if (!result) return Reply::failure(result.error());
  return Reply::success(xmp_sync_result_json(*result));
}

}  // namespace tarnfeld
