// Photo file groups: a photo file, its companion RAW file and its XMP
// sidecar, and the primitives that move them together (the name rules and
// the members of a group are library/file_group.h). Nothing here touches
// the library database or keeps state between calls.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "library/file_group.h"

namespace tarnfeld {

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
// is always whole under its real name in at least one of the places. A
// symbolic link that goes to another folder is made anew there, naming the
// same file (a relative link is given the way from its new folder), and
// then removed at its old place.
Status move_file(const std::string& from, const std::string& to, std::string_view temp_name = {});

// Makes the names created or removed in a folder durable; failures are ignored.
void sync_directory(const std::string& path);

// Both are regular files with the same bytes.
bool same_contents(const std::string& a, const std::string& b);

}  // namespace tarnfeld
