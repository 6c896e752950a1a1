/*
 * Looks up files in a table of Brotli-compressed assets and hands out their plain bytes.
 * asset_bytes decompresses a file when it is first asked for and then returns views of the one
 * kept copy, with a mutex guarding the shared cache. content_type_for works apart from the table,
 * from the path's text alone.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <map>
#include <memory>
#include <mutex>

namespace tarnfeld {

namespace {

std::optional<std::string> decompress(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  size_t out_size = out.size();
  // `out_size` goes in as the buffer's capacity and comes back as the bytes written, so a stream
  // longer or shorter than the recorded size gives none.
  auto rc = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string_view> asset_bytes(std::span<const PageAsset> table, std::string_view path) {
  // Decompressed once per file and kept: the page's few files are small, and
  // every reload asks for them again.
  static std::mutex mu;
  // Keyed by the address of the compressed bytes, so equal paths in two tables stay apart. Entries
  // are never removed, which keeps the returned views valid after the lock is released.
  static std::map<const unsigned char*, std::unique_ptr<std::string>> cache;
  for (const auto& asset : table) {
    if (asset.path != path) continue;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(asset.brotli);
    if (it == cache.end()) {
      auto bytes = decompress(asset);
      // A failure is not kept, so the next call tries again.
      if (!bytes) return std::nullopt;
      it = cache.emplace(asset.brotli, std::make_unique<std::string>(std::move(*bytes))).first;
    }
    return std::string_view(*it->second);
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".woff2", "font/woff2"},
      {".woff", "font/woff"},                 {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},  {".wasm", "application/wasm"},
  };
  size_t dot = path.rfind('.');
  // The last dot must belong to the file name: "/a.b/file" has none there and gets the fallback
  // type.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      // Comparing sizes first keeps ".js" from matching the start of ".json". Only the path's
      // letters are folded, so the table stays lower case.
      if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? b + 32 : b);
          }))
        return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tarnfeld
