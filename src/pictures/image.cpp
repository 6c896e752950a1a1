/*
 * Converts decoded pictures held as interleaved rows: reduces samples to 8 bits, turns the picture
 * to an EXIF orientation and compresses it to JPEG. Conversions and turns write into a new picture
 * from Image::make. The conversions walk the input through for_each_rgb8, whose callback advances
 * its own write pointer, while remap walks the output and asks a callback which input pixel to
 * copy. encode_jpeg first sends anything but 8-bit RGB through to_rgb8.
 */
#include "pictures/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include <turbojpeg.h>

namespace tarnfeld {

Image Image::make(uint32_t width, uint32_t height, uint32_t channels, SampleType sample) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.sample = sample;
  // Needs the four shape fields set first, since row_bytes() is computed from them.
  image.data.resize(image.row_bytes() * height);
  std::memset(image.data.data(), 0, image.data.size());
  return image;
}

size_t Image::sample_bytes() const {
  switch (sample) {
    case SampleType::u8:
      return 1;
    case SampleType::u16:
      return 2;
    case SampleType::f32:
      return 4;
  }
  return 1;
}

bool within_decode_limits(uint64_t width, uint64_t height, uint64_t pixel_bytes) {
  if (width == 0 || height == 0) return false;
  // Bounding each side first keeps the product from wrapping: at most 4e8 * 4e8 = 1.6e17 fits 64
  // bits. For example, 20000 x 20000 is exactly 400,000,000 pixels and passes at 4 bytes a pixel
  // (1.6e9) but fails at 6 (2.4e9).
  if (width > kMaxDecodedPixels || height > kMaxDecodedPixels) return false;
  uint64_t pixels = width * height;
  return pixels <= kMaxDecodedPixels && pixels * pixel_bytes <= kMaxDecodedBytes;
}

namespace {

// One sample of any type as an 8-bit value.
uint8_t sample8(const uint8_t* p, SampleType sample) {
  switch (sample) {
    case SampleType::u8:
      return *p;
    case SampleType::u16: {
      // Copied out because p is a byte pointer with no promise of alignment.
      uint16_t v;
      std::memcpy(&v, p, 2);
      // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 /
      // 65535 = 1, and 65535 gives 255.
      return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
    }
    case SampleType::f32: {
      float v;
      std::memcpy(&v, p, 4);
      if (!(v > 0.0f)) return 0;  // NaN too
      // Large values and infinity are caught before the multiplication, so lround sees less than
      // 255; 0.5 becomes 127.5 and rounds to 128.
      return v >= 1.0f ? 255 : static_cast<uint8_t>(std::lround(v * 255.0f));
    }
  }
  return 0;
}

// Calls f(r, g, b) for every pixel in order, with 8-bit values.
template <class F>
void for_each_rgb8(const Image& image, F&& f) {
  const size_t sb = image.sample_bytes(), pb = image.pixel_bytes();
  const size_t n = size_t{image.width} * image.height;
  const uint8_t* p = image.data.data();
  // With one or two channels the first sample is the grey value. Stepping by the whole pixel skips
  // an alpha sample in both layouts.
  const bool grey = image.channels < 3;
  for (size_t i = 0; i < n; ++i, p += pb) {
    uint8_t r = sample8(p, image.sample);
    if (grey) {
      f(r, r, r);
    } else {
      f(r, sample8(p + sb, image.sample), sample8(p + 2 * sb, image.sample));
    }
  }
}

// The weights add up to 10000, so equal inputs come back unchanged and white stays 255; other
// results are cut, not rounded: pure red gives 54.
uint8_t luma(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint8_t>((2126 * r + 7152 * g + 722 * b) / 10000); }

}  // namespace

Image to_rgb8(const Image& image) {
  if (image.is_rgb8()) return image;
  Image out = Image::make(image.width, image.height, 3);
  uint8_t* q = out.data.data();
  if (image.is_grey8()) {
    for (uint8_t v : image.data) {
      q[0] = q[1] = q[2] = v;
      q += 3;
    }
    return out;
  }
  for_each_rgb8(image, [&](uint8_t r, uint8_t g, uint8_t b) {
    q[0] = r;
    q[1] = g;
    q[2] = b;
    q += 3;
  });
  return out;
}

Image to_grey8(const Image& image) {
  if (image.is_grey8()) return image;
  Image out = Image::make(image.width, image.height, 1);
  uint8_t* q = out.data.data();
  // The first channel already is the grey value, so no weighting is needed.
  if (image.channels < 3) {
    for_each_rgb8(image, [&](uint8_t r, uint8_t, uint8_t) { *q++ = r; });
  } else {
    for_each_rgb8(image, [&](uint8_t r, uint8_t g, uint8_t b) { *q++ = luma(r, g, b); });
  }
  return out;
}

