// Resampling of decoded pictures: Triangle (bilinear) for previews,
// Catmull-Rom for exports. Works on every pixel format of Image, in the
// picture's own encoded values (no gamma is assumed), with clamped edges.
#pragma once

#include <cstdint>
#include <utility>

#include "pictures/image.h"

namespace tarnfeld {

enum class ResizeFilter { triangle, catmull_rom };

// Resizes to exactly width x height (each at least 1).
Image resize_image(const Image& image, uint32_t width, uint32_t height, ResizeFilter filter);

// The size that fits width x height inside long_edge x long_edge keeping the
// aspect ratio: ratio = min(edge / w, edge / h), each side rounded half away
// from zero and at least 1. Used only when the picture is larger.
std::pair<uint32_t, uint32_t> fit_size(uint32_t width, uint32_t height, uint32_t long_edge);

// Shrinks the picture to fit inside long_edge x long_edge when its long side
// is greater; a picture that fits is returned unchanged (never enlarged).
Image fit_image(Image image, uint32_t long_edge, ResizeFilter filter);

}  // namespace tarnfeld
