// The search for JPEG previews inside RAW files, over any bytes, in memory
// and in a file, and the decode of the preview the loader would choose.
// The first byte picks the target. Checked: previews lie inside the bytes,
// in order, at least 64 pixels long, and the file search agrees with the
// one in memory.
#include "library/embedded.h"
#include "fuzz_target.h"
#include "scratch_file.h"

using namespace tarnfeld;

namespace {

constexpr uint32_t kTargets[] = {0, 64, 400, 1600, kFullSize};

void check_list(const std::vector<EmbeddedPreview>& list, size_t size) {
  for (size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(list[i].offset + 3 <= size);
    FUZZ_CHECK(list[i].long_side >= kSmallestPreview);
    if (i > 0) FUZZ_CHECK(list[i].offset > list[i - 1].offset);
  }
}

}  // namespace

FUZZ_TARGET(embedded) {
  if (input.empty()) return;
  const uint32_t target = kTargets[input[0] % 5];
  const fuzz::Input bytes = input.subspan(1);
  const std::vector<EmbeddedPreview> list = collect_embedded_previews(bytes, target);
  check_list(list, bytes.size());
  const std::string path = fuzz::scratch_file("photo.dng", bytes);
  Result<std::vector<EmbeddedPreview>> in_file = collect_embedded_previews_in_file(path, target);
  FUZZ_CHECK(in_file.ok() && *in_file == list);
  // The first and the last preview: decoding every one of a thousand
  // markers would only slow the search down.
  if (list.empty()) return;
  for (const EmbeddedPreview* p : {&list.front(), &list.back()}) {
    (void)decode_preview_with_orientation(bytes, path, target, p->offset);
    (void)decode_file_preview_with_orientation(path, target, p->offset);
  }
}
