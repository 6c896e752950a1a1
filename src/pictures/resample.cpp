/*
 * Shrinks or resizes an Image through the stb resizer, whose implementation is compiled into this
 * source file with static linkage. fit_image decides whether a picture has to shrink, takes the
 * new size from fit_size and passes both to resize_image, which makes the single resampler call.
 * No state is kept between calls.
 */
#include "pictures/resample.h"

#include <algorithm>
#include <cmath>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace tarnfeld {
namespace {

stbir_datatype datatype_of(SampleType sample) {
  switch (sample) {
    case SampleType::u8:
      return STBIR_TYPE_UINT8;
    case SampleType::u16:
      return STBIR_TYPE_UINT16;
    case SampleType::f32:
      return STBIR_TYPE_FLOAT;
  }
  // Reached only by a value outside the three cases, which is then treated as 8-bit samples.
  return STBIR_TYPE_UINT8;
}

stbir_filter filter_of(ResizeFilter filter) {
  return filter == ResizeFilter::triangle ? STBIR_FILTER_TRIANGLE : STBIR_FILTER_CATMULLROM;
}

// The floor of 1 matters for very narrow pictures: 5000 x 2 fitted into 1000 gives a short side of
// 0.4, which rounds to 0.
uint32_t round_side(double v) { return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(v))); }

}  // namespace

Image resize_image(const Image& image, uint32_t width, uint32_t height, ResizeFilter filter) {
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  // At an unchanged size the caller gets a copy with exactly the same samples.
  if (width == image.width && height == image.height) return image;
  Image out = Image::make(width, height, image.channels, image.sample);
  if (image.width == 0 || image.height == 0 || image.channels == 0) return out;
  // The alpha channel, when there is one, is premultiplied inside the
  // resampler so that transparent pixels do not bleed their colour.
  int alpha = image.has_alpha() ? static_cast<int>(image.channels) - 1 : STBIR_ALPHA_CHANNEL_NONE;
  stbir_filter f = filter_of(filter);
  stbir_resize(image.data.data(), static_cast<int>(image.width), static_cast<int>(image.height),
               static_cast<int>(image.row_bytes()), out.data.data(), static_cast<int>(width),
               static_cast<int>(height), static_cast<int>(out.row_bytes()), datatype_of(image.sample),
               static_cast<int>(image.channels), alpha, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, f, f,
               STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

std::pair<uint32_t, uint32_t> fit_size(uint32_t width, uint32_t height, uint32_t long_edge) {
  // Both sides must be above zero because they divide; fit_image checks that first. For 6000 x
  // 4000 into 1500 the ratios are 0.25 and 0.375, and the smaller one gives 1500 x 1000.
  double ratio = std::min(static_cast<double>(long_edge) / width, static_cast<double>(long_edge) / height);
  return {round_side(width * ratio), round_side(height * ratio)};
}

Image fit_image(Image image, uint32_t long_edge, ResizeFilter filter) {
  if (image.long_side() <= long_edge || image.width == 0 || image.height == 0) return image;
  auto [w, h] = fit_size(image.width, image.height, long_edge);
  return resize_image(image, w, h, filter);
}

}  // namespace tarnfeld
