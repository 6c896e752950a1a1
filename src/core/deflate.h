// Raw deflate streams (no zlib or gzip framing), the form in which large
// answers travel to the page, which inflates them with its own
// DecompressionStream("deflate-raw").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnfeld {

// `text` compressed on all cores; none when zlib fails (the caller then uses
// the text as it is).
std::optional<std::string> deflate_raw(std::string_view text);

// Independent raw deflate streams, one for each piece, which the page can
// inflate apart and in any order. A piece is a list of texts compressed as
// one text, joined in order.
struct DeflatedPieces {
  std::string bytes;            // the streams, one after the other
  std::vector<size_t> lengths;  // the length of each stream in `bytes`
};

// The pieces compressed on all cores; none when zlib fails.
std::optional<DeflatedPieces> deflate_pieces(const std::vector<std::vector<std::string_view>>& pieces);

// Cuts a JSON array written compactly ("[a,b,c]"), whose elements end at
// `ends` (the offset just past each), into pieces of whole elements of
// about `piece_bytes` each. Every piece is itself a JSON array: "[", a run of
// elements, "]". An empty array gives no piece.
std::vector<std::vector<std::string_view>> cut_array(std::string_view array, const std::vector<size_t>& ends,
                                                     size_t piece_bytes);

}  // namespace tarnfeld