namespace {

// Builds the turned picture: for every output pixel, `source` names the
// input pixel it copies. N is the pixel size in bytes.
template <size_t N, class Source>
void remap_pixels(const Image& in, Image& out, Source source) {
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t* q = out.row(y);
    for (uint32_t x = 0; x < out.width; ++x, q += N) {
      auto [sx, sy] = source(x, y);
      std::memcpy(q, in.row(sy) + size_t{sx} * N, N);
    }
  }
}

template <class Source>
Image remap(const Image& in, bool swaps_sides, Source source) {
  Image out = swaps_sides ? Image::make(in.height, in.width, in.channels, in.sample)
                          : Image::make(in.width, in.height, in.channels, in.sample);
  // One to four channels of 1, 2 or 4 bytes give just these eight sizes. Each gets its own
  // instance, so the per-pixel copy has a constant length.
  switch (in.pixel_bytes()) {
    case 1: remap_pixels<1>(in, out, source); break;
    case 2: remap_pixels<2>(in, out, source); break;
    case 3: remap_pixels<3>(in, out, source); break;
    case 4: remap_pixels<4>(in, out, source); break;
    case 6: remap_pixels<6>(in, out, source); break;
    case 8: remap_pixels<8>(in, out, source); break;
    case 12: remap_pixels<12>(in, out, source); break;
    case 16: remap_pixels<16>(in, out, source); break;
    default: break;
  }
  return out;
}

struct Point {
  uint32_t x, y;
};

}  // namespace

Image apply_orientation(Image image, uint32_t orientation) {
  const uint32_t w = image.width, h = image.height;
  // An empty picture comes back with its sides unswapped, whatever the orientation.
  if (w == 0 || h == 0) return image;
  switch (orientation) {
    case 2:  // mirror left-right
      return remap(image, false, [=](uint32_t x, uint32_t y) { return Point{w - 1 - x, y}; });
    case 3:  // rotate 180
      return remap(image, false, [=](uint32_t x, uint32_t y) { return Point{w - 1 - x, h - 1 - y}; });
    case 4:  // mirror top-bottom
      return remap(image, false, [=](uint32_t x, uint32_t y) { return Point{x, h - 1 - y}; });
    case 5:  // transpose
      return remap(image, true, [=](uint32_t x, uint32_t y) { return Point{y, x}; });
    case 6:  // rotate 90 clockwise
      // The callback gets output coordinates, while w and h are the input's. A 3 x 2 input becomes
      // 2 x 3, and output (0, 0) reads input (0, 1), the bottom-left pixel.
      return remap(image, true, [=](uint32_t x, uint32_t y) { return Point{y, h - 1 - x}; });
    case 7:  // transverse
      return remap(image, true, [=](uint32_t x, uint32_t y) { return Point{w - 1 - y, h - 1 - x}; });
    case 8:  // rotate 270 clockwise
      return remap(image, true, [=](uint32_t x, uint32_t y) { return Point{w - 1 - y, x}; });
    default:
      return image;
  }
}

namespace {

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// One compressor per thread: making one costs more than a small encode.
tjhandle thread_compressor() {
  // Created on a thread's first call and destroyed when the thread ends; callers only borrow the
  // handle.
  thread_local std::unique_ptr<void, TjDestroy> handle(tjInitCompress());
  return handle.get();
}

}  // namespace

Result<std::string> encode_jpeg(const Image& image, int quality) {
  // Recurses once at most, because to_rgb8 returns a picture that passes this test.
  if (!image.is_rgb8()) return encode_jpeg(to_rgb8(image), quality);
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
    return fail("JPEG 编码失败：图片尺寸无效");
  tjhandle tj = thread_compressor();
  if (!tj) return fail("JPEG 编码失败：无法初始化编码器");
  // The encoder's growing output buffer and our copy of it stay well
  // within the worst-case size of one encoded picture.
  Result<BudgetLease> lease =
      BudgetLease::take(tjBufSize(static_cast<int>(image.width), static_cast<int>(image.height), TJSAMP_420));
  if (!lease) return std::move(lease).take_error();
  // Starting from null with no flags set lets TurboJPEG allocate and grow the buffer itself.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, image.data.data(), static_cast<int>(image.width), static_cast<int>(image.row_bytes()),
                       static_cast<int>(image.height), TJPF_RGB, &buf, &size, TJSAMP_420,
                       std::clamp(quality, 1, 100), 0);
  // Takes ownership before rc is checked, so the buffer is freed on failure as well; on success
  // the returned string is copied before the release.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, tjFree);
  if (rc != 0) return fail(std::string("JPEG 编码失败：") + tjGetErrorStr2(tj));
  return std::string(reinterpret_cast<const char*>(buf), size);
}

}  // namespace tarnfeld
