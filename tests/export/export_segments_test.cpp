/*
 * Builds the metadata blocks that go into an exported JPEG and checks them byte by byte: the Exif
 * TIFF block, the APP1 wrapper, the XMP packet and the ICC segments copied from a source. A small
 * TIFF reader decodes the Exif block independently of the writer, starting with IFD0 at offset 8
 * and following the offsets stored there to the Exif and GPS directories. Two byte orders meet
 * here: the TIFF block is little-endian, while JPEG segment lengths are big-endian.
 */
#include "export/export_segments.h"

#include <map>

#include <gtest/gtest.h>

#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::TempDir;
using testing::write_file;

// Low byte first, so 12 01 reads as 0x0112. The casts matter where char is signed: a byte of 0x80
// or more would be sign-extended and spoil the upper bits.
uint32_t u16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

struct Entry {
  // count is the number of values, not of bytes: a GPS latitude is 3 rationals of 8 bytes, so
  // count is 3 and value holds 24 bytes.
  uint32_t type, count;
  std::string value;  // the whole value, from the field or the data area
  uint32_t field;     // the 4-byte value field as a number
};

// Reads one IFD of a little-endian TIFF block: entries by tag, in the order
// written.
std::vector<std::pair<uint32_t, Entry>> read_ifd(const std::string& block, uint32_t offset) {
  std::vector<std::pair<uint32_t, Entry>> entries;
  uint32_t n = u16(block, offset);
  for (uint32_t i = 0; i < n; ++i) {
    // A directory starts with a 2-byte entry count, and an entry takes 12 bytes: tag, type, count
    // and value field. With the directory at 8, the second entry starts at 8 + 2 + 12 = 22.
    size_t at = offset + 2 + 12 * i;
    Entry e{u16(block, at + 2), u32(block, at + 4), {}, u32(block, at + 8)};
    // Bytes per value, indexed by the TIFF type code. The table ends at code 5, the rational, so a
    // higher code must not reach this reader.
    static const uint32_t kSizes[] = {0, 1, 1, 2, 4, 8};
    size_t size = size_t{kSizes[e.type]} * e.count;
    // Up to 4 bytes sit in the value field itself; a longer value lies where the field points,
    // counted from the start of the block.
    e.value = size <= 4 ? block.substr(at + 8, size) : block.substr(e.field, size);
    entries.emplace_back(u16(block, at), e);
  }
  EXPECT_EQ(u32(block, offset + 2 + 12 * n), 0u);  // no next IFD
  return entries;
}

// The map sorts by tag, so the written order has to be checked with tags() on the vector. Indexing
// it with an absent tag inserts a zeroed Entry, which is why absence is tested with count().
std::map<uint32_t, Entry> by_tag(const std::vector<std::pair<uint32_t, Entry>>& entries) {
  return {entries.begin(), entries.end()};
}

std::vector<uint32_t> tags(const std::vector<std::pair<uint32_t, Entry>>& entries) {
  std::vector<uint32_t> t;
  for (const auto& [tag, e] : entries) t.push_back(tag);
  return t;
}

// Numerators and denominators alternate, so one rational gives two numbers and a GPS coordinate
// gives six.
std::vector<uint32_t> rational(const Entry& e) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < e.value.size(); i += 4) v.push_back(u32(e.value, i));
  return v;
}

ExportOptions options(bool keep_gps, std::optional<std::string> author = std::nullopt) {
  ExportOptions o;
  o.keep_exif = true;
  o.keep_gps = keep_gps;
  o.author = std::move(author);
  return o;
}

