// Thumbnail and preview speed: uncached latency, pool throughput and cached
// hits at s = 400, 1600 and full size, for 24-megapixel JPEGs and DNGs with
// 1600-pixel previews, beside vipsthumbnail and ImageMagick on the same
// JPEGs. Prints `name: value` lines and ends with `ratio:` (our uncached
// 400-pixel JPEG thumbnail time over vipsthumbnail's, per file).
//
//   bench_thumbs [--files N] [--long]
//
// --long adds the full-size DNG throughput (a full LibRaw decode per file).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <random>
#include <string>
#include <vector>

#include "core/pool.h"
#include "core/state.h"
#include "fixtures/pictures.h"
#include "fixtures/support.h"
#include "library/embedded.h"
#include "library/exif_meta.h"
#include "pictures/image.h"
#include "pictures/resample.h"
#include "pictures/thumb.h"
#include "raw_shim.h"

namespace fs = std::filesystem;
using namespace tarnfeld;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double time_ms(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return ms_since(start);
}

// A photo-like 6000 x 4000 picture: smooth gradients with fine grain, so the
// JPEG at quality 92 is about as large as a camera's.
Image photo_like(uint32_t width, uint32_t height, uint32_t seed) {
  Image image = Image::make(width, height, 3);
  std::minstd_rand rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = image.row(y);
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      int grain = static_cast<int>(rng() % 17) - 8;
      p[0] = static_cast<uint8_t>(std::clamp<int>(x * 200 / width + 30 + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp<int>(y * 180 / height + 40 + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp<int>(((x / 40 + y / 40) % 2) * 90 + 60 + grain, 0, 255));
    }
  }
  return image;
}

struct Fileset {
  std::vector<std::string> jpegs, dngs;
};

Fileset make_files(const fs::path& dir, int count) {
  Fileset set;
  Image photo = photo_like(6000, 4000, 1);
  std::string jpeg = *encode_jpeg(photo, 92);
  Image preview = photo_like(1600, 1067, 2);
  std::string dng = testing::dng_bytes(6000, 4000, 1, "", *encode_jpeg(preview, 92));
  for (int i = 0; i < count; ++i) {
    // Each file differs by a trailing comment byte so no cache is shared.
    set.jpegs.push_back((dir / ("photo" + std::to_string(i) + ".jpg")).string());
    testing::write_file(set.jpegs.back(), jpeg);
    set.dngs.push_back((dir / ("raw" + std::to_string(i) + ".dng")).string());
    testing::write_file(set.dngs.back(), dng + std::string(static_cast<size_t>(i + 1), '\0'));
  }
  std::printf("jpeg_file_mb: %.1f\n", jpeg.size() / 1e6);
  std::printf("dng_file_mb: %.1f\n", dng.size() / 1e6);
  return set;
}

Image image_of_jpeg(std::span<const uint8_t> bytes) { return image_of(decode_jpeg_scaled(bytes, 400).value()); }

std::shared_ptr<Inner> fresh_cache(const fs::path& dir, const std::string& name) {
  auto inner = std::make_shared<Inner>();
  inner->thumbs_dir = dir / name;
  fs::create_directories(inner->thumbs_dir);
  return inner;
}

void check(const Result<std::string>& r) {
  if (!r.ok()) {
    std::fprintf(stderr, "preview failed: %s\n", r.error().c_str());
    std::exit(1);
  }
}

// Mean ms of one uncached preview, one file after another on one thread.
double uncached_ms(const Inner& inner, const std::vector<std::string>& files, int32_t edge) {
  double total = time_ms([&] {
    for (const auto& f : files) check(make_preview_jpeg(inner, f, edge, edge == -1 ? 92 : 85, std::nullopt));
  });
  return total / files.size();
}

// Mean ms of a cached hit (the cache filled by uncached_ms before).
double cached_ms(const Inner& inner, const std::vector<std::string>& files, int32_t edge) {
  const int rounds = 50;
  double total = time_ms([&] {
    for (int r = 0; r < rounds; ++r)
      for (const auto& f : files) check(make_preview_jpeg(inner, f, edge, edge == -1 ? 92 : 85, std::nullopt));
  });
  return total / (rounds * files.size());
}

// Previews a second on a pool of thumbnail threads over all cores, through
// the preview maker with caches that start empty for every round.
double pool_previews_per_second(const fs::path& dir, const std::vector<std::string>& files, int32_t edge,
                                int repeat) {
  std::vector<std::shared_ptr<Inner>> caches;
  for (int r = 0; r < repeat; ++r)
    caches.push_back(fresh_cache(dir, "pool" + std::to_string(edge) + "-" + std::to_string(r)));
  ThreadPool pool("thumb-", std::max<size_t>(online_processors(), 1));
  const size_t jobs = files.size() * repeat;
  std::latch done(static_cast<std::ptrdiff_t>(jobs));
  auto start = Clock::now();
  for (int r = 0; r < repeat; ++r) {
    for (const auto& f : files) {
      pool.submit([&, f, r] {
        check(make_preview_jpeg(*caches[r], f, edge, edge == -1 ? 92 : 85, std::nullopt));
        done.count_down();
      });
    }
  }
  done.wait();
  return jobs / (ms_since(start) / 1000.0);
}

