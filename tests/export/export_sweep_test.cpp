// An export killed part-way leaves a temporary file beside its output; the
// next start removes it, without waiting for another export into the folder,
// and removes nothing else: not from a folder that has since become a link
// (to the photographer's archive, say), nor one behind such a link, nor one
// put in the remembered folder's place.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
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
  std::sort(out.begin(), out.end());
  return out;
}

// Every file of a folder tree by its relative path, with a hash of its bytes.
std::map<std::string, uint64_t> files_under(const fs::path& folder) {
  std::map<std::string, uint64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = testing::fnv1a(testing::read_file(e.path()));
  return out;
}

// The id of a process that has ended.
pid_t a_gone_process() {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  return gone;
}

// Exports one photo into each sub-folder again and again, through the whole
// batch as the command runs it, until it is killed.
[[noreturn]] void export_until_killed(const Inner& inner, const std::string& photo, const fs::path& out,
                                      const std::vector<std::string>& sub_folders, const fs::path& record) {
  ExportOptions options;
  options.folder = out.string();
  options.quality = 90;
  NoProgress progress;
  for (int i = 0;; ++i) {
    std::vector<ExportItem> items;
    for (const std::string& sub : sub_folders) items.push_back({photo, sub + "/n" + std::to_string(i), {}, {}});
    (void)export_photos(inner, items, options, progress, record);
  }
}

// Kills an endless export as soon as it creates a temporary file in the
// first sub-folder, until a kill leaves one behind; the dead writer's id.
pid_t kill_an_export_while_it_writes(const Inner& inner, const std::string& photo, const fs::path& out,
                                     const std::vector<std::string>& sub_folders, const fs::path& record) {
  for (const std::string& sub : sub_folders) fs::create_directories(out / sub);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t dead = testing::kill_on_create(out / sub_folders[0], ".jpg.tmp", [&] {
      export_until_killed(inner, photo, out, sub_folders, record);
    });
    if (!temps_in(out / sub_folders[0]).empty()) return dead;
  }
  ADD_FAILURE() << "no kill landed while a temporary file existed";
  return 0;
}

// A library with one big photo, and a data folder for the record.
struct Setting {
  TempDir photos, home;
  Inner inner;
  std::string photo = (photos / "big.png").string();
  fs::path data = home / "data";
  fs::path record = data / kExportFoldersFile;

  Setting() {
    inner.roots = {photos.path().string()};
    write_file(photo, testing::png_bytes(testing::pattern_image(2000, 1500, 3)));
    fs::create_directories(data);
  }

  // Starts the program on the data folder and waits for the sweep, which
  // runs beside the start and is done when the record is gone.
  void start() {
    StateRegistry states;
    states.manage(std::make_shared<Pending>());
    AppEnvironment env{[&] { return Result<fs::path>(data); }, [&] { return Result<fs::path>(home / "cache"); }, 2};
    ASSERT_TRUE(setup_app(states, env).ok());
    for (int i = 0; i < 500 && fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(record));
  }
};

TEST(ExportSweep, TheNextStartRemovesWhatAKilledExportLeftAndNothingElse) {
  Setting s;
  TempDir out;
  const pid_t dead = kill_an_export_while_it_writes(s.inner, s.photo, out.path(), {"birds"}, s.record);
  ASSERT_GT(dead, 0);
  // Listed by its path without links, with its identity and the writer.
  std::optional<Json> listed = parse_json(testing::read_file(s.record));
  ASSERT_TRUE(listed && listed->is_array() && listed->size() == 1u) << testing::read_file(s.record);
  const Json& entry = listed->front();
  EXPECT_EQ(entry["folder"], fs::canonical(out / "birds").string());
  struct stat st;
  ASSERT_EQ(::stat((out / "birds").c_str(), &st), 0);
  EXPECT_EQ(entry["dev"].get<uint64_t>(), st.st_dev);
  EXPECT_EQ(entry["ino"].get<uint64_t>(), st.st_ino);
  // Each attempt's process is a writer; the last one left the file.
  EXPECT_EQ(entry["writers"].back().get<pid_t>(), dead);
  // Not ours: a file of a live writer (this process), one without ids, and
  // one of a dead writer that never exported into the folder (the next
  // export into the folder takes that one).
  const std::string live = "live.jpg.tmp" + std::to_string(getpid()) + "-7";
  const std::string stranger = "stranger.jpg.tmp" + std::to_string(a_gone_process()) + "-7";
  for (const std::string& name : {live, std::string("plain.jpg.tmp"), stranger})
    write_file(out / "birds" / name, "\xFF\xD8 not ours");

  s.start();
  std::vector<std::string> expected = {live, "plain.jpg.tmp", stranger};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(temps_in(out / "birds"), expected);
  for (const auto& e : fs::directory_iterator(out / "birds")) {
    std::string name = e.path().filename();
    if (name.find(".jpg.tmp") != std::string::npos) continue;
    std::string bytes = testing::read_file(e.path());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << name << " is whole";
  }
}

