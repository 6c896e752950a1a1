// The volumes that the journal's tests move photos between behave as a
// photographer's disks and cards do: a disk keeps its inode numbers and fine
// times, a card through FUSE keeps whole seconds and gives each letter-case
// spelling of a name its own inode, two cards of one camera share a label but
// not their identity, and an unmounted disk leaves its mount point empty.
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "fixtures/support.h"
#include "fixtures/volumes.h"

namespace tarnfeld::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 10:00:00 UTC on 1 June 2024 plus 123456789 ns. The fraction tells the volumes apart: the disk
// must give it back, the card must drop it to 0.
const auto kShot = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + 10h + 123456789ns;

// A failed stat is recorded as a non-fatal failure and a zeroed struct comes back, so the caller
// runs on with zeros in a test that has already failed.
struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The directory check comes first because is_empty throws on a path that does not exist.
bool empty_folder(const fs::path& dir) { return fs::is_directory(dir) && fs::is_empty(dir); }

TEST(Volumes, DiskLeavesItsMountPointEmptyAndComesBackWithItsFiles) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  Volume disk(VolumeKind::disk, "FOTOS");
  disk.mount(tmp / "FOTOS");
  write_file_at(disk / "2024/a.NEF", "raw", kShot);
  const struct stat before = stat_of(disk / "2024/a.NEF");
  EXPECT_TRUE(is_mount_point(tmp / "FOTOS"));
  EXPECT_EQ(before.st_mtim.tv_nsec, 123456789) << "ext4 keeps nanoseconds";
  const std::string first_device = disk.device();

  disk.unmount();
  EXPECT_FALSE(is_mount_point(tmp / "FOTOS"));
  EXPECT_TRUE(empty_folder(tmp / "FOTOS")) << "the mount point stands empty while the disk is away";
  // The same device number as the parent folder shows that the path is a plain folder of the temp
  // file system again.
  EXPECT_EQ(stat_of(tmp / "FOTOS").st_dev, stat_of(tmp.path()).st_dev);

  // From here `disk /` resolves under the new mount point. The inode number must survive the move
  // while the loop device and st_dev change, so st_dev cannot serve as a volume's lasting
  // identity.
  disk.mount(tmp / "elsewhere");
  EXPECT_EQ(read_file(tmp / "elsewhere/2024/a.NEF"), "raw");
  EXPECT_EQ(stat_of(disk / "2024/a.NEF").st_ino, before.st_ino);
  EXPECT_NE(disk.device(), first_device);
  EXPECT_NE(stat_of(disk / "2024/a.NEF").st_dev, before.st_dev);
}

TEST(Volumes, CardGoesThroughFuseWithWholeSecondsAndAnInodeForEachSpelling) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  Volume card(VolumeKind::card, "NIKON");
  card.mount(tmp / "NIKON");
  struct statfs fs_info {};
  ASSERT_EQ(::statfs(card.dir().c_str(), &fs_info), 0);
  EXPECT_EQ(fs_info.f_type, 0x65735546) << "FUSE";

  write_file_at(card / "DCIM/DSC_0090.NEF", "raw", kShot);
  const struct stat upper = stat_of(card / "DCIM/DSC_0090.NEF");
  // Only the upper-case name was written. This stat succeeds because the card's lookup ignores
  // case, and the single directory entry counted below shows that both inode numbers belong to one
  // file.
  const struct stat lower = stat_of(card / "DCIM/DSC_0090.nef");
  EXPECT_EQ(upper.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(kShot));
  EXPECT_EQ(upper.st_mtim.tv_nsec, 0) << "the card keeps whole seconds";
  EXPECT_NE(upper.st_ino, lower.st_ino) << "each spelling of one name has its own inode number";
  EXPECT_EQ(std::distance(fs::directory_iterator(card / "DCIM"), fs::directory_iterator()), 1);

  card.unmount();
  EXPECT_TRUE(empty_folder(tmp / "NIKON"));
  card.mount(tmp / "another reader");
  EXPECT_EQ(read_file(card / "DCIM/DSC_0090.nef"), "raw");
  EXPECT_NE(stat_of(card / "DCIM/DSC_0090.NEF").st_dev, upper.st_dev);
}

TEST(Volumes, TwoCardsOfOneCameraShareTheLabelButNotTheUuid) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  Volume a(VolumeKind::card, "NIKON");
  Volume b(VolumeKind::card, "NIKON");
  a.mount(tmp / "NIKON");
  write_file_at(a / "DCIM/g1.NEF", "card A", kShot);
  const std::string uuid_a = a.uuid();
  // The first card has to leave before the second takes the same mount point. The same path then
  // leads to another volume, where g1.NEF is absent.
  a.unmount();
  b.mount(tmp / "NIKON");
  EXPECT_THAT(uuid_a, ::testing::MatchesRegex("[0-9A-F]{4}-[0-9A-F]{4}"));
  EXPECT_NE(b.uuid(), uuid_a);
  EXPECT_FALSE(fs::exists(tmp / "NIKON/DCIM/g1.NEF"));
  b.unmount();
  a.mount(tmp / "NIKON");
  EXPECT_EQ(a.uuid(), uuid_a) << "a card keeps its identity in another reader";
}

