// Medium-format RAWs: DNGs of 102 and 150 megapixels with a small preview,
// built at test time as sparse files. Their full-size decode fits the
// budget of a computer of 8 GB, each byte charged once; where the budget
// must refuse, the loader falls back to the preview. Slow: each full-size
// decode takes LibRaw some seconds and up to 2 GB.
#include <gtest/gtest.h>

#include "core/memory_budget.h"
#include "fixtures/images.h"
#include "fixtures/support.h"
#include "pictures/image.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

struct ScopedCapacity {
  uint64_t saved = decode_budget().capacity();
  explicit ScopedCapacity(uint64_t capacity) { decode_budget().set_capacity(capacity); }
  ~ScopedCapacity() { decode_budget().set_capacity(saved); }
};

fs::path medium_format_dng(const fs::path& dir, uint32_t width, uint32_t height) {
  testing::DngOptions options;
  options.raw_width = width;
  options.raw_height = height;
  options.preview_long_side = 512;
  const fs::path path = dir / ("large-" + std::to_string(width) + "x" + std::to_string(height) + ".dng");
  testing::write_large_dng(path, options);
  return path;
}

TEST(LargeRaw, MediumFormatSizesDecodeAtFullSize) {
  struct Case {
    uint32_t width, height;
    uint64_t capacity;
  } cases[] = {
      // 102 MP fits even the smallest budget once each byte is charged once.
      {11648, 8736, 1536 * kMiB},
      // 150 MP on a computer of 8 GB.
      {15000, 10000, decode_capacity_for(8'000'000'000)},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const fs::path path = medium_format_dng(dir.path(), c.width, c.height);
    ScopedCapacity capacity(c.capacity);
    decode_budget().reset_peak();
    {
      Result<LoadedImage> loaded = load_photo_image(path.string(), kFullSize);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(loaded->image.width, c.width);
      EXPECT_EQ(loaded->image.height, c.height);
      EXPECT_EQ(loaded->image.channels, 3u);
      EXPECT_FALSE(loaded->orientation.has_value()) << "LibRaw's picture, not the preview";
    }
    // LibRaw's sensor data (2 bytes a pixel), its working image (8) and its
    // bitmap (3) at the peak; our copy of the bitmap (3) only once the rest
    // is gone.
    const uint64_t pixels = uint64_t{c.width} * c.height;
    EXPECT_LE(decode_budget().peak(), 13 * pixels);
    EXPECT_EQ(decode_budget().in_use(), 0u);
    fs::remove(path);
  }
}

TEST(LargeRaw, ADecodeTheBudgetRefusesFallsBackToThePreview) {
  testing::TempDir dir;
  const fs::path path = medium_format_dng(dir.path(), 11648, 8736);
  ScopedCapacity small(512 * kMiB);
  Result<LoadedImage> loaded = load_photo_image(path.string(), kFullSize);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->image.width, 512u);
  EXPECT_EQ(loaded->image.height, 341u);
  EXPECT_EQ(decode_budget().in_use(), loaded->image.data.size());
}

}  // namespace
}  // namespace tarnfeld
