/*
 * Exports photos to JPEG files and checks the outcome at three levels: a single photo, a batch
 * with progress, cancelling and renaming, and the command that reads its arguments from JSON. The
 * single-photo tests decode the output or walk its marker segments, and one lets exiftool, which
 * must be installed, read the metadata back. The batch tests share the process-wide
 * export_cancel_flag, which an export clears when it begins. The closing part kills exports in
 * child processes and checks what the next batch cleans up in the same folder.
 */
#include "export/export.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

#include "core/state.h"
#include "db/db.h"
#include "export/export_segments.h"
#include "fixtures/fake_service.h"
#include "fixtures/images.h"
#include "fixtures/kill_run.h"
#include "fixtures/pictures.h"
#include "fixtures/support.h"
#include "pictures/image.h"

namespace tarnfeld {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The metadata switches keep their defaults, so a test that wants Exif or GPS data in the output
// has to set keep_exif or keep_gps itself.
ExportOptions options_for(const fs::path& folder, std::optional<uint32_t> long_edge = 200) {
  ExportOptions o;
  o.folder = folder.string();
  o.long_edge = long_edge;
  o.quality = 90;
  return o;
}

// The marker segments before the scan, each as (marker, whole segment).
std::vector<std::pair<unsigned char, std::string>> segments_of(const std::string& jpeg) {
  std::vector<std::pair<unsigned char, std::string>> out;
  // Skips the 2-byte start marker, which has no length field. The loop then needs 4 readable
  // bytes, marker and length, before it looks at a segment.
  size_t p = 2;
  while (p + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[p]) == 0xFF) {
    unsigned char m = static_cast<unsigned char>(jpeg[p + 1]);
    // Compressed data without length fields follows the scan header, so the walk cannot go on past
    // it.
    if (m == 0xDA) break;
    // The big-endian length counts its own 2 bytes but not the 2 marker bytes, hence len + 2 for
    // the whole segment and for the step to the next one.
    size_t len = size_t{static_cast<unsigned char>(jpeg[p + 2])} << 8 | static_cast<unsigned char>(jpeg[p + 3]);
    out.emplace_back(m, jpeg.substr(p, len + 2));
    p += len + 2;
  }
  return out;
}

// A failed decode is recorded and gives an empty image, so the caller's size checks fail normally
// instead of dereferencing an error.
Image decode_file(const fs::path& p) {
  std::string bytes = testing::read_file(p);
  auto image = decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(image) << (image ? "" : image.error());
  return image ? std::move(*image) : Image{};
}

