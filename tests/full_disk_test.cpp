// A disk that is full to the last byte, on a small tmpfs of its own: every
// write names the full disk, and nothing that was there before is lost.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/state.h"
#include "db/db.h"
#include "db/journal.h"
#include "export/export.h"
#include "files/photo_files.h"
#include "fixtures/pictures.h"
#include "fixtures/small_disk.h"
#include "fixtures/support.h"
#include "library/library.h"
#include "marks/xmp_sync.h"
#include "pictures/image.h"
#include "pictures/thumb.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::fill_disk;
using testing::read_file;
using testing::SmallDisk;
using testing::write_file;

// One MiB, 1,048,576 bytes. The move test needs its 200,000-byte JPEG to fit and its RAW of twice
// this size not to, so a new value has to keep both true.
constexpr uint64_t kDiskBytes = 1 << 20;

// A macro, because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave just the helper. The preprocessor splits arguments at commas that no parentheses
// enclose, and braces don't count, so a body passed here must keep its commas inside parentheses.
#define RUN_ON_FULL_DISK(dir, body)                                                       \
  do {                                                                                    \
    SmallDisk outcome = testing::run_on_small_disk(dir, kDiskBytes, body);                \
    if (outcome == SmallDisk::unsupported) GTEST_SKIP() << "this machine mounts no tmpfs"; \
    EXPECT_EQ(outcome, SmallDisk::passed);                                                \
  } while (0)

// Looks for the phrase anywhere in the message, so the text around it may differ between the
// database, sidecar, export and move errors.
bool names_full_disk(const std::string& message) { return message.find("磁盘已满") != std::string::npos; }

// The other fields keep their defaults, so a state read back equals this one only if nothing but
// the path and rating was stored.
PhotoState rated(const std::string& path, uint8_t rating) {
  PhotoState s;
  s.path = path;
  s.rating = rating;
  return s;
}

// Opens the file anew, so it sees what reached the disk and not what an earlier connection held.
// Callers remove the filler first, since opening on a full disk sets open_error. An ASSERT that
// fails here ends this function, not the calling test body.
void expect_intact(const fs::path& db_file, const std::vector<PhotoState>& states) {
  std::unique_ptr<Db> db = open_library_db(db_file);
  ASSERT_FALSE(db->open_error) << *db->open_error;
  Result<std::vector<PhotoState>> stored = load_states_under(*db, "/photos");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(*stored, states);
  Result<LockedConn> conn = lock_conn(*db);
  ASSERT_TRUE(conn.ok());
  Result<Stmt> check = (*conn)->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.ok());
  // The step moves to the first result row, which text(0) then reads. SQLite answers with the
  // single row "ok" when it finds no damage.
  ASSERT_TRUE(*check->step());
  EXPECT_EQ(*check->text(0), "ok");
}

TEST(FullDisk, TheLibraryDatabaseSaysSoAndKeepsItsData) {
  testing::TempDir dir;
  RUN_ON_FULL_DISK(dir.path(), [&] {
    // The test never makes the data directory, so the first open has to create it along with the
    // file.
    const fs::path file = dir / "data" / "library.db";
    const std::vector<PhotoState> marks = {rated("/photos/a.jpg", 3)};
    {
      // The inner block closes this database before the disk is filled, so the second open starts
      // from a closed file with committed marks.
      std::unique_ptr<Db> db = open_library_db(file);
      ASSERT_FALSE(db->open_error);
      ASSERT_TRUE(store_states(*db, marks).ok());
    }
    fill_disk(dir.path());
    {
      std::unique_ptr<Db> db = open_library_db(file);
      // A failed open still returns a usable Db object: the reason is in open_error, and later
      // calls can be made on it.
      ASSERT_TRUE(db->open_error);
      EXPECT_TRUE(names_full_disk(*db->open_error)) << *db->open_error;
      EXPECT_FALSE(db->data_dir);
      // The in-memory fallback answers every operation with that text.
      Status saved = store_states(*db, {rated("/photos/b.jpg", 1)});
      EXPECT_EQ(saved.error(), *db->open_error);
    }
    // Room is needed again before the check, because with the filler in place the open would fail
    // as it did above.
    fs::remove(dir / "filler");
    expect_intact(file, marks);
  });
}

