// Importing the marks that other programs left in XMP sidecars for photos
// that a folder scan found. The scan and the folder relocation call it.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/photo.h"

namespace tarnfeld {

struct Db;

// For each photo without a stored state whose XMP sidecar carries marks:
// stores the new state and the sidecar's marks digest, and returns the
// states stored. An empty list touches nothing.
Result<std::vector<PhotoState>> import_marks_from_xmp(Db& db, std::string_view root,
                                                      const std::vector<Photo>& photos);

}  // namespace tarnfeld