// Expects a JPEG that begins with its 2-byte start marker; the given segments must be complete,
// with marker and length.
std::string with_segments_after_soi(const std::string& jpeg, const std::string& segments) {
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// part and parts are raw byte values such as 1 and 2, not digits. They follow the 12-byte
// identifier, whose closing zero byte makes the explicit length necessary.
std::string icc_segment(char part, char parts, const std::string& data) {
  std::string payload = std::string("ICC_PROFILE\0", 12) + part + parts + data;
  std::string s = {'\xFF', '\xE2', static_cast<char>((payload.size() + 2) >> 8),
                   static_cast<char>((payload.size() + 2) & 0xFF)};
  return s + payload;
}

// ------------------------------------------------------------ one photo

TEST(ExportOnePhoto, FitsTurnsUprightAndNeverEnlarges) {
  TempDir dir;
  // Stored as 600 by 400 with orientation 6, a quarter turn, so the upright picture is 400 wide
  // and 600 high.
  write_file(dir / "turned.jpg", testing::make_camera_jpeg(600, 400, 6));
  struct Case {
    std::optional<uint32_t> long_edge;
    // The limit applies to the longer side after turning: at 200 the width is 400 × 200 / 600 =
    // 133.3, so 133. A limit of 8000 does not enlarge, no limit keeps the size, and 0 still gives
    // one pixel instead of an empty image.
    uint32_t width, height;
  } cases[] = {{200, 133, 200}, {8000, 400, 600}, {std::nullopt, 400, 600}, {0, 1, 1}};
  int n = 0;
  for (const auto& c : cases) {
    fs::path out = dir / ("out" + std::to_string(n++) + ".jpg");
    // The output path is passed whole, so the item's target "x" has no influence on the file name
    // at this level.
    Status s = export_one_photo(ExportItem{(dir / "turned.jpg").string(), "x", {}, {}}, out.string(),
                                options_for(dir.path(), c.long_edge));
    ASSERT_TRUE(s) << s.error();
    Image image = decode_file(out);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST(ExportOnePhoto, PlacesExifXmpAndProfileAfterTheStartAndDropsJfif) {
  TempDir dir;
  std::string icc = icc_segment(1, 2, "first half") + icc_segment(2, 2, "second half");
  write_file(dir / "src.jpg", with_segments_after_soi(testing::make_camera_jpeg(300, 200, 1), icc));
  ExportOptions o = options_for(dir.path());
  o.keep_exif = true;
  Marks marks;
  marks.rating = 3;
  ASSERT_TRUE(export_one_photo(ExportItem{(dir / "src.jpg").string(), "x", {}, marks}, (dir / "out.jpg").string(), o));
  std::string out = testing::read_file(dir / "out.jpg");
  // The Exif segment must come directly after the start marker, where the encoder would otherwise
  // have its JFIF segment.
  EXPECT_EQ(out.substr(0, 4), "\xFF\xD8\xFF\xE1");
  auto segments = segments_of(out);
  ASSERT_GE(segments.size(), 4u);
  // Offset 4 skips the marker and the length, so the comparison starts at the identifier of the
  // payload.
  EXPECT_EQ(segments[0].second.substr(4, 6), std::string(kExifHeader));
  EXPECT_EQ(segments[1].second.substr(4, 29), std::string(kXmpHeader));
  // Both profile parts must arrive byte for byte and in their order, since a profile split over
  // segments is put together again by part number.
  EXPECT_EQ(segments[2].second + segments[3].second, icc);
  for (const auto& [marker, bytes] : segments) EXPECT_NE(marker, 0xE0) << "JFIF APP0 left in";
}

TEST(ExportOnePhoto, WithoutMetadataTheEncoderStreamFollowsTheStart) {
  TempDir dir;
  write_file(dir / "src.jpg", testing::make_camera_jpeg(300, 200, 1));
  ASSERT_TRUE(export_one_photo(ExportItem{(dir / "src.jpg").string(), "x", {}, {}}, (dir / "out.jpg").string(),
                               options_for(dir.path())));
  std::string out = testing::read_file(dir / "out.jpg");
  EXPECT_EQ(out.substr(0, 3), "\xFF\xD8\xFF");
  // The source carries camera Exif, yet without keep_exif and marks none of the JFIF, Exif or
  // profile markers may follow the start.
  EXPECT_NE(static_cast<unsigned char>(out[3]), 0xE0);
  EXPECT_NE(static_cast<unsigned char>(out[3]), 0xE1);
  EXPECT_NE(static_cast<unsigned char>(out[3]), 0xE2);
}

TEST(ExportOnePhoto, DropsAlphaWithoutCompositingAndCarriesNoPngProfile) {
  TempDir dir;
  Image rgba = Image::make(64, 48, 4);
  for (size_t i = 0; i < rgba.data.size(); i += 4) {
    rgba.data[i] = 10;
    rgba.data[i + 1] = 200;
    rgba.data[i + 2] = 30;
    // With alpha 0, compositing would replace the colour with the background. The expected output
    // still shows 10, 200, 30, so the alpha channel must simply be left out.
    rgba.data[i + 3] = 0;  // fully transparent
  }
  write_file(dir / "a.png", testing::png_bytes(rgba));
  ExportOptions o = options_for(dir.path(), std::nullopt);
  ASSERT_TRUE(export_one_photo(ExportItem{(dir / "a.png").string(), "x", {}, {}}, (dir / "a.jpg").string(), o));
  Image out = decode_file(dir / "a.jpg");
  ASSERT_TRUE(out.is_rgb8());
  // The pixel in the middle: row 24 of 48, column 32 of 64, at 3 bytes a pixel. The tolerance of 4
  // allows for the loss of JPEG compression.
  const uint8_t* mid = out.row(24) + 32 * 3;
  EXPECT_NEAR(mid[0], 10, 4);
  EXPECT_NEAR(mid[1], 200, 4);
  EXPECT_NEAR(mid[2], 30, 4);
  for (const auto& [marker, bytes] : segments_of(testing::read_file(dir / "a.jpg"))) EXPECT_NE(marker, 0xE2);
}

TEST(ExportOnePhoto, CreatesMissingFolders) {
  TempDir dir;
  write_file(dir / "src.jpg", testing::make_camera_jpeg(100, 80, 1));
  // Two folder levels are missing here, so creating only the direct parent would not be enough.
  fs::path out = dir / "a" / "b" / "c.jpg";
  ASSERT_TRUE(export_one_photo(ExportItem{(dir / "src.jpg").string(), "x", {}, {}}, out.string(),
                               options_for(dir.path())));
  EXPECT_TRUE(fs::is_regular_file(out));

  // A plain file stands where the parent folder would have to be, so creating the folder has to
  // fail.
  write_file(dir / "file", "x");
  Status s = export_one_photo(ExportItem{(dir / "src.jpg").string(), "x", {}, {}}, (dir / "file" / "c.jpg").string(),
                              options_for(dir.path()));
  ASSERT_FALSE(s);
  // rfind with position 0 tests for a prefix: the folder must be named, while the reason after the
  // colon is left open.
  EXPECT_EQ(s.error().rfind("建不了文件夹 " + (dir / "file").string() + "：", 0), 0u) << s.error();
}

TEST(ExportOnePhoto, NeverReplacesAFileThatAppearedAfterPlanning) {
  TempDir dir;
  write_file(dir / "src.jpg", testing::make_camera_jpeg(100, 80, 1));
  write_file(dir / "out" / "taken.jpg", "someone else's file");
  // This link points at nothing. A check that follows links would call the name free, but the
  // entry exists and has to be refused like a real file.
  fs::create_symlink(dir / "nowhere", dir / "out" / "link.jpg");
  for (const char* name : {"taken.jpg", "link.jpg"}) {
    std::string out = (dir / "out" / name).string();
    Status s = export_one_photo(ExportItem{(dir / "src.jpg").string(), "x", {}, {}}, out, options_for(dir.path()));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), out + " 已经存在，没有覆盖");
  }
  EXPECT_EQ(testing::read_file(dir / "out" / "taken.jpg"), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(dir / "out" / "link.jpg"));
  // Only the two entries made above may remain, so the refusal must also clear away the temporary
  // file.
  size_t entries = std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator());
  EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

// A link kept in the export folder may lead anywhere: the export never
// writes, nor creates a folder, through one that leads out of the folder.
TEST(ExportOnePhoto, NeverFollowsALinkOutOfTheExportFolder) {
  TempDir dir;
  write_file(dir / "src.jpg", testing::make_camera_jpeg(100, 80, 1));
  fs::create_directories(dir / "out" / "birds");
  fs::create_directories(dir / "elsewhere");
  // Three kinds of link: "away" leads to an existing folder outside, "alias" to a folder inside
  // the export folder, and "dangling" to a place that does not exist.
  fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "away");
  fs::create_directory_symlink(dir / "out" / "birds", dir / "out" / "alias");
  fs::create_symlink(dir / "nowhere", dir / "out" / "dangling");
  ExportOptions o = options_for(dir / "out");
  ExportItem item{(dir / "src.jpg").string(), "x", {}, {}};
  for (const char* sub : {"away", "dangling"}) {
    // The second path has two missing folders below the link, so a link has to be noticed before
    // folders are created, not only before the file is written.
    for (fs::path out : {dir / "out" / sub / "x.jpg", dir / "out" / sub / "新" / "深" / "x.jpg"}) {
      Status s = export_one_photo(item, out.string(), o);
      ASSERT_FALSE(s) << out;
      // The message names the link itself and not the full output path, whatever lies below the
      // link.
      EXPECT_EQ(s.error(), (dir / "out" / sub).string() + " 是指向导出文件夹以外的链接，不往那里写");
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // Creating folders through the dangling link would have made its target appear.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // A link that stays inside the export folder is a folder like any other.
  Status inside = export_one_photo(item, (dir / "out" / "alias" / "x.jpg").string(), o);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "birds" / "x.jpg"));
}

