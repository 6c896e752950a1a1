// Raw deflate streams (no zlib or gzip framing), the form in which large
// answers travel to the page, which inflates them with its own
// DecompressionStream("deflate-raw").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnfeld {

// How a compressed piece ends. A closing piece ends the stream; an open one
// ends with a sync flush, on a byte boundary, so that another piece can follow
// it: pieces joined in order, the last one closing, are one stream.
enum class DeflateEnd { closes, stays_open };

// `text` compressed on all cores; none when zlib fails (the caller then uses
// the text as it is).
std::optional<std::string> deflate_raw(std::string_view text, DeflateEnd end = DeflateEnd::closes);

}  // namespace tarnfeld
