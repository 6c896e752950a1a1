/*
 * Feeds generated picture files, and real samples at the end, to the decoders and checks sizes,
 * pixel layout, messages and memory use. decode_image works on bytes in memory, while
 * load_photo_image takes a path and a target for the long side and chooses between the scaled JPEG
 * decoder, the general one, LibRaw and the previews embedded in RAW files. Ordinary pictures come
 * back as stored, with the orientation reported beside them for apply_orientation to act on,
 * whereas LibRaw's are already upright and report none. The remaining tests cover the steps after
 * decoding: reducing to 8 bits or grey, turning, resizing and encoding as JPEG.
 */
#include "pictures/image.h"

#include <zlib.h>

#include <cstring>

#include <gtest/gtest.h>

#include "fixtures/images.h"
#include "fixtures/pictures.h"
#include "fixtures/support.h"
#include "library/embedded.h"
#include "pictures/resample.h"

namespace tarnfeld {
namespace {

using testing::pattern_image;

// A view without a copy, so the string must outlive the span. Passing a temporary works inside one
// call expression, because the temporary lives until that expression ends.
std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads one 16-bit sample from the byte buffer. For x = 2 and c = 1 with four channels the offset
// is (2 * 4 + 1) * 2 = 18 bytes. memcpy avoids reading bytes through a uint16_t pointer, which
// might not be aligned.
uint16_t u16_at(const Image& image, uint32_t x, uint32_t y, uint32_t c) {
  uint16_t v;
  std::memcpy(&v, image.row(y) + (size_t{x} * image.channels + c) * 2, 2);
  return v;
}

TEST(DecodeImage, KeepsEachFormatsPixelLayout) {
  Image rgba8 = pattern_image(33, 17, 4);
  Image grey_alpha16 = pattern_image(33, 17, 2, SampleType::u16);
  Image rgb16 = pattern_image(33, 17, 3, SampleType::u16);
  // `exact` is null for lossy formats, where size, channels and sample type can be checked but not
  // the pixel values.
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t channels;
    SampleType sample;
    const Image* exact;  // decoded samples must equal these (lossless formats)
  } cases[] = {
      {"png rgba8", testing::png_bytes(rgba8), 4, SampleType::u8, &rgba8},
      {"png grey+alpha 16", testing::png_bytes(grey_alpha16), 2, SampleType::u16, &grey_alpha16},
      {"png rgb16", testing::png_bytes(rgb16), 3, SampleType::u16, &rgb16},
      {"webp lossless alpha", testing::webp_bytes(rgba8, true), 4, SampleType::u8, &rgba8},
      {"webp lossy", testing::webp_bytes(pattern_image(33, 17, 3), false), 3, SampleType::u8, nullptr},
      {"webp lossy alpha", testing::webp_bytes(rgba8, false), 4, SampleType::u8, nullptr},
      {"tiff rgb16 strips", testing::tiff_bytes(rgb16, 6), 3, SampleType::u16, &rgb16},
      {"tiff rgb16 tiles", testing::tiff_bytes(rgb16, 0, true), 3, SampleType::u16, &rgb16},
      {"tiff rgba8", testing::tiff_bytes(rgba8), 4, SampleType::u8, &rgba8},
      {"jpeg", *encode_jpeg(pattern_image(33, 17, 3), 90), 3, SampleType::u8, nullptr},
  };
  for (const auto& c : cases) {
    Result<Image> image = decode_image(span_of(c.bytes));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, 33u) << c.name;
    EXPECT_EQ(image->height, 17u) << c.name;
    EXPECT_EQ(image->channels, c.channels) << c.name;
    EXPECT_EQ(image->sample, c.sample) << c.name;
    // Comparing the whole buffers also catches swapped channels, a wrong byte order and padding
    // between rows, none of which the checks above would see.
    if (c.exact) {
      EXPECT_TRUE(image->data == c.exact->data) << c.name;
    }
  }
}

