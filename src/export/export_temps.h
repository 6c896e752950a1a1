// The temporary files of exports. Each photo is written beside its output
// under "{output}.tmp{pid}-{tid}" and renamed into place; a process killed
// in between leaves that file behind: the next start removes it from the
// folders exports wrote into since the last one, and so does the next export
// into the folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace tarnfeld {

// "{output}.tmp{process id}-{thread id}" beside the output.
std::string export_temp_path(const std::string& output_path);

// A temporary file open for writing and locked from its creation until it
// is closed: the lock tells another export's cleanup that its writer is
// alive, even a writer in another pid namespace or on another computer of
// a network share.
class LockedTempFile {
 public:
  // Creates or truncates the file; a link planted at the name is not
  // followed. Fails with the system's error text.
  static Result<LockedTempFile> create(const std::string& path);
  ~LockedTempFile();
  LockedTempFile(LockedTempFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockedTempFile& operator=(LockedTempFile&&) = delete;
  LockedTempFile(const LockedTempFile&) = delete;

  int fd() const { return fd_; }

 private:
  explicit LockedTempFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The file in the data directory that lists the folders exports wrote into
// since the last start, so that the next start can sweep them.
inline constexpr const char* kExportFoldersFile = "export-folders.json";

// Adds `folders` to the list in `record`, before an export writes into them:
// a process killed part-way leaves its temporary files only in listed
// folders. Each folder is given as a path without symbolic links (resolved)
// and is listed with its device and inode numbers and this process as one
// of its writers; one that cannot be opened without a link is not listed.
// The record is a JSON array of {"folder", "dev", "ino", "writers"},
// written through a temporary file and one rename; failures are ignored, as
// the sweep is only a courtesy.
void remember_export_folders(const std::filesystem::path& record, const std::vector<std::string>& folders);

// At start: removes the abandoned export temporary files (below) of the
// listed writers from every folder in `record` that is still the folder
// listed, reached from "/" without following a link, then drops those
// entries (the file goes when none are left). A folder that has become a
// link, lies behind one, or was replaced by another folder is not looked
// into. A bare folder text, as an earlier version listed folders, is
// dropped unswept. An export that starts meanwhile keeps its own entries.
void sweep_remembered_export_folders(const std::filesystem::path& record);

// Removes from `folder`, a path without symbolic links (not its
// sub-folders), the export temporary files that an export killed part-way
// left behind; a folder reached only through a link is not looked into.
// Only a file that is ours in every respect goes: its name is one that
// export_temp_path gives, it is a regular file of this user, its process is
// gone, no one holds its lock, and it is empty or begins like a JPEG.
// Anything else stays; failures are ignored.
void remove_abandoned_export_temps(const std::string& folder);

}  // namespace tarnfeld
