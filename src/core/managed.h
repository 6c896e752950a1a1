// Managed state by type: start-up places each shared state here once, and the
// router and the scheme handlers look it up by its type for the whole run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tarnfeld {

// One key per type that needs no complete definition of the type (the
// router manages the database state without seeing its fields).
template <class T>
const void* state_key() {
  static const char key = 0;
  return &key;
}

template <class T>
std::string_view state_name() {
  std::string_view f = __PRETTY_FUNCTION__;  // "... state_name() [with T = tarnfeld::Db; ...]"
  size_t from = f.find("T = ");
  if (from == std::string_view::npos) return f;
  f.remove_prefix(from + 4);
  return f.substr(0, f.find_first_of(";]"));
}

class StateRegistry {
 public:
  // Places `value` under management. A second value of a type already
  // managed is dropped, and the call answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mu_);
    return states_.emplace(state_key<T>(), std::shared_ptr<void>(std::move(value))).second;
  }

  // The managed value of type T, or null before it was placed.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = states_.find(state_key<T>());
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The managed value of type T. Asking for a state that was never placed is
  // a programming error: start-up places every state before the page can
  // call, so the program ends.
  template <class T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (!value) {
      std::string_view name = state_name<T>();
      std::fprintf(stderr, "state() called before manage() for %.*s\n", static_cast<int>(name.size()), name.data());
      std::abort();
    }
    return value;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<const void*, std::shared_ptr<void>> states_;
};

}  // namespace tarnfeld
