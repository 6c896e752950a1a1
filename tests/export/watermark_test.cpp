/*
 * Checks font lookup and watermark drawing with real fonts and in-memory RGB pictures. The loader
 * cases build lists of good and bad font paths and look at which one wins. The drawing cases fill
 * a Picture with even grey, hand its view and a font callback to draw_watermark, and reduce the
 * changed pixels to the bounds and counts in Ink, so placement is tested with tolerances and no
 * stored images. Where two inputs must mean the same, whole pixel buffers are compared instead.
 * The fonts have to be installed at the paths named here.
 */
#include "export/watermark.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// ------------------------------------------------------------------ font

TEST(WatermarkFontLoader, TakesTheFirstFileThatParses) {
  TempDir dir;
  std::string font_bytes = testing::read_file(kWqy);
  ASSERT_GT(font_bytes.size(), 1000u);
  write_file(dir / "empty.ttc", "");
  // The first 64 bytes keep the genuine start of a font, so the loader has to reject it on parsing
  // and not on a missing signature.
  write_file(dir / "truncated.ttc", font_bytes.substr(0, 64));
  write_file(dir / "text.ttf", "not a font at all");
  write_file(dir / "good.ttc", font_bytes);
  fs::create_directory(dir / "folder.ttc");
  std::vector<std::string> paths = {(dir / "missing.ttc").string(), (dir / "folder.ttc").string(),
                                    (dir / "empty.ttc").string(),   (dir / "truncated.ttc").string(),
                                    (dir / "text.ttf").string(),    (dir / "good.ttc").string(),
                                    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
  // These pointers borrow from the strings in paths, which must stay unchanged while list is in
  // use.
  std::vector<const char*> list;
  for (const auto& p : paths) list.push_back(p.c_str());
  FontPtr font = load_watermark_font(list);
  ASSERT_TRUE(font);
  // Index 5 is good.ttc: five unusable entries are passed over, and the Noto entry behind it is
  // not reached.
  EXPECT_EQ(font->source(), paths[5]);
  EXPECT_GT(font->ascent(), 0);
  EXPECT_LT(font->descent(), 0);

  // Dropping the Noto entry and good.ttc leaves only the five unusable paths, which must give an
  // empty font.
  list.pop_back();
  list.pop_back();
  EXPECT_FALSE(load_watermark_font(list));
}

TEST(WatermarkFontLoader, TheSystemListFindsTheDebianFonts) {
  FontPtr font = watermark_font();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->source(), "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  EXPECT_EQ(watermark_font(), font);  // the same shared font every time
  // It draws Chinese text, with the Simplified Chinese face of the collection.
  FT_Face face = font->thread_face().face;
  // FreeType returns glyph index 0 for a character the face lacks. Other regional faces may have
  // this character too, so the family name is checked as well.
  EXPECT_NE(FT_Get_Char_Index(face, U'鹭'), 0u);
  EXPECT_STREQ(face->family_name, "Noto Sans CJK SC");
}

TEST(FontCell, RunsTheLoaderOnceForConcurrentCallersAndKeepsAMissingFont) {
  std::atomic<int> runs{0};
  FontCell cell([&] {
    runs++;
    // The pause keeps the first load running while the other threads arrive, so a cell without
    // locking would count more than one run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FontPtr();
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_FALSE(cell.get()); });
  for (auto& t : threads) t.join();
  // An empty result has to be remembered like a real font; a cell that took null for "not loaded
  // yet" would run the loader again here.
  EXPECT_FALSE(cell.get());
  EXPECT_EQ(runs, 1);
}

// ------------------------------------------------------------- rendering

FontPtr test_font() {
  // A function-local static is initialised once even with concurrent callers, so every drawing
  // test shares a single load.
  static FontPtr font = load_watermark_font(std::array<const char*, 1>{kWqy});
  return font;
}

std::atomic<int> font_requests{0};
FontPtr counted_font() {
  font_requests++;
  return test_font();
}
FontPtr no_font() { return nullptr; }

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> pixels;
  // Widening w to size_t first keeps the product out of 32-bit arithmetic. A 100 x 80 picture gets
  // 24000 pixel bytes plus 64 guard bytes.
  Picture(uint32_t w, uint32_t h, uint8_t grey = 128) : width(w), height(h), pixels(size_t{w} * h * 3 + 64, grey) {
    std::fill(pixels.end() - 64, pixels.end(), 0xA5);  // guard bytes after the picture
  }
  // The view points into pixels and leaves out the guard, so it is valid only while this Picture
  // lives and its vector is not resized.
  RgbView view() { return RgbView{pixels.data(), width, height}; }
  // Rows are packed without padding: at width 100, pixel (2, 1) starts at byte (100 + 2) * 3 =
  // 306.
  const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t{y} * width + x) * 3]; }
  bool guard_intact() const {
    return std::all_of(pixels.end() - 64, pixels.end(), [](uint8_t b) { return b == 0xA5; });
  }
};

