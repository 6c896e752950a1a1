// move_photos of whole file groups from one folder into another on the same
// volume (a quarter RAW+JPEG pairs with a sidecar, a quarter RAW files with
// a sidecar, the rest lone JPEGs, every photo marked), beside `mv` moving the
// same files between two folders of its own in one process.
//
//   bench_move          1,000 groups
//   bench_move N        N groups
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state.h"
#include "db/db.h"
#include "files/photo_files.h"
#include "fixtures/support.h"
#include "library/library.h"

extern char** environ;

using namespace tarnfeld;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes group `i` into `folder` and returns its record.
Photo make_group(const fs::path& folder, size_t i) {
  std::string stem = "IMG_" + std::to_string(i);
  Photo p;
  p.folder = folder.string();
  std::string bytes(64 * 1024, static_cast<char>('a' + i % 26));
  switch (i % 4) {
    case 0:  // RAW+JPEG pair with a sidecar
      p.file_name = stem + ".JPG";
      p.raw_path = (folder / (stem + ".CR3")).string();
      testing::write_file(*p.raw_path, bytes);
      testing::write_file(folder / (stem + ".xmp"), "<x:xmpmeta/>");
      break;
    case 1:  // RAW with a sidecar
      p.file_name = stem + ".NEF";
      testing::write_file(folder / (stem + ".xmp"), "<x:xmpmeta/>");
      break;
    default:
      p.file_name = stem + ".JPG";
  }
  p.path = (folder / p.file_name).string();
  testing::write_file(p.path, bytes);
  return p;
}

int run_mv(const fs::path& from, const fs::path& to) {
  std::vector<std::string> args = {"mv", "-t", to.string()};
  for (const auto& e : fs::directory_iterator(from)) args.push_back(e.path().string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "mv", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  testing::TempDir dir;
  fs::path lib = dir.path() / "lib";
  fs::path from = lib / "from", to = lib / "to";
  fs::path mv_from = dir.path() / "mv-from", mv_to = dir.path() / "mv-to";
  for (const auto& f : {from, to, mv_from, mv_to}) fs::create_directories(f);

  auto db = open_library_db(dir.path() / "data" / "library.db");
  Inner inner;
  inner.roots = {lib.string()};
  std::vector<ScannedPhoto> rows;
  std::vector<PhotoState> states;
  std::vector<Move> moves;
  size_t files = 0;
  for (size_t i = 0; i < n; ++i) {
    Photo p = make_group(from, i);
    make_group(mv_from, i);
    moves.push_back({p.path, (to / p.file_name).string()});
    PhotoState s;
    s.path = p.path;
    s.rating = static_cast<uint8_t>(i % 5 + 1);
    states.push_back(std::move(s));
    rows.push_back({p, photo_stamp(p.path, p.raw_path).value_or("")});
    files += i % 4 == 0 ? 3 : i % 4 == 1 ? 2 : 1;
  }
  if (!replace_folder_photos(*db, lib.string(), rows) || !store_states(*db, states)) return 1;

  auto start = std::chrono::steady_clock::now();
  Result<MoveResult> result = move_photos(inner, *db, moves);
  double ours = seconds_since(start);
  if (!result || result->moved.size() != n) {
    std::fprintf(stderr, "move_photos failed: %s\n",
                 result ? (result->failed.empty() ? "?" : result->failed[0].error.c_str()) : result.error().c_str());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  int status = run_mv(mv_from, mv_to);
  double mv = seconds_since(start);

  std::printf("groups: %zu\n", n);
  std::printf("files: %zu\n", files);
  std::printf("move_photos_s: %.4f\n", ours);
  std::printf("per_group_ms: %.4f\n", ours * 1000 / static_cast<double>(n));
  std::printf("mv_s: %.4f\n", mv);
  std::printf("mv_status: %d\n", status);
  std::printf("ratio: %.4f\n", ours / mv);
  return 0;
}
