/*
 * Checks how the EXIF data of a photo becomes one metadata record. Most tests build an IFD from
 * raw tag numbers, wrap it in a small JPEG, write that to a temporary folder and read it back
 * through read_exif_meta, so parsing and the rules for each field are tested together. A field
 * whose tag is missing or unusable stays unset while the others are still filled. The remaining
 * tests cover other containers, damaged files, RAW files that need a search through their
 * previews, and samples from real cameras.
 */
#include "library/exif_meta.h"

#include <gtest/gtest.h>

#include "db/photo.h"
#include "fixtures/images.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

using testing::Ifd;
using testing::TempDir;

// The name matters as well as the bytes: the same content gives metadata as .cr3 and an empty
// record as .tif in a test below. A second call with the same name and folder replaces the file.
ExifMeta meta_of_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
  auto p = dir / name;
  testing::write_file(p, bytes);
  return read_exif_meta(p);
}

// The metadata of a JPEG whose EXIF is exactly `ifd0`.
ExifMeta meta_of(const Ifd& ifd0) {
  // The folder is needed only during the read, as the record is returned by value.
  TempDir dir;
  return meta_of_file(dir, "a.jpg", testing::make_jpeg(16, 16, testing::JpegColor::rgb, testing::tiff_bytes(ifd0)));
}

// Puts the tags into the EXIF sub-IFD. Tags set directly on an Ifd passed to meta_of, such as
// 0x010F for the make, stay in IFD0, and the two places are not interchangeable.
Ifd with_exif(Ifd sub) { return Ifd().exif(std::move(sub)); }

TEST(ReadExifMeta, ReadsEveryFieldOfACameraJpegInAllEightOrientations) {
  TempDir dir;
  for (uint16_t o = 1; o <= 8; ++o) {
    testing::CameraExif exif;
    exif.gps = std::pair{30.25, -120.5};
    auto m = meta_of_file(dir, "o.jpg", testing::make_camera_jpeg(48, 32, o, exif));
    EXPECT_EQ(m.orientation, o);
    EXPECT_EQ(m.taken_at, "2024-05-06 07:08:09");
    EXPECT_EQ(m.subsec_ms, 420u);
    EXPECT_EQ(m.make, "Canon");
    EXPECT_EQ(m.model, "Canon EOS R5");
    EXPECT_EQ(m.lens, "RF100-500mm F4.5-7.1 L IS USM");
    EXPECT_EQ(m.focal_length, 400.0);
    EXPECT_EQ(m.f_number, 5.6);
    EXPECT_EQ(m.exposure, "1/250");
    EXPECT_EQ(m.iso, 800u);
    EXPECT_NEAR(*m.lat, 30.25, 1e-9);
    EXPECT_NEAR(*m.lon, -120.5, 1e-9);
    // Width and height are those stored in the file. Orientations 5 to 8 turn the picture by a
    // quarter, but the two numbers are not swapped for them.
    EXPECT_EQ(m.width, 48u);
    EXPECT_EQ(m.height, 32u);
  }
}

