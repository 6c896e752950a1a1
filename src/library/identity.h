// What a file and a volume are. Every part of the program that tells one
// file or one volume from another asks here: the live move, rename and
// trash, the folder check, and the start's settling of what a crash cut
// short. A path names a place, not a thing: another card of the same camera
// mounts at the same path, an unmounted disk leaves its mount point standing
// empty, a card's file system renumbers its files at every mount and keeps
// times only to the second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/journal.h"

namespace tarnfeld {

// --- Volumes ----------------------------------------------------------------

// A mounted file system, as the system lists its mounts.
struct Volume {
  // The file system's own identity (its UUID, or a FAT/exFAT volume
  // serial), read from the device; empty where it cannot be read (no
  // device, or one this user may not read and no udev name for it).
  std::string uuid;
  std::string type;    // ext4, exfat, vfat, tmpfs, nfs…: inside a FUSE mount, the file system it serves where known
  bool fuse = false;   // served through FUSE
  std::string source;  // the mount's source: its device, or a share
  std::string mount_point;
  uint64_t device = 0;  // its device number in this mount

  // The text a library folder and a journal entry keep of it (key_of reads
  // it back). Two keys name one volume as `same_volume` says.
  std::string key() const;

  // Whether a file keeps its inode number across mounts (and a rename
  // within the volume): true of the Linux disk file systems, never of
  // FAT/exFAT or anything through FUSE, which number files anew at every
  // mount (and give each letter-case spelling of a name a number of its
  // own).
  bool keeps_inodes() const;
  // Whether nothing but its mount tells it from another volume at its path
  // and nothing but their size and time tells its files: its own identity
  // could not be read, and it keeps no inode numbers (a card in a reader
  // this user may not read, and no udev name for it). The next card of the
  // same camera would pass for it.
  bool known_by_mount_only() const { return uuid.empty() && !keeps_inodes(); }
  // How far apart two times of one file can lie on it: the modification
  // time a copy keeps is cut to this.
  uint64_t time_resolution_ms() const;
};

// The volume a key names.
std::optional<Volume> key_of(std::string_view key);

// Whether two keys name one volume: by the file system's own identity when
// both have one (the same card in another reader, under another device
// number or at another path), else by its type, source and mount point.
bool same_volume(std::string_view a, std::string_view b);

// The mounted file system that holds `path` (links followed), or none when
// the path cannot be examined. Reads the system's list of mounts again only
// when a mount came or went.
std::optional<Volume> volume_at(const std::string& path);

// Whether `folder` is on disk as the volume `key` recorded it: an existing
// directory, on that volume. An empty key (a folder recorded before volumes
// were) takes any volume. A folder whose path lies on another file system
// now (a disk's mount point standing empty, another card at the card's
// path) is not there.
bool folder_on_volume(const std::string& folder, std::string_view key);

// --- Files ------------------------------------------------------------------

// The identity of the file at `path` as a journal entry keeps it (links
// followed): its size, time, device, inode and volume; empty when it
// cannot be examined.
FileIdentity file_identity(const std::string& path);

// Whether two identities were taken on one volume: by the volumes' keys
// when both have one, else (entries of older versions) by device number.
bool on_one_volume(const FileIdentity& a, const FileIdentity& b);

// Whether inode numbers tell `now` from the file journaled as `was` at
// all: both on one volume that keeps them (entries of older versions: on
// one device, taken at their word as then).
bool inodes_tell(const FileIdentity& now, const FileIdentity& was);

// Whether the identity was journaled with its device and inode numbers, as
// every identity is since entries kept them (an identity of an older entry,
// or of a file that could not be examined, has none).
bool has_inode(const FileIdentity& id);

// A file on its volume as the key of a map: its device and inode, for an
// identity whose inode tells its file (on a volume that keeps inode numbers,
// or, for an identity of an older version, taken at its word as then). None
// on a volume that numbers its files anew at every mount (FAT, exFAT,
// anything through FUSE), where the number may be another file's by now, and
// none for an identity without it. Two identities with one key may still be
// two files (a file deleted frees its inode): the key finds, `same_inode`
// and the rest decide.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileKey&) const = default;
};
std::optional<FileKey> file_key(const FileIdentity& id);

