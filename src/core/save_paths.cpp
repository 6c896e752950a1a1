/*
 * Holds paths in one mutex-guarded set, matched byte for byte without normalising.
 */
#include "core/save_paths.h"

#include <mutex>
#include <set>

namespace tarnfeld {

namespace {

std::mutex mu;
// `std::less<>` lets `find` take a string_view without building a string.
std::set<std::string, std::less<>> chosen;  // guarded by mu

}  // namespace

void remember_save_path(std::string path) {
  std::lock_guard<std::mutex> lock(mu);
  chosen.insert(std::move(path));
}

bool is_chosen_save_path(std::string_view path) {
  std::lock_guard<std::mutex> lock(mu);
  return chosen.find(path) != chosen.end();
}

}  // namespace tarnfeld