TEST(FullDisk, AMarkSaveSaysSoAndStoresNothing) {
  testing::TempDir dir;
  RUN_ON_FULL_DISK(dir.path(), [&] {
    const fs::path file = dir / "library.db";
    const std::vector<PhotoState> before = {rated("/photos/a.jpg", 3)};
    {
      std::unique_ptr<Db> db = open_library_db(file);
      ASSERT_TRUE(store_states(*db, before).ok());
      // Filled while the database is open, so here the open succeeds and it is the save that runs
      // out of room.
      fill_disk(dir.path());
      // One call changes a stored mark from 3 to 5 and adds a second photo. A save that got
      // halfway would show afterwards as a rating of 5 or as an extra row.
      Status saved = store_states(*db, {rated("/photos/a.jpg", 5), rated("/photos/b.jpg", 2)});
      ASSERT_FALSE(saved.ok());
      EXPECT_TRUE(names_full_disk(saved.error())) << saved.error();
    }
    fs::remove(dir / "filler");
    expect_intact(file, before);
  });
}

TEST(FullDisk, ASidecarWriteSaysSoAndLeavesTheSidecarAsItWas) {
  testing::TempDir dir;
  // The database lies outside the photos folder, which is the part that becomes the small disk, so
  // it can still be written when the sidecar cannot.
  std::unique_ptr<Db> db = open_library_db(dir / "library.db");
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  RUN_ON_FULL_DISK(photos, [&] {
    Photo photo;
    photo.path = (photos / "a.jpg").string();
    photo.file_name = "a.jpg";
    photo.folder = photos.string();
    ASSERT_TRUE(replace_folder_photos(*db, photos.string(), {{photo, "1:1"}}).ok());
    // The sidecar that is already there carries a label and no rating, so storing a rating of 4
    // means rewriting it.
    const std::string theirs =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"Red\"/>"
        "</rdf:RDF></x:xmpmeta>";
    write_file(photos / "a.jpg.xmp", theirs);
    fill_disk(photos);
    Marks marks;
    marks.rating = 4;
    Result<XmpSyncResult> synced = sync_xmp(*db, {{photo.path, marks}}, false, false);
    // The sync as a whole succeeds even when a sidecar fails: the failure is counted in failed and
    // its text is kept in error.
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(synced->failed, 1u);
    ASSERT_TRUE(synced->error);
    EXPECT_TRUE(names_full_disk(*synced->error)) << *synced->error;
    EXPECT_EQ(read_file(photos / "a.jpg.xmp"), theirs);
    EXPECT_FALSE(fs::exists(photos / "a.jpg.xmp.tfd-tmp"));
    // No digest is stored, so the next sync writes the sidecar again.
    EXPECT_FALSE(load_xmp_digests(*db)->contains(photo.path));
  });
}

TEST(FullDisk, APreviewIsStillServedAndNoPartOfItStaysInTheCache) {
  testing::TempDir dir;
  auto inner = std::make_shared<Inner>();
  // The cache folder alone becomes the small disk. The photo stays outside it and can be read as
  // usual.
  inner->thumbs_dir = dir / "thumbs2";
  fs::create_directories(inner->thumbs_dir);
  const fs::path photo = dir / "a.png";
  write_file(photo, testing::png_bytes(testing::pattern_image(300, 200, 3)));
  RUN_ON_FULL_DISK(inner->thumbs_dir, [&] {
    fill_disk(inner->thumbs_dir);
    Result<std::string> jpeg = make_preview_jpeg(*inner, photo.string(), 100, 85, std::nullopt);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error();
    // FF D8 is the marker that opens a JPEG stream, so real picture data came back although the
    // cache had no room for it.
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    for (const auto& entry : fs::directory_iterator(inner->thumbs_dir))
      EXPECT_EQ(entry.path().filename(), "filler");
  });
}

