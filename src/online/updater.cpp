/*
 * Finds, downloads and applies new releases for the page, in the order check, download, apply,
 * restart. A check reads the manifest into a FoundUpdate when its version is newer; the download
 * fetches the package named there and verifies it before it is kept. The steps hand over through
 * ctx.pending, whose mutex is held for short copies and moves, not across a download or an
 * install. Applying takes the entry out, backs the library up under the database lock, installs,
 * and puts the entry back on failure so that the user can try again.
 */
#include "online/updater.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <mutex>
#include <tuple>
#include <vector>

#include "db/db.h"
#include "online/http.h"

namespace tarnfeld {

namespace {

std::mutex g_settings_mutex;
std::optional<UpdaterSettings> g_test_settings;  // guarded by g_settings_mutex

UpdaterError updater_error(UpdaterErrorKind kind, std::string text) { return UpdaterError{kind, std::move(text)}; }

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// An endpoint ending in "{{target}}/{{arch}}.json" becomes "linux/x86_64.json"; an endpoint
// without the placeholders is used as it is.
std::string manifest_url(const UpdaterSettings& settings) {
  return replace_all(replace_all(settings.endpoint, "{{target}}", kUpdateTarget), "{{arch}}", kUpdateArch);
}

// The number written by the `count` digits at `at`; none when the text is
// shorter or any of them is not a digit.
std::optional<int> digits_at(std::string_view text, size_t at, size_t count) {
  // The first test must come first: with 3 characters and `at` 5 the unsigned subtraction would
  // wrap to a huge number and pass.
  if (at > text.size() || text.size() - at < count) return std::nullopt;
  int value = 0;
  for (char c : text.substr(at, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "2026-12-01T08:00:00Z", "2026-12-01T16:00:00.5+08:00" -> seconds since 1970.
// The manifest comes from the network: anything but this form, a field out
// of its range included, is no date, and nothing here throws.
std::optional<int64_t> parse_rfc3339(std::string_view text) {
  // The fields sit at fixed offsets. The seconds end at offset 19, so once all six are read the
  // text has at least 19 characters and the separators below can be indexed without a length
  // check.
  auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // `digits` marks the first place after the dot, so a dot without digits is refused. The
    // fraction itself is skipped: "00.5" counts as second 0.
    size_t digits = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  std::string_view zone = text.substr(at);
  int64_t offset = 0;
  if (zone != "Z" && zone != "z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    auto zone_hours = digits_at(zone, 1, 2), zone_minutes = digits_at(zone, 4, 2);
    if (!zone_hours || !zone_minutes || *zone_hours > 23 || *zone_minutes > 59) return std::nullopt;
    // The offset is what local time is ahead of UTC, so it is subtracted at the end:
    // 16:00:00+08:00 gives 28800 and comes out as 08:00:00 UTC.
    offset = (*zone_hours * 3600 + *zone_minutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads the fields as UTC; mktime would shift the result by the time zone of the machine.
  return static_cast<int64_t>(timegm(&tm)) - offset;
}

UpdaterError manifest_error(const std::string& why) {
  return updater_error(UpdaterErrorKind::other, "更新清单读不懂：" + why);
}

}  // namespace

// The required members are read before the versions are compared, and the platform is looked up
// before the result of that comparison is used. A feed without a package for this platform is
// therefore reported as no_release even when its version is not newer.
UpdaterResult<std::optional<FoundUpdate>> read_manifest(const UpdaterSettings& settings, std::string_view text) {
  auto json = parse_json(text);
  if (!json) return manifest_error("不是有效的 JSON");
  if (!json->is_object()) return manifest_error(invalid_type(*json, "a manifest object"));
  auto version = read_string(*json, "version");
  if (!version) return manifest_error(version.error());
  auto notes = read_optional_string(*json, "notes");
  if (!notes) return manifest_error(notes.error());
  auto pub_date = read_optional_string(*json, "pub_date");
  if (!pub_date) return manifest_error(pub_date.error());
  auto platforms = read_object(*json, "platforms");
  if (!platforms) return manifest_error(platforms.error());
  auto newer = compare_versions(*version, settings.current_version);
  if (!newer) return manifest_error("版本号 " + *version + " 不是有效的版本");
  const std::string target = std::string(kUpdateTarget) + "-" + kUpdateArch;
  auto platform = (*platforms)->find(target);
  if (platform == (*platforms)->end())
    return updater_error(UpdaterErrorKind::no_release, "the manifest has no package for " + target);
  // Success with an empty optional means up to date, which callers must tell apart from the error
  // alternative. The url and signature are not looked at in this case.
  if (*newer <= 0) return std::optional<FoundUpdate>();
  auto url = read_string(*platform, "url");
  if (!url) return manifest_error(url.error());
  auto signature = read_string(*platform, "signature");
  if (!signature) return manifest_error(signature.error());
  FoundUpdate found;
  found.version = *version;
  found.current_version = settings.current_version;
  // Missing notes become an empty string, and a missing date leaves `date` at 0; a date that is
  // present but unreadable fails the whole manifest.
  found.notes = notes->value_or("");
  if (*pub_date) {
    auto seconds = parse_rfc3339(**pub_date);
    if (!seconds) return manifest_error("发布时间 " + **pub_date + " 不是 RFC 3339 时间");
    found.date = *seconds;
  }
  found.url = *url;
  found.signature = *signature;
  // The settings travel with the update, so download, verification and installation use the same
  // key, time-out and directory as the check that found it.
  found.settings = settings;
  return std::optional<FoundUpdate>(std::move(found));
}

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

// A failed exchange is a network fault, except an HTTP client that could not
// be set up, which no check of the network would mend.
UpdaterError transport_error(const HttpFailure& failure) {
  if (failure.kind == HttpFailureKind::no_client) return updater_error(UpdaterErrorKind::other, kNoHttpClientMessage);
  return updater_error(UpdaterErrorKind::network, failure.text);
}

std::string update_info_json(const FoundUpdate& u) {
  JsonWriter w;
  w.begin_object().key("version").value(u.version).key("currentVersion").value(u.current_version);
  w.key("notes").value(u.notes).key("date").value(u.date).end_object();
  return w.take();
}

// `downloaded` is the running sum, not the last chunk. A total of 0 tells the page that the server
// announced no length.
std::string progress_json(uint64_t downloaded, uint64_t total) {
  JsonWriter w;
  w.begin_object().key("event").value("downloading").key("data").begin_object();
  w.key("downloaded").value(downloaded).key("total").value(total).end_object().end_object();
  return w.take();
}

// What Pending holds, moved out of its mutex. An update without a package means that it was found
// but not yet downloaded.
struct PendingEntry {
  std::shared_ptr<FoundUpdate> update;
  std::optional<std::string> package;
};

PendingEntry take_entry(Pending& pending) {
  std::lock_guard lock(pending.lock);
  PendingEntry e{std::move(pending.update), std::move(pending.package)};
  pending.update = nullptr;
  // A moved-from optional still counts as holding a value, so without the reset Pending would seem
  // to have a package.
  pending.package.reset();
  return e;
}

// Puts back exactly what was taken, dropping anything stored meanwhile.
void put_back(Pending& pending, PendingEntry entry) {
  std::lock_guard lock(pending.lock);
  pending.update = std::move(entry.update);
  pending.package = std::move(entry.package);
}

// Backs the library up and empties its write-ahead log, then installs, all
// while holding the database lock so that no other command writes meanwhile.
// Returns the inner text of a failed backup step, or the install outcome.
std::variant<std::string, std::optional<UpdaterError>> backup_then_install(Db& db, const FoundUpdate& update,
                                                                           std::string_view package) {
  // `locked` lives until the return, so the database lock covers the backup, the checkpoint and
  // the whole installation.
  auto locked = lock_conn(db);
  if (!locked) return locked.error();
  Conn& conn = locked->conn();
  // Without a data directory there is no place for a backup, and the step is skipped; the
  // checkpoint still runs.
  if (db.data_dir) {
    auto backup = backup_database(conn, *db.data_dir, "before-update-" + update.version);
    if (!backup) return backup.error();
  }
  auto checkpoint = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint) return checkpoint.error();
  auto row = checkpoint->step();
  if (!row) return row.error();
  if (!*row) return std::string("数据库出错：Query returned no rows");
  return install_update(update, package);
}

}  // namespace

UpdaterSettings updater_settings() {
  std::lock_guard lock(g_settings_mutex);
  // Settings put in place by a test win over the built-in ones. Both are returned by value, so the
  // caller needs no lock.
  if (g_test_settings) return *g_test_settings;
  UpdaterSettings s;
  s.endpoint = TARNFELD_UPDATE_ENDPOINT;
  s.pubkey = TARNFELD_UPDATE_PUBKEY;
  s.current_version = TARNFELD_VERSION;
  return s;
}

void set_updater_settings_for_testing(std::optional<UpdaterSettings> settings) {
  std::lock_guard lock(g_settings_mutex);
  g_test_settings = std::move(settings);
}

std::string updater_error_message(const UpdaterError& error) {
  // The first three kinds show a fixed sentence and drop the technical text of the error; only
  // `other` shows its own text, which therefore has to be fit for the user.
  switch (error.kind) {
    case UpdaterErrorKind::no_release: return "更新服务器上还没有这个平台的版本";
    case UpdaterErrorKind::network: return "连不上更新服务器，请检查网络";
    case UpdaterErrorKind::bad_signature: return "更新包签名校验失败，已停止安装";
    case UpdaterErrorKind::other: break;
  }
  return error.text;
}

// Gives none when either text is not a full three-part version. For example, 1.10.0 is newer than
// 1.9.5, 1.0.0-rc.10 is newer than 1.0.0-rc.9, and 1.0.0 is newer than both.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
  };
  auto parse = [](std::string_view v) -> std::optional<Version> {
    v = v.substr(0, v.find('+'));  // build metadata does not order
    std::string_view core = v.substr(0, v.find('-'));
    Version out;
    uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      size_t end = i < 2 ? core.find('.', at) : core.size();
      if (end == std::string_view::npos || end == at || end - at > 18) return std::nullopt;
      for (size_t k = at; k < end; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(core[k]))) return std::nullopt;
        *parts[i] = *parts[i] * 10 + static_cast<uint64_t>(core[k] - '0');
      }
      at = end + 1;
    }
    if (core.size() < v.size()) {
      std::string_view pre = v.substr(core.size() + 1);
      if (pre.empty()) return std::nullopt;
      // The loop also runs with `s` equal to the size, which happens after a trailing dot: "rc."
      // then yields an empty identifier and is refused. After a normal last identifier `s` is one
      // past the size and the loop ends.
      for (size_t s = 0; s <= pre.size();) {
        size_t e = std::min(pre.find('.', s), pre.size());
        if (e == s) return std::nullopt;
        out.pre.emplace_back(pre.substr(s, e - s));
        s = e + 1;
      }
    }
    return out;
  };
  auto x = parse(a), y = parse(b);
  if (!x || !y) return std::nullopt;
  auto cmp = [](auto p, auto q) { return p < q ? -1 : p > q ? 1 : 0; };
  if (int c = cmp(std::tie(x->major, x->minor, x->patch), std::tie(y->major, y->minor, y->patch))) return c;
  // A release is newer than any of its pre-releases.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    const std::string& p = x->pre[i];
    const std::string& q = y->pre[i];
    auto numeric = [](const std::string& t) {
      return std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    bool pn = numeric(p), qn = numeric(q);
    int c = 0;
    if (pn && qn) {
      // Numbers are compared as text, so their length cannot overflow anything. The shorter one is
      // smaller, 9 before 10, and equal lengths order digit by digit.
      c = p.size() != q.size() ? cmp(p.size(), q.size()) : cmp(p, q);  // no leading zeros in semver
    } else if (pn != qn) {
      c = pn ? -1 : 1;  // numeric identifiers order before alphanumeric ones
    } else {
      c = cmp(p, q);
    }
    if (c) return c;
  }
  // With all shared identifiers equal, the longer list is newer: 1.0.0-rc is older than
  // 1.0.0-rc.1.
  return cmp(x->pre.size(), y->pre.size());
}

