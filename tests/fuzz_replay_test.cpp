// Every fuzz harness of fuzz/, run over its seed corpus and over every
// reproducer of a fault that fuzzing once found. No fuzzing happens here:
// fuzz/run.sh does that with clang and libFuzzer.
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixtures/support.h"
#include "fuzz_registry.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;

// The inputs kept for `target`: fuzz/corpus/NAME and fuzz/reproducers/NAME.
std::vector<fs::path> kept_inputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "reproducers"}) {
    const fs::path dir = fs::path(TARNFELD_SOURCE_DIR) / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzReplay, EveryHarnessPassesItsSeedsAndReproducers) {
  const auto& targets = fuzz::registered_targets();
  EXPECT_GE(targets.size(), 7u);
  for (const auto& [name, target] : targets) {
    const std::vector<fs::path> inputs = kept_inputs(name);
    EXPECT_FALSE(inputs.empty()) << name << " has no seed corpus";
    for (const fs::path& file : inputs) {
      const std::string bytes = testing::read_file(file);
      try {
        target({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << " on " << file.filename() << ": " << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace tarnfeld