TEST(ExportOnePhoto, ReportsTheLoadersMessageForBadSources) {
  TempDir dir;
  write_file(dir / "bad.jpg", "\xFF\xD8\xFF\xE0 not really a jpeg");
  for (const char* name : {"bad.jpg", "missing.jpg"}) {
    Status s = export_one_photo(ExportItem{(dir / name).string(), "x", {}, {}}, (dir / "out.jpg").string(),
                                options_for(dir.path()));
    ASSERT_FALSE(s) << name;
    // Compares with what the loader itself says, so its wording may change without touching this
    // test. The 200 matches the default long edge of options_for, so both calls ask for the same
    // size.
    Result<LoadedImage> direct = load_photo_image((dir / name).string(), 200);
    ASSERT_FALSE(direct);
    EXPECT_EQ(s.error(), direct.error());
  }
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

// ------------------------------------------------------- interoperability

std::string run(const std::string& command) {
  // Returns standard output only; the exit status is dropped. A command that cannot run gives
  // empty text, which the caller has to notice.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(ExportInterop, ExiftoolReadsTheExportedExifAndXmp) {
  TempDir dir;
  testing::CameraExif exif;
  exif.gps = std::make_pair(31.2304, 121.4737);
  write_file(dir / "src.jpg", testing::make_camera_jpeg(600, 400, 1, exif));
  ExportOptions o = options_for(dir.path(), 300);
  o.keep_exif = true;
  o.keep_gps = true;
  o.author = " 林间 ";
  Marks marks;
  marks.rating = 4;
  marks.flag = "reject";
  marks.favorite = true;
  marks.species = Species{"Egretta garzetta", "白鹭", "鸟类", "confirmed", false, 5021, true};
  ASSERT_TRUE(export_one_photo(ExportItem{(dir / "src.jpg").string(), "x", {}, marks},
                               (dir / "out.jpg").string(), o));

  // -j prints a JSON array with one object per file, -n gives plain numbers instead of formatted
  // texts, and -G1 puts the group in front of the tag name, as in IFD0:Make. A missing exiftool
  // shows up in the assertion below.
  std::string text = run("exiftool -j -n -G1 '" + (dir / "out.jpg").string() + "'");
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed && parsed->is_array()) << text;
  const Json& tags = (*parsed)[0];
  EXPECT_EQ(tags["IFD0:Make"], "Canon");
  EXPECT_EQ(tags["IFD0:Model"], "Canon EOS R5");
  EXPECT_EQ(tags["IFD0:Orientation"], 1);
  EXPECT_EQ(tags["IFD0:Software"], "岚渡集");
  EXPECT_EQ(tags["IFD0:Artist"], "林间");
  EXPECT_EQ(tags["IFD0:Copyright"], "© 林间");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:05:06 07:08:09");
  // 1/250 s read back as a number is 0.004.
  EXPECT_EQ(tags["ExifIFD:ExposureTime"], 0.004);
  EXPECT_EQ(tags["ExifIFD:FNumber"], 5.6);
  EXPECT_EQ(tags["ExifIFD:ISO"], 800);
  EXPECT_EQ(tags["ExifIFD:FocalLength"], 400);
  EXPECT_EQ(tags["ExifIFD:LensModel"], "RF100-500mm F4.5-7.1 L IS USM");
  EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], 300);
  EXPECT_EQ(tags["ExifIFD:ExifImageHeight"], 200);
  // The seconds are stored in steps of 1/10000, about 0.00000003 degrees, so the rounding stays
  // far within the tolerance.
  EXPECT_NEAR(tags["GPS:GPSLatitude"].get<double>(), 31.2304, 1e-6);
  EXPECT_NEAR(tags["GPS:GPSLongitude"].get<double>(), 121.4737, 1e-6);
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(tags["XMP-xmp:Rating"], 4);
  // A list with one entry may be printed as a bare string, so the dumped text is searched instead
  // of an array element.
  EXPECT_EQ(tags["XMP-dc:Subject"].dump().find("白鹭") != std::string::npos, true) << tags.dump();
  EXPECT_FALSE(tags.contains("XMP-tfd:Flag")) << "the pick/reject flag must not be exported";
  EXPECT_FALSE(tags.contains("XMP-tfd:Favorite"));
  // exiftool reports structural trouble in a file under this key; when it is absent, the default
  // is the empty string.
  EXPECT_EQ(tags.value("ExifTool:Warning", ""), "") << tags.dump();
}