TEST(DecodeImage, TiffRgbaReaderKeepsTheStoredOrder) {
  // A bilevel TIFF (read through libtiff's RGBA reader) whose first stored
  // row is white on its left half only: whatever its Orientation says, the
  // decoder must not turn it, so pixel (0, 0) stays white.
  using testing::tiff_long;
  using testing::tiff_short;
  // One bit a pixel: the first byte makes the left eight pixels of row 0 white, and the other 15
  // bytes are black.
  std::string rows = std::string(1, '\xFF') + std::string(15, '\0');  // 16 x 8 pixels, 2 bytes a row
  for (uint16_t orientation : {1, 3, 4}) {
    testing::TiffEntry strip = tiff_long(273, {0});
    // The builder stores these bytes in the file and the entry refers to them, so the 0 given
    // above is not the final strip offset.
    strip.pointee = rows;
    std::string tiff = testing::build_tiff(
        {{tiff_long(256, {16}), tiff_long(257, {8}), tiff_short(258, {1}), tiff_short(259, {1}), tiff_short(262, {1}),
          strip, tiff_short(274, {orientation}), tiff_short(277, {1}), tiff_long(278, {8}), tiff_long(279, {16})}});
    Result<Image> image = decode_image(span_of(tiff));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->channels, 4u);
    // Orientation 3 or 4, if obeyed, would move the white half to the bottom row and leave this
    // pixel black. The check of row 7 also catches a picture delivered upside down, as libtiff's
    // RGBA reader counts rows from the bottom by default.
    EXPECT_EQ(image->row(0)[0], 255) << orientation;
    EXPECT_EQ(image->row(0)[15 * 4], 0) << orientation;
    EXPECT_EQ(image->row(7)[0], 0) << orientation;
  }
}

TEST(DecodeImage, SixteenBitPngIsNotTakenAsLinear) {
  // A linear-light reading would brighten mid-grey 0x8080 to about 188.
  Image grey = Image::make(2, 1, 1, SampleType::u16);
  uint16_t mid = 0x8080;
  std::memcpy(grey.data.data(), &mid, 2);
  std::memcpy(grey.data.data() + 2, &mid, 2);
  Result<Image> image = decode_image(span_of(testing::png_bytes(grey)));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(u16_at(*image, 0, 0, 0), 0x8080);
  // 0x8080 is 32896, or 128 * 257, so reducing it to 8 bits gives exactly 128.
  EXPECT_EQ(to_rgb8(*image).data[0], 128);
}

// Rewrites the width and height of a PNG's IHDR and mends its CRC.
std::string png_with_size(std::string png, uint32_t w, uint32_t h) {
  // Writes four bytes with the highest first, the byte order of PNG.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // After the 8-byte signature come the chunk's length and type, 4 bytes each, so the width is at
  // 16 and the height at 20.
  put(16, w);
  put(20, h);
  // The CRC covers the type and the 13 bytes of data, 17 bytes from offset 12, and is stored right
  // after them at 29. Left as it was, it would make the decoder refuse the file for a bad checksum
  // before the size is judged.
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  put(29, crc);
  return png;
}

// Needs a baseline JPEG, whose frame header starts with FF C0. Marker, length and precision take
// five bytes, then the height comes before the width. The header has no checksum to mend.
std::string jpeg_with_size(std::string jpeg, uint16_t w, uint16_t h) {
  size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = static_cast<char>(h >> 8);
  jpeg[sof + 6] = static_cast<char>(h);
  jpeg[sof + 7] = static_cast<char>(w >> 8);
  jpeg[sof + 8] = static_cast<char>(w);
  return jpeg;
}

