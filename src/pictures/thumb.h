// The preview maker and its cache, and the server of the `thumb` scheme.
// Every thumbnail, preview and full-size picture that the page shows is
// answered here: from the cache when it holds a complete JPEG for the
// photo's current size and modification time, else decoded, fitted, turned
// upright, encoded and cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/scheme.h"
#include "library/library.h"

namespace tarnfeld {

struct Inner;

// Long edge that asks for the full-size picture, and the key edge under
// which a RAW file's full-size picture is cached (it differs from the
// picture of a TIFF file of the same folder made at full size).
inline constexpr int32_t kFullEdge = -1;
inline constexpr int32_t kRawFullEdge = -2;

// The cache file of (photo path, size, modification time, key edge):
// thumbs_dir / "{:016x}.jpg" of a SipHash-1-3 over the path's components,
// the size, the time and the edge. /a//b/./c.jpg and /a/b/c.jpg share it.
std::filesystem::path preview_cache_path(const Inner& inner, std::string_view path, uint64_t size,
                                         uint64_t modified_ms, int32_t edge);

// A JPEG of the photo at `long_edge` (kFullEdge for full size) and
// `quality`. When the photo cannot be examined, `known` (the size and time
// the page knows) still finds the preview cached earlier at the nearest
// edge the page asks at, or else at full size. Fails with "找不到这个文件", "照片所在的文件夹没有连接，也没有缓存过的缩略图",
// the loader's or the encoder's message.
Result<std::string> make_preview_jpeg(const Inner& inner, const std::string& path, int32_t long_edge,
                                      int quality, std::optional<FileStat> known);

// One `thumb` request: path and query of the address decide the answer;
// 200 with an image, or 400, 403 or 500 with a text. Never throws.
SchemeResponse serve_thumb(const std::shared_ptr<Inner>& inner, const SchemeRequest& request);

// The request's query as serve_thumb reads it.
struct ThumbQuery {
  uint32_t size = 400;  // clamped to 64..2400
  bool full = false;
  std::optional<FileStat> known;
};
ThumbQuery parse_thumb_query(std::string_view query);

}  // namespace tarnfeld