TEST(ExportExif, ASourceWithoutExifGetsTheFixedEntries) {
  std::string block = build_export_exif(ExifMeta{}, options(true), 2048, 1365);
  // The header is the little-endian mark, the number 42 and the offset of IFD0, which is 8. The
  // explicit length is needed because the text contains zero bytes.
  EXPECT_EQ(block.substr(0, 8), std::string("II\x2A\x00\x08\x00\x00\x00", 8));
  auto ifd0 = read_ifd(block, 8);
  EXPECT_EQ(tags(ifd0), (std::vector<uint32_t>{0x0112, 0x0131, 0x8769}));
  auto t0 = by_tag(ifd0);
  EXPECT_EQ(t0[0x0112].field, 1u);
  EXPECT_EQ(t0[0x0131].value, std::string("岚渡集\0", 10));
  auto exif = read_ifd(block, t0[0x8769].field);
  EXPECT_EQ(tags(exif), (std::vector<uint32_t>{0xA002, 0xA003}));
  EXPECT_EQ(by_tag(exif)[0xA002].field, 2048u);
  EXPECT_EQ(by_tag(exif)[0xA003].field, 1365u);
  // Offsets follow from the sizes: IFD0 is 2 + 36 + 4 bytes and a 10-byte text.
  EXPECT_EQ(t0[0x8769].field, 8u + 42 + 10);
}

TEST(ExportExif, WritesEveryFieldInTagOrder) {
  ExifMeta meta;
  meta.make = "Canon";
  meta.model = "EOS R5";
  meta.lens = "RF100-500mm F4.5-7.1 L IS USM";
  meta.taken_at = "2024-05-01 06:30:12";
  meta.subsec_ms = 7;
  meta.exposure = "1/250";
  meta.f_number = 5.6;
  meta.focal_length = 400;
  meta.iso = 102400;
  meta.lat = 31.2304;
  meta.lon = 121.4737;
  std::string block = build_export_exif(meta, options(true, "  林鸟  "), 100, 50);
  auto ifd0 = read_ifd(block, 8);
  EXPECT_EQ(tags(ifd0), (std::vector<uint32_t>{0x010F, 0x0110, 0x0112, 0x0131, 0x013B, 0x8298, 0x8769, 0x8825}));
  auto t0 = by_tag(ifd0);
  EXPECT_EQ(t0[0x010F].value, std::string("Canon\0", 6));
  EXPECT_EQ(t0[0x013B].value, std::string("林鸟\0", 7));
  // The author is trimmed before use in both tags. The count is 2 bytes for the sign, 1 for the
  // space, 6 for the name and 1 for the closing zero.
  EXPECT_EQ(t0[0x8298].value, std::string("© 林鸟\0", 10));

  auto exif = by_tag(read_ifd(block, t0[0x8769].field));
  EXPECT_EQ(exif[0x9003].value, std::string("2024:05:01 06:30:12\0", 20));
  EXPECT_EQ(exif[0x9003].count, 20u);
  EXPECT_EQ(exif[0x9004].value, exif[0x9003].value);
  // 7 ms is padded to 007, since the digits are a decimal fraction of a second and a bare 7 would
  // mean 0.7 s.
  EXPECT_EQ(exif[0x9291].value, std::string("007\0", 4));
  EXPECT_EQ(exif[0x9291].count, 4u);
  EXPECT_EQ(rational(exif[0x829A]), (std::vector<uint32_t>{1, 250}));
  // Aperture and focal length are stored in tenths: 5.6 becomes 56/10 and 400 becomes 4000/10.
  EXPECT_EQ(rational(exif[0x829D]), (std::vector<uint32_t>{56, 10}));
  EXPECT_EQ(rational(exif[0x920A]), (std::vector<uint32_t>{4000, 10}));
  // The ISO value is a 16-bit field, so 102400 is limited to 65535 instead of wrapping.
  EXPECT_EQ(exif[0x8827].field, 65535u);
  EXPECT_EQ(exif[0xA434].value, *meta.lens + std::string(1, '\0'));

  auto gps = read_ifd(block, t0[0x8825].field);
  EXPECT_EQ(tags(gps), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  auto g = by_tag(gps);
  EXPECT_EQ(g[0].value, std::string("\x02\x03\x00\x00", 4));
  EXPECT_EQ(g[1].value, std::string("N\0", 2));
  // Degrees and minutes are whole, and the seconds carry four decimals: 0.2304 × 60 = 13.824 gives
  // 13 minutes, and 0.824 × 60 = 49.44 gives 494400/10000.
  EXPECT_EQ(rational(g[2]), (std::vector<uint32_t>{31, 1, 13, 1, 494400, 10000}));
  EXPECT_EQ(g[3].value, std::string("E\0", 2));
  EXPECT_EQ(rational(g[4]), (std::vector<uint32_t>{121, 1, 28, 1, 253200, 10000}));
}

TEST(ExportExif, GpsNeedsBothCoordinatesAndKeepGps) {
  ExifMeta meta;
  meta.lat = -33.8688;
  meta.lon = -70.5;
  auto south = by_tag(read_ifd(build_export_exif(meta, options(true), 1, 1), 8));
  std::string block = build_export_exif(meta, options(true), 1, 1);
  // The offset was taken from another build of the same input, so this relies on equal input
  // giving an equal layout.
  auto g = by_tag(read_ifd(block, south[0x8825].field));
  EXPECT_EQ(g[1].value, std::string("S\0", 2));
  // The sign moves into the reference letter and the numbers stay positive: 0.8688 × 60 = 52.128,
  // then 0.128 × 60 = 7.68 seconds.
  EXPECT_EQ(rational(g[2]), (std::vector<uint32_t>{33, 1, 52, 1, 76800, 10000}));
  EXPECT_EQ(g[3].value, std::string("W\0", 2));

  EXPECT_FALSE(by_tag(read_ifd(build_export_exif(meta, options(false), 1, 1), 8)).count(0x8825));
  meta.lon.reset();
  EXPECT_FALSE(by_tag(read_ifd(build_export_exif(meta, options(true), 1, 1), 8)).count(0x8825));
}

TEST(ExportExif, BlankAuthorGivesNoArtist) {
  auto t0 = by_tag(read_ifd(build_export_exif(ExifMeta{}, options(false, " \u3000 "), 1, 1), 8));
  EXPECT_FALSE(t0.count(0x013B));
  EXPECT_FALSE(t0.count(0x8298));
}

// A fraction keeps its two whole numbers, while a decimal is rounded to thousandths: 2.5 gives
// 2500/1000 and 0.0004 gives 0/1000. The two forms treat a minus sign differently: "-1/4" is
// refused, "-2" is limited to 0. 4294967296 is one more than 32 bits can hold.
TEST(ExportExif, ConvertsExposureTexts) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t num, den;
  } cases[] = {
      {"1/250", true, 1, 250},      {" 1 / 8000 ", true, 1, 8000}, {"+1/+4", true, 1, 4},
      {"2.5", true, 2500, 1000},    {"30", true, 30000, 1000},     {"0.0004", true, 0, 1000},
      {"1/x", false, 0, 0},         {"1/", false, 0, 0},           {"-1/4", false, 0, 0},
      {"1/4294967296", false, 0, 0}, {"abc", false, 0, 0},         {"", false, 0, 0},
      {"-2", true, 0, 1000},  // rounded values are limited to 0..4294967295
  };
  for (const auto& c : cases) {
    uint32_t num = 0, den = 0;
    EXPECT_EQ(exposure_rational(c.text, num, den), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(num, den), std::make_pair(c.num, c.den)) << c.text;
    }
  }
}

