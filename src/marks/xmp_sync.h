// Bringing the XMP sidecars of photos in line with their marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/result.h"
#include "marks/marks.h"

namespace tarnfeld {

struct Db;

struct XmpSyncResult {
  uint64_t written = 0;  // sidecars created or rewritten
  uint64_t removed = 0;  // sidecars deleted: nothing was left to keep in them
  uint64_t offline = 0;  // photos whose sidecar folder is not reachable now
  uint64_t failed = 0;   // sidecars that could not be read, edited, written or deleted
  // "{file name}：{message}" of the first failure.
  std::optional<std::string> error;
};

std::string xmp_sync_result_json(const XmpSyncResult& result);

// Writes, rewrites or removes the sidecar of each item whose marks differ
// from what was last written there (table xmp_written), and stores the new
// digests in one transaction at the end. With `full`, photos that have a
// digest but are not among the items get their marks taken out. With
// `force`, items whose digest is current are processed too. Per-photo file
// problems are counted; only a database failure fails the call.
Result<XmpSyncResult> sync_xmp(Db& db, std::vector<XmpItem> items, bool full, bool force);

// `sync_xmp {items, full, force}`.
Reply sync_xmp_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
