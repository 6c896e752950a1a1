// The application's fixed configuration: identity, the one window, the page
// carried in the executable, the update client's settings, and what the page
// may ask of the shell. Nothing of it is read from a file at run time.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/page_assets.h"
#include "shell/shell_config.h"

namespace tarnfeld {

// "1.2.3", "1.2.3-beta.1", "1.2.3+build"; no leading zeros, no missing part.
Result<SemVer> parse_semver(std::string_view text);

struct UpdaterConfig {
  // One release manifest address; "{{target}}" and "{{arch}}" are replaced
  // by the running system's target name and processor architecture.
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key file
  bool require_signed_version = true;
};

// The shell's part (identity, window, page and icons) and the rest.
struct AppConfig : ShellConfig {
  std::string package_name;
  std::string authors;
  std::string description;
  std::string dev_url;  // the page of a development server, used by no release build
  UpdaterConfig updater;
  // Link schemes the page may open outside the application.
  std::vector<std::string> link_schemes;
};

// Assembles the configuration around the embedded page.
Result<AppConfig> build_app_context(std::span<const PageAsset> page, std::span<const PageAsset> icons);

// The configuration of the running application; valid once start-up built it.
const AppConfig& app_config();
void set_app_config(AppConfig config);

}  // namespace tarnfeld
