// Previews embedded in camera RAW files (found by their JPEG start marker and
// a header check), and scaled JPEG decoding with the DCT's s/8 reduction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_budget.h"
#include "core/result.h"

namespace tarnfeld {

// One JPEG found inside a file.
struct EmbeddedPreview {
  uint64_t offset = 0;     // position of its FF D8 FF marker in the file
  uint32_t long_side = 0;  // max(width, height) from its frame header

  bool operator==(const EmbeddedPreview&) const = default;
};

// The windows of the preview search: cameras place their previews near the
// start, so the rest of a large file is read only when that has none large
// enough. The second window starts two bytes early so that a marker
// straddling the boundary is found.
inline constexpr uint64_t kFirstPreviewWindow = 16ull << 20;
inline constexpr uint64_t kSecondPreviewWindowStart = kFirstPreviewWindow - 2;
inline constexpr uint32_t kSmallestPreview = 64;

// The JPEGs in `bytes` (a window of a file starting at file position `base`)
// that are 8-bit grey or three-component, not lossless, and at least 64
// pixels on their long side, by increasing offset. Nested JPEGs (a thumbnail
// inside a preview's EXIF block) are entries of their own.
std::vector<EmbeddedPreview> scan_embedded_jpegs(std::span<const uint8_t> bytes, uint64_t base);

// The previews of a whole file held in memory: the first 16 MiB, and the
// rest only when none found there reaches max(target, 1) on its long side.
std::vector<EmbeddedPreview> collect_embedded_previews(std::span<const uint8_t> file,
                                                       uint32_t target);

// The same search over a file on disk, read with bounded reads (never
// mapped), so a file that shrinks while it is searched gives fewer previews
// instead of a bus error. Fails only when the file cannot be opened.
Result<std::vector<EmbeddedPreview>> collect_embedded_previews_in_file(
    const std::filesystem::path& path, uint32_t target);

// Decoded 8-bit pixels: one sample a pixel (grey) or three (RGB), rows top
// to bottom without gaps.
struct DecodedJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 or 3
  PixelBytes pixels;
};

// Asks for the full size from decode_jpeg_scaled.
inline constexpr uint32_t kFullSize = 0xFFFFFFFFu;

// Decodes the JPEG at the start of `bytes` (they may run on past its end) at
// the smallest of the scales 1/8, 1/4, 1/2 and 1 that still reaches the
// target long side in at least one dimension. Failures are the decoder's own
// texts, "读不到 JPEG 信息", kDamagedJpeg, "不支持的 JPEG 像素格式" for CMYK
// and deeper samples, or the decode budget's message.
Result<DecodedJpeg> decode_jpeg_scaled(std::span<const uint8_t> bytes, uint32_t target);

// The width and height from a JPEG's header, without decoding.
Result<std::pair<uint32_t, uint32_t>> jpeg_dimensions(std::span<const uint8_t> bytes);

// A JPEG whose header cannot be read (a file cut off before its frame
// header), or whose data are far too few for the picture it declares.
inline constexpr const char* kDamagedJpeg = "JPEG 解码失败：图像数据损坏或不完整";

// What a decode of the whole picture needs to know before it allocates.
struct JpegFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t coefficient_bytes = 0;  // libjpeg's whole-picture buffers (progressive streams), else 0
};

// Reads the header and checks that the data after it could hold the
// declared picture. Fails with kDamagedJpeg.
Result<JpegFrame> inspect_jpeg(std::span<const uint8_t> bytes);

// An embedded preview decoded, with the EXIF orientation that applies to it:
// its own when its EXIF has one from 1 to 8, else that of the RAW file.
// The orientation is not applied.
struct PreviewImage {
  DecodedJpeg image;
  std::optional<uint32_t> orientation;
};

Result<PreviewImage> decode_preview_with_orientation(std::span<const uint8_t> file,
                                                     const std::filesystem::path& raw_path,
                                                     uint32_t target, uint64_t offset);

// The same for a preview of a file on disk: reads just the preview's bytes
// (its JPEG stream up to the end-of-image marker) with bounded reads.
Result<PreviewImage> decode_file_preview_with_orientation(const std::filesystem::path& raw_path,
                                                          uint32_t target, uint64_t offset);

// The bytes of the JPEG stream that starts at `offset` of a file, up to and
// including its end-of-image marker (or to the end of the file when it has
// none). Fails when the file cannot be opened or nothing can be read there.
Result<std::string> read_embedded_jpeg(const std::filesystem::path& path, uint64_t offset);

}  // namespace tarnfeld
