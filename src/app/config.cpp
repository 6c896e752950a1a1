/*
 * Builds the application's configuration from constants, build-time values and the assets handed
 * in, and holds the one process-wide copy. The version text must parse first, so a malformed one
 * fails the whole configuration. set_app_config has to run before the first app_config, which
 * returns a reference into the stored copy.
 */
#include "app/config.h"

#include <cassert>
#include <charconv>
#include <memory>

namespace tarnfeld {

namespace {

constexpr const char* kDefaultEndpoint = "https://releases.tarnfeld.app/releases/tarnfeld/{{target}}-{{arch}}.json";

std::unique_ptr<AppConfig>& current_config() {
  static std::unique_ptr<AppConfig> config;
  return config;
}

Result<unsigned> parse_version_number(std::string_view part) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  // from_chars stops at the first non-digit without an error, so the end check is what rejects
  // "1x". A lone "0" passes, "01" does not.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
    return fail("版本号无效：" + std::string(part));
  return n;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may hold a dash itself: "1.2.3+a-b" gives build
  // "a-b" and no pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = core.substr(dash + 1);
    core = core.substr(0, dash);
  }
  unsigned* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("版本号无效：" + std::string(text));
    auto n = parse_version_number(core.substr(0, dot));
    if (!n) return fail("版本号无效：" + std::string(text));
    *fields[i] = *n;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

Result<AppConfig> build_app_context(std::span<const PageAsset> page, std::span<const PageAsset> icons) {
  AppConfig c;
  c.product_name = "Tarnfeld";
  c.version = TARNFELD_VERSION;
  auto semver = parse_semver(c.version);
  if (!semver) return fail(semver.error());
  c.semver = *semver;
  c.identifier = "app.tarnfeld.tarnfeld";
  c.package_name = "tarn-feld";
  c.authors = "you";
  c.description = "为自然与野生动物摄影师整理、筛选和识别照片的桌面应用";
  c.dev_url = "http://localhost:1420/";

  c.window.title = "岚渡集";
  c.window.width = 1440;
  c.window.height = 900;
  c.window.min_width = 1000;
  c.window.min_height = 640;

  std::string endpoint = TARNFELD_UPDATE_ENDPOINT;
  c.updater.endpoints = {endpoint.empty() ? kDefaultEndpoint : endpoint};
  c.updater.pubkey = TARNFELD_UPDATE_PUBKEY;
  c.updater.require_signed_version = true;

  c.page = page;
  c.icons = icons;
  c.link_schemes = {"http", "https", "mailto", "tel"};
  return c;
}

const AppConfig& app_config() {
  assert(current_config());
  return *current_config();
}

// Destroys the previous object, so references from an earlier app_config do not survive a second
// call.
void set_app_config(AppConfig config) { current_config() = std::make_unique<AppConfig>(std::move(config)); }

}  // namespace tarnfeld
