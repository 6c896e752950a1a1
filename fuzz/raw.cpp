// The photo loader's RAW path over any bytes: the embedded previews, the
// RAW shim's size query and LibRaw's decode, as for a thumbnail, a preview
// and the full size (the first byte picks which). Checked: a loaded
// picture's buffer matches its shape, and the decode budget is given back.
#include "core/memory_budget.h"
#include "fuzz_target.h"
#include "pictures/image.h"
#include "scratch_file.h"

using namespace tarnfeld;

namespace {

constexpr uint32_t kTargets[] = {400, 2400, kFullSize};

}  // namespace

FUZZ_TARGET(raw) {
  static const bool budget_set = (decode_budget().set_capacity(384u << 20), true);
  (void)budget_set;
  if (input.empty()) return;
  const std::string path = fuzz::scratch_file("photo.dng", input.subspan(1));
  {
    Result<LoadedImage> loaded = load_photo_image(path, kTargets[input[0] % 3]);
    if (loaded) FUZZ_CHECK(loaded->image.data.size() == loaded->image.row_bytes() * loaded->image.height);
  }
  FUZZ_CHECK(decode_budget().in_use() == 0);
}
