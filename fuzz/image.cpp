// The image decoders over any bytes: the general decoder (JPEG, PNG, WebP,
// TIFF) and the scaled JPEG decode, at a target the first byte picks.
// Checked: a decoded picture's buffer matches its shape, and every byte
// charged to the decode budget is given back.
#include "core/memory_budget.h"
#include "fuzz_target.h"
#include "library/embedded.h"
#include "pictures/image.h"

using namespace tarnfeld;

namespace {

constexpr uint32_t kTargets[] = {64, 400, 2400, kFullSize};

void check_shape(const Image& image) {
  FUZZ_CHECK(image.data.size() == image.row_bytes() * image.height);
  FUZZ_CHECK(image.channels >= 1 && image.channels <= 4);
}

void decode(fuzz::Input bytes, uint32_t target) {
  if (Result<Image> image = decode_image(bytes, target)) check_shape(*image);
  if (Result<DecodedJpeg> jpeg = decode_jpeg_scaled(bytes, target))
    FUZZ_CHECK(jpeg->pixels.size() == size_t{jpeg->width} * jpeg->height * jpeg->channels);
}

}  // namespace

FUZZ_TARGET(image) {
  // Under the sanitizers memory costs more; a quarter of the usual budget
  // still lets every picture a small input can describe through.
  static const bool budget_set = (decode_budget().set_capacity(384u << 20), true);
  (void)budget_set;
  if (input.empty()) return;
  decode(input.subspan(1), kTargets[input[0] % 4]);
  FUZZ_CHECK(decode_budget().in_use() == 0);
}
