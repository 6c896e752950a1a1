// What the shell needs to open the application: the identity it gives the
// desktop, the one window, and the page and icons it serves. The app fills it
// in at start (app/config.h adds what the rest of the program reads).
#pragma once

#include <span>
#include <string>

#include "shell/page_assets.h"

namespace tarnfeld {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
};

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

struct ShellConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;  // names the XDG data and cache folders
  WindowConfig window;
  std::span<const PageAsset> page;
  std::span<const PageAsset> icons;
};

}  // namespace tarnfeld