// ---------------------------------------------------------------- batch

class ProgressLog : public Channel {
 public:
  // Called with mu held, so it must not call highest_done() or send() on the same log: the mutex
  // is not recursive and the thread would block itself.
  std::function<void(uint64_t)> on_done;
  // Locks because several export workers may report at once. The message must be valid JSON and
  // hold a numeric "done".
  void send(std::string json_text) override {
    Json j = *parse_json(json_text);
    std::lock_guard lock(mu);
    messages.push_back(j);
    if (on_done) on_done(j["done"].get<uint64_t>());
  }
  // Takes the maximum and not the last message, because reports from several workers may arrive
  // out of order.
  uint64_t highest_done() {
    std::lock_guard lock(mu);
    uint64_t d = 0;
    for (const Json& m : messages) d = std::max<uint64_t>(d, m["done"].get<uint64_t>());
    return d;
  }
  std::mutex mu;
  std::vector<Json> messages;
};

struct Library {
  TempDir photos, out;
  Inner inner;
  // The photo folder is the only root, which makes a path elsewhere one that the batch must leave
  // out.
  Library() { inner.roots = {photos.path().string()}; }
  // Writes the picture below the root and returns its full path; using the same name again writes
  // to the same path.
  std::string photo(const std::string& name, uint32_t w = 120, uint32_t h = 80) {
    write_file(photos / name, testing::make_camera_jpeg(w, h, 1));
    return (photos / name).string();
  }
  ExportOptions options() { return options_for(out.path(), 64); }
};

