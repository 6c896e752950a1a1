// The page carried inside the executable: every file of the built page,
// compressed with Brotli by the build (cmake/page.cmake generates the table),
// and the window icons.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnfeld {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/index-xxxx.js", ...
  const unsigned char* brotli;
  size_t brotli_size;
  size_t size;  // once decompressed
};

// Defined by the generated source.
std::span<const PageAsset> page_assets();
// The window icons as PNG files: "32x32.png", "128x128.png", "256x256.png".
std::span<const PageAsset> icon_assets();

// The decompressed bytes of one asset of `table` by its path, kept after the
// first call; none when there is no such file or it does not decompress.
std::optional<std::string_view> asset_bytes(std::span<const PageAsset> table, std::string_view path);

// "text/html; charset=utf-8" and the like, from the file name's extension.
std::string_view content_type_for(std::string_view path);

}  // namespace tarnfeld
