// Export of generated 24-megapixel JPEGs at long edge 2048, quality 90,
// with a watermark and rebuilt EXIF, on the export's own pool; beside
// `vips thumbnail` and ImageMagick's convert (Catmull-Rom) over the same
// files with the same number of workers.
//
//   bench_export          a short run (12 photos)
//   bench_export full     100 photos
//   bench_export N        N photos
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/pool.h"
#include "core/state.h"
#include "export/export.h"
#include "export/export_segments.h"
#include "pictures/image.h"

using namespace tarnfeld;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

// A picture with detail at every scale, so that the encoder and the
// resampler do real work (a flat picture would flatter everyone).
Image landscape() {
  Image image = Image::make(kWidth, kHeight, 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = image.row(y);
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint32_t noise = (x * 2654435761u) ^ (y * 40503u);
      row[3 * x] = static_cast<uint8_t>((x / 7 + y / 13 + (noise >> 28)) & 0xFF);
      row[3 * x + 1] = static_cast<uint8_t>(((x ^ y) / 5 + (noise >> 27)) & 0xFF);
      row[3 * x + 2] = static_cast<uint8_t>((y / 3 + (noise >> 26)) & 0xFF);
    }
  }
  return image;
}

// A camera-like JPEG: the encoded picture with an EXIF segment after SOI.
std::string camera_jpeg() {
  Result<std::string> stream = encode_jpeg(landscape(), 92);
  if (!stream) {
    std::fprintf(stderr, "encode failed: %s\n", stream.error().c_str());
    std::exit(1);
  }
  ExifMeta meta;
  meta.make = "Canon";
  meta.model = "Canon EOS R5";
  meta.taken_at = "2024-05-01 06:30:12";
  meta.exposure = "1/2000";
  meta.f_number = 7.1;
  meta.iso = 800;
  meta.lat = 31.2304;
  meta.lon = 121.4737;
  ExportOptions o;
  o.keep_gps = true;
  std::string exif = app1_segment(kExifHeader, build_export_exif(meta, o, kWidth, kHeight));
  return stream->substr(0, 2) + exif + stream->substr(2);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class NullChannel : public Channel {
 public:
  void send(std::string) override {}
};

// Runs `work` in a child process and returns its wall time and peak
// resident memory in KiB, so the figure is that of the work alone.
std::pair<double, long> in_child(const std::function<int()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double t = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run failed (status %d)\n", status);
    std::exit(1);
  }
  return {t, usage.ru_maxrss};
}

std::pair<double, long> run_ours(const fs::path& dir, const std::vector<std::string>& files) {
  return in_child([&] {
    Inner inner;
    inner.roots = {(dir / "in").string()};
    std::vector<ExportItem> items;
    for (size_t i = 0; i < files.size(); ++i)
      items.push_back(ExportItem{files[i], "鹭_" + std::to_string(i), "白鹭 Egretta garzetta\n2024-05-01", {}});
    ExportOptions o;
    o.folder = (dir / "ours").string();
    o.long_edge = 2048;
    o.quality = 90;
    o.watermark = WatermarkStyle{"bottom-right", 0.03f, 0.85f};
    o.keep_exif = true;
    o.keep_gps = true;
    NullChannel progress;
    Result<ExportResult> r = export_photos(inner, items, o, progress);
    if (!r || r->written.size() != files.size()) {
      std::fprintf(stderr, "export failed: %s\n",
                   r ? (r->failed.empty() ? "?" : r->failed[0].error.c_str()) : r.error().c_str());
      return 1;
    }
    return 0;
  });
}

// Runs one shell command per file, `workers` at a time, each tool held to
// one thread of its own. The peak memory is that of the largest process.
std::pair<double, long> run_tool(const fs::path& dir, size_t workers, const std::string& env,
                                 const std::string& command_per_file) {
  std::string script = "cd '" + dir.string() + "' && ls in/*.jpg | " + env + " xargs -P " +
                       std::to_string(workers) + " -I{} sh -c '" + command_per_file + "'";
  return in_child([&] { return std::system(script.c_str()) == 0 ? 0 : 1; });
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 12;
  if (argc > 1) count = std::string(argv[1]) == "full" ? 100 : std::strtoul(argv[1], nullptr, 10);
  if (count == 0) count = 12;

  fs::path dir = fs::temp_directory_path() / ("tarnfeld-bench-export-" + std::to_string(getpid()));
  fs::create_directories(dir / "in");
  for (const char* out : {"ours", "vips", "magick"}) fs::create_directories(dir / out);
  std::string jpeg = camera_jpeg();
  std::vector<std::string> files;
  for (size_t i = 0; i < count; ++i) {
    fs::path p = dir / "in" / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    std::ofstream(p, std::ios::binary) << jpeg;
    files.push_back(p.string());
  }
  size_t workers = export_pool_size(online_processors());
  std::printf("files: %zu\n", count);
  std::printf("source_megapixels: %.1f\n", kWidth * kHeight / 1e6);
  std::printf("source_bytes: %zu\n", jpeg.size());
  std::printf("workers: %zu\n", workers);
  std::fflush(stdout);

  auto [ours, ours_rss] = run_ours(dir, files);
  std::printf("ours_seconds: %.3f\n", ours);
  std::printf("ours_ms_per_photo: %.1f\n", ours * 1000 / count);
  std::printf("ours_peak_memory_mib: %.1f\n", ours_rss / 1024.0);
  std::fflush(stdout);

  double vips = 0;
  if (have("vips")) {
    auto [t, rss] = run_tool(dir, workers, "VIPS_CONCURRENCY=1",
                             "vips thumbnail {} vips/$(basename {})[Q=90] 2048 --size down");
    vips = t;
    std::printf("vips_seconds: %.3f\n", vips);
    std::printf("vips_ms_per_photo: %.1f\n", vips * 1000 / count);
    std::printf("vips_peak_memory_mib: %.1f\n", rss / 1024.0);
    std::fflush(stdout);
  }
  // The Debian binary itself: a wrapper earlier on the PATH would add its
  // own start-up to every call.
  const char* convert = have("convert-im6.q16") ? "convert-im6.q16" : have("convert") ? "convert" : nullptr;
  if (convert) {
    auto [t, rss] = run_tool(dir, workers, "MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1",
                             std::string(convert) +
                                 " {} -filter Catrom -resize 2048x2048 -quality 90 magick/$(basename {})");
    std::printf("imagemagick_seconds: %.3f\n", t);
    std::printf("imagemagick_ms_per_photo: %.1f\n", t * 1000 / count);
    std::printf("imagemagick_peak_memory_mib: %.1f\n", rss / 1024.0);
    std::printf("ratio_imagemagick: %.3f\n", ours / t);
  }
  fs::remove_all(dir);
  std::printf("ratio: %.3f\n", vips > 0 ? ours / vips : 0.0);
  return 0;
}