TEST(DecodeImage, RefusesHostileSizesBeforeAllocating) {
  using testing::tiff_long;
  using testing::tiff_short;
  testing::TiffEntry strip = tiff_long(273, {0});
  strip.pointee = std::string(64, '\0');
  // 200000 x 200000 pixels with three 16-bit samples would take 240 GB, while the file stores 64
  // bytes of picture data.
  std::string huge_tiff = testing::build_tiff({{tiff_long(256, {200000}), tiff_long(257, {200000}),
                                                tiff_short(258, {16, 16, 16}), tiff_short(259, {1}),
                                                tiff_short(262, {2}), strip, tiff_short(277, {3}),
                                                tiff_long(278, {1}), tiff_long(279, {64})}});
  std::string cases[] = {
      png_with_size(testing::png_bytes(pattern_image(4, 4, 3)), 900000, 900000),
      jpeg_with_size(*encode_jpeg(pattern_image(16, 16, 3), 90), 65000, 65000),
      huge_tiff,
  };
  for (const auto& bytes : cases) {
    Result<Image> image = decode_image(span_of(bytes));
    ASSERT_FALSE(image.ok());
    // The wording is that of the size limit, not of damaged data, so the declared size alone must
    // have stopped the decoder.
    EXPECT_NE(image.error().find("超出限制"), std::string::npos) << image.error();
  }
}

TEST(DecodeImage, DataFarTooFewForTheDeclaredPictureFailBeforeItIsAllocated) {
  using testing::tiff_long;
  using testing::tiff_short;
  testing::TiffEntry strip = tiff_long(273, {0});
  strip.pointee = std::string(64, '\0');
  const std::string jpeg = *encode_jpeg(pattern_image(16, 16, 3), 90);
  // 20000 x 20000 pixels with three bytes each are 1.2 GB. The expected messages speak of damaged
  // data, not of the size limit, so here it is the shortage of data that must be noticed.
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      // Cut off before its frame header: once reported as a 0 x 0 picture.
      {jpeg.substr(0, jpeg.find("\xFF\xC0")), "JPEG 解码失败：图像数据损坏或不完整"},
      {jpeg_with_size(jpeg, 20000, 20000), "JPEG 解码失败：图像数据损坏或不完整"},
      {png_with_size(testing::png_bytes(pattern_image(4, 4, 3)), 20000, 20000), "PNG 解码失败：图像数据损坏或不完整"},
      {testing::build_tiff({{tiff_long(256, {20000}), tiff_long(257, {20000}), tiff_short(258, {8, 8, 8}),
                             tiff_short(259, {1}), tiff_short(262, {2}), strip, tiff_short(277, {3}),
                             tiff_long(278, {20000}), tiff_long(279, {64})}}),
       "TIFF 解码失败：图像数据损坏或不完整"},
      {testing::webp_bytes(pattern_image(64, 64, 3), false).substr(0, 40), "WebP 解码失败：图像数据损坏或不完整"},
  };
  for (const auto& c : cases) {
    // The peak belongs to a budget that outlasts the test, so it is reset for each case. Otherwise
    // an earlier, larger decode would count against this one.
    decode_budget().reset_peak();
    Result<Image> image = decode_image(span_of(c.bytes));
    ASSERT_FALSE(image.ok()) << c.message;
    EXPECT_EQ(image.error(), c.message);
    // Under 1 MiB at the peak shows that the failure came before a buffer of the declared size was
    // claimed.
    EXPECT_LT(decode_budget().peak(), 1u << 20) << c.message;
  }
}

TEST(DecodeImage, WebpIsScaledByTheDecoderToTheTarget) {
  for (bool lossless : {false, true}) {
    std::string webp = testing::webp_bytes(pattern_image(400, 200, 3), lossless);
    // The target is for the long side: 400 x 200 becomes 100 x 50. A target of 1000 leaves the
    // picture at 400, since decoding does not enlarge.
    Result<Image> small = decode_image(span_of(webp), 100);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(small->width, 100u);
    EXPECT_EQ(small->height, 50u);
    Result<Image> whole = decode_image(span_of(webp), 1000);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->width, 400u);
  }
}

