/*
 * Checks how JPEG previews inside RAW files are found, read and decoded. A scan turns bytes into a
 * list of offsets and long sides, the collect functions run it over a whole file or a buffer and
 * stop early once a preview is large enough, and an offset from that list is what the read and
 * decode functions take. Most inputs are built by the fixtures, so the expected offsets and sizes
 * follow from how the test put the bytes together. The later tests add sample files from real
 * cameras and a mapped file that is cut short while in use.
 */
#include "library/embedded.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/images.h"
#include "fixtures/support.h"
#include "library/file_bytes.h"

namespace tarnfeld {
namespace {

using testing::Ifd;
using testing::JpegColor;
using testing::TempDir;

// The span is a view and owns nothing. A temporary string passed here lives until the end of the
// full expression, which is enough for a call that uses the span at once but not for a span kept
// in a variable.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ScanEmbeddedJpegs, KeepsOnlyEightBitGreyOrColourAtLeast64Pixels) {
  struct Case {
    const char* name;
    std::string jpeg;
    uint32_t expected_long_side;  // 0: not kept
  };
  std::string colour = testing::make_jpeg(96, 64);
  // The limit applies to the longer side: 64 x 10 is kept although it is 10 pixels high, and 63 x
  // 63 is dropped. The lossless and 12-bit cases start from the same colour picture that is kept
  // in the first case, so the changed header field alone decides.
  Case cases[] = {
      {"colour", colour, 96},
      {"grey", testing::make_jpeg(40, 80, JpegColor::grey), 80},
      {"64 pixels", testing::make_jpeg(64, 10), 64},
      {"63 pixels", testing::make_jpeg(63, 63), 0},
      {"cmyk", testing::make_jpeg(200, 100, JpegColor::cmyk), 0},
      {"lossless", testing::with_sof_marker(colour, 0xC3), 0},
      {"12-bit", testing::with_precision(colour, 12), 0},
  };
  for (const auto& c : cases) {
    // The padding holds no FF byte, so no marker can start in it and the JPEG begins at exactly
    // offset 100.
    std::string file = std::string(100, '\x11') + c.jpeg + std::string(50, '\x22');
    // The second argument is added to the offsets found: 1000 plus the position 100 gives the 1100
    // expected below.
    auto found = scan_embedded_jpegs(bytes_of(file), 1000);
    if (c.expected_long_side == 0) {
      EXPECT_TRUE(found.empty()) << c.name;
    } else {
      ASSERT_EQ(found.size(), 1u) << c.name;
      EXPECT_EQ(found[0], (EmbeddedPreview{1100, c.expected_long_side})) << c.name;
    }
  }
}

TEST(ScanEmbeddedJpegs, ListsAThumbnailInsideAPreviewAsItsOwnEntry) {
  std::string thumb = testing::make_jpeg(120, 80);
  // The second IFD of an EXIF block describes its thumbnail: 0x0201 holds where the stream starts
  // and 0x0202 how long it is. The whole thumbnail therefore lies inside a header segment of the
  // preview.
  std::string exif = testing::tiff_bytes(Ifd().short_(0x0112, {1}).next(
      Ifd().short_(0x0103, {6}).strip(thumb, 0x0201, 0x0202)));
  std::string preview = testing::make_jpeg(800, 600, JpegColor::rgb, exif);
  auto found = scan_embedded_jpegs(bytes_of(preview), 0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (EmbeddedPreview{0, 800}));
  EXPECT_EQ(found[1].long_side, 120u);
  EXPECT_GE(found[1].offset, 3u);
  // Compares the bytes at the reported offset with the thumbnail, so the offset must point at its
  // very first byte.
  EXPECT_EQ(preview.compare(found[1].offset, thumb.size(), thumb), 0);
}

TEST(ScanEmbeddedJpegs, SurvivesGarbageAndTruncation) {
  std::string jpeg = testing::make_jpeg(300, 200);
  // Start markers with no frame header after them: there is no picture size to read, so nothing
  // may be listed.
  std::string garbage = "\xFF\xD8\xFF\xFF\xD8\xFF\xE0\x00\x02\xFF\xD8";
  EXPECT_TRUE(scan_embedded_jpegs(bytes_of(garbage), 0).empty());
  // The short cuts can end before the frame header and the longer ones within or after it, so one
  // entry or none is accepted.
  for (size_t cut : {3u, 10u, 100u, 300u}) {
    auto head = jpeg.substr(0, cut);
    EXPECT_TRUE(scan_embedded_jpegs(bytes_of(head), 0).size() <= 1);
  }
}

// GoogleTest builds a new fixture object for each test, so the tests share neither the folder nor
// the files in it.
class PreviewWindows : public ::testing::Test {
 protected:
  TempDir dir;
  std::string thumb = testing::make_jpeg(160, 120);
  std::string large = testing::make_jpeg(800, 533);

