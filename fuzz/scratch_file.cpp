/*
 * Puts an input on disk for readers that take a path, rewriting one file per name in a folder that
 * carries the process id, so parallel processes do not overwrite one another's inputs.
 */
#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tarnfeld::fuzz {
namespace {

std::filesystem::path& scratch_dir() {
  static std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tarnfeld-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace

std::string scratch_file(std::string_view name, Input input) {
  const std::string path = (scratch_dir() / name).string();
  // O_TRUNC drops the tail of a longer earlier input.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) failure(__FILE__, __LINE__, "cannot write the scratch file");
  size_t done = 0;
  while (done < input.size()) {
    // write may take fewer bytes than asked, so the loop resumes at done.
    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) failure(__FILE__, __LINE__, "cannot write the scratch file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace tarnfeld::fuzz
