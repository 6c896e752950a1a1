// Photo file groups: a photo file, its companion RAW file and its XMP
// sidecar, and the primitives that move them together. Nothing here touches
// the library database or keeps state between calls.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tarnfeld {

inline constexpr std::array<std::string_view, 15> RAW_EXTENSIONS = {
    "cr2", "cr3", "nef", "nrw", "arw", "sr2", "srf", "raf", "orf", "rw2", "dng", "pef", "rwl", "3fr", "iiq"};

// One file of a group being moved. A copy-only member (a sidecar shared with
// another photo) is copied and its source stays.
struct FileGroupMember {
  std::string source;
  std::string target;
  bool copy_only = false;

  bool operator==(const FileGroupMember&) const = default;
};

// Name rules shared by every file operation: the extension is the text after
// the last dot of the last component, except for a leading-dot-only name and
// "..", which have none; the stem is the name without dot and extension.
std::string_view file_name_of(std::string_view path);
std::string_view parent_of(std::string_view path);
std::optional<std::string_view> extension_of(std::string_view path);
std::string_view stem_of(std::string_view path);
std::string with_extension(std::string_view path, std::string_view ext);

// Something exists at `path` (a link counts as itself, not as its target).
bool exists_no_follow(const std::string& path);
// A regular file, links followed.
bool is_regular_file(const std::string& path);

// Regular files (links followed) named like `path` with a RAW extension, in
// RAW_EXTENSIONS order, lower-case spelling before upper-case.
std::vector<std::string> raw_siblings(const std::string& path);

// The group's RAW file: the companion, else the photo when it is a RAW file.
std::optional<std::string> group_raw_path(const std::optional<std::string>& companion,
                                          const std::string& photo_path);

// True when another photo with the same name but another RAW extension lies
// beside the group's RAW file and so uses the same sidecar. Files are
// compared by identity (device and inode), so on a case-sensitive volume
// a.cr3 and a.CR3 are two photos.
bool sidecar_is_shared(const std::vector<std::string>& group_sources, const std::string& raw_path);

// Both paths name one existing file (same device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);

// The member's path in the target folder: a name that begins with the old
// stem (ASCII case ignored) gets the new stem in place of that beginning.
std::string member_target_path(std::string_view member_path, std::string_view old_stem,
                               std::string_view new_stem, std::string_view target_folder);

// Copies contents, permission bits, extended attributes and the modification
// time to a target that must not exist yet. The copy is written under
// `temp_name` in the target's folder (by default the target's name followed
// by ".tfd-move-" and `temp_suffix`), synced, and only then given the
// target's name, never replacing a file there; the new name is synced too.
// On failure nothing is left at either name.
Status copy_file(const std::string& from, const std::string& to, std::string_view temp_name = {});

// Renames without ever replacing an existing target; across volumes copies
// (through `temp_name`, as copy_file), then deletes the source, so the file
// is always whole under its real name in at least one of the places.
Status move_file(const std::string& from, const std::string& to, std::string_view temp_name = {});

// Makes the names created or removed in a folder durable; failures are ignored.
void sync_directory(const std::string& path);

// Both are regular files with the same bytes.
bool same_contents(const std::string& a, const std::string& b);

}  // namespace tarnfeld
