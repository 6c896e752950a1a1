// A fuzz target is one function over the input bytes, built two ways:
// with clang and libFuzzer (fuzz/run.sh) it becomes the program's
// LLVMFuzzerTestOneInput; in the normal build the replay test runs it over
// every seed and reproducer kept in fuzz/corpus/NAME and
// fuzz/reproducers/NAME. A property that does not hold calls
// fuzz::failure: under libFuzzer it aborts, so that the input is saved; in
// the replay test it throws, and the test names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnfeld::fuzz {

using Input = std::span<const uint8_t>;
using Target = void (*)(Input);

[[noreturn]] void failure(const char* file, int line, const char* what);
bool register_target(const char* name, Target target);

inline std::string_view text_of(Input input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

}  // namespace tarnfeld::fuzz

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) ::tarnfeld::fuzz::failure(__FILE__, __LINE__, #condition);    \
  } while (0)

#ifdef TARNFELD_LIBFUZZER
#define FUZZ_TARGET(name)                                                           \
  static void fuzz_##name(::tarnfeld::fuzz::Input input);                           \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {        \
    fuzz_##name({data, size});                                                      \
    return 0;                                                                       \
  }                                                                                 \
  static void fuzz_##name(::tarnfeld::fuzz::Input input)
#else
#define FUZZ_TARGET(name)                                                           \
  static void fuzz_##name(::tarnfeld::fuzz::Input input);                           \
  [[maybe_unused]] static const bool fuzz_registered_##name =                       \
      ::tarnfeld::fuzz::register_target(#name, fuzz_##name);                        \
  static void fuzz_##name(::tarnfeld::fuzz::Input input)
#endif