// The bounds of the pixels that differ from the background.
struct Ink {
  // The start values mean "no ink": right stays -1 when nothing was drawn, which is what the tests
  // compare with.
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  int white = 0, dark = 0;
};

Ink ink_of(const Picture& p, uint8_t grey = 128) {
  Ink ink;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      if (px[0] == grey && px[1] == grey && px[2] == grey) continue;
      ink.left = std::min<int>(ink.left, x);
      ink.right = std::max<int>(ink.right, x);
      ink.top = std::min<int>(ink.top, y);
      ink.bottom = std::max<int>(ink.bottom, y);
      // Blended edge pixels between grey and 255 widen the bounds but enter neither count.
      if (px[0] == 255) ink.white++;
      if (px[0] < grey) ink.dark++;
    }
  return ink;
}

Ink draw(Picture& p, const std::string& text, const std::string& position, float size = 0.05f,
         float opacity = 1.0f) {
  Status s = draw_watermark(p.view(), text, WatermarkStyle{position, size, opacity}, test_font);
  // EXPECT is used because the fatal ASSERT macros need a function returning void; after a failure
  // the ink is still measured.
  EXPECT_TRUE(s) << s.error();
  EXPECT_TRUE(p.guard_intact());
  return ink_of(p);
}

TEST(DrawWatermark, BlankTextDrawsNothingAndLoadsNoFont) {
  Picture p(100, 80);
  // The counter is global, so it is reset before counting.
  font_requests = 0;
  // U+3000, the ideographic space, must count as blank just like ASCII whitespace.
  for (const char* text : {"", "  \n\t\r\n ", "\u3000"})
    EXPECT_TRUE(draw_watermark(p.view(), text, WatermarkStyle{"center", 0.1f, 1}, counted_font));
  EXPECT_EQ(font_requests, 0);
  EXPECT_EQ(ink_of(p).right, -1);
}

TEST(DrawWatermark, FailsWithoutAFontAndLeavesThePicture) {
  Picture p(100, 80);
  Status s = draw_watermark(p.view(), "白鹭", WatermarkStyle{"center", 0.1f, 1}, no_font);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "系统里没找到能显示中文的字体，加不了水印");
  EXPECT_EQ(ink_of(p).right, -1);
}

// 1000 x 800 at size 0.05: px 40, margin 24, shadow offset 2.4.
TEST(DrawWatermark, PlacesTheBlockByPosition) {
  const int margin = 24;
  {
    Picture p(1000, 800);
    Ink ink = draw(p, "鹭鹭", "top-left");
    EXPECT_GE(ink.left, margin - 1);
    EXPECT_LT(ink.left, margin + 8);
    EXPECT_GE(ink.top, margin - 1);
    EXPECT_LT(ink.bottom, margin + 40 + 4);
    // Both counts are needed: white shows the glyph fill, and values below the grey show the
    // shadow.
    EXPECT_GT(ink.white, 100);
    EXPECT_GT(ink.dark, 50);
  }
  {
    Picture p(1000, 800);
    Ink ink = draw(p, "鹭鹭", "bottom-right");
    EXPECT_LE(ink.right, 1000 - margin + 3);  // the pen ends at the margin; the shadow is 2.4 px right
    EXPECT_GT(ink.right, 1000 - margin - 10);
    EXPECT_LE(ink.bottom, 800 - margin + 3);
    EXPECT_GT(ink.top, 800 - margin - 40 - 8);
  }
  {
    Picture p(1000, 800);
    Ink ink = draw(p, "鹭鹭\n鹭", "center");
    // The shadow widens the bounds by about 2.4 px to the right and below, moving their midpoint
    // by about 1.2 px, so an exact 500 cannot be expected.
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 500, 4);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 400, 8);
  }
  {
    Picture a(1000, 800), b(1000, 800);
    draw(a, "鹭", "bottom-center");
    draw(b, "鹭", "middle");  // unknown names place the text at the bottom right
    Ink ia = ink_of(a), ib = ink_of(b);
    EXPECT_NEAR((ia.left + ia.right) / 2.0, 500, 4);
    EXPECT_GT(ib.left, 900);
  }
}