TEST(ExportBatch, ReportsWrittenInItemOrderAndFailuresAndGoesOn) {
  Library lib;
  // Three different outcomes: two photos that work, one below the root that does not exist, and
  // one outside the roots.
  std::vector<ExportItem> items = {
      {lib.photo("a.jpg"), "A", {}, {}},
      {(lib.photos / "gone.jpg").string(), "B", {}, {}},
      {"/elsewhere/c.jpg", "outside", {}, {}},
      {lib.photo("c.jpg"), "C", {}, {}},
  };
  ProgressLog progress;
  auto result = export_photos(lib.inner, items, lib.options(), progress);
  ASSERT_TRUE(result) << result.error();
  std::string out = lib.out.path().string();
  // The order is that of the items, whichever of them a worker finishes first.
  EXPECT_EQ(result->written, (std::vector<std::string>{out + "/A.jpg", out + "/C.jpg"}));
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].path, items[1].path);
  EXPECT_FALSE(result->failed[0].error.empty());
  EXPECT_FALSE(result->cancelled);
  // The item outside the roots is neither written nor failed and is left out of the total too: 3
  // messages for 4 items.
  EXPECT_EQ(progress.messages.size(), 3u);
  for (const Json& m : progress.messages) EXPECT_EQ(m["total"], 3);
  EXPECT_EQ(progress.highest_done(), 3u);
  EXPECT_FALSE(fs::exists(lib.out / "outside.jpg"));
}

