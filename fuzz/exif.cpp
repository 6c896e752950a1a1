// The EXIF adapter over any bytes: from memory (an embedded preview's EXIF)
// and from a file of a RAW type, whose fallbacks search its previews.
// Checked: the record's fields stay inside their documented ranges.
#include "db/photo.h"
#include "fuzz_target.h"
#include "library/exif_meta.h"
#include "scratch_file.h"

using namespace tarnfeld;

namespace {

void check_record(const ExifMeta& m) {
  if (m.orientation) FUZZ_CHECK(*m.orientation >= 1 && *m.orientation <= 8);
  if (m.subsec_ms) FUZZ_CHECK(*m.subsec_ms <= 999);
  if (m.iso) FUZZ_CHECK(*m.iso != 0);
  if (m.focal_length) FUZZ_CHECK(*m.focal_length > 0);
  if (m.f_number) FUZZ_CHECK(*m.f_number > 0);
  if (m.taken_at) FUZZ_CHECK(m.taken_at->size() == 19);
  for (const auto* text : {&m.make, &m.model, &m.lens})
    if (*text) FUZZ_CHECK(!(*text)->empty());
}

}  // namespace

FUZZ_TARGET(exif) {
  if (std::optional<ExifTags> tags = read_jpeg_exif(input)) check_record(build_exif_meta(*tags));
  if (std::optional<uint32_t> o = read_jpeg_orientation(input)) FUZZ_CHECK(*o >= 1 && *o <= 8);
  check_record(read_exif_meta(fuzz::scratch_file("photo.nef", input)));
}
