/*
 * Checks how a target text becomes a file path. target_parts splits the text at slashes and
 * backslashes and cleans each piece; plan_output_path puts such pieces below a folder, adds .jpg
 * and numbers a name that is taken on disk or in the PlannedSet. That set is passed from call to
 * call, so the order of calls decides which name gets the number.
 */
#include "export/export_names.h"

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;
using testing::write_file;
using Parts = std::vector<std::string>;

// Blank pieces are dropped before characters are replaced, so two tabs alone vanish while a tab
// before a letter leaves an underscore. A piece of nothing but dots becomes 未命名, so no target can
// climb out of its folder.
TEST(TargetParts, CleansEveryPieceIntoASafeComponent) {
  struct Case {
    std::string target;
    Parts parts;
  } cases[] = {
      {"", {}},
      {" / \\ //\t", {}},
      {"a/../b", {"a", "未命名", "b"}},
      {"/a/b", {"a", "b"}},
      {"鸟:鹭?|x", {"鸟_鹭__x"}},
      {"white heron", {"white heron"}},
      {"\t\t/x", {"x"}},
      {"a\tb", {"a_b"}},
      {"\ta", {"_a"}},  // replaced before trimming
      {" .hidden. ", {"hidden"}},
      {"a. .", {"a."}},  // the dot uncovered by the last trim stays
      {"...", {"未命名"}},
      {"\u3000鹭\u00a0", {"鹭"}},
      {"a\\b/c", {"a", "b", "c"}},
      {"IMG_1.jpg", {"IMG_1.jpg"}},
      {"x\x01y\x7f", {"x_y_"}},
      {"\u0085a", {"_a"}},  // U+0085 is a control character: replaced, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(target_parts(c.target), c.parts) << c.target;
}

// Case does not matter and only the part before the first dot counts. COM needs exactly one digit
// after it, so COM10 and com pass unchanged.
TEST(TargetParts, PrefixesDeviceNamesOnly) {
  for (const char* name : {"con", "Con.txt", "COM1", "lpt9.jpeg", "nul", "AUX.a.b"})
    EXPECT_EQ(target_parts(name), Parts{std::string("_") + name}) << name;
  for (const char* name : {"COM10", "CONSOLE", "com", "nul_", "xcon"})
    EXPECT_EQ(target_parts(name), Parts{name}) << name;
}

TEST(TargetParts, CutsLongNamesAtACharacterBoundary) {
  EXPECT_EQ(target_parts(std::string(200, 'a')), Parts{std::string(150, 'a')});
  // Byte 150 falls inside the 3-byte character that starts at byte 149.
  std::string chinese = std::string(149, 'a') + "鹭鹭";
  EXPECT_EQ(target_parts(chinese), Parts{std::string(149, 'a')});
  // A cut that ends on a space keeps it.
  std::string spaced = std::string(149, 'a') + " bcd";
  EXPECT_EQ(target_parts(spaced), Parts{std::string(149, 'a') + " "});
  // A cut device name still gets its underscore: 151 bytes at most.
  std::string device = "CON." + std::string(200, 'x');
  EXPECT_EQ(target_parts(device)[0].size(), 151u);
}

TEST(PlanOutputPath, BuildsThePathBelowTheFolder) {
  TempDir dir;
  std::string folder = dir.path().string();
  PlannedSet planned;
  EXPECT_EQ(plan_output_path(folder, "", planned).path, folder + "/未命名.jpg");
  EXPECT_EQ(plan_output_path(folder + "/", "a/../b", planned).path, folder + "/a/未命名/b.jpg");
  // Cleans to the same path as the call before, which planned remembers although no file was
  // written.
  EXPECT_EQ(plan_output_path(folder, "/a/../b", planned).path, folder + "/a/未命名/b (2).jpg");
  EXPECT_EQ(plan_output_path(folder, "IMG_1.jpg", planned).path, folder + "/IMG_1.jpg.jpg");
}

TEST(PlanOutputPath, NumbersNamesTakenInTheExportOrOnDisk) {
  TempDir dir;
  std::string folder = dir.path().string();
  write_file(dir / "a.jpg", "x");
  write_file(dir / "a (2).jpg", "x");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.jpg");
  std::filesystem::create_symlink(dir / "a.jpg", dir / "link.jpg");

  // The cases build on each other through this set: Heron takes the name, so heron and HERON
  // become 2 and 3. For a, both a.jpg and a (2).jpg are on disk, which makes 3 the first free
  // number.
  PlannedSet planned;
  struct Case {
    std::string target, name;
    bool numbered;
  } cases[] = {
      {"Heron", "Heron.jpg", false},
      {"heron", "heron (2).jpg", true},
      {"HERON", "HERON (3).jpg", true},
      {"a", "a (3).jpg", true},
      {"a (2)", "a (2) (2).jpg", true},
      {"b (2)", "b (2).jpg", false},
      {"link", "link (2).jpg", true},
      {"dangling", "dangling (2).jpg", true},  // a link to nothing still takes the name
      {"Ä", "Ä.jpg", false},
      {"ä", "ä (2).jpg", true},  // full Unicode lower-casing
  };
  for (const auto& c : cases) {
    PlannedPath p = plan_output_path(folder, c.target, planned);
    EXPECT_EQ(p.path, folder + "/" + c.name) << c.target;
    EXPECT_EQ(p.numbered, c.numbered) << c.target;
  }
}

}  // namespace
}  // namespace tarnfeld