TEST(ExportBatch, CountsRenamedNamesEvenWhenTheExportFails) {
  Library lib;
  // The expected names need a file system that tells upper and lower case apart. Otherwise
  // heron.jpg would collide with this file on disk, while within the plan names are compared
  // without regard to case.
  write_file(lib.out / "Heron.jpg", "existing");
  std::vector<ExportItem> items = {
      {lib.photo("a.jpg"), "Heron", {}, {}},
      {lib.photo("b.jpg"), "heron", {}, {}},
      {(lib.photos / "gone.jpg").string(), "HERON", {}, {}},
  };
  ProgressLog progress;
  auto result = export_photos(lib.inner, items, lib.options(), progress);
  ASSERT_TRUE(result);
  std::string out = lib.out.path().string();
  // Heron.jpg is on disk; heron.jpg is free there and in the plan; HERON.jpg
  // and HERON (2).jpg were planned already.
  EXPECT_EQ(result->written, (std::vector<std::string>{out + "/Heron (2).jpg", out + "/heron.jpg"}));
  EXPECT_EQ(result->renamed, 2u);  // the failed "HERON (3).jpg" counts too
  EXPECT_EQ(testing::read_file(lib.out / "Heron.jpg"), "existing");
  EXPECT_EQ(export_result_json(*result).rfind("{\"written\":[", 0), 0u);
}

TEST(ExportBatch, CancelStopsNewItemsAndKeepsFinishedFiles) {
  Library lib;
  std::vector<ExportItem> items;
  std::string source = lib.photo("a.jpg", 600, 400);
  // One source under 40 different targets, so no renaming is involved and the counts below depend
  // on cancelling alone.
  for (int i = 0; i < 40; ++i) items.push_back({source, "p" + std::to_string(i), {}, {}});
  ProgressLog progress;
  // Sets the flag with the first report, when at least one item is finished and others may be in
  // work.
  progress.on_done = [](uint64_t) { export_cancel_flag.store(true); };
  auto result = export_photos(lib.inner, items, lib.options(), progress);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  size_t finished = result->written.size() + result->failed.size();
  // Items in hand when the flag was set are finished; no new one begins.
  EXPECT_GE(finished, 1u);
  EXPECT_LT(finished, items.size());
  // Items that were never begun must not be reported as done.
  EXPECT_EQ(progress.highest_done(), finished);
  for (const std::string& path : result->written) EXPECT_TRUE(fs::is_regular_file(path));
  size_t files = std::distance(fs::directory_iterator(lib.out.path()), fs::directory_iterator());
  // As many directory entries as written files, so cancelling leaves neither temporary nor
  // unlisted files.
  EXPECT_EQ(files, result->written.size());
}

TEST(ExportBatch, AnEarlierCancelIsClearedByTheNextExport) {
  Library lib;
  // The flag outlives an export, so one set between two exports would stop the next before its
  // first item if the batch did not clear it.
  export_cancel_flag.store(true);
  ProgressLog progress;
  auto result = export_photos(lib.inner, {{lib.photo("a.jpg"), "a", {}, {}}}, lib.options(), progress);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->written.size(), 1u);
}

// The batch reports the item and goes on, and its sweep of abandoned
// temporary files does not look through the link either.
TEST(ExportBatch, NeitherWritesNorSweepsThroughALinkOutOfTheExportFolder) {
  Library lib;
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), lib.out / "away");
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Waiting reaps the child. Until then its id would still belong to an existing process, and the
  // file named after it could count as that of a live writer.
  waitpid(gone, nullptr, 0);
  // Named like a temporary file of the finished process, so in a folder that is swept it would be
  // a candidate for removal.
  const fs::path stray = elsewhere / ("x.jpg.tmp" + std::to_string(gone) + "-1");
  write_file(stray, "");

  // The first target leads through the link; the second needs a new sub-folder and shows that the
  // batch goes on after a failure.
  std::vector<ExportItem> items = {{lib.photo("a.jpg"), "away/x", {}, {}}, {lib.photo("b.jpg"), "home/y", {}, {}}};
  ProgressLog progress;
  auto result = export_photos(lib.inner, items, lib.options(), progress);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->written, std::vector<std::string>{(lib.out / "home" / "y.jpg").string()});
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].path, items[0].path);
  EXPECT_EQ(result->failed[0].error, (lib.out / "away").string() + " 是指向导出文件夹以外的链接，不往那里写");
  EXPECT_TRUE(fs::exists(stray));
  // Only the stray file is there, so nothing was written through the link either.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
}

