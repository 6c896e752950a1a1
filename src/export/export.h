// Photo export: selected photos written as JPEG files, resized, with an
// optional watermark, rebuilt metadata and their marks, on a pool of the
// export's own with progress after every photo. Nothing is ever overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/result.h"
#include "db/photo.h"
#include "export/export_request.h"

namespace tarnfeld {

struct Inner;

struct ExportResult {
  std::vector<std::string> written;  // output paths, in item order
  std::vector<FailedPath> failed;    // in the order the failures happened
  bool cancelled = false;
  uint64_t renamed = 0;  // items whose file name got a number
};

// {"written":[...],"failed":[{"path","error"}],"cancelled":b,"renamed":n}
std::string export_result_json(const ExportResult& result);

// Writes one photo to its planned output path: decoded near the long edge,
// fitted (Catmull-Rom), turned upright, watermarked, encoded, given its
// segments, written under a temporary name in the same folder and renamed
// into place only if nothing has appeared there meanwhile. Fails with one
// Chinese message; the source photo is only read.
Status export_one_photo(const ExportItem& item, const std::string& output_path, const ExportOptions& options);

// Workers of one export: 1 for one processor, half of 2 to 7, 4 from 8 on,
// 2 when the count is unknown (0).
size_t export_pool_size(size_t logical_processors);

// The batch behind `export_photos`, after its arguments have been read:
// drops items outside the library, clears the cancel flag, checks the
// options, plans every output path, then exports on a pool of its own and
// sends {"done","total"} on `progress` after every finished item. The
// folders it writes into are added to `folders_record` first, when given
// (export_temps.h), for the next start to sweep.
Result<ExportResult> export_photos(const Inner& state, const std::vector<ExportItem>& items,
                                   const ExportOptions& options, Channel& progress,
                                   const std::filesystem::path& folders_record = {});

// The command: reads `items`, `options` and the `progress` channel.
Reply export_photos_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
