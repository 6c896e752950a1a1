// Paths as texts: their components, whether one lies inside another, and the
// path a file gets when a folder above it moves. Nothing here looks at the
// disk or resolves a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfeld {

// A path split at "/": empty components and "." components other than a
// leading one are dropped; a leading "/" is a component of its own.
std::vector<std::string_view> path_components(std::string_view path);
// Whether `path` lies inside `folder` by components (a folder lies inside
// itself): /a//b/./c.jpg lies inside /a/b, /a/bc/d.jpg does not.
bool path_lies_inside(std::string_view path, std::string_view folder);
// Components joined again with single "/", ".." kept, no trailing "/"
// (except "/" itself). No link is resolved and no file examined.
std::string normalize_folder_path(std::string_view path);
// The path that `path`, lying inside `from`, has once `from` is at `to`: `to`
// followed by the components below `from`. None when `path` does not lie
// inside `from`.
std::optional<std::string> path_moved_with(std::string_view path, std::string_view from, std::string_view to);

}  // namespace tarnfeld
