// Folder scan speed: the first scan and the rescan of a generated folder of
// camera JPEGs with EXIF and DNGs with a JPEG preview, beside `exiv2 -pt` and
// `exiftool -fast2 -j` reading the same files in the same run. Prints
// `name: value` lines and ends with `ratio:` (our first scan's time over
// exiv2's).
//
//   bench_scan [JPEGS [DNGS]]     (default 10000 and 1000)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "db/db.h"
#include "fixtures/images.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/library.h"
#include "library/scan.h"
#include "marks/marks_import.h"

namespace fs = std::filesystem;
using namespace tarnfeld;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A camera-like JPEG: a full camera EXIF block with a 30 KB maker note and
// a 160-pixel thumbnail in IFD1, about the size of a real camera's header,
// which is all that a metadata read touches.
std::string camera_jpeg() {
  testing::Ifd ifd0 = testing::camera_ifd0({.orientation = 1, .width = 640, .height = 426});
  testing::Ifd exif = testing::camera_exif_ifd({});
  exif.undefined(0x927C, std::string(30000, '\x01'));
  ifd0.without_child(0x8769).exif(std::move(exif));
  ifd0.next(testing::Ifd().short_(0x0103, {6}).strip(testing::make_jpeg(160, 120), 0x0201, 0x0202));
  return testing::make_jpeg(640, 426, testing::JpegColor::rgb, testing::tiff_bytes(ifd0));
}

// Every file gets its own name and size.
void generate(const fs::path& root, int jpegs, int dngs) {
  std::string jpeg = camera_jpeg();
  std::string dng = testing::make_dng({.preview_long_side = 1024});
  for (int i = 0; i < jpegs; ++i) {
    auto dir = root / ("day" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(dir);
    testing::write_file(dir / ("IMG_" + std::to_string(10000 + i) + ".JPG"), jpeg + std::string(i % 7, '\0'));
  }
  for (int i = 0; i < dngs; ++i) {
    auto dir = root / ("raw" + std::to_string(i / 500));
    if (i % 500 == 0) fs::create_directories(dir);
    testing::write_file(dir / ("DSC_" + std::to_string(10000 + i) + ".dng"), dng);
  }
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

double run_tool(const fs::path& root, const std::string& command) {
  std::string line = "find '" + root.string() + "' -type f -print0 | xargs -0 " + command + " >/dev/null 2>&1";
  return seconds([&] { (void)std::system(line.c_str()); });
}

}  // namespace

int main(int argc, char** argv) {
  int jpegs = argc > 1 ? std::atoi(argv[1]) : 10000;
  int dngs = argc > 2 ? std::atoi(argv[2]) : 1000;
  testing::TempDir dir;
  auto root = (dir / "photos").string();
  generate(root, jpegs, dngs);
  const double files = jpegs + dngs;
  std::printf("files: %d\njpegs: %d\ndngs: %d\n", jpegs + dngs, jpegs, dngs);

  auto db = testing::open_test_db(dir / "data");
  size_t photos = 0;
  double first = seconds([&] {
    auto reg = register_folder(*db, root, import_marks_from_xmp);
    if (!reg) std::fprintf(stderr, "scan failed: %s\n", reg.error().c_str());
    else photos = reg->photos.size();
  });
  bool unchanged = false;
  double rescan = seconds([&] {
    auto again = scan_folder(*db, root, import_marks_from_xmp);
    unchanged = again.ok() && !again->changed;
  });
  std::printf("photos: %zu\n", photos);
  std::printf("first_scan_s: %.3f\nfirst_scan_photos_per_s: %.0f\n", first, files / first);
  std::printf("rescan_s: %.3f\nrescan_unchanged: %s\nrescan_over_first: %.3f\n", rescan,
              unchanged ? "yes" : "no", rescan / first);

  double exiv2 = 0;
  if (have("exiv2")) {
    exiv2 = run_tool(root, "exiv2 -pt");
    std::printf("exiv2_pt_s: %.3f\nexiv2_pt_photos_per_s: %.0f\n", exiv2, files / exiv2);
  }
  if (have("exiftool")) {
    double exiftool = run_tool(root, "exiftool -fast2 -j");
    std::printf("exiftool_fast2_s: %.3f\nexiftool_fast2_photos_per_s: %.0f\n", exiftool, files / exiftool);
  }
  if (exiv2 > 0) std::printf("ratio: %.3f\n", first / exiv2);
  else std::printf("ratio: nan\n");
  return 0;
}
