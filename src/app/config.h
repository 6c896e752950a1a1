// The application's fixed configuration: identity, the one window, the page
// carried in the executable, the update client's settings, and what the page
// may ask of the shell. Nothing of it is read from a file at run time.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/page_assets.h"

namespace tarnfeld {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+build"; no leading zeros, no missing part.
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focused = true, centered = false;
  bool fullscreen = false, maximized = false;
  bool zoom_hotkeys = false;
};

struct UpdaterConfig {
  // One release manifest address; "{{target}}" and "{{arch}}" are replaced
  // by the running system's target name and processor architecture.
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key file
  bool require_signed_version = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;  // names the XDG data and cache folders
  std::string package_name;
  std::string authors;
  std::string description;
  std::string dev_url;  // the page of a development server, used by no release build
  WindowConfig window;
  UpdaterConfig updater;
  std::span<const PageAsset> page;
  std::span<const PageAsset> icons;
  // Link schemes the page may open outside the application.
  std::vector<std::string> link_schemes;
};

// Assembles the configuration around the embedded page.
Result<AppConfig> build_app_context(std::span<const PageAsset> page, std::span<const PageAsset> icons);

// The configuration of the running application; valid once start-up built it.
const AppConfig& app_config();
void set_app_config(AppConfig config);

// True for http, https, mailto and tel addresses: the only ones the page may
// hand to the system's opener.
bool is_openable_link(std::string_view url);

}  // namespace tarnfeld