TEST(ExportBatch, ChecksOptionsEvenWithNothingToExport) {
  Library lib;
  ProgressLog progress;
  ExportOptions o = lib.options();
  auto empty = export_photos(lib.inner, {}, o, progress);
  // An empty list with good options is a success with an empty result, not an error.
  ASSERT_TRUE(empty);
  EXPECT_EQ(export_result_json(*empty), R"({"written":[],"failed":[],"cancelled":false,"renamed":0})");
  o.quality = 0;
  // The item lies outside the roots, so there would be nothing to export, yet the bad quality must
  // still be refused.
  auto refused = export_photos(lib.inner, {{"/elsewhere/x.jpg", "x", {}, {}}}, o, progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JPEG 质量要在 1–100 之间");
  EXPECT_TRUE(progress.messages.empty());
}

TEST(ExportPhotosCommand, ReadsItsArgumentsInOrderAndAnswersTheResult) {
  Library lib;
  Db db;
  AccountState account;
  Pending pending;
  testing::RecordingApp app;
  auto state = std::make_shared<Inner>();
  state->roots = lib.inner.roots;
  CommandContext ctx{db, state, account, pending, app};
  // Json::array is spelled out because braces around a pair that starts with a string would make
  // an object, as they do for the options below. The short item leaves out watermark and marks,
  // which are optional at the end.
  Json items = Json::array({Json::array({lib.photo("a.jpg"), "a"})});
  Json options = {{"folder", lib.out.path().string()}, {"quality", 90}, {"keepExif", false}, {"keepGps", false}};
  // Arguments are taken in the order items, options, progress, and the first fault ends the
  // reading. In the third row progress is present, but the missing options are what gets reported.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "command export_photos missing required key items"},
      {{{"items", 5}}, "invalid args `items` for command `export_photos`: invalid type: integer `5`, expected a sequence"},
      {{{"items", items}, {"progress", 1}}, "command export_photos missing required key options"},
      {{{"items", items}, {"options", {{"quality", 90}}}},
       "invalid args `options` for command `export_photos`: missing field `folder`"},
      {{{"items", items}, {"options", options}}, "command export_photos missing required key progress"},
  };
  for (const auto& c : cases) {
    Reply r = export_photos_command(ctx, c.args);
    EXPECT_FALSE(r.ok);
    // An error is answered as a JSON string, so the expected text has to be quoted in the same
    // way.
    EXPECT_EQ(r.json, json_quote(c.error));
  }
  Reply r = export_photos_command(ctx, {{"items", items}, {"options", options}, {"progress", "channel"}});
  ASSERT_TRUE(r.ok) << r.json;
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(r.json, R"({"written":[")" + lib.out.path().string() + R"(/a.jpg"],"failed":[],"cancelled":false,"renamed":0})");
}

// Half the processors, rounded down and kept between 1 and 4: 7 gives 3 and 64 gives 4. A count of
// 0, which the standard library returns when the number is unknown, gives 2.
TEST(ExportBatch, PoolSizeFollowsTheProcessorCount) {
  struct Case {
    size_t processors, workers;
  } cases[] = {{0, 2}, {1, 1}, {2, 1}, {4, 2}, {7, 3}, {8, 4}, {12, 4}, {64, 4}};
  for (const auto& c : cases) EXPECT_EQ(export_pool_size(c.processors), c.workers) << c.processors;
}

}  // namespace
}  // namespace tarnfeld