UpdaterResult<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings) {
  // Checked before the request, so a build without an endpoint or a readable public key fails
  // without touching the network.
  if (auto bad = check_updater_settings(settings)) return *bad;
  HttpRequest request;
  request.url = manifest_url(settings);
  request.total_timeout = settings.timeout;
  request.headers = {{"Accept", "application/json"}};
  HttpExchange reply = http_transport().send(request, nullptr);
  if (reply.failure) return transport_error(*reply.failure);
  if (!is_success(reply.status))
    return updater_error(UpdaterErrorKind::no_release, "the manifest answered " + std::to_string(reply.status));
  return read_manifest(settings, reply.body);
}

// The package is collected in memory and returned only after its signature and signed version
// verify, so a caller does not get to see unverified bytes.
UpdaterResult<std::string> download_update(const FoundUpdate& update, const ChunkProgress& progress) {
  HttpRequest request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  // The limit is on a stall, not on the whole download, so that a large
  // package on a slow line still arrives.
  request.connect_timeout = update.settings.timeout;
  request.total_timeout = std::chrono::milliseconds(0);
  request.stall_timeout = update.settings.timeout;
  std::string package;
  HttpChunkSink sink = [&](int status, std::string_view chunk, std::optional<uint64_t> length) {
    if (!is_success(status)) return;  // an error page is not a package
    progress(chunk.size(), length);
    package.append(chunk);
  };
  HttpExchange reply = http_transport().send(request, &sink);
  // A transfer that broke off is caught here, before the status is looked at, and the part already
  // received is thrown away.
  if (reply.failure) return transport_error(*reply.failure);
  if (!is_success(reply.status))
    return updater_error(UpdaterErrorKind::network, "the package answered " + std::to_string(reply.status));
  if (auto bad = verify_package(update, package)) return *bad;
  return package;
}