// Whether the identity knows the volume it was taken on (an identity of an
// older version: its device).
bool knows_volume(const FileIdentity& id);

// Whether two identities were taken on two volumes: each knows its volume,
// and they are not one.
bool on_two_volumes(const FileIdentity& a, const FileIdentity& b);

// Whether `now` is the very file journaled as `was` by its inode: the same
// inode on one volume that keeps inode numbers. A file renamed within its
// volume, or touched or edited in place, keeps it; a copy never has it.
bool same_inode(const FileIdentity& now, const FileIdentity& was);

// Whether `now` is the file journaled as `was`, a file that has moved only
// within its volume since (a rename's photo, or the file a rename took over
// from its old name): by its inode where inode numbers tell (inodes_tell),
// whatever other file has its size and time (a burst of uncompressed RAW
// files); elsewhere (a card) by its size and time. False when either lacks
// what it would be told by.
bool same_renamed_file(const FileIdentity& now, const FileIdentity& was);

// Row 9p of the journal's table: whether `now`, on the volume the file `was`
// was journaled on but not that very file, is a copy of it put back there: a
// move across volumes that went back copied it home, its size and time kept.
bool put_back_copy(const FileIdentity& now, const FileIdentity& was);

// Whether two identities have the same size and the same time, within the
// resolution of the volume that keeps the coarser time (two seconds where
// the volume is not known); false when either lacks one.
bool same_size_and_time(const FileIdentity& a, const FileIdentity& b);

// Whether the file at `path` is the one journaled: the same size, and the
// same inode on its volume (kept by a rename, or a touch) or the same time
// within the volume's resolution. None when nothing was journaled to tell it
// by.
// `kept_inode`: the journaled file has kept its inode in use all along (it
// went to the trash, which never leaves its volume), so that no new file
// can have it: the inode alone tells it, edited in place or not.
std::optional<bool> is_journaled_file(const std::string& path, const FileIdentity& journaled, bool kept_inode = false);

// Both paths name one existing file: the same device and inode (links
// followed), or, on a volume that ignores letter case, two spellings of one
// name in one folder whose listing holds only one of them (a FUSE volume
// gives each spelling an inode number of its own). Two spellings are two
// files only where the folder lists both.
bool same_file(const std::string& a, const std::string& b);

// Whether `a` and `b` are two symbolic links, not one link under two
// spellings of its name (the links themselves, not followed).
bool two_links(const std::string& a, const std::string& b);

// Whether a file stands at `path` (a link not followed), to be taken or
// found there. Through FUSE the kernel asks the file system once for each
// spelling of a name and keeps its answer for a while (about a second): on
// a volume that ignores letter case, a spelling looked up while a file had
// another (DSC_0090.nef for DSC_0090.NEF) goes on answering with that file
// after it was renamed away, which a shifted rename on a card meets as the
// next photo takes the name an instant later. There a name holds a file
// only where its folder, read now, lists it in some letter case.
bool file_at(const std::string& path);

// `path` with its file's name as the folder lists it: the name given where
// the folder lists it (or lists nothing like it); on a volume that ignores
// letter case, which finds a file under any spelling of its name, the
// spelling the folder lists.
std::string listed_spelling(const std::string& path);

// The name under which the folder lists `path`'s file, in whatever letter
// case; none when it lists no spelling of it. A volume through FUSE that
// ignores letter case answers a look-up of a spelling the folder never
// listed for a while after the file under the other spelling went (renamed
// or deleted): a file found by its path alone may be no file at all. A
// listing read in the tick of the folder's last change is read again
// before it is trusted either way.
std::optional<std::string> listed_name(const std::string& path);

}  // namespace tarnfeld
