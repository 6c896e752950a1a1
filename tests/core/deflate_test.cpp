// The compressed answers of the page's calls: whatever the size and wherever
// the blocks are cut, inflating the stream gives the text back byte for byte,
// and the stream ends where the page's decompressor expects its end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/deflate.h"
#include "fixtures/support.h"

namespace tarnfeld {
namespace {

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
    EXPECT_EQ(testing::inflate_raw(*packed), c.text) << c.what;
  }
}

// A large answer travels as JSON arrays of whole elements, each compressed
// on its own: joined again, the pieces give back the array's elements exactly.
TEST(IpcDeflate, AnArrayCutIntoPiecesGivesBackEveryElementInOrder) {
  constexpr size_t kMiB = size_t{1} << 20;
  // An array of records of about 100 bytes each with the end of each one.
  auto array_of = [](size_t count) {
    std::string text = "[";
    std::vector<size_t> ends;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += R"({"path":"/Volumes/鸟类/斑头雁/DSC_)" + std::to_string(i) + R"(.NEF","note":"a,b]\"c"})";
      ends.push_back(text.size());
    }
    text += ']';
    return std::pair{text, ends};
  };
  struct Case {
    const char* what;
    size_t count, piece_bytes, pieces;
  } cases[] = {
      {"an empty array gives no piece", 0, kMiB, 0},
      {"a single element", 1, kMiB, 1},
      {"elements larger than a piece, one each", 3, 10, 3},
      {"many elements in pieces of about a megabyte", 40000, kMiB, 3},
  };
  for (const auto& c : cases) {
    auto [text, ends] = array_of(c.count);
    auto pieces = cut_array(text, ends, c.piece_bytes);
    EXPECT_EQ(pieces.size(), c.pieces) << c.what << ", " << text.size() << " bytes";
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i][1].size(), c.piece_bytes) << c.what;
    auto packed = deflate_pieces(pieces);
    ASSERT_TRUE(packed) << c.what;
    ASSERT_EQ(packed->lengths.size(), pieces.size()) << c.what;
    std::string elements;
    size_t at = 0;
    for (size_t length : packed->lengths) {
      std::string piece = testing::inflate_raw(std::string_view(packed->bytes).substr(at, length));
      at += length;
      ASSERT_TRUE(piece.size() > 2 && piece.front() == '[' && piece.back() == ']') << c.what;
      elements += (elements.empty() ? "" : ",") + piece.substr(1, piece.size() - 2);
    }
    EXPECT_EQ(at, packed->bytes.size()) << c.what;
    EXPECT_EQ("[" + elements + "]", text) << c.what;
  }
}

TEST(IpcDeflate, ALibraryResultShrinksToAFractionOfItsSize) {
  std::string text = records(8 << 20);
  auto packed = deflate_raw(text);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), text.size() / 5);
}

}  // namespace
}  // namespace tarnfeld
