// Where the XMP sidecar of a photo lives, and the two file steps of
// rewriting one: reading it whole and replacing it whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "library/file_bytes.h"

namespace tarnfeld {

// The sidecar of `photo_path`. A JPEG (or other non-RAW file) without a
// companion has "<name>.xmp"; a RAW file, or a photo with a companion RAW
// file, shares the RAW file's "<stem>.xmp" (or an existing "<stem>.XMP";
// on a volume that ignores letter case, which finds the file under both,
// the spelling its folder lists). Never fails; reads the disk only to
// choose between the spellings.
std::string sidecar_path(const std::string& photo_path, const std::optional<std::string>& companion);

// Where the sidecar `sidecar` goes when its photo becomes `photo_path` with
// `companion`: the path that sidecar_path gives for the new record once the
// sidecar is there. The sidecar keeps its spelling of "xmp" or "XMP" (any
// other, which only a volume that ignores letter case finds, lands as
// "xmp"); a JPEG's "<name>.xmp" follows the new name exactly, letter case
// included.
std::string moved_sidecar_path(const std::string& sidecar, const std::string& photo_path,
                               const std::optional<std::string>& companion);

// The file that `path` names with its symbolic links followed: `path`
// itself when it is no link, else the link's target (a relative target taken
// from the link's folder), followed again while it is a link. A target that
// does not exist is returned as it is: whether to create a file there is
// the caller's decision (the sync refuses to). Fails with the
// operating system's error text (a loop of links: "符号链接太多层，可能绕成了圈
// (os error 40)").
Result<std::string> follow_links(const std::string& path);

// Replaces the file that `path` names by `contents` in one rename. A `path`
// that is a symbolic link stays one: the file it points to is replaced, in
// that file's folder. Writes the file's name + `temp_suffix`, created
// exclusively and never through a symbolic link planted at that name, then
// renames it over the file. An existing file's permission bits are kept. On
// failure the temporary file is removed and the file is as it was; the
// error is the operating system's error text.
Status replace_file(const std::string& path, std::string_view contents, std::string_view temp_suffix);

}  // namespace tarnfeld
