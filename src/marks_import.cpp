#include "marks_import.h"

namespace tarnfeld {

// Sidecar reading is not wired in yet: no photo gets marks from a sidecar.
Result<std::vector<PhotoState>> import_marks_from_xmp(Db&, std::string_view, const std::vector<Photo>&) {
  return std::vector<PhotoState>{};
}

}  // namespace tarnfeld