TEST(DecodeImage, DamagedFilesGiveMessages) {
  std::string png = testing::png_bytes(pattern_image(40, 40, 3));
  std::string webp = testing::webp_bytes(pattern_image(40, 40, 3), false);
  std::string tiff = testing::tiff_bytes(pattern_image(40, 40, 3));
  // Empty input, plain text, files cut short and a JPEG start followed by text. Which message each
  // gets is left open. It must just fail and say something.
  std::string cases[] = {
      "",
      "not a picture",
      png.substr(0, png.size() / 2),
      webp.substr(0, 30),
      tiff.substr(0, 12),
      "\xFF\xD8\xFF\xE0 garbage",
  };
  for (const auto& bytes : cases) {
    Result<Image> image = decode_image(span_of(bytes));
    EXPECT_FALSE(image.ok()) << bytes.size();
    // The message is read only after a failure, since the check above does not end the loop when a
    // picture unexpectedly decodes.
    if (!image.ok()) {
      EXPECT_FALSE(image.error().empty());
    }
  }
}

TEST(Conversions, ReduceToEightBitsAndLuma) {
  Image rgb16 = Image::make(1, 1, 4, SampleType::u16);
  // Dividing by 257 maps 65535 to 255 and 257 to 1. The fourth sample is alpha and is dropped.
  uint16_t px[4] = {65535, 257, 0, 1000};
  std::memcpy(rgb16.data.data(), px, 8);
  EXPECT_EQ(to_rgb8(rgb16).data, (PixelBytes{255, 1, 0}));
  Image grey = Image::make(1, 1, 1);
  grey.data[0] = 77;
  EXPECT_EQ(to_rgb8(grey).data, (PixelBytes{77, 77, 77}));
  Image rgb = testing::solid_image(1, 1, 200, 100, 50);
  // The weights add up to 10000, so white stays 255. Here the sum is 1176500, which gives 117: the
  // fraction .65 is cut off, not rounded.
  EXPECT_EQ(to_grey8(rgb).data[0], (2126 * 200 + 7152 * 100 + 722 * 50) / 10000);
  Image f = Image::make(1, 1, 3, SampleType::f32);
  // Floats are scaled by 255 and rounded, so 0.5 gives 127.5 and then 128. Values outside 0 to 1
  // are clamped, not wrapped.
  float fv[3] = {0.5f, 2.0f, -1.0f};
  std::memcpy(f.data.data(), fv, 12);
  EXPECT_EQ(to_rgb8(f).data, (PixelBytes{128, 255, 0}));
}

