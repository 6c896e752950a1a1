// Why a file cannot be moved, replaced or removed where it lies, when that
// can be seen without trying: the file or its folder is locked (the
// immutable or append-only attribute), the folder is read-only for this
// user, or the disk is mounted read-only. The words are the user's, so that
// a notice can name the cause in place of the system's bare "Operation not
// permitted".
#pragma once

#include <optional>
#include <string>

namespace tarnfeld {

// The user's words for what holds `path` in place (or, when it does not
// exist, keeps it from being created), or none when nothing visible does:
// the operation may still fail for a reason seen only by trying it.
std::optional<std::string> why_unchangeable(const std::string& path);

}  // namespace tarnfeld