TEST(TiffIfd, ShortValuesStayInTheFieldLongOnesArePadded) {
  std::string block(8, '\0');
  // The tags are given out of order on purpose of the check below: the writer must sort them, as
  // TIFF requires ascending tags.
  std::vector<TiffEntry> entries = {
      {std::string("abcd\0", 5), 5, 0x0020, 2},
      {std::string("abc\0", 4), 4, 0x0010, 2},
      {std::string("xy\0", 3), 3, 0x0030, 2},
  };
  write_tiff_ifd(block, entries, 8);
  auto ifd = read_ifd(block, 8);
  EXPECT_EQ(tags(ifd), (std::vector<uint32_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(block.substr(8 + 2 + 8, 4), std::string("abc\0", 4));           // in the value field
  EXPECT_EQ(ifd[1].second.field, 8u + 2 + 36 + 4);                          // first data offset
  EXPECT_EQ(block.substr(ifd[1].second.field, 6), std::string("abcd\0\0", 6));  // plus one zero byte
  // 8 bytes before the directory, 2 for the count, 36 for three entries, 4 for the next-directory
  // offset and 6 for the padded text make 56.
  EXPECT_EQ(block.size(), 8u + 2 + 36 + 4 + 6);
}

TEST(App1Segment, RefusesPayloadsOverTheLimit) {
  // The 16-bit length counts its own 2 bytes, so a payload may have 65535 - 2 = 65533 bytes, 6 of
  // them the Exif header. With the 2 marker bytes the segment is 65537 long, and one byte more
  // gives an empty string.
  std::string body(65533 - 6, 'x');
  std::string segment = app1_segment(kExifHeader, body);
  ASSERT_EQ(segment.size(), 65537u);
  EXPECT_EQ(segment.substr(0, 4), "\xFF\xE1\xFF\xFF");
  EXPECT_EQ(segment.substr(4, 6), std::string(kExifHeader));
  EXPECT_EQ(app1_segment(kExifHeader, body + "x"), "");
  EXPECT_EQ(app1_segment("", ""), std::string("\xFF\xE1\x00\x02", 4));
}

TEST(XmpPacket, WrapsTheDocumentWithoutItsDeclaration) {
  std::string doc = "<?xml version=\"1.0\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>\n";
  // An XML declaration may only stand at the very start of a document, and the packet line now
  // takes that place, so it is dropped together with its line break.
  EXPECT_EQ(xmp_packet(doc),
            "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>\n<?xpacket end=\"r\"?>");
  EXPECT_EQ(kXmpHeader.size(), 29u);
  EXPECT_EQ(kXmpHeader.back(), '\0');
}

// The length is written high byte first and includes its own 2 bytes, so the payload must not
// exceed 65533 bytes.
std::string segment(unsigned char marker, const std::string& payload) {
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                   static_cast<char>((payload.size() + 2) & 0xFF)};
  return s + payload;
}

TEST(IccSegments, CopiesProfileSegmentsBeforeTheScanInOrder) {
  TempDir dir;
  std::string icc1 = segment(0xE2, std::string("ICC_PROFILE\0\x01\x02", 14) + "part one");
  std::string icc2 = segment(0xE2, std::string("ICC_PROFILE\0\x02\x02", 14) + "part two");
  std::string other_app2 = segment(0xE2, "FPXR\0 something");
  std::string short_app2 = segment(0xE2, "ICC_PROFIL");
  std::string after_scan = segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14));
  std::string jpeg = "\xFF\xD8" + segment(0xE0, "JFIF") + icc1 + other_app2 + short_app2 + icc2 +
                     segment(0xDA, "scan") + after_scan + "\xFF\xD9";
  write_file(dir / "a.jpg", jpeg);
  EXPECT_EQ(collect_icc_segments((dir / "a.jpg").string()), (std::vector<std::string>{icc1, icc2}));

  // The profile bytes are there, but the file does not begin as a JPEG, so the result is empty.
  write_file(dir / "a.png", "\x89PNG\r\n\x1a\n" + icc1);
  EXPECT_TRUE(collect_icc_segments((dir / "a.png").string()).empty());
  EXPECT_TRUE(collect_icc_segments((dir / "missing.jpg").string()).empty());
  // A length that runs past the bytes read ends the walk.
  write_file(dir / "cut.jpg", "\xFF\xD8" + icc1 + icc2.substr(0, 10));
  EXPECT_EQ(collect_icc_segments((dir / "cut.jpg").string()), (std::vector<std::string>{icc1}));
  // Only the first MiB is read.
  std::string filler;
  while (filler.size() < (1 << 20)) filler += segment(0xE1, std::string(60000, 'f'));
  // A filler segment is 60004 bytes, so the loop stops after 18 of them, at 1080072 bytes, and the
  // profile begins beyond the 1048576 that are read.
  write_file(dir / "far.jpg", "\xFF\xD8" + filler + icc1);
  EXPECT_TRUE(collect_icc_segments((dir / "far.jpg").string()).empty());
}

}  // namespace
}  // namespace tarnfeld
