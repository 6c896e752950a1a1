/*
 * Exercises target naming, copying and moving on real files in temporary folders. Most cases
 * create the files, make one call, then look at the error text and at what is left on disk,
 * because a refused operation must leave source and target as they were. Error texts are compared
 * literally, including the Linux errno number where one is given.
 */
#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FileNames, MemberTargetPathsFollowTheNewStem) {
  struct Case {
    const char* member;
    const char* want;
  } cases[] = {
      {"/A/IMG_0412.CR3", "/B/Heron.CR3"},
      {"/A/img_0412.cr3", "/B/Heron.cr3"},
      {"/A/IMG_0412.xmp", "/B/Heron.xmp"},
      {"/A/IMG_0412.JPG.xmp", "/B/Heron.JPG.xmp"},
      {"/A/DSC_7.NEF", "/B/DSC_7.NEF"},
      {"/A/IMG", "/B/IMG"},  // the old stem is longer than the name
  };
  // The stem matches regardless of case and only the leading part is swapped, so .JPG.xmp survives
  // whole. A name that does not start with the stem, such as DSC_7.NEF, keeps its name and changes
  // only folder.
  for (const auto& c : cases)
    EXPECT_EQ(member_target_path(c.member, "IMG_0412", "Heron", "/B"), c.want) << c.member;
}

TEST(CopyFile, KeepsContentModeTimeAndAttributes) {
  TempDir dir;
  std::string from = (dir / "a.jpg").string(), to = (dir / "b.jpg").string();
  write_file(from, std::string(300000, 'x'));
  ::chmod(from.c_str(), 0640);
  ::setxattr(from.c_str(), "user.tarnfeld", "1", 1, 0);
  // The first entry is the access time, the second the modification time. Its 123 ms fraction
  // reveals a copy that keeps whole seconds only.
  struct timespec times[2] = {{1000, 0}, {1600000000, 123000000}};
  ::utimensat(AT_FDCWD, from.c_str(), times, 0);

  ASSERT_TRUE(copy_file(from, to).ok());
  EXPECT_EQ(read_file(to), read_file(from));
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);
  char value[4] = {};
  // Not every file system supports user attributes, so the value is compared only if it can be
  // read. The zeroed buffer terminates the single byte stored.
  if (::getxattr(to.c_str(), "user.tarnfeld", value, sizeof value) >= 0) {
    EXPECT_STREQ(value, "1");
  }
}

TEST(CopyFile, RefusesAnExistingTargetAndLeavesBoth) {
  TempDir dir;
  write_file(dir / "a", "source");
  write_file(dir / "b", "target");
  Status s = copy_file((dir / "a").string(), (dir / "b").string());
  EXPECT_EQ(s.error(), (dir / "b").string() + " 已经存在");
  EXPECT_EQ(read_file(dir / "a"), "source");
  EXPECT_EQ(read_file(dir / "b"), "target");
}

TEST(CopyFile, RefusesAFolderAsSource) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  Status s = copy_file((dir / "d").string(), (dir / "e").string());
  // rfind with position 0 tests for a prefix, leaving the system's reason open.
  EXPECT_EQ(s.error().rfind("复制失败：", 0), 0u) << s.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "e"));
}

TEST(MoveFile, NeverReplacesAnExistingTarget) {
  TempDir dir;
  write_file(dir / "a", "source");
  write_file(dir / "b", "target");
  Status s = move_file((dir / "a").string(), (dir / "b").string());
  // 17 is EEXIST. A plain POSIX rename would silently replace b, so the refusal has to be
  // deliberate.
  EXPECT_EQ(s.error(), "改名失败：已经有同名的文件 (os error 17)");
  EXPECT_EQ(read_file(dir / "a"), "source");
  EXPECT_EQ(read_file(dir / "b"), "target");
}

TEST(MoveFile, NamesTheFailedRenameNotACopyThatNeverRan) {
  TempDir dir;
  std::filesystem::create_directory(dir / "b");
  write_file(dir / "a.jpg", "source");
  // 304 bytes exceed the 255 that Linux file systems commonly allow for one name.
  std::string too_long = std::string(300, 'x') + ".jpg";
  struct Case {
    std::filesystem::path to;
    std::string error;
  } cases[] = {
      {dir / too_long, "改名失败：文件名太长 (os error 36)"},
      {dir / "b" / too_long, "移动失败：文件名太长 (os error 36)"},
      {dir / "gone" / "a.jpg", "移动失败：没有这个文件或文件夹 (os error 2)"},
  };
  // The wording depends on the folder: a target beside the source reports a failed rename, one in
  // another folder a failed move. Each case reuses a.jpg, so every failure must leave it in place.
  for (const auto& c : cases) EXPECT_EQ(move_file((dir / "a.jpg").string(), c.to.string()).error(), c.error) << c.to;
  EXPECT_EQ(read_file(dir / "a.jpg"), "source");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "b"));
}

TEST(MoveFile, CrossesVolumesKeepingTheTime) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no second volume";
  TempDir dir;
  std::string from = (dir / "a.jpg").string();
  write_file(from, "photo bytes");
  struct timespec times[2] = {{1000, 0}, {1500000000, 5000000}};
  ::utimensat(AT_FDCWD, from.c_str(), times, 0);
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, and
  // the target path can be built only afterwards.
  char shm_template[] = "/dev/shm/tarnfeld-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_template), nullptr);
  std::string to = std::string(shm_template) + "/a.jpg";

  ASSERT_TRUE(move_file(from, to).ok());
  // A rename cannot cross file systems, so between two volumes the bytes are copied and the source
  // must then be gone.
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(read_file(to), "photo bytes");
  struct stat st;
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5000000);

  // And back, onto a name that is taken: nothing moves.
  write_file(from, "newcomer");
  EXPECT_FALSE(move_file(to, from).ok());
  EXPECT_EQ(read_file(to), "photo bytes");
  // This folder lies outside TempDir and has to be removed separately.
  std::filesystem::remove_all(shm_template);
}

}  // namespace
}  // namespace tarnfeld
