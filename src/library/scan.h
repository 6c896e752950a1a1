// The folder scan: brings the stored photo list of one library folder in
// line with the files on disk. Unchanged files keep their stored records
// (a file status call each, no reading), so a rescan of an unchanged folder
// reads no file content.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/db.h"
#include "db/photo.h"
#include "library/library.h"

namespace tarnfeld {

struct ScanOutcome {
  // The states that the marks import stored for newly found photos.
  std::vector<PhotoState> states;
  // The folder's complete new photo list in scan order, only when changed.
  std::optional<std::vector<Photo>> photos;
  bool missing = false;  // the folder is not an existing directory
  bool changed = false;  // the stored list was replaced
  // The photo files left out because their paths are not valid UTF-8, as
  // texts with U+FFFD in place of the bytes (for the page's notice only),
  // in path order.
  std::vector<std::string> left_out;
};

// Scans the library folder `root` (a stored folder path, byte for byte) and
// replaces its photo rows when anything changed. With `import_marks`, the
// XMP sidecars of newly found photos are read for marks first; without, no
// sidecar is read.
//
// A folder whose listing fails as a whole fails the scan and keeps its rows;
// the rows inside a sub-folder that cannot be listed are kept as they were.
Result<ScanOutcome> scan_folder(Db& db, const std::string& root, MarksImport import_marks);

// Fails with "这个文件夹不在图库里：{}" unless `root` is, byte for byte, a
// stored library folder path.
Status check_library_folder(Db& db, const std::string& root);

// {"missing","changed","photos","states"}, and "leftOut" when not empty
std::string write_scan_outcome(const ScanOutcome& outcome);
// The same members, into an object being written.
void write_scan_outcome_members(JsonWriter& w, const ScanOutcome& outcome);

// One file of the walk with its RAW companion; exposed for the tests and the
// benchmark.
struct ScanEntry {
  std::string file;                      // path bytes as found on disk
  std::optional<std::string> companion;  // the RAW file paired with a JPEG
};

// Groups photo files of one or more directories into scan entries: files of
// the same directory and stem (full Unicode lower case) form a group; the
// first JPEG takes the first RAW file as companion. Groups come in order of
// directory (component by component) and stem.
std::vector<ScanEntry> group_scan_entries(std::vector<std::string> files);

// One built record, whether it equals the stored row of its path, and
// whether that row was a record at all: a row that no longer reads kept its
// photo out of every listing and command, so the photo counts as new.
struct BuiltPhoto {
  ScannedPhoto scanned;
  bool same_as_stored = false;
  bool known = false;
};

// The records of the entries, built in parallel and in entry order; an
// entry whose file cannot be examined yields none. A stored record is reused
// when its stamp is unchanged and its text still reads; stored records are
// read from their text on the worker threads.
std::vector<std::optional<BuiltPhoto>> build_scanned_photos(const std::vector<ScanEntry>& entries,
                                                            const std::vector<StoredPhotoRow>& stored);

}  // namespace tarnfeld
