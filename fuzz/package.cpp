// Unpacking an update package over any bytes, into a staging folder beside
// a folder that must stay untouched. Checked: nothing appears outside the
// staging folder, and no entry inside it is a hard link or a device.
#include <sys/stat.h>

#include <filesystem>

#include "fuzz_target.h"
#include "online/updater.h"
#include "scratch_file.h"

using namespace tarnfeld;
namespace fs = std::filesystem;

FUZZ_TARGET(package) {
  const fs::path place = fs::path(fuzz::scratch_file("marker", {})).parent_path() / "unpack";
  const fs::path staging = place / "staging";
  std::error_code ec;
  fs::remove_all(place, ec);
  fs::create_directories(staging);
  fs::create_directories(place / "outside");
  (void)unpack_package(fuzz::text_of(input), staging);
  size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(place)) {
    ++beside;
    FUZZ_CHECK(entry.path() == staging || entry.path() == place / "outside");
  }
  FUZZ_CHECK(beside == 2 && fs::is_empty(place / "outside"));
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    struct stat st;
    FUZZ_CHECK(::lstat(entry.path().c_str(), &st) == 0);
    FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
    FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    if (S_ISREG(st.st_mode)) FUZZ_CHECK(st.st_nlink == 1);
  }
  fs::remove_all(place, ec);
}
