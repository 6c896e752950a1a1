#include "xmp_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>

#include "db.h"
#include "library.h"
#include "oserror.h"
#include "sidecar.h"
#include "utf8_text.h"
#include "xmp_editor.h"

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

// Reads, edits and writes (or deletes) one sidecar. A sidecar that is a
// symbolic link stays one: the file it points to is what is rewritten or
// deleted, so no copy with the old marks is left behind.
Result<Outcome> bring_in_line(const std::string& sidecar_name, const Marks& marks) {
  Result<std::string> file = follow_links(sidecar_name);
  if (!file) return fail("读不了 .xmp 文件：" + file.error());
  const std::string& sidecar = *file;
  Result<std::optional<std::string>> existing = read_whole_file(sidecar);
  if (!existing) return fail("读不了 .xmp 文件：" + existing.error());
  if (*existing && !is_valid_utf8(**existing)) return fail("这个 .xmp 文件不是 UTF-8 编码，没有改动它");
  std::optional<std::string_view> text;
  if (*existing) text = **existing;
  Result<std::optional<std::string>> updated = update_xmp_text(text, marks);
  if (!updated) return std::move(updated).take_error();
  if (*updated) {
    if (text && **updated == *text) return Outcome::unchanged;
    Status replaced = replace_file(sidecar, **updated, kTempSuffix);
    if (!replaced) return fail("写不了 .xmp 文件：" + replaced.error());
    return Outcome::written;
  }
  if (!text) return Outcome::unchanged;
  if (::unlink(sidecar.c_str()) != 0) return fail("删不掉 .xmp 文件：" + last_os_error());
  return Outcome::removed;
}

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
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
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
    Result<Outcome> outcome = bring_in_line(sidecar, item.marks);
    if (!outcome) {
      ++result.failed;
      if (!result.error) result.error = file_name_for_message(sidecar) + "：" + outcome.error();
      continue;
    }
    if (*outcome == Outcome::written) ++result.written;
    if (*outcome == Outcome::removed) ++result.removed;
    changes.emplace_back(item.path, item.marks.empty() ? std::nullopt : std::optional<std::string>(std::move(p.digest)));
  }
  Status stored = write_xmp_digests(db, changes);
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