// A 3 x 2 grey picture with pixel values 1..6:  1 2 3 / 4 5 6.
TEST(Orientation, TurnsAsExifDefines) {
  Image image = Image::make(3, 2, 1);
  for (int i = 0; i < 6; ++i) image.data[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    uint32_t orientation, width;
    PixelBytes pixels;
  } cases[] = {
      {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
      {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
      {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}}, {9, 3, {1, 2, 3, 4, 5, 6}},
      {0, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    Image out = apply_orientation(image, c.orientation);
    EXPECT_EQ(out.width, c.width) << c.orientation;
    EXPECT_EQ(out.data, c.pixels) << c.orientation;
  }
}

TEST(Orientation, MovesWholePixelsOfDeepFormats) {
  Image image = pattern_image(5, 3, 4, SampleType::u16);
  Image turned = apply_orientation(image, 6);
  ASSERT_EQ(turned.width, 3u);
  // A clockwise turn brings the top left pixel to the top right, x = 2 in a picture now 3 wide.
  // All four 16-bit samples must move together.
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(u16_at(turned, 2, 0, c), u16_at(image, 0, 0, c));
  // Orientation 8 is the opposite quarter turn, so the two together must restore the buffer byte
  // for byte.
  EXPECT_TRUE(apply_orientation(turned, 8).data == image.data);
}

TEST(Resample, FitsInsideTheSquare) {
  struct Case {
    uint32_t w, h, edge, fw, fh;
  } cases[] = {{6000, 4000, 400, 400, 267}, {4000, 6000, 400, 267, 400}, {3, 1000, 10, 1, 10},
               {401, 100, 400, 400, 100}, {1001, 1, 400, 400, 1}};
  for (const auto& c : cases) {
    auto [w, h] = fit_size(c.w, c.h, c.edge);
    EXPECT_EQ(w, c.fw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.fh) << c.w << "x" << c.h;
  }
}

TEST(Resample, NeverEnlargesAndKeepsTheFormat) {
  Image small = pattern_image(300, 200, 3);
  // 300 is already within 400, so the picture keeps its size.
  EXPECT_EQ(fit_image(small, 400, ResizeFilter::triangle).width, 300u);
  for (ResizeFilter f : {ResizeFilter::triangle, ResizeFilter::catmull_rom}) {
    Image big = pattern_image(600, 300, 4, SampleType::u16);
    Image out = fit_image(big, 200, f);
    EXPECT_EQ(out.width, 200u);
    EXPECT_EQ(out.height, 100u);
    EXPECT_EQ(out.channels, 4u);
    EXPECT_EQ(out.sample, SampleType::u16);
  }
}

TEST(Resample, KeepsAFlatColour) {
  Image flat = testing::solid_image(500, 300, 10, 128, 250);
  for (ResizeFilter f : {ResizeFilter::triangle, ResizeFilter::catmull_rom}) {
    // The sizes do not divide evenly, so the filter weights differ from pixel to pixel. In a flat
    // picture any set of weights that does not add up to one, at the edges too, shows as a changed
    // value.
    Image out = resize_image(flat, 123, 77, f);
    for (size_t i = 0; i < out.data.size(); i += 3) {
      ASSERT_EQ(out.data[i], 10);
      ASSERT_EQ(out.data[i + 1], 128);
      ASSERT_EQ(out.data[i + 2], 250);
    }
  }
}

TEST(EncodeJpeg, ProducesAJpegOfTheSameSizeFromAnyFormat) {
  // One grey 8-bit picture and one 16-bit picture with alpha: both have to be reduced to 8-bit RGB
  // before they can be encoded.
  for (const Image& image : {pattern_image(31, 9, 1), pattern_image(31, 9, 4, SampleType::u16)}) {
    Result<std::string> jpeg = encode_jpeg(image, 85);
    ASSERT_TRUE(jpeg.ok());
    Result<Image> back = decode_image(span_of(*jpeg));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->width, 31u);
    EXPECT_EQ(back->height, 9u);
    EXPECT_EQ(back->channels, 3u) << "grey is encoded as RGB";
  }
}

TEST(LoadPhotoImage, FileFailuresGiveTheSystemsText) {
  testing::TempDir dir;
  Result<LoadedImage> missing = load_photo_image((dir / "none.jpg").string(), 400);
  ASSERT_FALSE(missing.ok());
  // The message starts with the system's text, and what follows it is left open.
  EXPECT_EQ(missing.error().rfind("没有这个文件或文件夹", 0), 0u) << missing.error();
  testing::write_file(dir / "empty.png", "");
  EXPECT_FALSE(load_photo_image((dir / "empty.png").string(), 400).ok());
  // The path of a folder must come back as an error too.
  EXPECT_FALSE(load_photo_image(dir.path().string(), 400).ok());
}

TEST(LoadPhotoImage, RecognisesContentNotExtension) {
  testing::TempDir dir;
  testing::write_file(dir / "really-a-png.jpg", testing::png_bytes(pattern_image(20, 10, 4)));
  Result<LoadedImage> loaded = load_photo_image((dir / "really-a-png.jpg").string(), 400);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Four channels prove that the PNG decoder was used, whatever the file name says.
  EXPECT_EQ(loaded->image.channels, 4u);
}

// A RAW file with embedded previews: a 400 x 300 sensor and solid red
// previews of the given long sides, so a preview and LibRaw's picture are
// told apart by their size and colour.
std::string dng_with_previews(std::vector<uint32_t> sides, uint16_t orientation = 1) {
  // The previews are joined one after another behind the RAW data, each with sides of 4 to 3, so a
  // long side of 100 gives 100 x 75.
  std::string trailer;
  for (uint32_t side : sides) trailer += *encode_jpeg(testing::solid_image(side, side * 3 / 4, 255, 0, 0), 90);
  return testing::dng_bytes(400, 300, orientation, trailer);
}

// Looks at the first pixel with wide margins, because JPEG does not keep pure red exactly.
bool is_red(const Image& image) {
  Image rgb = to_rgb8(image);
  return rgb.data.size() >= 3 && rgb.data[0] > 200 && rgb.data[1] < 60 && rgb.data[2] < 60;
}

TEST(LoadPhotoImage, RawChoosesAPreviewOrLibRaw) {
  // The rule behind the cases: the smallest preview that reaches the target wins. Failing that, a
  // preview of at least 90 % of the sensor's long side, 360 of 400, will do. Otherwise LibRaw
  // develops the file, at half size if 200 reaches the target and at full size if not.
  struct Case {
    std::vector<uint32_t> previews;
    uint32_t target;
    uint32_t width, height;
    bool preview;
  } cases[] = {
      {{100, 200}, 64, 100, 75, true},     // the smallest preview reaching the target
      {{100, 200}, 150, 200, 150, true},
      {{200, 100}, 150, 200, 150, true},   // whatever the order in the file
      {{100, 200}, 250, 400, 300, false},  // 200 < 90 % of 400, half (200) is too small
      {{100}, 180, 200, 150, false},       // half size reaches 180
      {{380}, kFullSize, 380, 285, true},  // 380 >= 90 % of 400 serves full size
      {{100}, kFullSize, 400, 300, false},  // never half for full size
      {{}, 64, 200, 150, false},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    std::string path = (dir / "a.dng").string();
    testing::write_file(path, dng_with_previews(c.previews));
    Result<LoadedImage> loaded = load_photo_image(path, c.target);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->image.width, c.width) << c.target;
    EXPECT_EQ(loaded->image.height, c.height) << c.target;
    EXPECT_EQ(is_red(loaded->image), c.preview) << c.target;
    if (!c.preview) {
      // An orientation reported here would make the caller turn a picture that is already turned.
      EXPECT_FALSE(loaded->orientation.has_value()) << "LibRaw's picture is upright";
    }
  }
}

