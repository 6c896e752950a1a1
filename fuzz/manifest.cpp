// The update manifest, version comparison and the minisign check over any
// bytes. The input holds up to four parts separated by NUL bytes: the
// manifest (also compared as a version), a signature file, a public key
// file and the signed message. Checked: comparing versions is antisymmetric
// and a version equals itself.
#include <vector>

#include "fuzz_target.h"
#include "online/updater.h"

using namespace tarnfeld;

namespace {

std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t nul = text.find('\0', start);
    parts.push_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos || parts.size() == 4) break;
    start = nul + 1;
  }
  parts.resize(4);
  return parts;
}

}  // namespace

FUZZ_TARGET(manifest) {
  const std::vector<std::string_view> part = parts_of(fuzz::text_of(input));
  UpdaterSettings settings;
  settings.current_version = "0.1.2";
  (void)read_manifest(settings, part[0]);
  if (std::optional<int> ab = compare_versions(part[0], part[1])) {
    std::optional<int> ba = compare_versions(part[1], part[0]);
    FUZZ_CHECK(ba && (*ab > 0) == (*ba < 0) && (*ab == 0) == (*ba == 0));
    FUZZ_CHECK(compare_versions(part[0], part[0]) == 0);
  }
  (void)verify_minisign(part[3], part[1], part[2]);
}
