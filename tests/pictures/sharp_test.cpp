#include "pictures/sharp.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/state.h"
#include "db/db.h"
#include "fixtures/pictures.h"
#include "fixtures/command_library.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

Image grey(uint32_t w, uint32_t h, uint8_t value) {
  Image image = Image::make(w, h, 1);
  std::fill(image.data.begin(), image.data.end(), value);
  return image;
}

// Black left of column `edge`, white from it on.
Image vertical_step(uint32_t w, uint32_t h, uint32_t edge) {
  Image image = grey(w, h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = edge; x < w; ++x) image.row(y)[x] = 255;
  return image;
}

TEST(SharpnessScore, FlatAndTinyPicturesScoreZero) {
  EXPECT_EQ(sharpness_score(grey(600, 400, 128), std::nullopt), 0.0);
  EXPECT_EQ(sharpness_score(grey(2, 100, 0), std::nullopt), 0.0);
  EXPECT_EQ(sharpness_score(vertical_step(100, 2, 50), std::nullopt), 0.0);
}

TEST(SharpnessScore, MatchesTheHandComputedStep) {
  // 48 x 48: tiles of 24, a 2 x 2 grid. Each tile has 23 x 23 interior
  // pixels, of which one column (x = 23 or 24) sees Gx = 1020, so every
  // mean is 1020² / 23; one tile of four is kept.
  double expected = std::sqrt(1020.0 * 1020.0 / 23.0) * 0.25;
  EXPECT_NEAR(sharpness_score(vertical_step(48, 48, 24), std::nullopt), expected, 1e-9);
}

TEST(SharpnessScore, SubjectBoxLimitsTheTiles) {
  // 96 x 96: a 4 x 4 grid of 24-pixel tiles; the edge lies between
  // columns 2 and 3.
  Image image = vertical_step(96, 96, 72);
  double whole = sharpness_score(image, std::nullopt);
  EXPECT_GT(whole, 0.0);
  EXPECT_EQ(sharpness_score(image, SubjectBox{0, 0, 0.5, 1}), 0.0) << "eight flat tiles";
  EXPECT_GT(sharpness_score(image, SubjectBox{0.5, 0, 1, 1}), 0.0);
  // A box holding fewer than four tile centres scores the whole picture.
  EXPECT_EQ(sharpness_score(image, SubjectBox{0, 0, 0.2, 0.2}), whole);
}

// A library folder with one photo, stored 96 x 96 with orientation 6, whose
// stored top-left corner is textured: upright, that is the top-right one.
struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<Inner> inner = std::make_shared<Inner>();
  std::string path = (dir / "turned.tif").string();
  Fixture() {
    Image image = Image::make(96, 96, 1);
    for (uint32_t y = 0; y < 40; ++y)
      for (uint32_t x = 0; x < 40; ++x) image.row(y)[x] = ((x / 2 + y / 2) % 2) ? 255 : 0;
    testing::write_file(path, testing::tiff_bytes(image, 6));
    inner->roots = {dir.path().string()};
  }
};

TEST(ComputeSharpness, TurnsThePhotoUprightForABox) {
  Fixture f;
  Result<double> top_right = compute_sharpness_blocking(*f.inner, f.path, SubjectBox{0.5, 0, 1, 0.5});
  ASSERT_TRUE(top_right.ok()) << top_right.error();
  EXPECT_GT(*top_right, 0.0);
  EXPECT_EQ(*compute_sharpness_blocking(*f.inner, f.path, SubjectBox{0, 0, 0.5, 0.5}), 0.0);
}

TEST(ComputeSharpness, RefusesPathsOutsideTheLibraryAndReportsLoadFailures) {
  Fixture f;
  EXPECT_EQ(compute_sharpness_blocking(*f.inner, "/elsewhere/x.jpg", std::nullopt).error(), "不在已导入的文件夹内");
  EXPECT_EQ(compute_sharpness_blocking(*f.inner, (f.dir / "../x.jpg").string(), std::nullopt).error(),
            "不在已导入的文件夹内");
  testing::write_file(f.dir / "bad.png", "\x89PNG\r\n\x1A\nbroken");
  EXPECT_FALSE(compute_sharpness_blocking(*f.inner, (f.dir / "bad.png").string(), std::nullopt).ok());
}

using testing::NoApp;

TEST(SharpnessCommand, ReadsArgumentsAndAnswersANumber) {
  Fixture f;
  Db db;
  AccountState account;
  Pending pending;
  NoApp app;
  CommandContext ctx{db, f.inner, account, pending, app};
  struct Case {
    Json args;
    bool ok;
    std::string failure;
  } cases[] = {
      {Json{{"path", f.path}}, true, ""},
      {Json{{"path", f.path}, {"subject", nullptr}}, true, ""},
      {Json{{"path", f.path}, {"subject", {0.5, 0, 1, 0.5}}}, true, ""},
      {Json::object(), false, "\"command sharpness missing required key path\""},
      {Json{{"path", f.path}, {"subject", {0, 0, 1}}}, false,
       "\"invalid args `subject` for command `sharpness`: invalid length 3, expected an array of length 4\""},
      {Json{{"path", f.path}, {"subject", "box"}}, false, ""},
      {Json{{"path", f.path}, {"subject", {0, 0, 1, "x"}}}, false, ""},
      {Json{{"path", "/elsewhere/a.jpg"}}, false, "\"不在已导入的文件夹内\""},
  };
  for (const auto& c : cases) {
    Reply r = sharpness_command(ctx, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.args.dump() << " " << r.json;
    if (!c.failure.empty()) {
      EXPECT_EQ(r.json, c.failure);
    }
    if (c.ok) {
      EXPECT_TRUE(Json::parse(r.json).is_number()) << r.json;
    }
  }
}

}  // namespace
}  // namespace tarnfeld