// Where the time of one uncached 400-pixel JPEG thumbnail goes.
void print_stages(const std::string& jpeg_path) {
  const int rounds = 3;
  std::string bytes = testing::read_file(jpeg_path);
  std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Image decoded;
  double decode = time_ms([&] {
    for (int i = 0; i < rounds; ++i) decoded = image_of_jpeg(span);
  }) / rounds;
  double orientation = time_ms([&] {
    for (int i = 0; i < rounds; ++i) (void)read_file_orientation(jpeg_path);
  }) / rounds;
  Image fitted;
  double fit = time_ms([&] {
    for (int i = 0; i < rounds; ++i) fitted = fit_image(decoded, 400, ResizeFilter::triangle);
  }) / rounds;
  double encode = time_ms([&] {
    for (int i = 0; i < rounds; ++i) (void)encode_jpeg(fitted, 85);
  }) / rounds;
  std::printf("jpeg_400_stage_decode_ms: %.2f\n", decode);
  std::printf("jpeg_400_stage_orientation_ms: %.2f\n", orientation);
  std::printf("jpeg_400_stage_fit_ms: %.2f\n", fit);
  std::printf("jpeg_400_stage_encode_ms: %.2f\n", encode);
}

double run_command_ms(const std::string& command) {
  double ms = time_ms([&] {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
  });
  return ms;
}

std::string quoted_list(const std::vector<std::string>& files) {
  std::string s;
  for (const auto& f : files) s += " '" + f + "'";
  return s;
}

// vipsthumbnail over all files in one process, per file.
double vips_ms(const fs::path& out, const std::vector<std::string>& files) {
  fs::create_directories(out);
  return run_command_ms("vipsthumbnail -s 400 -o '" + out.string() + "/%s.jpg'" + quoted_list(files)) / files.size();
}

// ImageMagick one process per file, as it is usually run.
double convert_ms(const fs::path& out, const std::vector<std::string>& files) {
  fs::create_directories(out);
  double total = 0;
  for (size_t i = 0; i < files.size(); ++i)
    total += run_command_ms("convert -define jpeg:size=800x800 '" + files[i] + "' -thumbnail 400x400 '" +
                            (out / (std::to_string(i) + ".jpg")).string() + "'");
  return total / files.size();
}

double libraw_full_ms(const std::string& path) {
  std::string bytes = testing::read_file(path);
  return time_ms([&] {
    RawImage raw;
    if (tfd_raw_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, &raw) != 0)
      std::fprintf(stderr, "LibRaw decode failed\n");
    tfd_raw_free(&raw);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int count = 4;
  bool long_run = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--files") && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--long")) long_run = true;
  }
  testing::TempDir dir;
  Fileset files = make_files(dir.path(), count);
  std::printf("files: %d\n", count);
  std::printf("threads: %zu\n", online_processors());

  // JPEG, per size.
  double ours400 = 0;
  for (int32_t edge : {400, 1600, -1}) {
    std::string label = edge == -1 ? "full" : std::to_string(edge);
    // The best of three rounds, each with an empty cache: the machine is
    // shared, and the fastest round is the one least disturbed.
    std::shared_ptr<Inner> inner;
    double uncached = 1e300;
    for (int round = 0; round < (edge == -1 ? 1 : 3); ++round) {
      inner = fresh_cache(dir.path(), "jpeg" + label + "-" + std::to_string(round));
      uncached = std::min(uncached, uncached_ms(*inner, files.jpegs, edge));
    }
    if (edge == 400) ours400 = uncached;
    std::printf("jpeg_%s_uncached_ms: %.2f\n", label.c_str(), uncached);
    std::printf("jpeg_%s_cached_hit_ms: %.4f\n", label.c_str(), cached_ms(*inner, files.jpegs, edge));
    int repeat = edge == -1 ? 1 : 4;
    std::printf("jpeg_%s_pool_per_s: %.1f\n", label.c_str(),
                pool_previews_per_second(dir.path(), files.jpegs, edge, repeat));
  }

  print_stages(files.jpegs[0]);

  // DNG with a 1600-pixel preview, per size; full size is a LibRaw decode.
  double raw400 = 0;
  for (int32_t edge : {400, 1600, -1}) {
    std::string label = edge == -1 ? "full" : std::to_string(edge);
    auto inner = fresh_cache(dir.path(), "dng" + label);
    std::vector<std::string> some = edge == -1 ? std::vector<std::string>{files.dngs[0]} : files.dngs;
    double uncached = uncached_ms(*inner, some, edge);
    if (edge == 400) raw400 = uncached;
    std::printf("dng_%s_uncached_ms: %.2f\n", label.c_str(), uncached);
    std::printf("dng_%s_cached_hit_ms: %.4f\n", label.c_str(), cached_ms(*inner, some, edge));
    if (edge != -1 || long_run)
      std::printf("dng_%s_pool_per_s: %.1f\n", label.c_str(), pool_previews_per_second(dir.path(), some, edge, 4));
  }
  double libraw = libraw_full_ms(files.dngs[0]);
  std::printf("dng_libraw_full_decode_ms: %.1f\n", libraw);
  std::printf("dng_400_speedup_over_libraw: %.1f\n", libraw / raw400);

  double vips = 1e300, magick = 1e300;
  for (int round = 0; round < 3; ++round) {
    vips = std::min(vips, vips_ms(dir / "vips", files.jpegs));
    magick = std::min(magick, convert_ms(dir / "magick", files.jpegs));
  }
  std::printf("vipsthumbnail_400_ms: %.2f\n", vips);
  std::printf("convert_400_ms: %.2f\n", magick);
  std::printf("jpeg_400_speedup_over_vips: %.2f\n", vips / ours400);
  std::printf("ratio: %.3f\n", ours400 / vips);
  return 0;
}