  // A 40 MB RAW-like file: a 160-pixel thumbnail near the start, the large
  // preview beyond the first 16 MiB.
  std::filesystem::path forty_megabytes() {
    auto p = dir / "big.nef";
    testing::make_sparse_file(p, 40'000'000, {{4096, thumb}, {20'000'000, large}});
    return p;
  }
};

TEST_F(PreviewWindows, ReadsBeyondTheFirstWindowOnlyWhenNothingThereIsLargeEnough) {
  auto p = forty_megabytes();
  // The first window is 16 MiB, 16,777,216 bytes, and holds just the 160-pixel thumbnail. That is
  // below 400, so reading goes on to offset 20,000,000 and both entries are returned. With a
  // target of 100 the thumbnail is enough and the second entry is never looked for.
  auto at_400 = collect_embedded_previews_in_file(p, 400);
  ASSERT_TRUE(at_400.ok());
  EXPECT_EQ(*at_400, (std::vector<EmbeddedPreview>{{4096, 160}, {20'000'000, 800}}));
  auto at_100 = collect_embedded_previews_in_file(p, 100);
  EXPECT_EQ(*at_100, (std::vector<EmbeddedPreview>{{4096, 160}}));
  // The EXIF reader's target 0 reads on only when the first window is empty.
  EXPECT_EQ(collect_embedded_previews_in_file(p, 0)->size(), 1u);

  // The in-memory search must give the same lists as the file search, including the early stop at
  // 100, although here the bytes of the large preview are already at hand.
  std::string whole = testing::read_file(p);
  EXPECT_EQ(collect_embedded_previews(bytes_of(whole), 400), *at_400);
  EXPECT_EQ(collect_embedded_previews(bytes_of(whole), 100), *at_100);
}

TEST_F(PreviewWindows, AFileOfExactly16MiBIsScannedOnceAndAMarkerOnTheBoundaryIsFoundOnce) {
  auto exact = dir / "exact.dng";
  // The thumbnail ends on the last byte of the window. The target of 4000 is not met, so the
  // search would read on, but there is nothing more and the entry must not appear twice.
  testing::make_sparse_file(exact, kFirstPreviewWindow, {{kFirstPreviewWindow - thumb.size(), thumb}});
  auto found = collect_embedded_previews_in_file(exact, 4000);
  EXPECT_EQ(*found, (std::vector<EmbeddedPreview>{{kFirstPreviewWindow - thumb.size(), 160}}));

  // The marker starts one byte before 16 MiB: only the second window sees it whole.
  auto straddle = dir / "straddle.dng";
  testing::make_sparse_file(straddle, kFirstPreviewWindow + 1'000'000, {{kFirstPreviewWindow - 1, large}});
  auto list = collect_embedded_previews_in_file(straddle, 400);
  EXPECT_EQ(*list, (std::vector<EmbeddedPreview>{{kFirstPreviewWindow - 1, 800}}));
  std::string whole = testing::read_file(straddle);
  EXPECT_EQ(collect_embedded_previews(bytes_of(whole), 400), *list);
}

TEST_F(PreviewWindows, AMissingFileFailsAndATruncatedOneGivesWhatIsThere) {
  EXPECT_FALSE(collect_embedded_previews_in_file(dir / "none.cr2", 400).ok());
  auto p = dir / "cut.cr2";
  // Half a stream is not an error for the search: it succeeds with one entry or none, whereas a
  // missing file fails.
  testing::write_file(p, std::string(1000, '\0') + large.substr(0, large.size() / 2));
  auto found = collect_embedded_previews_in_file(p, 400);
  ASSERT_TRUE(found.ok());
  EXPECT_LE(found->size(), 1u);
}

TEST(DecodeJpegScaled, PicksTheSmallestDctScaleThatReachesTheTarget) {
  std::string jpeg = testing::make_jpeg(6000, 4000, JpegColor::rgb, {}, 50);
  struct Case { uint32_t target, width, height; };
  // From a long side of 6000 the scales 1/8, 1/4, 1/2 and 1 give 750, 1500, 3000 and 6000. A
  // target of 1500 is met exactly by 1/4, while 1600 needs 1/2. A target of 0 takes the smallest.
  for (auto c : {Case{400, 750, 500}, Case{0, 750, 500}, Case{1600, 3000, 2000},
                 Case{1500, 1500, 1000}, Case{kFullSize, 6000, 4000}}) {
    auto img = decode_jpeg_scaled(bytes_of(jpeg), c.target);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, c.width) << c.target;
    EXPECT_EQ(img->height, c.height) << c.target;
    EXPECT_EQ(img->channels, 3u);
    // Pixels are packed three bytes each with no padding at the row ends.
    EXPECT_EQ(img->pixels.size(), size_t{c.width} * c.height * 3);
  }
}

