// Decoded pictures and the photo image loader: the one place where a photo
// file becomes pixels. Decoders never apply the EXIF orientation; whoever
// consumes a LoadedImage turns it upright with apply_orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/memory_budget.h"
#include "core/result.h"
#include "library/embedded.h"  // kFullSize, the target that asks for the full-size picture

namespace tarnfeld {

enum class SampleType : uint8_t { u8, u16, f32 };

// A decoded picture: rows from top to bottom, pixels from left to right,
// samples interleaved, each row directly after the one before. 16-bit and
// floating-point samples are in the machine's byte order.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::u8;
  PixelBytes data;  // charged to the decode budget

  // A zero-filled picture of the given shape.
  static Image make(uint32_t width, uint32_t height, uint32_t channels, SampleType sample = SampleType::u8);

  size_t sample_bytes() const;
  size_t pixel_bytes() const { return channels * sample_bytes(); }
  size_t row_bytes() const { return size_t{width} * pixel_bytes(); }
  uint32_t long_side() const { return width > height ? width : height; }
  bool is_rgb8() const { return channels == 3 && sample == SampleType::u8; }
  bool is_grey8() const { return channels == 1 && sample == SampleType::u8; }
  bool has_alpha() const { return channels == 2 || channels == 4; }
  uint8_t* row(uint32_t y) { return data.data() + y * row_bytes(); }
  const uint8_t* row(uint32_t y) const { return data.data() + y * row_bytes(); }
};

// A decoded photo with the EXIF orientation (1 to 8) that its consumer still
// has to apply; none when nothing says how to turn it (a full RAW decode is
// already upright).
struct LoadedImage {
  Image image;
  std::optional<uint32_t> orientation;
};

// Limits every decoder checks against the header before it allocates, so a
// hostile header cannot exhaust memory.
inline constexpr uint64_t kMaxDecodedPixels = 400'000'000;      // 400 megapixels
inline constexpr uint64_t kMaxDecodedBytes = 2'000'000'000;     // of the decoded picture
// Whether a picture of this shape stays inside both limits.
bool within_decode_limits(uint64_t width, uint64_t height, uint64_t pixel_bytes);

// Turns a photo file into pixels whose long side reaches `target` where that
// is cheap (an embedded RAW preview, a half-size RAW decode, a reduced JPEG
// DCT scale), or the full picture. Reads the file and nothing else. Fails
// with the operating system's or the decoder's message.
Result<LoadedImage> load_photo_image(const std::string& path, uint32_t target);

// The pixels of a scaled JPEG decode as an Image, without a copy.
Image image_of(DecodedJpeg&& jpeg);

// The general decoder: recognises JPEG, PNG, WebP and TIFF by their content
// and decodes the whole picture in the pixel format the file holds; a WebP
// larger than `target` on its long side is scaled by libwebp to fit it. A
// file whose data are far too few for the picture its header declares fails
// before the picture is allocated, with "{format} 解码失败：图像数据损坏或不完整".
// Every buffer is charged to the decode budget; a refusal is the failure.
Result<Image> decode_image(std::span<const uint8_t> bytes, uint32_t target = kFullSize);

// Conversions. Alpha is dropped, grey is copied into the three channels,
// deeper samples are reduced to 8 bits by rounding; floating-point samples
// are taken as 0..1 and clamped.
Image to_rgb8(const Image& image);
// Luma 0.2126 R + 0.7152 G + 0.0722 B of the 8-bit values; grey stays grey.
Image to_grey8(const Image& image);

// Applies an EXIF orientation (1 to 8) as EXIF defines it; any other value
// leaves the picture as it is.
Image apply_orientation(Image image, uint32_t orientation);

// Encodes an 8-bit RGB picture (others are converted first) as a baseline
// JPEG with 4:2:0 chroma. Fails with the encoder's message.
Result<std::string> encode_jpeg(const Image& image, int quality);

}  // namespace tarnfeld
