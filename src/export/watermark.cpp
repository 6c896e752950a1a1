/*
 * Turns a text and a style into glyph outlines blended straight into the caller's pixels.
 * draw_watermark trims the text, fetches the font and derives pixel sizes from the picture and the
 * font's metrics; it then measures each line, places it and draws it twice, shadow first. Lines
 * become glyph indices once, and measuring and drawing walk those same indices with the same pen
 * steps. Lengths stay in font units until multiplied by the layout's scale. Positions may fall
 * outside the picture, because clipping happens per glyph, just before rasterising.
 */
#include "export/watermark.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include "core/utf8_text.h"

namespace tarnfeld {

namespace {

// The sizes of one drawing, in pixels (32-bit floats throughout).
struct Layout {
  float px;          // ascent to descent
  float margin;
  float scale;       // pixels per font unit
  float line_height;
  float shadow_offset;
  float opacity;
};

// Sizes follow the shorter side, so a picture and its rotated twin get equal text. For 3000 x 2000
// at size 0.03, px is 60 and the margin 60; with ascent 880, descent -120 and no line gap, the
// scale is 0.06 and the line height 60.
Layout compute_layout(const RgbView& image, const WatermarkStyle& style, const WatermarkFont& font) {
  float s = std::clamp(style.size, 0.005f, 0.2f);
  float o = std::clamp(style.opacity, 0.0f, 1.0f);
  float short_side = static_cast<float>(std::min(image.width, image.height));
  Layout l;
  // Tiny pictures still get text 8 pixels high, even where that exceeds the requested share.
  l.px = std::max(s * short_side, 8.0f);
  l.margin = short_side * 0.03f;
  // The descent is negative, so subtracting it adds the part below the baseline.
  l.scale = l.px / static_cast<float>(font.ascent() - font.descent());
  l.line_height = l.px + static_cast<float>(font.line_gap()) * l.scale;
  l.shadow_offset = std::max(l.px * 0.06f, 1.0f);
  l.opacity = o;
  return l;
}

// The lines of a trimmed text: split at line feeds (a carriage return before
// one belongs to the break), blank lines dropped, the others kept as they are.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // `<=` lets the last line through; its end is the text's size, so the next start lies one past
  // it and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<FT_UInt> glyphs_of(FT_Face face, std::string_view line) {
  std::vector<FT_UInt> glyphs;
  // The loop has no step of its own: next_code_point moves `pos` on. A character the font lacks
  // yields index 0, the font's missing-glyph shape.
  for (size_t pos = 0; pos < line.size();) glyphs.push_back(FT_Get_Char_Index(face, next_code_point(line, pos)));
  return glyphs;
}

float advance(FT_Face face, FT_UInt glyph) {
  FT_Fixed units = 0;
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) != 0) return 0;
  return static_cast<float>(units);
}

float kerning(FT_Face face, FT_UInt left, FT_UInt right) {
  FT_Vector k{0, 0};
  if (!FT_HAS_KERNING(face) || FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
  return static_cast<float>(k.x);
}

// Must step the pen exactly as draw_line does, or centred and right-aligned lines would sit off
// their place. The shadow's offset is not counted.
float line_width(FT_Face face, const std::vector<FT_UInt>& glyphs, float scale) {
  float pen = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0) pen += kerning(face, glyphs[i - 1], glyphs[i]) * scale;
    pen += advance(face, glyphs[i]) * scale;
  }
  return pen;
}

struct Pass {
  float offset;
  uint8_t colour;  // the same value in all three channels
  float alpha;
};