TEST(FullDisk, AnExportSaysSoAndLeavesNothingBehind) {
  testing::TempDir dir;
  const fs::path photo = dir / "a.png";
  write_file(photo, testing::png_bytes(testing::pattern_image(300, 200, 3)));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  RUN_ON_FULL_DISK(out, [&] {
    // Has to be written before fill_disk, which leaves no room for it.
    write_file(out / "earlier.jpg", "an earlier export");
    fill_disk(out);
    ExportItem item;
    item.path = photo.string();
    ExportOptions options;
    options.folder = out.string();
    options.quality = 90;
    Status exported = export_one_photo(item, (out / "a.jpg").string(), options);
    ASSERT_FALSE(exported.ok());
    EXPECT_TRUE(names_full_disk(exported.error())) << exported.error();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
    // A directory iterator gives names in no fixed order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"earlier.jpg", "filler"}));
    EXPECT_EQ(read_file(out / "earlier.jpg"), "an earlier export");
  });
}

// A RAW+JPEG pair moved onto another volume with room for the JPEG but not
// the RAW: the group is put back whole, nothing of it stays on the full disk,
// and the photo's row and marks stay where the files are.
TEST(FullDisk, AMoveOntoAFullVolumePutsTheGroupBack) {
  testing::TempDir dir;
  const fs::path lib = dir / "lib", disk = dir / "disk";
  fs::create_directories(lib);
  fs::create_directories(disk);
  // 2,097,152 bytes, twice what the disk holds, while the 200,000-byte JPEG of the same group
  // fits.
  const std::string raw_bytes(2 * kDiskBytes, 'r');
  write_file(lib / "a.JPG", std::string(200 * 1000, 'j'));
  write_file(lib / "a.CR3", raw_bytes);
  write_file(lib / "a.xmp", "sidecar");
  RUN_ON_FULL_DISK(disk, [&] {
    std::unique_ptr<Db> db = open_library_db(dir / "data" / "library.db");
    Photo p;
    p.path = (lib / "a.JPG").string();
    p.file_name = "a.JPG";
    p.folder = lib.string();
    p.raw_path = (lib / "a.CR3").string();
    // The count-and-value form keeps the comma of the braced ScannedPhoto inside parentheses. In a
    // plain braced list it would split the macro's argument.
    std::vector<ScannedPhoto> rows(1, ScannedPhoto{p, photo_stamp(p.path, p.raw_path).value_or("")});
    ASSERT_TRUE(replace_folder_photos(*db, lib.string(), rows).ok());
    ASSERT_TRUE(store_states(*db, {rated(p.path, 4)}).ok());
    Inner inner;
    inner.roots.push_back(lib.string());
    inner.roots.push_back(disk.string());

    std::vector<Move> moves(1, Move{p.path, (disk / "a.JPG").string()});
    Result<MoveResult> result = move_photos(inner, *db, moves);
    ASSERT_TRUE(result.ok()) << result.error();
    // One move was asked for, so one failure is reported, although the group has three files.
    ASSERT_EQ(result->failed.size(), 1u);
    EXPECT_TRUE(names_full_disk(result->failed[0].error)) << result->failed[0].error;
    // Even the JPEG, which had room, must be gone from the target again.
    EXPECT_TRUE(fs::is_empty(disk));
    EXPECT_EQ(read_file(lib / "a.CR3"), raw_bytes);
    EXPECT_EQ(fs::file_size(lib / "a.JPG"), 200u * 1000);
    EXPECT_EQ(read_file(lib / "a.xmp"), "sidecar");
    EXPECT_EQ(load_photos_at(*db, {p.path})->size(), 1u);
    EXPECT_EQ(load_states_under(*db, lib.string())->at(0).path, p.path);
    // An empty journal means that the move, once undone, leaves no entry behind for later.
    EXPECT_TRUE(load_move_journal(*db)->empty());
  });
}

}  // namespace
}  // namespace tarnfeld
