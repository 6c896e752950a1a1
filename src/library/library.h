// Library folders: the file kinds the library keeps, the path component
// rule, the path guard over the library roots, file stamps, and the folder
// commands `library`, `add_folder`, `remove_folder` and `rescan_folder`.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/paths.h"
#include "core/result.h"
#include "core/state.h"
#include "core/utf8_text.h"
#include "db/db.h"
#include "db/photo.h"

namespace tarnfeld {

struct Db;
struct Inner;

// --- File kinds -----------------------------------------------------------

// The text after the last "." of the last path component, ASCII letters
// lower-cased. None for no component, "..", no ".", a "." only at the start
// (".jpg"), or an extension that is not valid UTF-8. "a." gives "".
std::optional<std::string> lowercase_extension(std::string_view path);
// One of the 15 camera RAW extensions (cr2, cr3, nef, nrw, arw, srf, sr2,
// raf, orf, rw2, dng, pef, rwl, 3fr, iiq).
bool is_raw_path(std::string_view path);
// "JPG" for jpg/jpeg, "TIFF" for tif/tiff, else the extension upper-cased;
// "" without extension.
std::string format_label(std::string_view path);
// jpg, jpeg, tif, tiff, png, webp or a RAW extension.
bool is_photo_path(std::string_view path);

// --- Paths ------------------------------------------------------------------

// Whether `path` names an existing directory, symbolic links followed. A
// path that cannot be examined is not one.
bool is_existing_directory(const std::string& path);

// Whether the library folder `root` is on disk: a folder on the volume it
// was added on. A disk's mount point standing empty, or another card at the
// card's path, is not the folder: it is away, its rows and marks kept. A
// folder added by an older version, whose volume was not recorded, is on
// disk when it is there, but for an empty folder where the library lists
// photos (it may be such a mount point); it gets its volume recorded the
// first time it is found so.
bool library_folder_on_disk(Db& db, const std::string& root);

// --- Paths through links -----------------------------------------------------

// The path with every symbolic link, "." and ".." resolved (realpath), or
// none when a part of it does not exist or cannot be examined.
std::optional<std::string> resolved_path(const std::string& path);
// Whether `path`, resolved, lies inside `folder`, resolved: a symbolic link
// below `folder` that leads out of it does not. False when either cannot be
// resolved.
bool resolves_inside(const std::string& path, const std::string& folder);
// Whether `folder`, which lies inside `root` by its text, is reached from
// `root` without passing a symbolic link: it resolves to the root's own
// resolved place followed by the same sub-folders. The scan never follows a
// link, so only such a folder holds photos under the paths the library lists.
bool reached_without_links(const std::string& folder, const std::string& root);

// --- The path guard ---------------------------------------------------------

// Accepts a path only when it has no ".." component, holds no NUL byte, and
// lies inside one of the library roots. Decides on the text alone. Before
// the first refresh there are no roots and every path is refused.
bool is_inside_library(const Inner& inner, std::string_view path);

// Replaces the roots with the library folders from the database. The
// database lock is released before the roots lock is taken.
Status refresh_library_roots(Inner& inner, Db& db);

// --- File stamps ------------------------------------------------------------

struct FileStat {
  uint64_t size = 0;
  uint64_t modified_ms = 0;  // whole ms since 1970; 0 for times before it
};

// Size and modification time with symbolic links followed, or none when
// the file cannot be examined. Reads no content.
std::optional<FileStat> file_size_and_mtime(const std::string& path);

// The stamp of a photo file whose status was already read: the same text
// as photo_stamp, with one file status call fewer.
std::string stamp_with_status(const FileStat& own, const std::optional<std::string>& companion);

// "{size}:{ms}", or with a companion "{size}:{ms}|{companion}:{size}:{ms}"
// (0:0 when the companion cannot be examined). None when the photo file
// itself cannot be examined.
std::optional<std::string> photo_stamp(const std::string& path,
                                       const std::optional<std::string>& companion);

// The stamp a photo's row takes where it moved to: photo_stamp of its files
// there while the photo file is still the one the row describes, and an
// empty stamp when another program changed it since it was listed, so that
// the next folder check reads it again rather than keeping the old record.
// The file's time is the row's within the resolution of the volume it is on
// now (a card keeps whole seconds), and the row takes it.
std::string moved_photo_stamp(Photo& photo);

// --- Folder registration --------------------------------------------------

// The library folder that now holds a requested folder, and its photos.
struct FolderRegistration {
  std::string root;                 // as stored
  bool covered = false;             // the folder already lay inside `root`
  std::vector<std::string> merged;  // library folders absorbed by the new one
  std::vector<Photo> photos;        // every photo of `root`
  std::vector<PhotoState> states;   // the states stored under `root`
  std::vector<std::string> left_out;  // photo files whose paths are not UTF-8 (ScanOutcome)
};

// Stores, for the photos of `root` that have no stored state, the marks that
// other programs left in their XMP sidecars, and returns the states stored
// (marks/marks_import.h). The library reads no sidecar itself: whoever asks
// for a scan hands it the import, or none to import nothing, and the command
// table hands the folder commands the program's one.
using MarksImport = Result<std::vector<PhotoState>> (*)(Db& db, std::string_view root,
                                                        const std::vector<Photo>& photos);

// What the move journal does as library folders come and go: the moves,
// renames and trashes that a crash cut short are settled as far as the
// folders now allow, and what needs a folder that leaves is kept aside
// (files/folder_journal.h). The library does not reach into the file
// operations; the command table hands the folder commands the program's.
struct FolderJournal {
  // After a folder came into the library at `place` (added, or found at a
  // new place) with the library root `root`, or was found there again (no
  // place: a check, which leaves the settling to a later one while a move is
  // under way), before it is scanned.
  JournalNews (*arrived)(Inner& inner, Db& db, const std::optional<std::string>& place, const std::string& root);
  // Takes a library folder out of the library, in place of delete_folders.
  Result<JournalNews> (*leaving)(Inner& inner, Db& db, const std::string& root);
};

// Writes the member "journal" of an object being written, with the notes of
// settlings not told yet (a failure told before in this run left out) and
// the folders the journal waits for now (those of `news`), when there are
// notes or those folders changed from `waits_before`.
void write_journal_news(JsonWriter& w, Inner& inner, Db& db, const JournalNews& news,
                        const std::vector<JournalWait>& waits_before);
// The folders the journal waits for, as its last settling found them.
std::vector<JournalWait> journal_waits(Inner& inner);

// Normalises the path, reuses a library folder that already holds it or
// adds it (absorbing the library folders inside it), then scans it.
// Fails with "找不到文件夹：{}" when the path is not an existing directory.
Result<FolderRegistration> register_folder(Db& db, std::string_view path, MarksImport import_marks);
// The same, the journal settled once the folder is in the library and
// before it is scanned; `news` gets what the settling has to tell.
Result<FolderRegistration> register_folder(Inner& inner, Db& db, std::string_view path, MarksImport import_marks,
                                           const FolderJournal& journal, JournalNews& news);
// The two halves of register_folder: the folder made a library folder (or
// the one that holds it found), and then scanned into `reg`.
Result<FolderRegistration> claim_library_folder(Db& db, std::string_view path);
Status scan_claimed_folder(Db& db, FolderRegistration& reg, MarksImport import_marks);

// Writes the members root, covered, merged, photos and states of an object
// being written, and leftOut when it is not empty.
void write_registration_members(JsonWriter& w, const FolderRegistration& reg);

// The listing's photos and states read ahead, compressed in pieces that the
// page reads as they come (Reply::pieces), with the database version they
// were read at.
struct ListingRows {
  std::string packed;  // the pieces' streams, one after the other
  std::string pieces;  // their list: "photos:<length>" and "states:<length>" items
  DbVersion version;
  std::string stages;  // when the reading started and ended (Reply::stages)
};
struct ListingAhead {
  std::future<std::optional<ListingRows>> rows;  // none when reading failed
};

// Reads and compresses the listing's photos and states on the runtime pool
// while the window starts. The first `library` command sends them when
// nothing was written to the database since, and reads them again otherwise.
void read_listing_ahead(Inner& inner, std::shared_ptr<Db> db);

// --- Commands ---------------------------------------------------------------

Reply library_command(CommandContext& ctx, const Json& args);
// The folder commands that find photos import their marks with `import_marks`;
// each settles the move journal through `journal` as its folder comes, is
// found again or leaves.
Reply add_folder_command(CommandContext& ctx, const Json& args, MarksImport import_marks, const FolderJournal& journal);
Reply remove_folder_command(CommandContext& ctx, const Json& args, const FolderJournal& journal);
Reply rescan_folder_command(CommandContext& ctx, const Json& args, MarksImport import_marks,
                            const FolderJournal& journal);

}  // namespace tarnfeld
