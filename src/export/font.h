// The watermark font: the first usable file of a fixed list of system font
// files, read once per process and shared read-only by every export worker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tarnfeld {

// Tried in this order: macOS, Windows, then the Debian paths of
// fonts-noto-cjk and fonts-wqy-microhei (with two more Debian CJK fonts).
// Paths of other systems simply fail to read.
inline constexpr std::array<const char*, 15> watermark_font_paths = {
    "/System/Library/Fonts/Hiragino Sans GB.ttc",
    "/System/Library/Fonts/STHeiti Medium.ttc",
    "/System/Library/Fonts/STHeiti Light.ttc",
    "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
    "/Library/Fonts/Arial Unicode.ttf",
    "C:\\Windows\\Fonts\\msyh.ttc",
    "C:\\Windows\\Fonts\\msyh.ttf",
    "C:\\Windows\\Fonts\\simhei.ttf",
    "C:\\Windows\\Fonts\\simsun.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
};

// A FreeType face and the library that owns it, usable by one thread only.
struct ThreadFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

// A loaded font file: its bytes and the layout metrics of face 0, in font
// units. Immutable once built. FreeType faces must not be shared between
// threads, so each thread gets a face of its own over the shared bytes.
class WatermarkFont {
 public:
  // Parses face 0 of a TrueType or CFF font or collection; null when
  // FreeType refuses the data. Of a collection with a Simplified Chinese
  // face (family "... SC"), that face is drawn with.
  static std::shared_ptr<const WatermarkFont> from_bytes(std::string bytes, std::string source);

  const std::string& source() const { return source_; }
  int ascent() const { return ascent_; }      // above the baseline, positive
  int descent() const { return descent_; }    // below the baseline, negative
  int line_gap() const { return line_gap_; }
  long face_index() const { return face_index_; }

  // The calling thread's face over these bytes, made at its first use and
  // released when the thread ends.
  const ThreadFace& thread_face() const;

 private:
  WatermarkFont() = default;

  std::shared_ptr<const std::string> bytes_;
  std::string source_;
  uint64_t serial_ = 0;  // tells the fonts apart in the per-thread cache
  long face_index_ = 0;
  int ascent_ = 0, descent_ = 0, line_gap_ = 0;
};

using FontPtr = std::shared_ptr<const WatermarkFont>;

// The first of `paths` that reads whole and parses; null when none does.
// Files after the first usable one are not read.
FontPtr load_watermark_font(std::span<const char* const> paths);

// A once-initialised cell: the first get() runs the loader, concurrent
// callers wait for it, and every later call returns the same result (a
// missing font included) without running it again.
class FontCell {
 public:
  explicit FontCell(std::function<FontPtr()> loader) : loader_(std::move(loader)) {}
  FontPtr get();

 private:
  std::function<FontPtr()> loader_;
  std::once_flag once_;
  FontPtr font_;
};

// The process's watermark font over watermark_font_paths, or null.
FontPtr watermark_font();

}  // namespace tarnfeld