TEST(LoadPhotoImage, PreviewOfAPortraitRawCarriesTheRawsOrientation) {
  testing::TempDir dir;
  std::string path = (dir / "p.dng").string();
  testing::write_file(path, dng_with_previews({100}, 6));
  Result<LoadedImage> preview = load_photo_image(path, 64);
  ASSERT_TRUE(preview.ok()) << preview.error();
  // The preview's own pixels are not turned, so it has to carry the orientation of the RAW file
  // around it. The developed picture below comes out as 300 x 400 with nothing left to do.
  EXPECT_EQ(preview->orientation, 6u);
  Result<LoadedImage> developed = load_photo_image(path, kFullSize);
  ASSERT_TRUE(developed.ok()) << developed.error();
  EXPECT_EQ(developed->image.width, 300u);
  EXPECT_EQ(developed->image.height, 400u);
  EXPECT_FALSE(developed->orientation.has_value());
}

TEST(LoadPhotoImage, RefusedRawFallsBackToItsLargestPreview) {
  testing::TempDir dir;
  std::string path = (dir / "he.nef").string();
  testing::write_file(path, testing::nef_bytes(13, *encode_jpeg(testing::solid_image(160, 120, 255, 0, 0), 90)));
  // The preview is far smaller than 2400 and would not be chosen by size, but once LibRaw refuses
  // the file it is better than an error.
  Result<LoadedImage> loaded = load_photo_image(path, 2400);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->image.width, 160u);
  // The same RAW without a preview has nothing to fall back on, so LibRaw's own message reaches
  // the user.
  testing::write_file(path, testing::nef_bytes(13));
  EXPECT_EQ(load_photo_image(path, 400).error(),
            "LibRaw 解不了这个 RAW 文件：Unsupported file format or not RAW file");
  testing::write_file(path, "damaged raw file");
  Result<LoadedImage> damaged = load_photo_image(path, 400);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().rfind("LibRaw 解不了这个 RAW 文件：", 0), 0u);
}