TEST(DecodeJpegScaled, GreyStaysGreyAndOtherPixelFormatsAreRefused) {
  auto grey = decode_jpeg_scaled(bytes_of(testing::make_jpeg(33, 17, JpegColor::grey)), kFullSize);
  ASSERT_TRUE(grey.ok());
  EXPECT_EQ(grey->channels, 1u);
  EXPECT_EQ(grey->width, 33u);
  // One byte per pixel, 33 x 17 = 561. The odd width would reveal rows padded to a multiple of
  // four.
  EXPECT_EQ(grey->pixels.size(), 33u * 17u);

  auto cmyk = decode_jpeg_scaled(bytes_of(testing::make_jpeg(64, 64, JpegColor::cmyk)), 64);
  ASSERT_FALSE(cmyk.ok());
  EXPECT_EQ(cmyk.error(), "不支持的 JPEG 像素格式");

  auto garbage = decode_jpeg_scaled(bytes_of(std::string("not a jpeg at all")), 64);
  ASSERT_FALSE(garbage.ok());
  EXPECT_FALSE(garbage.error().empty());
}

TEST(DecodeJpegScaled, ATruncatedJpegGivesWhatCouldBeRead) {
  std::string jpeg = testing::make_jpeg(640, 480);
  auto img = decode_jpeg_scaled(bytes_of(jpeg.substr(0, jpeg.size() / 2)), kFullSize);
  ASSERT_TRUE(img.ok()) << img.error();
  // The width comes from the header, so the picture keeps its full size although half of the data
  // is missing.
  EXPECT_EQ(img->width, 640u);
}

TEST(DecodeJpegScaled, AHeaderClaimingAHugePictureIsRefusedBeforeDecoding) {
  // A small stream whose frame header claims 60000 x 60000 pixels: refused
  // at every scale, before libjpeg sets up buffers for the whole picture.
  std::string jpeg = testing::make_jpeg(64, 64);
  // FF C0 opens the frame header. Two marker bytes, two length bytes and one precision byte come
  // before the height, so height and width fill the four bytes from offset 5.
  size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  const char huge[] = {'\xea', '\x60', '\xea', '\x60'};  // height, width: 60000
  jpeg.replace(sof + 5, 4, huge, 4);
  // Even at 1/8 the claimed picture would be 7500 x 7500, and the small target must be refused
  // just like full size.
  for (uint32_t target : {64u, kFullSize}) {
    auto img = decode_jpeg_scaled(bytes_of(jpeg), target);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error(), "图片太大，解不开");
  }
}

