/*
 * Checks how the library recognises a file or a volume again after remounting, renaming or
 * copying. A volume is reduced to a text key that can be stored, and a file's identity carries
 * that key beside its size, time and inode. The volume's type then decides how far inode and time
 * can be believed. The first tests use made-up volumes and temporary folders; the RealVolumes
 * tests mount actual cards and disks and are skipped where mounting is not possible.
 */
#include "library/identity.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fixtures/support.h"
#include "fixtures/volumes.h"
#include "library/file_group.h"

namespace tarnfeld {
namespace {

using testing::TempDir;

Volume volume(std::string uuid, std::string type, std::string source, std::string mount_point, bool fuse = false) {
  Volume v;
  v.uuid = std::move(uuid);
  v.type = std::move(type);
  v.source = std::move(source);
  v.mount_point = std::move(mount_point);
  v.fuse = fuse;
  return v;
}

TEST(VolumeKeys, ReadBackWhatTheyKeepWhateverTheMountPointHolds) {
  // Source and mount point hold a bar, a percent sign and a space, so the key has to keep such
  // characters from being taken for its own structure.
  Volume odd = volume("6B77-F6B2", "exfat", "/dev/sd|b1", "/media/a b/100%|x", true);
  std::optional<Volume> back = key_of(odd.key());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->uuid, odd.uuid);
  EXPECT_EQ(back->type, odd.type);
  EXPECT_EQ(back->source, odd.source);
  EXPECT_EQ(back->mount_point, odd.mount_point);
  EXPECT_TRUE(back->fuse);
  // A text that is no key gives no volume at all, not one with empty fields that might match
  // another.
  EXPECT_FALSE(key_of("not a key"));
  EXPECT_FALSE(key_of(""));
}

TEST(VolumeKeys, NameOneVolumeByItsOwnIdentityElseByItsMount) {
  struct Case {
    const char* what;
    Volume a, b;
    bool same;
  };
  // When both sides have a uuid it decides alone, and reader and path may differ. When either
  // lacks one, the mount has to agree instead: the card not identified this time still matches
  // through its source and mount point, while nas:/other does not match nas:/photos.
  const Case cases[] = {
      {"the same card in another reader, at another path",
       volume("6B77-F6B2", "exfat", "/dev/sdb1", "/media/NIKON", true),
       volume("6B77-F6B2", "exfat", "/dev/sdc1", "/media/NIKON1", true), true},
      {"the next card of the camera at the card's path",
       volume("6B77-F6B2", "exfat", "/dev/sdb1", "/media/NIKON", true),
       volume("1C2D-3E4F", "exfat", "/dev/sdb1", "/media/NIKON", true), false},
      {"the root file system at a disk's empty mount point",
       volume("e1b788b9", "ext4", "/dev/sdb1", "/mnt/disk"), volume("", "ext4", "/dev/vda", "/"), false},
      {"a share, whose identity cannot be read, mounted again",
       volume("", "nfs4", "nas:/photos", "/mnt/nas"), volume("", "nfs4", "nas:/photos", "/mnt/nas"), true},
      {"another share at its mount point",
       volume("", "nfs4", "nas:/photos", "/mnt/nas"), volume("", "nfs4", "nas:/other", "/mnt/nas"), false},
      {"a card whose identity could not be read this time",
       volume("6B77-F6B2", "exfat", "/dev/sdb1", "/media/NIKON"), volume("", "exfat", "/dev/sdb1", "/media/NIKON"),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_volume(c.a.key(), c.b.key()), c.same) << c.what;
    // Asked both ways round, because the uuid may be missing on either side and the answer must
    // not depend on the order.
    EXPECT_EQ(same_volume(c.b.key(), c.a.key()), c.same) << c.what;
  }
}

TEST(VolumeTraits, InodesAndTimesAreTrustedOnlyAsFarAsTheFileSystemKeepsThem) {
  struct Case {
    Volume v;
    bool inodes;
    uint64_t resolution_ms;
  };
  // The same exfat card is good to 10 ms directly but only to 1000 ms through FUSE. A type that is
  // not known to do better, such as sshfs, gets the coarsest value of 2000 ms and no trust in its
  // inodes.
  const Case cases[] = {
      {volume("", "ext4", "/dev/sda1", "/"), true, 1},
      {volume("", "tmpfs", "tmpfs", "/dev/shm"), true, 1},
      {volume("X", "exfat", "/dev/sdb1", "/media/c", true), false, 1000},
      {volume("X", "exfat", "/dev/sdb1", "/media/c"), false, 10},
      {volume("X", "vfat", "/dev/sdb1", "/media/c"), false, 2000},
      {volume("", "sshfs", "host:/x", "/mnt/x", true), false, 2000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.keeps_inodes(), c.inodes) << c.v.type;
    EXPECT_EQ(c.v.time_resolution_ms(), c.resolution_ms) << c.v.type;
  }
}

// A null volume or an inode of 0 leaves that field unset. The device number is the same for all,
// so it cannot be what tells two of these identities apart.
FileIdentity identity(uint64_t size, uint64_t ms, const Volume* v, uint64_t inode = 0) {
  FileIdentity id;
  id.size = size;
  id.modified_ms = ms;
  if (v) id.volume = v->key();
  id.device = 7;
  if (inode) id.inode = inode;
  return id;
}

TEST(FileIdentities, SameSizeAndTimeWithinTheCoarserVolumesResolution) {
  Volume disk = volume("u", "ext4", "/dev/sda1", "/"), card = volume("c", "exfat", "/dev/sdb1", "/media/c", true);
  // A copy on the card keeps the second its time began in.
  EXPECT_TRUE(same_size_and_time(identity(10, 5'999, &disk), identity(10, 5'000, &card)));
  // The times are 1500 ms apart, more than the card's 1000 ms. In the check before, 999 ms still
  // fit.
  EXPECT_FALSE(same_size_and_time(identity(10, 5'000, &disk), identity(10, 6'500, &card)));
  // On the disk the millisecond tells two photos of one burst apart.
  EXPECT_FALSE(same_size_and_time(identity(10, 5'000, &disk), identity(10, 5'100, &disk)));
  EXPECT_TRUE(same_size_and_time(identity(10, 5'000, &disk), identity(10, 5'000, &disk)));
  // Equal times do not help when the sizes differ, here 11 and 10.
  EXPECT_FALSE(same_size_and_time(identity(11, 5'000, &disk), identity(10, 5'000, &disk)));
  // Identities of older entries know no volume: FAT's two seconds, as then.
  EXPECT_TRUE(same_size_and_time(identity(10, 5'000, nullptr), identity(10, 6'900, &disk)));
}

TEST(FileIdentities, AnInodeTellsAFileOnlyOnAVolumeThatKeepsItsNumbers) {
  Volume disk = volume("u", "ext4", "/dev/sda1", "/"), card = volume("c", "exfat", "/dev/sdb1", "/media/c", true);
  Volume other_card = volume("d", "exfat", "/dev/sdb1", "/media/c", true);
  // Size and time both differ, yet the inode on the same disk says it is the same file.
  EXPECT_TRUE(same_inode(identity(10, 1, &disk, 42), identity(99, 2, &disk, 42)));
  // Even the same number on the same card proves nothing, since such a volume does not keep its
  // numbers.
  EXPECT_FALSE(same_inode(identity(10, 1, &card, 42), identity(10, 1, &card, 42)));
  EXPECT_FALSE(same_inode(identity(10, 1, &other_card, 42), identity(10, 1, &card, 42)));
  // An entry of an older version: its device number, as then.
  EXPECT_TRUE(same_inode(identity(10, 1, nullptr, 42), identity(10, 1, nullptr, 42)));
  // On the disk another inode is another file, whatever its size and time
  // (two photos of one burst); on the card the number tells nothing either way.
  EXPECT_TRUE(inodes_tell(identity(10, 1, &disk, 43), identity(10, 1, &disk, 42)));
  // A false from same_inode alone could mean "another file" or "cannot say". Only together with
  // inodes_tell being true does it mean another file.
  EXPECT_FALSE(same_inode(identity(10, 1, &disk, 43), identity(10, 1, &disk, 42)));
  EXPECT_FALSE(inodes_tell(identity(10, 1, &card, 43), identity(10, 1, &card, 42)));
  // One side has no inode, so there is nothing to compare.
  EXPECT_FALSE(inodes_tell(identity(10, 1, &disk, 42), identity(10, 1, nullptr)));
  // A file renamed within its volume: its inode there, edited or not; on the
  // card, its size and time.
  EXPECT_TRUE(same_renamed_file(identity(11, 9'000, &disk, 42), identity(10, 1, &disk, 42)));
  // Size and time are equal, but the inodes can be trusted here and differ, so there is no falling
  // back to size and time as on the card below.
  EXPECT_FALSE(same_renamed_file(identity(10, 1, &disk, 43), identity(10, 1, &disk, 42)));
  EXPECT_TRUE(same_renamed_file(identity(10, 1, &card, 43), identity(10, 1, &card, 42)));
  // An empty identity matches nothing; two files must not count as the same for want of data.
  EXPECT_FALSE(same_renamed_file(identity(10, 1, &card, 42), FileIdentity{}));
}

TEST(FileIdentities, TheVolumeAtAPathIsTheOneItsFilesAreOn) {
  TempDir dir;
  testing::write_file(dir / "a.jpg", "abc");
  std::optional<Volume> v = volume_at(dir.path().string());
  ASSERT_TRUE(v);
  FileIdentity id = file_identity((dir / "a.jpg").string());
  ASSERT_TRUE(id.volume);
  EXPECT_TRUE(same_volume(*id.volume, v->key()));
  EXPECT_TRUE(folder_on_volume(dir.path().string(), v->key()));
  // An empty key means that no volume was recorded, so an existing folder is accepted.
  EXPECT_TRUE(folder_on_volume(dir.path().string(), ""));
  EXPECT_FALSE(folder_on_volume((dir / "gone").string(), v->key()));
  Volume elsewhere = volume("not-this-one", v->type, v->source, v->mount_point);
  // Builds a key that must not match on whatever file system the test runs. With a uuid, another
  // uuid is enough; without one the mount decides, so the mount point is changed instead.
  elsewhere.uuid = v->uuid.empty() ? "" : "not-this-one";
  if (elsewhere.uuid.empty()) elsewhere.mount_point = "/somewhere/else";
  EXPECT_FALSE(folder_on_volume(dir.path().string(), elsewhere.key()));
}

TEST(FileIdentities, TwoSpellingsAreTwoFilesWhereTheFolderListsBoth) {
  TempDir dir;
  testing::write_file(dir / "DSC_0090.NEF", "one");
  testing::write_file(dir / "DSC_0090.nef", "two");
  EXPECT_FALSE(same_file((dir / "DSC_0090.NEF").string(), (dir / "DSC_0090.nef").string()));
  EXPECT_TRUE(same_file((dir / "DSC_0090.NEF").string(), (dir / "DSC_0090.NEF").string()));
  // A file that is not there equals nothing, even beside one that exists.
  EXPECT_FALSE(same_file((dir / "DSC_0090.NEF").string(), (dir / "missing.NEF").string()));
}

// A folder's time is as coarse as its volume keeps it: a spelling written in
// the same tick as the folder was last read leaves the time unchanged, and
// is still a file of its own.
TEST(FileIdentities, ASpellingWrittenInTheTickTheFolderWasReadIsAFileOfItsOwn) {
  TempDir dir;
  testing::write_file(dir / "DSC_0090.NEF", "one");
  testing::write_file(dir / "DSC_0090.nef", "two");
  testing::write_file(dir / "DSC_0091.NEF", "three");
  // This comparison makes the folder be read while DSC_0091.nef does not exist yet, so a
  // remembered listing would lack that name.
  ASSERT_FALSE(same_file((dir / "DSC_0090.NEF").string(), (dir / "DSC_0090.nef").string()));
  struct stat before;
  ASSERT_EQ(::stat(dir.path().c_str(), &before), 0);
  testing::write_file(dir / "DSC_0091.nef", "four");
  // Puts the folder's old time back after the new file was written, which gives the effect of a
  // write within the same tick without depending on the clock.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
  EXPECT_FALSE(same_file((dir / "DSC_0091.NEF").string(), (dir / "DSC_0091.nef").string()));
  EXPECT_EQ(listed_spelling((dir / "DSC_0091.nef").string()), (dir / "DSC_0091.nef").string());
}

using namespace std::chrono_literals;
// The fraction of a second is there on purpose: a volume that stores coarser times has to cut it
// off.
const auto kShot = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + 10h + 123456789ns;

TEST(RealVolumes, ACardIsKnownByItsOwnIdentityInAnyReaderAtAnyPath) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  // Both cards carry the same label, so neither the name nor the path can tell them apart, only
  // their own identities.
  testing::Volume a(testing::VolumeKind::card, "NIKON"), b(testing::VolumeKind::card, "NIKON");
  a.mount(tmp / "NIKON");
  std::optional<Volume> first = volume_at((tmp / "NIKON").string());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uuid, a.uuid());
  EXPECT_EQ(first->type, "exfat");
  EXPECT_FALSE(first->keeps_inodes());
  EXPECT_TRUE(folder_on_volume((tmp / "NIKON").string(), first->key()));

  // The next card of the camera at the card's path is another volume.
  a.unmount();
  b.mount(tmp / "NIKON");
  EXPECT_FALSE(folder_on_volume((tmp / "NIKON").string(), first->key()));
  b.unmount();

  // The card in another reader, at another path.
  a.mount(tmp / "NIKON1");
  std::optional<Volume> again = volume_at((tmp / "NIKON1").string());
  ASSERT_TRUE(again);
  EXPECT_TRUE(same_volume(first->key(), again->key()));
  EXPECT_FALSE(folder_on_volume((tmp / "NIKON").string(), first->key())) << "its old mount point stands empty";
}

TEST(RealVolumes, ADisksEmptyMountPointIsNotTheDisk) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  testing::Volume disk(testing::VolumeKind::disk, "FOTOS");
  disk.mount(tmp / "FOTOS");
  testing::write_file_at(disk / "a.NEF", "raw", kShot);
  std::optional<Volume> v = volume_at((tmp / "FOTOS").string());
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->keeps_inodes());
  FileIdentity was = file_identity((disk / "a.NEF").string());