TEST(LoadPhotoImage, JpegIsDecodedAtAReducedScale) {
  testing::TempDir dir;
  std::string path = (dir / "a.jpg").string();
  testing::write_file(path, *encode_jpeg(pattern_image(800, 600, 3), 90));
  Result<LoadedImage> loaded = load_photo_image(path, 100);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // One eighth of 800 x 600 is exactly 100 x 75, a scale that libjpeg can produce while decoding.
  EXPECT_EQ(loaded->image.width, 100u);
  EXPECT_EQ(loaded->image.height, 75u);
  EXPECT_EQ(load_photo_image(path, 1000)->image.width, 800u) << "a smaller JPEG comes at full size";
}

// A progressive JPEG whose last scan repeats thousands of times is refused
// by the scaled decoder (thumbnails, embedded previews) as by the general
// one, before either goes over the picture scan after scan.
TEST(LoadPhotoImage, AJpegWithThousandsOfScansIsRefusedByEveryDecoder) {
  const std::string too_many = "JPEG 解码失败：扫描段超过 500 个，不像正常的照片";
  const std::string plain = testing::make_progressive_jpeg(6000, 4000);
  const std::string bomb = testing::with_last_scan_repeated(plain, 3000);
  // The same refusal must come from the scaled decoder, from the general one and through the file
  // loader, so no route is left without the limit.
  EXPECT_EQ(decode_jpeg_scaled(span_of(bomb), 400).error(), too_many);
  EXPECT_EQ(decode_image(span_of(bomb), 400).error(), too_many);
  testing::TempDir dir;
  std::string path = (dir / "bomb.jpg").string();
  testing::write_file(path, bomb);
  EXPECT_EQ(load_photo_image(path, 400).error(), too_many);

  // A byte of junk after a comment before the repeats hides them from the
  // count ahead of the decode; libjpeg skips the junk, and the limit stops
  // it at scan 501.
  const std::string small = testing::make_progressive_jpeg(64, 48);
  const size_t last = small.rfind("\xFF\xDA");
  // From the last scan marker up to the end marker, whose two bytes are left out so that copies
  // can be put one after another.
  const std::string last_scan = small.substr(last, small.size() - 2 - last);
  // The comment's length of 4 counts its own two bytes and "ab", and the zero after it is the
  // junk. The literal is split because "ab" would be read as further hex digits of \x04, and the
  // size of 7 is given because the bytes contain zeros.
  std::string hidden = small.substr(0, small.size() - 2) + std::string("\xFF\xFE\x00\x04" "ab" "\x00", 7);
  // 600 copies on top of the file's own scans go past the limit of 500.
  for (int i = 0; i < 600; ++i) hidden += last_scan;
  hidden += "\xFF\xD9";
  EXPECT_EQ(decode_jpeg_scaled(span_of(hidden), 400).error(), too_many);

  // The same pictures with their scans once each decode as any progressive file.
  Result<DecodedJpeg> decoded = decode_jpeg_scaled(span_of(plain), 400);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // 6000 / 8 = 750: the scaled decoder stops at libjpeg's one-eighth scale and does not itself
  // bring the picture down to 400.
  EXPECT_EQ(decoded->width, 750u);
  EXPECT_TRUE(decode_image(span_of(small), 400).ok());
}