TEST(EmbeddedPreviewFiles, ReadsExactlyThePreviewStreamOfADng) {
  TempDir dir;
  auto p = dir / "a.dng";
  testing::write_file(p, testing::make_dng({.preview_long_side = 1024}));
  auto previews = collect_embedded_previews_in_file(p, 400);
  ASSERT_TRUE(previews.ok());
  ASSERT_EQ(previews->size(), 1u);
  EXPECT_EQ((*previews)[0].long_side, 1024u);
  // The call gets an offset and no length, so the end of the stream has to be found from its
  // contents. The FF D9 end marker must be the last two bytes returned.
  auto jpeg = read_embedded_jpeg(p, (*previews)[0].offset);
  ASSERT_TRUE(jpeg.ok());
  EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");
  auto dims = jpeg_dimensions(bytes_of(*jpeg));
  EXPECT_EQ(dims->first, 1024u);
}

TEST(EmbeddedPreviewFiles, TheOrientationIsThePreviewsOwnElseTheRawFiles) {
  TempDir dir;
  struct Case { std::optional<uint16_t> preview; uint16_t raw; uint32_t expected; };
  // The preview's own value wins even when it is 1, the normal position: with 1 in the preview and
  // 6 in the RAW the answer is 1. The RAW's 6 counts when the preview has none.
  for (auto c : {Case{std::nullopt, 6, 6}, Case{1, 6, 1}, Case{8, 1, 8}}) {
    auto p = dir / "o.dng";
    std::string dng = testing::make_dng({.preview_long_side = 600, .orientation = c.raw,
                                         .preview_orientation = c.preview});
    testing::write_file(p, dng);
    auto previews = collect_embedded_previews_in_file(p, 0);
    ASSERT_FALSE(previews->empty());
    uint64_t offset = previews->front().offset;
    auto from_file = decode_file_preview_with_orientation(p, 300, offset);
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    EXPECT_EQ(from_file->orientation, c.expected);
    EXPECT_EQ(from_file->image.width, 300u);  // 600 at 1/2
    auto from_bytes = decode_preview_with_orientation(bytes_of(dng), p, 300, offset);
    ASSERT_TRUE(from_bytes.ok());
    EXPECT_EQ(from_bytes->orientation, c.expected);
  }
}

TEST(EmbeddedPreviewFiles, PeerRawFilesNeverCrashTheSearch) {
  for (const auto& entry : std::filesystem::directory_iterator(testing::peer_samples_dir())) {
    auto list = collect_embedded_previews_in_file(entry.path(), 400);
    // An entry that cannot be searched is passed over: the test is about crashes, not about which
    // samples succeed.
    if (!list) continue;
    for (const auto& p : *list) {
      auto decoded = decode_file_preview_with_orientation(entry.path(), 400, p.offset);
      (void)decoded;  // a damaged preview may fail, but only with a message
    }
  }
  auto raf = collect_embedded_previews_in_file(testing::peer_samples_dir() / "FujiFilm.raf", 0);
  ASSERT_TRUE(raf.ok());
  ASSERT_FALSE(raf->empty());
  EXPECT_EQ(raf->back().long_side, 160u);
}

TEST(MappedFile, AFileThatShrinksUnderItsMapReadsAsZerosInsideTheGuard) {
  TempDir dir;
  auto p = dir / "shrinks.nef";
  // 196,608 bytes, so the offsets 70000 and the last one lie beyond the first page even where
  // pages are 64 KiB. After the cut to 100 bytes, those pages have no file data behind them.
  testing::write_file(p, std::string(3 * 65536, '\x7F'));
  auto mapped = MappedFile::open(p);
  ASSERT_TRUE(mapped.ok());
  ASSERT_EQ(truncate(p.c_str(), 100), 0);
  // Must be alive before the first read past the cut: touching a mapped page that lies wholly
  // beyond the end of the file raises SIGBUS. Byte 50 is still within the file and keeps its
  // value.
  BusErrorGuard guard;
  auto bytes = mapped->bytes();
  EXPECT_EQ(bytes[50], 0x7F);
  EXPECT_EQ(bytes[bytes.size() - 1], 0);
  EXPECT_EQ(bytes[70000], 0);
  // The preview search over the shrunk map completes.
  EXPECT_TRUE(collect_embedded_previews(bytes, 400).empty());
}

}  // namespace
}  // namespace tarnfeld
