/*
 * Checks the path and file rules of the library: which extensions count as photos or raws, when a
 * path lies inside a folder, how broken UTF-8 becomes text, which paths pass the root guard and
 * how a file's stamp is built. The first tests feed strings to free functions. The guard test sets
 * the roots on an Inner by hand, and the stamp test writes real files and pins their times.
 */
#include "library/library.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/account_state.h"
#include "core/state.h"
#include "db/db.h"
#include "fixtures/images.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;

TEST(FileKinds, ExtensionsLabelsAndRawFiles) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
    const char* label;
    bool raw;
    bool photo;
  };
  // Lowering works on ASCII letters, so nÉf keeps its É. A name ending in a dot has an empty
  // extension, which differs from having none, as with .jpg, whose sole dot comes first. Invalid
  // UTF-8 after the dot also counts as none.
  Case cases[] = {
      {"/a/IMG_1.JPG", "jpg", "JPG", false, true},
      {"/a/b.jpeg", "jpeg", "JPG", false, true},
      {"/a/b.TIF", "tif", "TIFF", false, true},
      {"/a/b.tiff", "tiff", "TIFF", false, true},
      {"/a/b.webp", "webp", "WEBP", false, true},
      {"/a/b.Cr3", "cr3", "CR3", true, true},
      {"/a/b.3FR", "3fr", "3FR", true, true},
      {"/a/b.iiq", "iiq", "IIQ", true, true},
      {"/a/b.jpe", "jpe", "JPE", false, false},
      {"/a/b.heic", "heic", "HEIC", false, false},
      {"/a/b.", "", "", false, false},
      {"/a/.jpg", std::nullopt, "", false, false},
      {"/a/.a.jpg", "jpg", "JPG", false, true},
      {"/a/noext", std::nullopt, "", false, false},
      {"/a/..", std::nullopt, "", false, false},
      {"/a/", std::nullopt, "", false, false},
      {"/a.b/c", std::nullopt, "", false, false},
      {"/a/b.\xFF", std::nullopt, "", false, false},
      {"/a/b.nÉf", "nÉf", "NÉF", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(format_label(c.path), c.label) << c.path;
    EXPECT_EQ(is_raw_path(c.path), c.raw) << c.path;
    EXPECT_EQ(is_photo_path(c.path), c.photo) << c.path;
  }
}

TEST(Paths, ComponentRuleAndNormalising) {
  // Whole components are compared, so /a/bc is not inside /a/b although the strings begin alike. A
  // folder lies inside itself.
  EXPECT_TRUE(path_lies_inside("/a/b/c.jpg", "/a/b"));
  EXPECT_TRUE(path_lies_inside("/a//b/./c.jpg", "/a/b"));
  EXPECT_TRUE(path_lies_inside("/a/b", "/a/b/"));
  EXPECT_FALSE(path_lies_inside("/a/bc/d.jpg", "/a/b"));
  EXPECT_FALSE(path_lies_inside("a/b", "/a"));
  EXPECT_FALSE(path_lies_inside("/a", "a"));
  EXPECT_TRUE(path_lies_inside("/x", "/"));

  // Empty and single-dot components go, but a leading ./ and a .. stay as written.
  EXPECT_EQ(normalize_folder_path("/Volumes/Card//DCIM/./100/"), "/Volumes/Card/DCIM/100");
  EXPECT_EQ(normalize_folder_path("/a/../b"), "/a/../b");
  EXPECT_EQ(normalize_folder_path("./x"), "./x");
  EXPECT_EQ(normalize_folder_path("/"), "/");
  EXPECT_EQ(normalize_folder_path("//"), "/");
  EXPECT_EQ(normalize_folder_path("a/./b/"), "a/b");
}

TEST(Utf8Lossy, ReplacesEachInvalidStretchOnce) {
  EXPECT_EQ(utf8_lossy("鹭.jpg"), "鹭.jpg");
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE9\xB9"), "\xEF\xBF\xBD");  // a cut three-byte sequence
  // ED cannot be followed by A0, so these bytes are three bad stretches, while the cut E9 B9 is
  // one valid beginning and gives one mark.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(PathGuard, AcceptsOnlyPathsInsideARootWithoutDotDotOrNul) {
  Inner inner;
  EXPECT_FALSE(is_inside_library(inner, "/lib/a.jpg"));  // no roots before the first refresh
  inner.roots = {"/lib", "/Volumes/卡"};
  struct Case { std::string path; bool inside; };
  // A .. is refused even where it would resolve inside the root. The strings with a NUL need their
  // explicit lengths (28 and 11), or the constructor would stop at the NUL and test /lib/a.jpg,
  // which is inside.
  Case cases[] = {
      {"/lib", true},
      {"/lib//x/y.jpg", true},
      {"/lib/./x.jpg", true},
      {"/Volumes/卡/DCIM/1.NEF", true},
      {"/lib/x/../y.jpg", false},
      {"/lib/..", false},
      {"/library/a.jpg", false},
      {"lib/a.jpg", false},
      {"/other/a.jpg", false},
      {std::string("/lib/a.jpg\0/../../etc/passwd", 28), false},
      {std::string("/lib/a\0.jpg", 11), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside_library(inner, c.path), c.inside) << c.path;
}

TEST(PhotoStamp, SizeAndTimeOfTheFileAndItsCompanion) {
  TempDir dir;
  auto jpg = (dir / "a.jpg").string();
  auto raw = (dir / "a.cr3").string();
  testing::write_file(jpg, "12345");
  testing::write_file(raw, "1234567");
  // UTIME_OMIT leaves the access time alone. The 123456789 ns are cut to 123 ms, giving
  // 1700000000123.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, jpg.c_str(), times, 0), 0);
  times[1] = {1600000000, 5000000};
  ASSERT_EQ(utimensat(AT_FDCWD, raw.c_str(), times, 0), 0);

  auto st = file_size_and_mtime(jpg);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 5u);
  EXPECT_EQ(st->modified_ms, 1700000000123u);
  EXPECT_EQ(photo_stamp(jpg, std::nullopt), "5:1700000000123");
  EXPECT_EQ(photo_stamp(jpg, raw), "5:1700000000123|" + raw + ":7:1600000000005");
  // A missing companion still enters the stamp, as 0:0, so its later appearance changes the stamp;
  // a missing photo gives no stamp.
  EXPECT_EQ(photo_stamp(jpg, (dir / "gone.cr3").string()), "5:1700000000123|" + (dir / "gone.cr3").string() + ":0:0");
  EXPECT_EQ(photo_stamp((dir / "gone.jpg").string(), raw), std::nullopt);

  // A time before 1970 is clamped to 0, as the millisecond count is unsigned.
  times[1] = {-5, 0};
  ASSERT_EQ(utimensat(AT_FDCWD, jpg.c_str(), times, 0), 0);
  EXPECT_EQ(file_size_and_mtime(jpg)->modified_ms, 0u);
}

}  // namespace
}  // namespace tarnfeld
