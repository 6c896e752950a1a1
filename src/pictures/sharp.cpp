/*
 * Scores the fine detail of a photo and answers the command that asks for it. sharpness_command
 * reads the arguments, queues the work on the blocking pool and waits for the result. The queued
 * task checks the path, loads the picture and reduces it to grey, then sharpness_score sums
 * squared gradients per square tile and averages the strongest tiles. A subject box limits the
 * choice to tiles inside it; when too few qualify, the whole picture is scored instead.
 */
#include "pictures/sharp.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <vector>

#include "core/pool.h"
#include "core/state.h"
#include "library/library.h"

namespace tarnfeld {
namespace {

constexpr uint32_t kLoadSize = 2400;
constexpr uint32_t kSmallestTile = 24;
constexpr uint32_t kTilesAlongLongSide = 32;
constexpr size_t kFewestSubjectTiles = 4;
constexpr double kSubjectShare = 0.3;
constexpr double kWholeShare = 0.08;
// The Sobel weights on one side add up to 4, so this brings the root back to grey levels: a
// straight vertical step of 100 gives gx = 400 and, scaled, 100.
constexpr double kFinalFactor = 0.25;

// Both vectors are row-major and equally long: tile (r, c) is at r * columns + c.
struct TileGrid {
  uint32_t side = 0, columns = 0, rows = 0;
  std::vector<uint64_t> sums;  // exact integer sums of squared gradients
  std::vector<uint32_t> counts;
};

TileGrid make_grid(uint32_t w, uint32_t h) {
  TileGrid g;
  // A 2400 x 1600 picture gets tiles of 75 pixels, in 32 columns and 22 rows. The divisions below
  // round up, so the last column and row may be only partly filled.
  g.side = std::max(kSmallestTile, std::max(w, h) / kTilesAlongLongSide);
  g.columns = (w + g.side - 1) / g.side;
  g.rows = (h + g.side - 1) / g.side;
  g.sums.assign(size_t{g.columns} * g.rows, 0);
  g.counts.assign(g.sums.size(), 0);
  return g;
}

// One sweep of the Sobel operator over the interior pixels, in integers,
// straight into the tiles.
void accumulate_gradients(const Image& grey, TileGrid& g) {
  const uint32_t w = grey.width, h = grey.height;
  // Written as y + 1 < h because h - 1 would wrap around for an unsigned height of 0. The border
  // is skipped since the operator reads all eight neighbours.
  for (uint32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* up = grey.row(y - 1);
    const uint8_t* mid = grey.row(y);
    const uint8_t* down = grey.row(y + 1);
    const size_t tile_row = size_t{y / g.side} * g.columns;
    for (uint32_t x = 1; x + 1 < w; ++x) {
      // The bytes are promoted to int, so differences may be negative. Each gradient stays within
      // 4 * 255 = 1020 either way, so the sum of the two squares fits an int.
      const int gx = up[x + 1] + 2 * mid[x + 1] + down[x + 1] - up[x - 1] - 2 * mid[x - 1] - down[x - 1];
      const int gy = down[x - 1] + 2 * down[x] + down[x + 1] - up[x - 1] - 2 * up[x] - up[x + 1];
      const size_t t = tile_row + x / g.side;
      g.sums[t] += static_cast<uint64_t>(gx * gx + gy * gy);
      g.counts[t] += 1;
    }
  }
}

// A tile can hold border pixels only: at width 73 with 24-pixel tiles the fourth column has just x
// = 72, which is not swept. Its mean is 0 rather than a division by zero.
double tile_mean(const TileGrid& g, size_t t) {
  return g.counts[t] == 0 ? 0.0 : static_cast<double>(g.sums[t]) / g.counts[t];
}

std::vector<double> subject_means(const TileGrid& g, uint32_t w, uint32_t h, const SubjectBox& box) {
  std::vector<double> means;
  for (uint32_t r = 0; r < g.rows; ++r) {
    // The centre of a partial last tile can lie outside the picture, so it is pulled back to 1.0,
    // where a box reaching the edge still includes it.
    const double cy = std::min((r + 0.5) * g.side / h, 1.0);
    for (uint32_t c = 0; c < g.columns; ++c) {
      const double cx = std::min((c + 0.5) * g.side / w, 1.0);
      if (box[0] <= cx && cx <= box[2] && box[1] <= cy && cy <= box[3])
        means.push_back(tile_mean(g, size_t{r} * g.columns + c));
    }
  }
  return means;
}

// Needs at least one mean, as the clamp bounds would otherwise cross. The share is rounded up: 4
// tiles at 0.3 give 1.2, so the best 2 count. The root is taken after averaging the energies.
double mean_of_top_share(std::vector<double> means, double share) {
  std::stable_sort(means.begin(), means.end(), std::greater<double>());
  const size_t n = means.size();
  const size_t p = std::clamp<size_t>(static_cast<size_t>(std::ceil(n * share)), 1, n);
  double total = 0;
  for (size_t i = 0; i < p; ++i) total += means[i];
  return std::sqrt(total / p) * kFinalFactor;
}

}  // namespace

double sharpness_score(const Image& grey, const std::optional<SubjectBox>& box) {
  const uint32_t w = grey.width, h = grey.height;
  // Below 3 pixels on a side there is no interior pixel to measure.
  if (w < 3 || h < 3) return 0.0;
  TileGrid g = make_grid(w, h);
  accumulate_gradients(grey, g);
  if (box) {
    std::vector<double> means = subject_means(g, w, h, *box);
    if (means.size() >= kFewestSubjectTiles) return mean_of_top_share(std::move(means), kSubjectShare);
  }
  std::vector<double> means(g.sums.size());
  for (size_t t = 0; t < means.size(); ++t) means[t] = tile_mean(g, t);
  return mean_of_top_share(std::move(means), kWholeShare);
}

Result<double> compute_sharpness_blocking(const Inner& inner, const std::string& path,
                                          const std::optional<SubjectBox>& box) {
  if (!is_inside_library(inner, path)) return fail("不在已导入的文件夹内");
  Result<LoadedImage> loaded = load_photo_image(path, kLoadSize);
  if (!loaded) return std::move(loaded).take_error();
  // The loaded picture is scored at its own size; a larger one only gives
  // the tiles more pixels. The turned and grey copies are charged to the
  // decode budget like the picture.
  return within_budget([&]() -> Result<double> {
    Image image = std::move(loaded->image);
    // Without a box no position is looked up, so the turn is skipped.
    if (box && loaded->orientation) image = apply_orientation(std::move(image), *loaded->orientation);
    return sharpness_score(to_grey8(image), box);
  });
}

namespace {

// A missing or null subject means no box and is not an error. The order and range of the four
// numbers are not checked here; a reversed box simply matches no tile.
Result<std::optional<SubjectBox>> read_subject(const Json& args) {
  auto it = args.find("subject");
  if (it == args.end() || it->is_null()) return std::optional<SubjectBox>();
  if (!it->is_array()) return fail(invalid_type(*it, "an array of length 4"));
  if (it->size() != 4)
    return fail("invalid length " + std::to_string(it->size()) + ", expected an array of length 4");
  SubjectBox box;
  for (size_t i = 0; i < 4; ++i) {
    Result<double> v = as_f64((*it)[i]);
    if (!v) return std::move(v).take_error();
    box[i] = *v;
  }
  return std::optional<SubjectBox>(box);
}

}  // namespace

Reply sharpness_command(CommandContext& ctx, const Json& args) {
  Result<std::string> path = read_string(args, "path");
  if (!path) return Reply::failure(argument_error(args, "sharpness", "path", path.error()));
  Result<std::optional<SubjectBox>> box = read_subject(args);
  if (!box) return Reply::failure(argument_error(args, "sharpness", "subject", box.error()));
  // The scoring holds a thread for the whole computation, so it runs on the
  // blocking pool and leaves the runtime's workers to other commands.
  auto done = std::make_shared<std::promise<Result<double>>>();
  std::future<Result<double>> result = done->get_future();
  blocking_pool().submit([inner = ctx.state, path = *path, box = *box, done] {
    try {
      done->set_value(compute_sharpness_blocking(*inner, path, box));
    } catch (const std::exception& e) {
      // The exception is turned into a result because the waiting command needs a value from the
      // promise.
      done->set_value(fail(std::string("锐度计算失败：") + e.what()));
    }
  });
  Result<double> score = result.get();
  if (!score) return Reply::failure(score.error());
  std::string json;
  append_json_double(json, *score);
  return Reply::success(std::move(json));
}

}  // namespace tarnfeld
