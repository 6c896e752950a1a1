/*
 * Checks the thin layer over LibRaw that reads a RAW file's size, decodes it to 8-bit RGB, frees
 * the result and turns error codes into text. Files are built in memory and passed as pointer and
 * length, and a return of 0 means success. A decoded record keeps its handle and pixels until the
 * free call clears both.
 */
#include "raw_shim.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/pictures.h"
#include "pictures/image.h"

namespace tarnfeld {
namespace {

using testing::dng_bytes;
using testing::nef_bytes;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Stored 64 x 48 with flip 6, a quarter turn, so the sides come back swapped.
TEST(RawShim, InfoReportsTheUprightSizeOfAPortraitDng) {
  std::string dng = dng_bytes(64, 48, 6);
  RawInfo info{};
  ASSERT_EQ(tfd_raw_info(bytes_of(dng), dng.size(), &info), 0);
  EXPECT_EQ(info.width, 48);
  EXPECT_EQ(info.height, 64);
  EXPECT_EQ(info.flip, 6);
}

TEST(RawShim, DecodesUprightAtFullAndHalfSize) {
  std::string dng = dng_bytes(64, 48, 6);
  struct Case {
    int half;
    uint32_t width, height;
  } cases[] = {{0, 48, 64}, {1, 24, 32}};
  for (const auto& c : cases) {
    RawImage image;
    ASSERT_EQ(tfd_raw_decode(bytes_of(dng), dng.size(), c.half, &image), 0) << c.half;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.channels, 3u);
    EXPECT_EQ(image.bits, 8u);
    // A lower bound only: 48 x 64 x 3 = 9216 bytes at full size, 24 x 32 x 3 = 2304 at half.
    EXPECT_GE(image.size, uint64_t{c.width} * c.height * 3);
    EXPECT_NE(image.handle, nullptr);
    tfd_raw_free(&image);
    EXPECT_EQ(image.handle, nullptr);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, c.width) << "free keeps the sizes";
    tfd_raw_free(&image);  // a second free does nothing
  }
}

TEST(RawShim, RefusesNikonHighEfficiency) {
  for (uint16_t compression : {13, 14}) {
    std::string nef = nef_bytes(compression);
    RawInfo info{};
    // A failing info call leaves its record untouched, unlike a failing decode, which zeroes its
    // own.
    EXPECT_EQ(tfd_raw_info(bytes_of(nef), nef.size(), &info), -2) << compression;
    EXPECT_EQ(info.width, 0) << "the record is left as it was";
    RawImage image;
    EXPECT_EQ(tfd_raw_decode(bytes_of(nef), nef.size(), 0, &image), -2) << compression;
    EXPECT_EQ(image.handle, nullptr);
  }
  EXPECT_STREQ(tfd_raw_strerror(-2), "Unsupported file format or not RAW file");
}

TEST(RawShim, OpensTheSameNefWithAnotherCompression) {
  // Shows that the refusal above comes from the compression test, not from
  // LibRaw failing to read the fixture.
  std::string nef = nef_bytes(1);
  RawInfo info{};
  EXPECT_EQ(tfd_raw_info(bytes_of(nef), nef.size(), &info), 0);
}

TEST(RawShim, NonRawInputFailsAndLeavesTheRecordZero) {
  std::string jpeg = *encode_jpeg(Image::make(16, 16, 3), 90);
  for (const std::string& input : {jpeg, std::string()}) {
    RawImage image;
    // Junk goes in first, so the comparison with a zeroed record proves that the failing decode
    // itself clears it.
    std::memset(&image, 0xAB, sizeof image);
    int32_t rc = tfd_raw_decode(bytes_of(input), input.size(), 0, &image);
    EXPECT_NE(rc, 0);
    RawImage zero{};
    EXPECT_EQ(std::memcmp(&image, &zero, sizeof image), 0);
    RawInfo info{};
    EXPECT_NE(tfd_raw_info(bytes_of(input), input.size(), &info), 0);
  }
}

TEST(RawShim, FreeOfNullOrZeroedRecordIsHarmless) {
  tfd_raw_free(nullptr);
  RawImage zero{};
  tfd_raw_free(&zero);
  SUCCEED();
}

TEST(RawShim, ErrorTexts) {
  EXPECT_STREQ(tfd_raw_strerror(-1), "Unspecified error");
  EXPECT_STREQ(tfd_raw_strerror(-100007), "Unsufficient memory");
  EXPECT_STREQ(tfd_raw_strerror(-123456), "Unknown error code");
}

}  // namespace
}  // namespace tarnfeld