// After the export the output folders are replaced: one by a link to the
// archive, one lies behind a link that replaced its parent, one is another
// folder moved into its place. Each holds files with exactly the names the
// dead export wrote, whole JPEGs among them; the start sweeps none of them,
// while the leftovers of an export into a folder left alone still go.
TEST(ExportSweep, TheStartSweepsNoFolderThatBecameALinkOrAnotherFolder) {
  Setting s;
  TempDir kept_out, out, archive;
  const pid_t kept_writer = kill_an_export_while_it_writes(s.inner, s.photo, kept_out.path(), {"birds"}, s.record);
  const pid_t dead =
      kill_an_export_while_it_writes(s.inner, s.photo, out.path(), {"a/birds", "b/owls", "c/herons"}, s.record);
  ASSERT_GT(kept_writer, 0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(parse_json(testing::read_file(s.record))->size(), 4u);

  // The archive: the dead export's own files under their names, and a
  // photo of the archive under a name of the same kind.
  fs::create_directories(archive / "birds");
  fs::copy(out / "a" / "birds", archive / "birds");
  write_file(archive / "birds" / ("heron.jpg.tmp" + std::to_string(dead) + "-" + std::to_string(dead)),
             "\xFF\xD8 the archive's heron");
  ASSERT_FALSE(temps_in(archive / "birds").empty());
  fs::copy(archive / "birds", archive / "owls");
  fs::copy(archive / "birds", archive / "herons");
  fs::rename(out / "a" / "birds", out / "a" / "birds-was");
  fs::create_directory_symlink(archive / "birds", out / "a" / "birds");
  fs::rename(out / "b", out / "b-was");
  fs::create_directory_symlink(archive.path(), out / "b");
  fs::rename(out / "c" / "herons", out / "c" / "herons-was");
  fs::rename(archive / "herons", out / "c" / "herons");
  const auto archived = files_under(archive.path());
  const auto moved_in = files_under(out / "c" / "herons");

  s.start();
  EXPECT_EQ(files_under(archive.path()), archived);
  EXPECT_EQ(files_under(out / "c" / "herons"), moved_in);
  EXPECT_TRUE(temps_in(kept_out / "birds").empty());
}

// The record lists each folder once, with each process that exported into
// it, and goes when swept; a damaged one is started afresh, and a folder
// that is not there, or is reached through a link, is not listed.
TEST(ExportSweep, TheRecordListsEachFolderOnceAndGoesWhenSwept) {
  TempDir dir, a_dir, b_dir, c_dir;
  const fs::path record = dir / kExportFoldersFile;
  const fs::path a = fs::canonical(a_dir.path()), b = fs::canonical(b_dir.path()), c = fs::canonical(c_dir.path());
  fs::create_directory_symlink(a, dir / "link");
  remember_export_folders(record, {a.string(), b.string(), (dir / "missing").string()});
  remember_export_folders(record, {b.string(), c.string(), (fs::canonical(dir.path()) / "link").string()});
  std::optional<Json> listed = parse_json(testing::read_file(record));
  ASSERT_TRUE(listed && listed->is_array());
  std::vector<std::string> folders;
  for (const Json& entry : *listed) {
    folders.push_back(entry["folder"]);
    EXPECT_EQ(entry["writers"], Json::array({getpid()}));
  }
  EXPECT_EQ(folders, (std::vector<std::string>{a.string(), b.string(), c.string()}));
  sweep_remembered_export_folders(record);
  EXPECT_FALSE(fs::exists(record));
  write_file(record, "not json");
  remember_export_folders(record, {c.string()});
  EXPECT_EQ(parse_json(testing::read_file(record))->size(), 1u);
}

// A record of the earlier form, bare folder texts, names neither the
// folder's identity nor its writers: it is dropped, and the folder's files
// stay.
TEST(ExportSweep, ARecordOfBareFolderTextsIsDroppedUnswept) {
  TempDir dir, out;
  const fs::path record = dir / kExportFoldersFile;
  const fs::path left = out / ("n1.jpg.tmp" + std::to_string(a_gone_process()) + "-5");
  write_file(left, "\xFF\xD8 looks like ours");
  write_file(record, "[" + json_quote(out.path().string()) + "]");
  sweep_remembered_export_folders(record);
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(left));
}

// Only the names export_temp_path gives, of a dead writer, go.
TEST(ExportSweep, RemovesOnlyTheNamesTheExportGives) {
  TempDir out;
  const std::string gone = std::to_string(a_gone_process());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"n1.jpg.tmp" + gone + "-7", true},
      {"鹭 (2).jpg.tmp" + gone + "-" + gone, true},
      {".jpg.tmp" + gone + "-7", false},
      {"n1.JPG.tmp" + gone + "-7", false},
      {"n1.jpg.tmp0" + gone + "-7", false},
      {"n1.jpg.tmp" + gone + "-07", false},
      {"n1.jpg.tmp" + gone + "-0", false},
      {"n1.jpg.tmp" + gone + "-", false},
      {"n1.jpg.tmp" + gone + "-7a", false},
      {"n1.jpg.tmp" + gone + "-99999999999999999999", false},
      {"n1.jpg.tmp-" + gone + "-7", false},
  };
  for (const Case& c : cases) write_file(out / c.name, "\xFF\xD8");
  remove_abandoned_export_temps(fs::canonical(out.path()).string());
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(out / c.name), c.removed) << c.name;
}

}  // namespace
}  // namespace tarnfeld
