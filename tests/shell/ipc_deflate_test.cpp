// The compressed answers of the page's calls: whatever the size and wherever
// the blocks are cut, inflating the stream gives the text back byte for byte,
// and the stream ends where the page's decompressor expects its end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "shell/internal.h"

namespace tarnfeld::shell {
namespace {

// Inflates a raw deflate stream; fails the test unless the stream ends
// exactly at the end of the input.
std::string inflate_all(const std::string& packed, size_t expected_size) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(expected_size + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Photo records as the library result carries them, Chinese folder names
// included, so multi-byte characters straddle the block seams.
std::string records(size_t bytes) {
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i) {
    out += R"({"path":"/Volumes/鸟类/2024/斑头雁/DSC_)" + std::to_string(10000 + i) +
           R"(.NEF","rawPath":null,"sizeBytes":)" + std::to_string(25000000 + i * 7919) + "},";
  }
  out.back() = ']';
  return out;
}

std::string noise(size_t bytes) {
  std::mt19937 random(19);
  std::string out(bytes, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

TEST(IpcDeflate, InflatesBackToTheSameBytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"one short text", records(70 << 10)},
      {"exactly one block", records(kMiB).substr(0, kMiB)},
      {"one block and a byte", records(kMiB + 1).substr(0, kMiB + 1)},
      {"several blocks of records", records(3 * kMiB + 12345)},
      {"incompressible bytes over two blocks", noise(kMiB + kMiB / 2)},
  };
  for (const auto& c : cases) {
    auto packed = deflate_raw(c.text);
    ASSERT_TRUE(packed) << c.what;
    EXPECT_EQ(inflate_all(*packed, c.text.size()), c.text) << c.what;
  }
}

TEST(IpcDeflate, ALibraryResultShrinksToAFractionOfItsSize) {
  std::string text = records(8 << 20);
  auto packed = deflate_raw(text);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), text.size() / 5);
}

}  // namespace
}  // namespace tarnfeld::shell
