// Start-up: the process entry's `run`, which assembles the application, and
// the setup hook that creates the managed states when the window is ready.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/managed.h"
#include "core/result.h"

namespace tarnfeld {

// Where the setup hook finds the application's folders and how many
// processors the machine has. The shell gives the XDG folders of the
// configured identifier; tests give temporary ones.
struct AppEnvironment {
  std::function<Result<std::filesystem::path>()> data_dir;
  std::function<Result<std::filesystem::path>()> cache_dir;
  size_t processors = 0;  // 0 when unknown
};

// Threads of the thumbnail pool: one processor left to the rest of the
// program, at least 2 and at most 8; 2 when the count is unknown.
size_t thumb_thread_count(size_t processors);

// Opens the library database, reads the stored login, prepares the preview
// cache folders and the thumbnail pool, and places Db, AccountState and
// Inner under management. An error ends the program.
Status setup_app(StateRegistry& states, const AppEnvironment& env);

// Assembles and runs the application; returns the event loop's exit code.
int run(int argc, char** argv);

}  // namespace tarnfeld