TEST(BuildExifMeta, CaptureTimeRules) {
  struct Case { const char* name; Ifd ifd0; std::optional<std::string> taken_at; };
  // Three tags are tried in order: 0x9003 original, 0x9004 digitized, 0x0132 modified. A date of
  // zeros counts as absent, so the next tag is used. The time zone in 0x9011 does not shift the
  // result: 12:34:56 with +08:00 stays 12:34:56.
  Case cases[] = {
      {"zero original falls back to digitized",
       with_exif(Ifd().ascii(0x9003, "0000:00:00 00:00:00").ascii(0x9004, "2021:07:04 06:15:00")),
       "2021-07-04 06:15:00"},
      {"a date without time is skipped", with_exif(Ifd().ascii(0x9003, "2023:05:01")), std::nullopt},
      {"a fraction is cut off", with_exif(Ifd().ascii(0x9003, "2023:05:01 12:34:56.789")),
       "2023-05-01 12:34:56"},
      {"the camera's clock, not UTC",
       with_exif(Ifd().ascii(0x9003, "2023:05:01 12:34:56").ascii(0x9011, "+08:00")),
       "2023-05-01 12:34:56"},
      {"the modification time last", Ifd().ascii(0x0132, " 2020:01:02 03:04:05 "), "2020-01-02 03:04:05"},
      {"non-ASCII in the first bytes fails", with_exif(Ifd().ascii(0x9003, "2023:05:01 12:3\xC3\xA9:56")),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_of(c.ifd0).taken_at, c.taken_at) << c.name;
}

TEST(BuildExifMeta, SubSecondRules) {
  struct Case { Ifd sub; std::optional<uint32_t> ms; };
  // The digits are read as a decimal fraction of a second, not as a count: "5" is 500 ms and "05"
  // is 50 ms. Digits past the third are cut, not rounded, so "9996" gives 999 and never 1000,
  // which would belong to the next second. The number 7 is treated like the text "7". Letters,
  // blanks, negative numbers and rationals give no value.
  Case cases[] = {
      {Ifd().ascii(0x9291, "12a"), std::nullopt}, {Ifd().short_(0x9291, {7}), 700u},
      {Ifd().ascii(0x9291, "5"), 500u},           {Ifd().ascii(0x9291, "05"), 50u},
      {Ifd().ascii(0x9291, "123"), 123u},         {Ifd().ascii(0x9291, "1234"), 123u},
      {Ifd().ascii(0x9291, "9996"), 999u},        {Ifd().ascii(0x9291, "  "), std::nullopt},
      {Ifd().slong(0x9291, -5), std::nullopt},    {Ifd().rational(0x9291, {{1, 2}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_of(with_exif(c.sub)).subsec_ms, c.ms);
}

TEST(BuildExifMeta, ExposureApertureAndFocalLength) {
  struct Case { Ifd sub; std::optional<std::string> exposure; };
  // Below one second the text is 1/n with n rounded: 3/10 s is 1/3.33 and becomes "1/3", 8/10 s is
  // 1/1.25 and becomes "1/1". From one second on it is a decimal with at most one place, and a
  // whole number drops the ".0". 255/100 must give "2.6", yet 2.55 as a double lies slightly below
  // the half, so formatting it directly to one place would give "2.5".
  Case exposures[] = {
      {Ifd().rational(0x829A, {{1, 250}}), "1/250"}, {Ifd().rational(0x829A, {{8, 10}}), "1/1"},
      {Ifd().rational(0x829A, {{3, 10}}), "1/3"},    {Ifd().rational(0x829A, {{255, 100}}), "2.6"},
      {Ifd().rational(0x829A, {{1, 1}}), "1"},       {Ifd().rational(0x829A, {{13, 10}}), "1.3"},
      {Ifd().rational(0x829A, {{30, 1}}), "30"},     {Ifd().rational(0x829A, {{1, 0}}), std::nullopt},
      {Ifd().double_(0x829A, 0.004), "1/250"},       {Ifd().short_(0x829A, {2}), "2"},
      {Ifd().ascii(0x829A, "1/250"), std::nullopt},
  };
  for (const auto& c : exposures) EXPECT_EQ(meta_of(with_exif(c.sub)).exposure, c.exposure);

  // An aperture of zero and a fraction with a zero denominator both leave the field unset, as does
  // a negative focal length.
  EXPECT_FALSE(meta_of(with_exif(Ifd().rational(0x829D, {{0, 1}}))).f_number);
  EXPECT_FALSE(meta_of(with_exif(Ifd().rational(0x829D, {{4, 0}}))).f_number);
  EXPECT_EQ(meta_of(with_exif(Ifd().srational(0x920A, {{-50, 1}}))).focal_length, std::nullopt);
  // 35.5 has an exact binary form, so the step from float to double loses nothing and plain
  // equality holds.
  EXPECT_EQ(meta_of(with_exif(Ifd().float_(0x920A, 35.5f))).focal_length, 35.5);
}

TEST(BuildExifMeta, UnsignedFieldsAndTexts) {
  EXPECT_FALSE(meta_of(with_exif(Ifd().short_(0x8827, {0}))).iso);
  // A tag with several values gives its first one.
  EXPECT_EQ(meta_of(with_exif(Ifd().short_(0x8827, {200, 400}))).iso, 200u);
  // Valid orientations run from 1 to 8. Values on either side, and a negative signed value, are
  // dropped and not clamped.
  EXPECT_FALSE(meta_of(Ifd().short_(0x0112, {9})).orientation);
  EXPECT_FALSE(meta_of(Ifd().short_(0x0112, {0})).orientation);
  EXPECT_FALSE(meta_of(Ifd().sshort(0x0112, -1)).orientation);

  // The width in the EXIF sub-IFD, tag 0xA002, comes before the one in IFD0, and a zero there
  // still counts as a value: the result is 0 and not 100. The sub-IFD has no height, so the 80
  // from IFD0 is used.
  auto zero_width = meta_of(Ifd().long_(0x0100, {100}).long_(0x0101, {80}).exif(Ifd().long_(0xA002, {0})));
  EXPECT_EQ(zero_width.width, 0u);
  EXPECT_EQ(zero_width.height, 80u);

  // The length 8 is passed because the string would otherwise end at its first NUL. The padding
  // NULs must not end up in the make.
  EXPECT_EQ(meta_of(Ifd().raw_ascii(0x010F, std::string("Canon\0\0\0", 8))).make, "Canon");
  EXPECT_FALSE(meta_of(Ifd().ascii(0x010F, "    ")).make);
  EXPECT_EQ(meta_of(Ifd().ascii(0x0110, "  EOS R7 \t")).model, "EOS R7");
  // A numeric value in a text tag is ignored and not turned into text.
  EXPECT_FALSE(meta_of(Ifd().short_(0x0110, {5})).model);
}

TEST(BuildExifMeta, GpsHemispheresAndABadLatitude) {
  // Degrees, minutes and seconds are added up as 30 + 15/60 = 30.25 and 120 + 30/60 = 120.5, and S
  // or W makes the result negative. A sec_den of 0 turns the seconds of the latitude into 0/0 and
  // leaves the longitude intact.
  auto gps = [](const char* lat_ref, uint32_t sec_den) {
    return Ifd().gps(Ifd()
                         .ascii(0x0001, lat_ref)
                         .rational(0x0002, {{30, 1}, {15, 1}, {0, sec_den}})
                         .ascii(0x0003, "W")
                         .rational(0x0004, {{120, 1}, {30, 1}, {0, 1}}));
  };
  auto north = meta_of(gps("N", 1));
  EXPECT_EQ(north.lat, 30.25);
  EXPECT_EQ(north.lon, -120.5);
  EXPECT_EQ(meta_of(gps("S", 1)).lat, -30.25);
  auto bad = meta_of(gps("N", 0));
  // Latitude and longitude are judged separately: the bad fraction removes the one and keeps the
  // other.
  EXPECT_FALSE(bad.lat);
  EXPECT_EQ(bad.lon, -120.5);
  EXPECT_FALSE(meta_of(Ifd().ascii(0x010F, "x")).lat);
}

TEST(ReadExifMeta, ReadsEveryContainer) {
  TempDir dir;
  testing::CameraExif exif;
  exif.orientation = 6;
  // The PNG and WebP cases embed this same TIFF block, while the other fixtures build their own
  // tags.
  std::string tiff = testing::tiff_bytes(testing::camera_ifd0(exif));
  struct Case { const char* name; std::string bytes; const char* model; };
  Case cases[] = {
      {"a.png", testing::make_png(20, 10, tiff), "Canon EOS R5"},
      {"a.webp", testing::make_webp(20, 10, tiff), "Canon EOS R5"},
      {"a.tif", testing::make_tiff(20, 10, exif), "Canon EOS R5"},
      {"a.dng", testing::make_dng({.orientation = 6}), "Canon EOS R5"},
      {"a.nef", testing::make_nef({}), "NIKON D850"},
      {"a.cr3", testing::make_cr3(1620, exif), "Canon EOS R5"},
  };
  for (const auto& c : cases) {
    auto m = meta_of_file(dir, c.name, c.bytes);
    EXPECT_EQ(m.model, c.model) << c.name;
    EXPECT_EQ(m.taken_at, "2024-05-06 07:08:09") << c.name;
  }
  EXPECT_EQ(meta_of_file(dir, "b.png", testing::make_png(20, 10, tiff)).orientation, 6u);
  // A readable picture without EXIF gives an empty record; the pixel size of the file itself is
  // not filled in.
  EXPECT_TRUE(meta_of_file(dir, "plain.png", testing::make_png(20, 10)).empty());
}

TEST(ReadExifMeta, ARawTheReaderCannotParseGetsTheMetadataOfItsFirstPreviewWithExif) {
  TempDir dir;
  testing::CameraExif first;
  first.model = "First";
  testing::CameraExif second;
  second.model = "Second";
  // The 5000 filler bytes put something other than a RAW header at the start, so normal parsing
  // finds nothing. The first JPEG has no EXIF and is passed over, and of the two that have it the
  // earlier one decides.
  std::string bytes = std::string(5000, '\x42') + testing::make_jpeg(100, 100) +
                      testing::make_camera_jpeg(300, 200, 1, first) +
                      testing::make_camera_jpeg(300, 200, 1, second);
  EXPECT_EQ(meta_of_file(dir, "odd.cr3", bytes).model, "First");
  // Not a RAW: nothing is searched.
  EXPECT_TRUE(meta_of_file(dir, "odd.tif", bytes).empty());
}

TEST(ReadExifMeta, DamagedFilesGiveWhatCouldBeReadAndNeverThrow) {
  TempDir dir;
  std::string jpeg = testing::make_camera_jpeg(64, 48, 3);
  std::string dng = testing::make_dng({});
  std::string broken_chain = dng;
  // Bytes 4 to 7 of a TIFF header hold the offset of IFD0. Read as little-endian, these give
  // 0x0FFFFFF0, about 268 million, far past the end of this small file.
  broken_chain.replace(4, 4, std::string("\xF0\xFF\xFF\x0F", 4));  // IFD0 far beyond the end
  // A valid TIFF header that points to offset 8, where an entry count of 65,535 is claimed with
  // only a few bytes after it. The length is given because the text contains NULs.
  std::string garbage_exif = testing::make_jpeg(16, 16, testing::JpegColor::rgb,
                                                std::string("II*\0\x08\0\0\0\xFF\xFF\x01\x02garbage", 18));
  std::pair<const char*, std::string> damaged[] = {
      {"cut.jpg", jpeg.substr(0, 60)},
      {"cut2.jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"garbage.jpg", garbage_exif},
      {"chain.dng", broken_chain},
      {"cut.dng", dng.substr(0, dng.size() / 3)},
      {"noise.nef", std::string(70000, '\xFF')},
      {"empty.cr2", ""},
      {"cut.cr3", testing::make_cr3().substr(0, 200)},
  };
  // The results are dropped on purpose: an exception or a crash is what would fail here.
  for (const auto& [name, bytes] : damaged) (void)meta_of_file(dir, name, bytes);
  // EXIF stands near the start of a JPEG, so half of the file is enough to read the orientation.
  EXPECT_EQ(meta_of_file(dir, "cut2.jpg", jpeg.substr(0, jpeg.size() / 2)).orientation, 3u);
  // A missing file and a folder in place of a file give an empty record too; this function has no
  // error result to check.
  EXPECT_TRUE(read_exif_meta(dir / "missing.jpg").empty());
  EXPECT_TRUE(read_exif_meta(dir.path()).empty());
}

TEST(ReadExifMeta, ANonRawFileWhoseExifLiesBeyond16MiBGivesTheEmptyRecord) {
  TempDir dir;
  auto p = dir / "late.jpg";
  // The camera JPEG starts 100 bytes past 16 MiB in a 17 MiB file, and the hole before it reads as
  // zeros. Its orientation of 6 would show up in the record if the search went that far.
  testing::make_sparse_file(p, 17u << 20, {{(16u << 20) + 100, testing::make_camera_jpeg(64, 48, 6)}});
  EXPECT_TRUE(read_exif_meta(p).empty());
}

TEST(ReadJpegExif, ReadsAPreviewsOrientationFromItsFirst256KiB) {
  std::string jpeg = testing::make_camera_jpeg(64, 48, 8);
  std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()};
  EXPECT_EQ(read_jpeg_orientation(bytes), 8u);
  // Done in two steps, first the tags and then the record, so tags taken from a preview in memory
  // go through the same field rules as those of a file.
  auto tags = read_jpeg_exif(bytes);
  ASSERT_TRUE(tags);
  EXPECT_EQ(build_exif_meta(*tags).model, "Canon EOS R5");
  // Ten bytes end before any EXIF data could start, so there are no tags at all, which differs
  // from a record with empty fields.
  EXPECT_FALSE(read_jpeg_exif(bytes.first(10)));
}

TEST(ReadExifMeta, PeerCameraFiles) {
  auto dir = testing::peer_samples_dir();
  struct Case { const char* file; const char* model; std::optional<std::string> taken_at; };
  Case cases[] = {
      {"Nikon.nef", "NIKON D70", "2004-06-09 16:02:35"},
      {"CanonRaw.cr2", "Canon EOS 350D DIGITAL", "2005-08-03 18:59:18"},
      {"CanonRaw.cr3", "Canon EOS M50", "2018-02-21 12:08:56"},
      {"DNG.dng", "Canon EOS 350D DIGITAL", "2005-08-03 18:59:18"},
      {"Panasonic.rw2", "DMC-LX3", "2008-08-06 15:21:56"},
      {"FujiFilm.raf", "FinePix S5Pro", "2007-05-22 13:58:30"},
      {"GPS.jpg", "FinePixS1Pro", "2002-07-13 15:58:28"},
  };
  for (const auto& c : cases) {
    auto m = read_exif_meta(dir / c.file);
    EXPECT_EQ(m.model, c.model) << c.file;
    EXPECT_EQ(m.taken_at, c.taken_at) << c.file;
  }
  auto gps = read_exif_meta(dir / "GPS.jpg");
  // Compared with a tolerance, because turning minutes and seconds into degrees divides by 60 and
  // 3600 and is not exact in binary. The negative longitude below is west.
  EXPECT_NEAR(*gps.lat, 54.9896666666667, 1e-9);
  EXPECT_NEAR(*gps.lon, -1.91416666666667, 1e-9);
  // Every other peer file is read without a crash.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) (void)read_exif_meta(entry.path());
}

}  // namespace
}  // namespace tarnfeld
