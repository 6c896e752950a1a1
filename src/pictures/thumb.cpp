#include "pictures/thumb.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <limits>
#include <vector>

#include "core/state.h"
#include "core/tempname.h"
#include "core/utf8_text.h"
#include "library/file_bytes.h"
#include "pictures/image.h"
#include "pictures/resample.h"

namespace tarnfeld {
namespace {

// ---- SipHash-1-3 with a zero key: stable across runs and builds, so the
// cache outlives program updates.

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
           v3 = 0x7465646279746573ull;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t load_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

uint64_t siphash13(std::string_view message) {
  SipState s;
  const auto* p = reinterpret_cast<const uint8_t*>(message.data());
  const size_t n = message.size(), full = n / 8 * 8;
  for (size_t i = 0; i < full; i += 8) s.absorb(load_le(p + i, 8));
  s.absorb((uint64_t{n & 0xFF} << 56) | load_le(p + full, n - full));
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void append_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// ---- Cache files

// A complete JPEG begins with its start marker and ends with its end
// marker; an empty or cut file (a write interrupted by power loss) does not.
bool is_complete_jpeg(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 3) == "\xFF\xD8\xFF" && bytes.substr(bytes.size() - 2) == "\xFF\xD9";
}

std::optional<std::string> read_cached_jpeg(const std::filesystem::path& path) {
  std::optional<std::string> bytes = read_file_if_readable(path);
  if (bytes && is_complete_jpeg(*bytes)) return bytes;
  return std::nullopt;
}

// Writes under a name of this process and thread, syncs, then renames over
// the cache file, so a reader sees no file or a complete one. Failures only
// cost a decode at the next request.
void store_cached_jpeg(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp" + temp_suffix());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, bytes).ok() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// ---- Making a preview

Result<std::string> render_preview(const std::string& path, int32_t long_edge, int quality) {
  const uint32_t target = static_cast<uint32_t>(long_edge);
  Result<LoadedImage> loaded = load_photo_image(path, target);
  if (!loaded) return std::move(loaded).take_error();
  return within_budget([&] {
    // Triangle is enough for screen previews and is the cheapest filter that
    // does not alias when shrinking.
    Image image = fit_image(std::move(loaded->image), target, ResizeFilter::triangle);
    if (loaded->orientation) image = apply_orientation(std::move(image), *loaded->orientation);
    return encode_jpeg(image, quality);
  });
}

int32_t key_edge(const std::string& path, int32_t long_edge) {
  return long_edge == kFullEdge && is_raw_path(path) ? kRawFullEdge : long_edge;
}

// Long edges at which the page asks for pictures: the grid's steps, 400 (the
// checklist, and the grid of earlier versions) and 1600 (the viewer and the
// inspector). The cache key holds a hash of the edge, so these are the
// edges a photo's cached previews can be found under while it is away.
constexpr int32_t kPageEdges[] = {160, 240, 320, 400, 480, 640, 960, 1280, 1600, 2400};

// The cache edges to look under for a request while the photo is away:
// the asked edge, then every page edge, nearest first (the larger of two
// equally near, for the sharper picture), then the full-size picture,
// which beats no picture at all. A full-size request looks under the
// full-size key first and then from the largest edge down.
std::vector<int32_t> offline_edges(const std::string& path, int32_t long_edge) {
  const int32_t full = key_edge(path, kFullEdge);
  const bool wants_full = long_edge == kFullEdge;
  const int64_t wanted = wants_full ? std::numeric_limits<int64_t>::max() / 2 : long_edge;
  std::vector<int32_t> edges = {key_edge(path, long_edge)};
  std::vector<int32_t> ladder(std::begin(kPageEdges), std::end(kPageEdges));
  std::stable_sort(ladder.begin(), ladder.end(), [wanted](int32_t a, int32_t b) {
    const int64_t da = std::abs(a - wanted), db = std::abs(b - wanted);
    return da != db ? da < db : a > b;
  });
  for (int32_t edge : ladder)
    if (edge != long_edge) edges.push_back(edge);
  if (!wants_full) edges.push_back(full);
  return edges;
}

// The photo's folder is not reachable: serve what was cached under the
// size and time the page knows, at the nearest edge that has a picture.
Result<std::string> cached_offline(const Inner& inner, const std::string& path, int32_t long_edge,
                                   const std::optional<FileStat>& known) {
  if (!known) return fail("找不到这个文件");
  for (int32_t edge : offline_edges(path, long_edge)) {
    auto bytes = read_cached_jpeg(preview_cache_path(inner, path, known->size, known->modified_ms, edge));
    if (bytes) return std::move(*bytes);
  }
  return fail("照片所在的文件夹没有连接，也没有缓存过的缩略图");
}

}  // namespace

std::filesystem::path preview_cache_path(const Inner& inner, std::string_view path, uint64_t size,
                                         uint64_t modified_ms, int32_t edge) {
  // Each component is framed by its length, so /ab/c and /a/bc differ.
  std::string message;
  for (std::string_view part : path_components(path)) {
    append_le(message, part.size(), 8);
    message += part;
  }
  append_le(message, size, 8);
  append_le(message, modified_ms, 8);
  append_le(message, static_cast<uint32_t>(edge), 4);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(siphash13(message)));
  return inner.thumbs_dir / name;
}

Result<std::string> make_preview_jpeg(const Inner& inner, const std::string& path, int32_t long_edge,
                                      int quality, std::optional<FileStat> known) {
  std::optional<FileStat> stat = file_size_and_mtime(path);
  if (!stat) return cached_offline(inner, path, long_edge, known);
  const std::filesystem::path cache =
      preview_cache_path(inner, path, stat->size, stat->modified_ms, key_edge(path, long_edge));
  if (auto bytes = read_cached_jpeg(cache)) return std::move(*bytes);
  Result<std::string> jpeg = render_preview(path, long_edge, quality);
  if (jpeg) store_cached_jpeg(cache, *jpeg);
  return jpeg;
}

// ---- The thumb scheme

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value after "key=" of the first pair that begins with it.
std::optional<std::string_view> first_value(const std::vector<std::string_view>& pairs, std::string_view key) {
  for (std::string_view pair : pairs) {
    if (pair.size() >= key.size() + 1 && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
      return pair.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::string_view> split_pairs(std::string_view query) {
  std::vector<std::string_view> pairs;
  for (size_t start = 0;;) {
    size_t amp = query.find('&', start);
    pairs.push_back(query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) return pairs;
    start = amp + 1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hex digits becomes that byte; anything else stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    if (text[i] == '%' && i + 2 < text.size()) {
      hi = hex_value(text[i + 1]);
      lo = hex_value(text[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

const char* content_type_of(std::string_view bytes) {
  if (bytes.size() > 2 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return nullptr;
}

SchemeResponse image_response(const char* type, std::string body) {
  return SchemeResponse{200,
                        {{"Content-Type", type}, {"Cache-Control", "max-age=31536000, immutable"}},
                        std::move(body)};
}

// A full-size JPEG, PNG or WebP is sent as the file holds it; everything
// else (RAW, TIFF, an unreadable file) goes to the preview maker.
std::optional<SchemeResponse> file_as_it_is(const std::string& path) {
  if (is_raw_path(path)) return std::nullopt;
  std::optional<std::string> bytes = read_file_if_readable(path);
  if (!bytes) return std::nullopt;
  const char* type = content_type_of(*bytes);
  if (!type) return std::nullopt;
  return image_response(type, std::move(*bytes));
}

SchemeResponse answer(const Inner& inner, const SchemeRequest& request) {
  std::string_view encoded = request.path;
  if (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  const std::string path = percent_decode(encoded);
  if (!is_valid_utf8(path)) return SchemeResponse::text(400, "路径编码无效");
  const ThumbQuery query = parse_thumb_query(request.query);
  if (!is_inside_library(inner, path)) return SchemeResponse::text(403, "不在已导入的文件夹内");
  if (query.full) {
    if (auto response = file_as_it_is(path)) return std::move(*response);
  }
  Result<std::string> jpeg = query.full ? make_preview_jpeg(inner, path, kFullEdge, 92, query.known)
                                        : make_preview_jpeg(inner, path, query.size, 85, query.known);
  if (!jpeg) return SchemeResponse::text(500, jpeg.error());
  return image_response("image/jpeg", std::move(jpeg).value());
}

}  // namespace

ThumbQuery parse_thumb_query(std::string_view query) {
  ThumbQuery q;
  const std::vector<std::string_view> pairs = split_pairs(query);
  for (std::string_view pair : pairs) q.full = q.full || pair == "full=1";
  if (auto s = first_value(pairs, "s")) q.size = parse_unsigned<uint32_t>(*s).value_or(400);
  q.size = std::min<uint32_t>(std::max<uint32_t>(q.size, 64), 2400);
  std::optional<uint64_t> b, v;
  if (auto text = first_value(pairs, "b")) b = parse_unsigned<uint64_t>(*text);
  if (auto text = first_value(pairs, "v")) v = parse_unsigned<uint64_t>(*text);
  if (b && v) q.known = FileStat{*b, *v};
  return q;
}

SchemeResponse serve_thumb(const std::shared_ptr<Inner>& inner, const SchemeRequest& request) {
  // A failure inside one request (memory for a huge picture, say) is that
  // request's answer and never reaches the pool or other requests.
  try {
    return answer(*inner, request);
  } catch (const BudgetExceeded& e) {
    return SchemeResponse::text(500, e.message());
  } catch (const std::bad_alloc&) {
    return SchemeResponse::text(500, "内存不足，无法处理这张照片");
  } catch (const std::exception& e) {
    return SchemeResponse::text(500, std::string("处理这张照片时出错：") + e.what());
  }
}

}  // namespace tarnfeld
