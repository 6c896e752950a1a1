// An export killed part-way leaves a temporary file beside its output; the
// next start removes it, without waiting for another export into the folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "core/state.h"
#include "export/export.h"
#include "export/export_temps.h"
#include "fixtures/kill_run.h"
#include "fixtures/pictures.h"
#include "fixtures/command_library.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class NoProgress : public Channel {
 public:
  void send(std::string) override {}
};

std::vector<std::string> temps_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename();
    if (name.find(".jpg.tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// Exports one photo into a sub-folder again and again, through the whole
// batch as the command runs it, until it is killed.
[[noreturn]] void export_until_killed(const Inner& inner, const std::string& photo, const fs::path& out,
                                      const fs::path& record) {
  ExportOptions options;
  options.folder = out.string();
  options.quality = 90;
  NoProgress progress;
  for (int i = 0;; ++i) {
    (void)export_photos(inner, {{photo, "birds/n" + std::to_string(i), {}, {}}}, options, progress, record);
  }
}

// Kills the endless export as soon as it creates a temporary file; true
// when the kill left one behind.
bool kill_an_export_while_it_writes(const Inner& inner, const std::string& photo, const fs::path& out,
                                    const fs::path& record) {
  testing::kill_on_create(out / "birds", ".jpg.tmp", [&] { export_until_killed(inner, photo, out, record); });
  return !temps_in(out / "birds").empty();
}

using testing::NoApp;

TEST(ExportSweep, TheNextStartRemovesWhatAKilledExportLeftAndNothingElse) {
  TempDir photos, out, home;
  Inner inner;
  inner.roots = {photos.path().string()};
  const std::string photo = (photos / "big.png").string();
  write_file(photo, testing::png_bytes(testing::pattern_image(2000, 1500, 3)));
  fs::create_directories(out / "birds");
  const fs::path data = home / "data";
  fs::create_directories(data);
  const fs::path record = data / kExportFoldersFile;

  bool left = false;
  for (int attempt = 0; attempt < 20 && !left; ++attempt)
    left = kill_an_export_while_it_writes(inner, photo, out.path(), record);
  ASSERT_TRUE(left) << "no kill landed while a temporary file existed";
  EXPECT_EQ(testing::read_file(record), "[\"" + (out / "birds").string() + "\"]");
  // Not ours: a file of a live writer (this process) and one without ids.
  const std::string live = "live.jpg.tmp" + std::to_string(getpid()) + "-7";
  write_file(out / "birds" / live, "\xFF\xD8 live");
  write_file(out / "birds" / "plain.jpg.tmp", "\xFF\xD8 plain");

  StateRegistry states;
  states.manage(std::make_shared<Pending>());
  AppEnvironment env{[&] { return Result<fs::path>(data); }, [&] { return Result<fs::path>(home / "cache"); }, 2};
  ASSERT_TRUE(setup_app(states, env).ok());
  // The sweep runs beside the start; it is done when the record is gone.
  for (int i = 0; i < 500 && fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(record));
  std::vector<std::string> kept = temps_in(out / "birds");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{live, "plain.jpg.tmp"}));
  for (const auto& e : fs::directory_iterator(out / "birds")) {
    std::string name = e.path().filename();
    if (name.find(".jpg.tmp") != std::string::npos) continue;
    std::string bytes = testing::read_file(e.path());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << name << " is whole";
  }
}

// The record lists each folder once, goes when swept, and a damaged one is
// started afresh.
TEST(ExportSweep, TheRecordListsEachFolderOnceAndGoesWhenSwept) {
  TempDir dir;
  const fs::path record = dir / kExportFoldersFile;
  remember_export_folders(record, {"/a", "/b"});
  remember_export_folders(record, {"/b", "/c"});
  EXPECT_EQ(testing::read_file(record), R"(["/a","/b","/c"])");
  sweep_remembered_export_folders(record);
  EXPECT_FALSE(fs::exists(record));
  write_file(record, "not json");
  remember_export_folders(record, {"/d"});
  EXPECT_EQ(testing::read_file(record), R"(["/d"])");
}

}  // namespace
}  // namespace tarnfeld
