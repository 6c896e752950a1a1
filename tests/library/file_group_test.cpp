/*
 * Checks how a file name splits into stem and extension, how the RAW files beside a photo are
 * found, and when an XMP sidecar serves more than one photo. The name rules run on paths that need
 * not exist. The other two tests build real files in a temporary folder, because their answers
 * depend on what that folder lists.
 */
#include "library/file_group.h"

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(FileNames, ExtensionAndStemRules) {
  struct Case {
    const char* path;
    std::optional<std::string> ext;
    std::string stem;
  } cases[] = {
      {"/p/IMG_0412.JPG", "JPG", "IMG_0412"},
      {"/p/a.tar.gz", "gz", "a.tar"},
      {"/p/.hidden", std::nullopt, ".hidden"},
      {"/p/scan", std::nullopt, "scan"},
      {"/p/..", std::nullopt, ".."},
      {"/p/a.", "", "a"},
  };
  for (const auto& c : cases) {
    auto ext = extension_of(c.path);
    // The empty extension of "a." differs from the absent one of "scan", so whole optionals are
    // compared, not just their text.
    EXPECT_EQ(ext ? std::optional<std::string>(*ext) : std::nullopt, c.ext) << c.path;
    EXPECT_EQ(stem_of(c.path), c.stem) << c.path;
  }
  EXPECT_EQ(with_extension("/p/scan", "xmp"), "/p/scan.xmp");
  EXPECT_EQ(with_extension("/p/a.CR3", "XMP"), "/p/a.XMP");
}

TEST(RawSiblings, FindsRegularFilesOnly) {
  TempDir dir;
  write_file(dir / "a.CR3", "raw");
  write_file(dir / "a.nef", "raw");
  std::filesystem::create_directory(dir / "a.dng");  // a folder is not a sibling
  auto siblings = raw_siblings((dir / "a.JPG").string());
  ASSERT_EQ(siblings.size(), 2u);
  EXPECT_EQ(siblings[0], (dir / "a.CR3").string());
  EXPECT_EQ(siblings[1], (dir / "a.nef").string());
}

TEST(SidecarSharing, ComparesFilesNotSpellings) {
  TempDir dir;
  write_file(dir / "a.CR3", "raw");
  std::string cr3 = (dir / "a.CR3").string();
  EXPECT_FALSE(sidecar_is_shared({cr3}, cr3));
  // On a case-sensitive volume a.cr3 is another photo that uses a.xmp too.
  write_file(dir / "a.cr3", "other raw");
  EXPECT_TRUE(sidecar_is_shared({cr3}, cr3));
  std::filesystem::remove(dir / "a.cr3");
  write_file(dir / "a.NEF", "raw");
  // The list names the files that belong to the photo: a.NEF makes the sidecar shared until it is
  // listed too.
  EXPECT_TRUE(sidecar_is_shared({cr3}, cr3));
  EXPECT_FALSE(sidecar_is_shared({cr3, (dir / "a.NEF").string()}, cr3));
}

}  // namespace
}  // namespace tarnfeld
