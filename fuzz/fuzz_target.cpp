/*
 * Reports a failed property and keeps the table of targets by name, which register_target fills
 * during static initialization.
 */
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "fuzz_registry.h"

namespace tarnfeld::fuzz {

void failure(const char* file, int line, const char* what) {
  std::string message = std::string(file) + ":" + std::to_string(line) + ": " + what;
#ifdef TARNFELD_LIBFUZZER
  std::fprintf(stderr, "fuzz property failed: %s\n", message.c_str());
  std::abort();
#else
  throw std::runtime_error(message);
#endif
}

std::map<std::string, Target>& registered_targets() {
  // Built on first use, so registrations from other files find it ready in any initialization
  // order.
  static std::map<std::string, Target> targets;
  return targets;
}

bool register_target(const char* name, Target target) {
  registered_targets()[name] = target;
  return true;
}

}  // namespace tarnfeld::fuzz