namespace tarnfeld {
namespace {

// Exports one photo again and again under new names until it is killed.
[[noreturn]] void export_until_killed(const std::string& photo, const fs::path& out) {
  // Without a long edge the photo is written at full size.
  ExportOptions options = options_for(out, std::nullopt);
  // The number rises even when an export is refused. A later attempt starts again at n0.jpg, meets
  // the finished files of the earlier one and moves on to free names.
  for (int i = 0;; ++i) {
    ExportItem item{photo, "", {}, {}};
    (void)export_one_photo(item, (out / ("n" + std::to_string(i) + ".jpg")).string(), options);
  }
}

// Starts the endless export in a child process and kills it as soon as it
// creates a temporary file. True when the kill left that file behind.
bool kill_an_export_while_it_writes(const std::string& photo, const fs::path& out, pid_t& child) {
  // child receives the id of the killed process, which the caller needs to build names that look
  // like that writer's files.
  child = testing::kill_on_create(out, ".jpg.tmp", [&] { export_until_killed(photo, out); });
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().find(".jpg.tmp") != std::string::npos) return true;
  // False means no such file remained after the kill, so the caller has to try again.
  return false;
}

TEST(ExportBatch, TheNextExportRemovesTheTemporaryFilesOfAKilledOneAndNothingElse) {
  Library lib;
  std::string photo = (lib.photos / "big.png").string();
  write_file(photo, testing::png_bytes(testing::pattern_image(2000, 1500, 3)));
  pid_t dead = 0;
  bool left = false;
  // Stops at the first attempt that leaves a file, so dead is the writer of that file. Whole files
  // of earlier attempts stay in the folder and are checked below.
  for (int attempt = 0; attempt < 20 && !left; ++attempt) left = kill_an_export_while_it_writes(photo, lib.out.path(), dead);
  ASSERT_TRUE(left) << "no kill landed while a temporary file existed";

  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(lib.out.path())) {
    std::string name = entry.path().filename();
    if (name.find(".jpg.tmp") != std::string::npos) {
      leftovers.push_back(entry.path());
    } else {
      // Every file that got its final name is whole.
      std::string bytes = testing::read_file(entry.path());
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8") << name;
      // The end marker in the last two bytes shows that the file was written to its end before it
      // got this name.
      EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << name;
    }
  }
  // Files the cleanup must keep: one of a live process (this one), one that
  // is not a JPEG, and one without a process id.
  const std::string dead_suffix = ".tmp" + std::to_string(dead) + "-7";
  // notes.jpg carries the dead writer's id and a well-formed name, so only its content can keep
  // it: it lacks the JPEG start bytes.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"live.jpg.tmp" + std::to_string(getpid()) + "-7", "\xFF\xD8 live"},
      {"notes.jpg" + dead_suffix, "someone else's notes"},
      {"plain.jpg.tmp", "\xFF\xD8 plain"},
  };
  for (const auto& [name, bytes] : kept) write_file(lib.out / name, bytes);
  // One of another user is kept too. Only root can give a file away; run as
  // anyone else, the file stays ours, the dead writer's, and it goes.
  const fs::path theirs = lib.out / ("theirs.jpg" + dead_suffix);
  write_file(theirs, "\xFF\xD8 theirs");
  // Changing the owner needs root, so the expectation for this file depends on who runs the test.
  const bool given_away = geteuid() == 0;
  if (given_away) {
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    // Still our own file with a dead writer's name and JPEG start bytes, so it joins those that
    // must disappear.
    leftovers.push_back(theirs);
  }

  ProgressLog progress;
  // An ordinary export of another photo into the same folder; the cleanup happens as part of it,
  // without a separate call.
  auto result = export_photos(lib.inner, {{lib.photo("a.jpg"), "again", {}, {}}}, lib.options(), progress);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->written.size(), 1u);
  for (const fs::path& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& [name, bytes] : kept) EXPECT_EQ(testing::read_file(lib.out / name), bytes) << name;
  if (given_away) { EXPECT_EQ(testing::read_file(theirs), "\xFF\xD8 theirs"); }
}

}  // namespace
}  // namespace tarnfeld