// ---- Commands ----

Reply update_check_command(CommandContext& ctx, const Json&) {
  auto checked = check_for_update(updater_settings());
  if (auto* error = std::get_if<UpdaterError>(&checked)) return Reply::failure(updater_error_message(*error));
  auto& found = std::get<0>(checked);
  // The JSON must be built before the block below moves the contents out of `found`.
  std::string result = found ? update_info_json(*found) : "null";
  {
    std::lock_guard lock(ctx.pending.lock);
    // A successful check replaces the entry and drops a package downloaded earlier, even for the
    // same version. A failed check has returned above and leaves the entry alone.
    ctx.pending.update = found ? std::make_shared<FoundUpdate>(std::move(*found)) : nullptr;
    ctx.pending.package.reset();
  }
  return Reply::success(std::move(result));
}

Reply update_download_command(CommandContext& ctx, const Json& args) {
  auto arg = args.find("onProgress");
  if (arg == args.end()) return Reply::failure(missing_key("update_download", "onProgress"));
  auto channel = ctx.app.open_channel(*arg);
  if (!channel) return Reply::failure(invalid_args("onProgress", "update_download", channel.error()));
  std::shared_ptr<FoundUpdate> update;
  {
    std::lock_guard lock(ctx.pending.lock);
    // The copied pointer keeps the update alive if another check replaces the entry while the
    // download runs without the mutex.
    update = ctx.pending.update;
  }
  if (!update) return Reply::failure("没有待安装的新版本，请重新检查更新");
  auto target = install_target(update->settings);
  if (auto* refused = std::get_if<UpdaterError>(&target)) return Reply::failure(updater_error_message(*refused));
  uint64_t downloaded = 0;
  auto got = download_update(*update, [&](uint64_t n, std::optional<uint64_t> total) {
    downloaded += n;
    // A progress message that cannot be delivered is dropped; the download
    // goes on.
    try {
      (*channel)->send(progress_json(downloaded, total.value_or(0)));
    } catch (const std::exception&) {
    }
  });
  if (auto* error = std::get_if<UpdaterError>(&got)) return Reply::failure(updater_error_message(*error));
  std::lock_guard lock(ctx.pending.lock);
  // Stored only into the entry it was downloaded for.
  if (ctx.pending.update && ctx.pending.update->version == update->version)
    ctx.pending.package = std::move(std::get<0>(got));
  return Reply::null_success();
}

