// Folder relocation: pointing the library at the new place of a library
// folder (renamed, or copied to another disk) and carrying each photo's
// marks over to the same picture there.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/command.h"
#include "db/photo.h"
#include "library/library.h"

namespace tarnfeld {

// The old photo states matched to photos of the new place: first by the same
// path relative to the folder (unless the size shows another file), then by
// file name, size and capture time when exactly one old and one new photo
// share them. Returns (old state path, new photo path) pairs, path-rule
// pairs first.
std::vector<std::pair<std::string, std::string>> match_moved_states(
    const std::string& old_root, const std::string& new_root, const std::vector<std::string>& state_paths,
    const std::vector<Photo>& old_photos, const std::vector<Photo>& new_photos);

// Arguments `old` (a library folder as stored) and `new` (the new place).
// The photos found there that no old state went to import their marks with
// `import_marks`. Answers, besides the registration, `moved`: the photos of
// the new place whose marks came with the relocation (the move journal's
// included, which settles there first), and `lost`: the marked photos the
// old folder listed, once the journal settled, that were not found there.
Reply relocate_folder_command(CommandContext& ctx, const Json& args, MarksImport import_marks,
                              const FolderJournal& journal);

}  // namespace tarnfeld
