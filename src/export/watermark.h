// Watermark rendering: a short text, typically the species and the date,
// drawn white over a half-transparent black shadow into an exported picture.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "export/export_request.h"
#include "export/font.h"

namespace tarnfeld {

// 8-bit RGB pixels, rows from top to bottom, each row 3 x width bytes
// directly after the one before; drawn into in place.
struct RgbView {
  uint8_t* data;
  uint32_t width;
  uint32_t height;
};

inline constexpr const char* kNoWatermarkFont = "系统里没找到能显示中文的字体，加不了水印";

// Draws `text` line by line with `style`. A blank text draws nothing and
// asks for no font. Fails, leaving the picture unchanged, when `get_font`
// finds no font.
Status draw_watermark(RgbView image, std::string_view text, const WatermarkStyle& style,
                      FontPtr (*get_font)() = watermark_font);

}  // namespace tarnfeld
