// Large answers to the page's calls travel compressed. WebKit reads a scheme
// response in 8 KiB pieces, each one turn of the main loop here and one
// message to the web process, so a 50 MB library result costs some 6,000 of
// them; compressed it is a few percent of that, and the page's own
// decompressor undoes it in native code.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>

#include "core/deflate.h"

namespace tarnfeld {

namespace {

// Each block is compressed on its own core. It starts with the 32 KiB before
// it as its dictionary, so matches across the seam are not lost.
constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kWindow = size_t{32} << 10;

// Deflates one block into `out`. Every block but the last one ends with
// a sync flush, which ends on a byte boundary without closing the stream: the
// blocks' outputs joined in order are one raw deflate stream.
bool deflate_block(std::string_view text, size_t begin, bool closes, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  size_t size = std::min(kBlock, text.size() - begin);
  bool ok = true;
  if (begin > 0) {
    size_t window = std::min(kWindow, begin);
    ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(text.data() + begin - window),
                              static_cast<uInt>(window)) == Z_OK;
  }
  if (ok) {
    // Room for the worst case and the flush marker: one deflate call suffices.
    out.resize(deflateBound(&z, size) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + begin));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, closes ? Z_FINISH : Z_SYNC_FLUSH);
    ok = closes ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(z.total_out);
  }
  deflateEnd(&z);
  return ok;
}

// Deflates the texts of one piece as one closed stream into `out`.
bool deflate_piece(const std::vector<std::string_view>& texts, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  size_t size = 0;
  for (auto t : texts) size += t.size();
  // Room for the worst case: the calls below never run out of output.
  out.resize(deflateBound(&z, size) + 16 * (texts.size() + 1));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  bool ok = true;
  for (size_t i = 0; ok && i <= texts.size(); ++i) {
    std::string_view t = i < texts.size() ? texts[i] : std::string_view();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(t.data()));
    z.avail_in = static_cast<uInt>(t.size());
    bool last = i == texts.size();
    int rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    ok = last ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_in == 0;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

}  // namespace

std::optional<DeflatedPieces> deflate_pieces(const std::vector<std::vector<std::string_view>>& pieces) {
  std::vector<std::string> packed(pieces.size());
  std::vector<char> ok(pieces.size(), 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces.size(), 1), [&](const auto& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) ok[i] = deflate_piece(pieces[i], packed[i]);
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  DeflatedPieces out;
  size_t total = 0;
  for (const auto& p : packed) total += p.size();
  out.bytes.reserve(total);
  for (auto& p : packed) {
    out.bytes += p;
    out.lengths.push_back(p.size());
    std::string().swap(p);
  }
  return out;
}

std::vector<std::vector<std::string_view>> cut_array(std::string_view array, const std::vector<size_t>& ends,
                                                     size_t piece_bytes) {
  static constexpr std::string_view kOpen = "[", kClose = "]";
  std::vector<std::vector<std::string_view>> pieces;
  size_t begin = 1;  // past the opening bracket, then past each comma
  for (size_t i = 0; i < ends.size(); ++i) {
    bool last = i + 1 == ends.size();
    if (!last && ends[i] - begin < piece_bytes) continue;
    pieces.push_back({kOpen, array.substr(begin, ends[i] - begin), kClose});
    begin = ends[i] + 1;
  }
  return pieces;
}

std::optional<std::string> deflate_raw(std::string_view text) {
  size_t blocks = std::max<size_t>(1, (text.size() + kBlock - 1) / kBlock);
  std::vector<std::string> parts(blocks);
  std::vector<char> ok(blocks, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const auto& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) ok[i] = deflate_block(text, i * kBlock, i + 1 == blocks, parts[i]);
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (auto& p : parts) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

}  // namespace tarnfeld