// Does no bounds check: (x, y) must lie inside the picture, which draw_glyph's clipping ensures.
// With colour 255, alpha 0.8 and coverage 0.5, a is 0.4 and a channel of 100 becomes 60 + 102 =
// 162.
void blend(RgbView& image, int x, int y, float coverage, const Pass& pass) {
  float a = std::clamp(pass.alpha * coverage, 0.0f, 1.0f);
  uint8_t* p = image.data + (static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 3;
  for (int c = 0; c < 3; ++c) {
    float v = (1 - a) * static_cast<float>(p[c]) + a * static_cast<float>(pass.colour);
    p[c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
  }
}

// Draws one glyph with its origin at (x, y) in image pixels. The outline is
// placed in a y-up frame where image row r covers [-(r + 1), -r), and only
// the part of its bounds inside the image is rasterised.
void draw_glyph(RgbView& image, const ThreadFace& tf, FT_UInt glyph, float x, float y, float scale,
                const Pass& pass) {
  FT_Face face = tf.face;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  // A space has an outline without points; it draws nothing here, and draw_line still advances
  // past it.
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_points == 0) return;
  FT_Outline& outline = face->glyph->outline;

  // Font units to 26.6 pixels, then to the glyph's sub-pixel position.
  FT_Fixed m = static_cast<FT_Fixed>(std::lround(static_cast<double>(scale) * 64.0 * 65536.0));
  // The factors are 16.16 fixed point: at scale 0.06, a coordinate of 1000 units becomes about
  // 3840, which is 60 pixels in 26.6.
  FT_Matrix matrix{m, 0, 0, m};
  FT_Outline_Transform(&outline, &matrix);
  FT_Outline_Translate(&outline, std::lround(x * 64.0), std::lround(-y * 64.0));

  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  // Bounds are widened to whole pixels, so partly covered edge pixels are kept, then cut to
  // columns 0 to width and y-up rows -height to 0.
  long x0 = std::max<long>(static_cast<long>(std::floor(box.xMin / 64.0)), 0);
  long x1 = std::min<long>(static_cast<long>(std::ceil(box.xMax / 64.0)), image.width);
  long j0 = std::max<long>(static_cast<long>(std::floor(box.yMin / 64.0)), -static_cast<long>(image.height));
  long j1 = std::min<long>(static_cast<long>(std::ceil(box.yMax / 64.0)), 0);
  if (x1 <= x0 || j1 <= j0) return;

  // Brings the clipped box's lower left corner to the bitmap's origin. The shift is a whole number
  // of pixels, so the sub-pixel position survives.
  FT_Outline_Translate(&outline, -x0 * 64, -j0 * 64);
  unsigned width = static_cast<unsigned>(x1 - x0), rows = static_cast<unsigned>(j1 - j0);
  std::vector<unsigned char> coverage(static_cast<size_t>(width) * rows, 0);
  FT_Bitmap bitmap{};
  bitmap.rows = rows;
  bitmap.width = width;
  // A positive pitch makes the buffer's first row the top one, which the row arithmetic below
  // relies on.
  bitmap.pitch = static_cast<int>(width);
  bitmap.buffer = coverage.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(tf.library, &outline, &bitmap) != 0) return;

  // Bitmap row r is the y-up row j1 - 1 - r, which is image row r - j1.
  for (unsigned r = 0; r < rows; ++r) {
    // With j0 = -15 and j1 = -10, the five bitmap rows land on image rows 10 to 14.
    int iy = static_cast<int>(r) - static_cast<int>(j1);
    for (unsigned c = 0; c < width; ++c) {
      unsigned char v = coverage[static_cast<size_t>(r) * width + c];
      if (v) blend(image, static_cast<int>(x0 + c), iy, v / 255.0f, pass);
    }
  }
}

void draw_line(RgbView& image, const ThreadFace& tf, const std::vector<FT_UInt>& glyphs, float x,
               float baseline, float scale, const Pass& pass) {
  float pen = x;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (i > 0) pen += kerning(tf.face, glyphs[i - 1], glyphs[i]) * scale;
    // The offset goes right and down by the same amount and is never added to the pen, so shadow
    // and text keep equal spacing.
    draw_glyph(image, tf, glyphs[i], pen + pass.offset, baseline + pass.offset, scale, pass);
    pen += advance(tf.face, glyphs[i]) * scale;
  }
}

// Any position not named here goes to the bottom: height 2000, margin 60 and a block of 120 give
// 1820.
float block_top(std::string_view position, float height, float block, float margin) {
  if (position == "center") return (height - block) * 0.5f;
  if (position == "top-left" || position == "top-right") return margin;
  return height - margin - block;
}

// Positions not named here, the right-hand ones among them, end at the right margin; a line wider
// than the room starts further left, possibly below 0.
float line_left(std::string_view position, float width, float line, float margin) {
  if (position == "center" || position == "bottom-center") return (width - line) * 0.5f;
  if (position == "top-left" || position == "bottom-left") return margin;
  return (width - margin) - line;
}

}  // namespace

Status draw_watermark(RgbView image, std::string_view text, const WatermarkStyle& style, FontPtr (*get_font)()) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  FontPtr font = get_font();
  if (!font) return fail(kNoWatermarkFont);
  const ThreadFace& tf = font->thread_face();
  if (!tf.face) return {};

  Layout l = compute_layout(image, style, *font);
  std::vector<std::string_view> lines = split_lines(trimmed);
  float n = static_cast<float>(lines.size());
  float y0 = block_top(style.position, static_cast<float>(image.height), n * l.line_height, l.margin);
  // Order matters: the white pass must come second to lie over the shadow. At opacity 0.8 the
  // shadow's alpha is 0.36.
  const Pass passes[] = {{l.shadow_offset, 0, 0.45f * l.opacity}, {0, 255, l.opacity}};

  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<FT_UInt> glyphs = glyphs_of(tf.face, lines[i]);
    float w = line_width(tf.face, glyphs, l.scale);
    float x = line_left(style.position, static_cast<float>(image.width), w, l.margin);
    // Glyphs hang from a baseline, so the ascent is added to the line's top: 1820 + 880 * 0.06 =
    // 1872.8 for the first line, 1932.8 for the second.
    float baseline = y0 + static_cast<float>(i) * l.line_height + static_cast<float>(font->ascent()) * l.scale;
    for (const Pass& pass : passes) draw_line(image, tf, glyphs, x, baseline, l.scale, pass);
  }
  return {};
}

}  // namespace tarnfeld