Reply update_apply_command(CommandContext& ctx, const Json&) {
  // Taking the entry leaves Pending empty during the installation, so a second apply meanwhile
  // finds no package instead of installing twice.
  PendingEntry entry = take_entry(ctx.pending);
  if (!entry.update || !entry.package) {
    put_back(ctx.pending, std::move(entry));
    return Reply::failure("安装包还没下载好，请重新点下载");
  }
  // A copy that cannot replace itself is refused before the backup, which
  // would otherwise push an older backup out of those kept.
  auto target = install_target(entry.update->settings);
  if (auto* refused = std::get_if<UpdaterError>(&target)) {
    put_back(ctx.pending, std::move(entry));
    return Reply::failure(updater_error_message(*refused));
  }
  // Invariant: the Pending mutex is not held here; the database lock is taken
  // and released inside backup_then_install.
  std::optional<UpdaterError> failed;
  // If the database did not open there is no connection to back up or checkpoint, and the update
  // is installed directly.
  if (ctx.db.open_error) {
    failed = install_update(*entry.update, *entry.package);
  } else {
    auto outcome = backup_then_install(ctx.db, *entry.update, *entry.package);
    // The text alternative means that a step before the installation failed and the install
    // directory was not touched; the other alternative carries the result of install_update.
    if (auto* inner = std::get_if<std::string>(&outcome)) {
      put_back(ctx.pending, std::move(entry));
      return Reply::failure("安装前备份图库数据库没成功，为了安全没有安装：" + *inner);
    }
    failed = std::get<1>(outcome);
  }
  if (failed) {
    put_back(ctx.pending, std::move(entry));
    return Reply::failure(updater_error_message(*failed));
  }
  // Pending stays empty after a successful installation. This process still runs the old program
  // until update_restart is called.
  return Reply::null_success();
}

Reply update_restart_command(CommandContext& ctx, const Json&) {
  ctx.app.restart();
  return Reply::null_success();
}

}  // namespace tarnfeld