  disk.unmount();
  // The mount point still exists as a plain folder, but it now belongs to the file system beneath
  // it. Taking it for the disk would make the disk's files look deleted.
  EXPECT_FALSE(folder_on_volume((tmp / "FOTOS").string(), v->key()));
  disk.mount(tmp / "FOTOS");
  EXPECT_TRUE(folder_on_volume((tmp / "FOTOS").string(), v->key()));
  // Mounted again from another device number, the disk keeps its inodes.
  EXPECT_TRUE(same_inode(file_identity((disk / "a.NEF").string()), was));
  EXPECT_EQ(is_journaled_file((disk / "a.NEF").string(), was), true);
}

TEST(RealVolumes, OnACardAFilesNumberTellsNothingAndItsSpellingsAreOneFile) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  TempDir tmp;
  testing::Volume card(testing::VolumeKind::card, "NIKON");
  card.mount(tmp / "NIKON");
  testing::write_file_at(card / "DSC_0090.NEF", "raw", kShot);
  testing::write_file_at(card / "DSC_0090.xmp", "xmp", kShot);
  const std::string upper = (card / "DSC_0090.NEF").string(), lower = (card / "DSC_0090.nef").string();
  EXPECT_TRUE(same_file(upper, lower));
  // The other spelling leads to the same file, so it must not count as a second photo using the
  // sidecar.
  EXPECT_FALSE(sidecar_is_shared({upper}, upper)) << "one photo, not two sharing a sidecar";
  EXPECT_EQ(listed_spelling(lower), upper);
  EXPECT_EQ(listed_spelling((card / "dsc_0090.XMP").string()), (card / "DSC_0090.xmp").string());
  // With no such file in the folder, the path comes back as it was given.
  EXPECT_EQ(listed_spelling((card / "DSC_0091.NEF").string()), (card / "DSC_0091.NEF").string()) << "nothing there";
  FileIdentity was = file_identity(upper);
  EXPECT_FALSE(same_inode(file_identity(upper), was));
  // Its time, cut to the second on the card, still tells it.
  was.modified_ms = *was.modified_ms + 900;
  EXPECT_EQ(is_journaled_file(upper, was), true);
  was.size = *was.size + 1;
  EXPECT_EQ(is_journaled_file(upper, was), false);
}

}  // namespace
}  // namespace tarnfeld
