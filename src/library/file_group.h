// The files that make up one photo: the name rules every file operation
// shares, the companion RAW files beside a photo, and whether a group's XMP
// sidecar is shared with another photo. Reads the disk only to look at
// files; never changes one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/journal.h"
#include "library/identity.h"

namespace tarnfeld {

inline constexpr std::array<std::string_view, 15> RAW_EXTENSIONS = {
    "cr2", "cr3", "nef", "nrw", "arw", "sr2", "srf", "raf", "orf", "rw2", "dng", "pef", "rwl", "3fr", "iiq"};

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
// compared as `same_file` does, so a.cr3 and a.CR3 are two photos only
// where the folder lists both names.
bool sidecar_is_shared(const std::vector<std::string>& group_sources, const std::string& raw_path);

}  // namespace tarnfeld
