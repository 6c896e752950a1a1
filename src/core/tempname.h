// Names of temporary files. A file is written under a temporary name in the
// target's folder and then renamed over the target, so a reader never sees a
// half-written file.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace tarnfeld {

// "{process id}-{thread id}". The thread id alone is not enough: two running
// instances of the program (or a test beside the application) can have
// threads with the same number, and would then write the same temporary file.
inline std::string temp_suffix() {
  return std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(static_cast<long>(gettid()));
}

}  // namespace tarnfeld
