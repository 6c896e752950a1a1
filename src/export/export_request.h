// What the page sends to `export_photos`: the items (one per photo) and the
// options of the whole export, with their JSON readers and the checks made
// before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "marks/marks.h"

namespace tarnfeld {

// How watermark texts are drawn.
struct WatermarkStyle {
  // "top-left", "top-right", "bottom-left", "bottom-center", "bottom-right"
  // or "center"; any other text places the text at the bottom right.
  std::string position;
  float size = 0;     // text height as a fraction of the short edge
  float opacity = 0;  // 0 to 1
};

// One photo to export.
struct ExportItem {
  std::string path;    // the source photo
  std::string target;  // output name below the export folder, without extension
  std::optional<std::string> watermark;  // the filled-in text, or no watermark
  std::optional<Marks> marks;            // written as XMP into the output
};

// The settings of one export, shared read-only by its workers.
struct ExportOptions {
  std::string folder;
  std::optional<uint32_t> long_edge;  // none: full size
  uint8_t quality = 90;               // only 1..100 passes check_export_options
  std::optional<WatermarkStyle> watermark;
  bool keep_exif = false;
  bool keep_gps = false;
  std::optional<std::string> author;
};

// Readers with the bridge's messages. A record is an object (unknown keys
// ignored, required keys reported after every present value has read) or
// an array of its values in field order.
Result<std::vector<ExportItem>> read_export_items(const Json& v);
Result<ExportOptions> read_export_options(const Json& v);

// The checks made before an export plans or writes anything: the folder
// must be an existing directory, then the quality must lie in 1..100.
Status check_export_options(const ExportOptions& options);

}  // namespace tarnfeld