TEST(DrawWatermark, LinesAreKeptAsWrittenAndBlankOnesDropped) {
  Picture a(600, 400), b(600, 400);
  draw(a, "Heron\n  \r\n2024", "top-left");
  draw(b, "Heron\r\n2024", "top-left");
  EXPECT_EQ(a.pixels, b.pixels);

  Picture plain(600, 400), indented(600, 400);
  // The second line is the wider one in both pictures, so right measures where that line ends.
  Ink p = draw(plain, "x\n鹭", "top-left");
  Ink i = draw(indented, "x\n    鹭", "top-left");
  EXPECT_GT(i.right, p.right + 12);  // four spaces of 4.4 px move the second line right
}

TEST(DrawWatermark, OpacityAndSizeAreLimited) {
  Picture none(400, 300);
  draw(none, "鹭", "center", 0.1f, -1.0f);
  EXPECT_EQ(ink_of(none).right, -1);  // alpha 0 changes no pixel

  Picture huge(400, 300), limited(400, 300);
  // Size is capped at 0.2, giving 0.2 * 300 = 60 px, and opacity at 1.
  draw(huge, "鹭", "center", 3.0f, 1.5f);
  draw(limited, "鹭", "center", 0.2f, 1.0f);
  EXPECT_EQ(huge.pixels, limited.pixels);

  Picture tiny(200, 150), floor8(200, 150);
  draw(tiny, "AB", "top-left", 0.001f);
  draw(floor8, "AB", "top-left", 0.03f);  // 4.5 px is raised to 8 px either way
  EXPECT_EQ(tiny.pixels, floor8.pixels);
}

TEST(DrawWatermark, TextWiderThanThePictureIsCutAtItsBorders) {
  Picture wide(50, 40);
  // Sixteen glyphs of 8 px need about 128 px in a 50 px picture, so the right-aligned line starts
  // beyond the left border and ink must reach column 0.
  EXPECT_EQ(draw(wide, "白鹭白鹭白鹭白鹭白鹭白鹭白鹭白鹭", "bottom-right", 0.2f).left, 0);
  Picture tall(50, 40);  // six lines of 8 px: the block starts above the top edge
  EXPECT_EQ(draw(tall, "鹭\n鹭\n鹭\n鹭\n鹭\n鹭", "bottom-right", 0.2f).top, 0);
}

TEST(DrawWatermark, WorkersDrawAtTheSameTimeWithTheirOwnFaces) {
  // Drawn before any worker starts, as the single-threaded reference.
  Picture expected(500, 300);
  draw(expected, "白鹭 Egretta garzetta\n2024-05-01", "bottom-left");
  std::vector<Picture> pictures(6, Picture(500, 300));
  std::vector<std::thread> threads;
  // Each thread captures its own element, and the vector is not resized while they run, so the
  // pictures need no lock.
  for (auto& p : pictures)
    threads.emplace_back([&p] {
      for (int i = 0; i < 5; ++i) {
        // Without a fresh background each round would blend over the last one, and the edges would
        // drift from the reference.
        std::fill(p.pixels.begin(), p.pixels.end() - 64, 128);
        (void)draw_watermark(p.view(), "白鹭 Egretta garzetta\n2024-05-01", WatermarkStyle{"bottom-left", 0.05f, 1},
                             test_font);
      }
    });
  for (auto& t : threads) t.join();
  // The comparison covers the guard bytes too, and it exposes a failed draw whose status the
  // worker dropped.
  for (const auto& p : pictures) EXPECT_EQ(p.pixels, expected.pixels);
}

}  // namespace
}  // namespace tarnfeld