TEST(Volumes, VolumeWithAnOpenFileUnmountsLazilyAndComesBackWhole) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (const VolumeKind kind : {VolumeKind::disk, VolumeKind::card}) {
    SCOPED_TRACE(kind == VolumeKind::disk ? "disk" : "card");
    TempDir tmp;
    Volume volume(kind, "BUSY");
    volume.mount(tmp / "at");
    write_file_at(volume / "a.JPG", "first", kShot);
    FILE* held = std::fopen((volume / "b.JPG").c_str(), "w");
    ASSERT_NE(held, nullptr);
    // This short text stays in the stdio buffer until fclose, so it is written after the volume
    // has left its mount point.
    std::fputs("written while unmounting", held);

    volume.unmount();
    EXPECT_FALSE(is_mount_point(tmp / "at"));
    // Closing the last open file lets the detached mount finish, so it comes before the volume is
    // mounted again.
    std::fclose(held);
    volume.mount(tmp / "back");
    EXPECT_EQ(read_file(volume / "a.JPG"), "first");
    EXPECT_EQ(read_file(volume / "b.JPG"), "written while unmounting");
  }
}

TEST(Volumes, BurstFilesShareSizeAndTimeButNotTheirBytes) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  Volume card(VolumeKind::card, "BURST");
  card.mount(tmp / "card");
  write_burst(card / "DCIM", {"DSC_0001.NEF", "DSC_0002.NEF"}, 4096, kShot);
  const struct stat one = stat_of(card / "DCIM/DSC_0001.NEF");
  const struct stat two = stat_of(card / "DCIM/DSC_0002.NEF");
  EXPECT_EQ(one.st_size, 4096);
  EXPECT_EQ(two.st_size, 4096);
  // Only whole seconds are compared, as the card keeps no fraction. With size and time equal, the
  // contents have to tell two burst files apart.
  EXPECT_EQ(one.st_mtim.tv_sec, two.st_mtim.tv_sec);
  EXPECT_NE(read_file(card / "DCIM/DSC_0001.NEF"), read_file(card / "DCIM/DSC_0002.NEF"));
}

// A test process that dies with its card mounted leaves the mount, the
// loop device and the image to the next test process, which frees them.
TEST(Volumes, LeftoversOfADeadTestAreCleanedUp) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  const pid_t child = ::fork();
  // The volume is created in the child so that its leftovers carry the child's pid. SIGKILL runs
  // no destructors, so nothing unmounts the card. If mounting throws, _exit ends the child without
  // destroying its copy of the TempDir or returning into the test runner, and WIFSIGNALED fails in
  // the parent.
  if (child == 0) {
    try {
      Volume card(VolumeKind::card, "LEFT");
      card.mount(tmp / "left");
      ::kill(::getpid(), SIGKILL);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Proves that there is a leftover mount, without which the checks after the cleanup would pass
  // for nothing.
  ASSERT_TRUE(is_mount_point(tmp / "left"));

  clean_up_after_dead_tests();
  EXPECT_FALSE(is_mount_point(tmp / "left"));
  // The closing dash keeps pid 12 from matching the names of pid 123.
  const std::string prefix = "tarnfeld-volume-" + std::to_string(child) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(prefix)) << entry.path();
  // A loop device's backing_file names the image attached to it, so a device still holding the
  // dead child's image shows up here.
  for (const auto& block : fs::directory_iterator("/sys/block"))
    EXPECT_THAT(read_file(block.path() / "loop/backing_file"), ::testing::Not(::testing::HasSubstr(prefix)));
}

// A function of its own, so that a skip returns from here and not from the test below, which still
// has to restore the environment.
void skip_without_mounts() { TARNFELD_SKIP_WITHOUT_MOUNTS(); }

TEST(Volumes, SkipsWithItsReasonWhereItCannotMount) {
  const char* before = std::getenv("TARNFELD_NO_MOUNTS");
  // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards `before`
  // only tells whether the variable was set.
  const std::string was = before ? before : "";
  ASSERT_EQ(::setenv("TARNFELD_NO_MOUNTS", "1", 1), 0);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    skip_without_mounts();
  }
  // Restored before the first ASSERT on the results, which could return early and leave mounts
  // switched off for later tests. A variable that was unset is removed, not set to an empty
  // string.
  before ? ::setenv("TARNFELD_NO_MOUNTS", was.c_str(), 1) : ::unsetenv("TARNFELD_NO_MOUNTS");
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results.GetTestPartResult(0).skipped());
  EXPECT_THAT(results.GetTestPartResult(0).message(), ::testing::HasSubstr("TARNFELD_NO_MOUNTS"));
}

}  // namespace
}  // namespace tarnfeld::testing