TEST(LoadPhotoImage, CmykJpegGoesToTheGeneralDecoder) {
  testing::TempDir dir;
  std::string path = (dir / "cmyk.jpg").string();
  testing::write_file(path, testing::cmyk_jpeg_bytes(40, 30));
  Result<LoadedImage> loaded = load_photo_image(path, 400);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The four inks have been converted: the result has three channels, not four.
  EXPECT_EQ(loaded->image.channels, 3u);
  EXPECT_EQ(loaded->image.width, 40u);
}

TEST(LoadPhotoImage, TiffKeepsItsDepthAndReportsItsOrientation) {
  testing::TempDir dir;
  std::string path = (dir / "a.tif").string();
  testing::write_file(path, testing::tiff_bytes(pattern_image(40, 30, 3, SampleType::u16), 6));
  Result<LoadedImage> loaded = load_photo_image(path, 400);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->image.sample, SampleType::u16);
  // Obeying orientation 6 would have made the picture 30 wide. The loader leaves it at 40 and
  // hands the orientation on.
  EXPECT_EQ(loaded->image.width, 40u) << "not turned by the decoder";
  EXPECT_EQ(loaded->orientation, 6u);
}

}  // namespace
}  // namespace tarnfeld

namespace tarnfeld {
namespace {

// Real camera and program files, whole and cut short: each one loads or
// gives a message; none ends the program.
TEST(LoadPhotoImage, RealFilesWholeAndCutNeverCrash) {
  testing::TempDir dir;
  int loaded = 0, files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::peer_samples_dir())) {
    const std::string ext = entry.path().extension().string();
    // Notes and XMP sidecars lie among the samples but are not pictures.
    if (ext == ".md" || ext == ".xmp") continue;
    const std::string bytes = testing::read_file(entry.path());
    ++files;
    // The whole file, its half, its quarter and its first 100 bytes at most, so the cuts fall both
    // inside the picture data and inside the headers.
    for (size_t length : {bytes.size(), bytes.size() / 2, bytes.size() / 4, std::min<size_t>(bytes.size(), 100)}) {
      // The extension is kept, so each cut file goes to the loader under the same kind of name as
      // its source.
      const std::string path = (dir / ("cut" + ext)).string();
      testing::write_file(path, bytes.substr(0, length));
      {
        Result<LoadedImage> r = load_photo_image(path, 400);
        if (r.ok()) {
          EXPECT_GT(r->image.width, 0u) << entry.path() << " " << length;
          // The buffer must hold exactly the rows that the header fields promise. A shorter one
          // would make later steps read past its end.
          EXPECT_EQ(r->image.data.size(), r->image.row_bytes() * r->image.height) << entry.path();
          // Adds 1 for a file loaded at its full length. A cut file may load or fail and is not
          // counted.
          loaded += length == bytes.size();
        } else {
          EXPECT_FALSE(r.error().empty()) << entry.path() << " " << length;
        }
      }
    }
  }
  // Guards against an empty or wrong folder, where the loop would pass without testing a file.
  EXPECT_GT(files, 10);
  EXPECT_GT(loaded, 10) << "most whole files load";
}

TEST(LoadPhotoImage, Cr3SkeletonFallsBackToItsPreview) {
  testing::TempDir dir;
  std::string path = (dir / "a.cr3").string();
  testing::write_file(path, testing::make_cr3(1620));
  // Both targets have to be served by the embedded preview with its long side of 1620: at least
  // 400 for the small target, and the whole preview for full size.
  for (uint32_t target : {400u, kFullSize}) {
    Result<LoadedImage> loaded = load_photo_image(path, target);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_GE(loaded->image.long_side(), target == 400u ? 400u : 1620u);
  }
}

}  // namespace
}  // namespace tarnfeld
