// Output names of an export: the page fills each item's target from the
// user's name templates, so a target may hold anything. These turn it into a
// path below the export folder that no other item of the export and no file
// on disk already takes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarnfeld {

// The cleaned path components of a target, split at slashes and backslashes;
// possibly none. No part is empty, "." or "..", a device name, or longer than
// 151 bytes, and none holds a character that file systems refuse.
std::vector<std::string> target_parts(std::string_view target);

// The lower-cased output paths planned so far in one export.
using PlannedSet = std::unordered_set<std::string>;

struct PlannedPath {
  std::string path;
  bool numbered = false;  // the plain file name was taken: "name (n).jpg"
};

// Plans the output path of one item: the folder text as sent, the target's
// sub-folders, and "{base}.jpg" or the first free "{base} ({n}).jpg". A name
// is taken when the export already planned it (compared lower-cased) or
// when something exists there on disk. Adds the result to `planned`.
PlannedPath plan_output_path(std::string_view folder, std::string_view target, PlannedSet& planned);

}  // namespace tarnfeld
