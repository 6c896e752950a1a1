// Turns a photo's marks into XMP text: cuts every property the system
// manages out of an existing sidecar and inserts one new rdf:Description,
// leaving every other byte as it was; or fills a fresh packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "marks/marks.h"
#include "marks/xmp_reader.h"

namespace tarnfeld {

// What the library knows of a sidecar beyond its text.
struct SidecarContext {
  // The xmp:Rating that the library records as its own last write into the
  // sidecar. The marks import takes a sidecar's rating over as if the system
  // had written it, though no own property says so: such a rating is the
  // system's to change and to drop, like one that its own properties name.
  std::optional<int32_t> rating_written;
  // Another photo uses the file too, so it must stay: an existing sidecar is
  // then never answered with none, and what is left once the system's
  // properties are cut out is the new text.
  bool keep_file = false;
};

// The new sidecar text; none when there is nothing to write (without
// `existing`: create no file; with it: the caller removes the sidecar); or
// an error text, and the caller leaves the file as it is:
// "这个 .xmp 文件里没有找到 XMP 数据，没有改动它" or the reader's errors.
// Pure: reads and writes no file.
Result<std::optional<std::string>> update_xmp_text(std::optional<std::string_view> existing, const Marks& marks,
                                                   const SidecarContext& context = {});

// The xmp:Rating the system itself wrote last into a sidecar, from its own
// properties: -1 for a reject flag, else its own positive rating; none else.
std::optional<int32_t> last_written_rating(const decltype(ParsedXmp::own_properties)& own_properties);

// The system's rdf:Description for `marks` in the sidecar `parsed`, or none
// when it would carry no attribute and no bag.
std::optional<std::string> build_own_description(const ParsedXmp& parsed, const Marks& marks);

struct MergedBag {
  std::vector<std::string> full;   // kept items, then the added ones
  std::vector<std::string> added;  // the items this write adds
};
// Keeps every existing item that the system did not add earlier (other
// programs' keywords survive, even one equal to a species name) and appends
// the new items not already kept.
MergedBag merge_keyword_bag(const std::vector<std::string>& existing, const std::vector<std::string>& previous,
                            const std::vector<std::string>& added);

// One property holding an rdf:Bag of `items`; empty text for no items.
std::string write_bag(std::string_view rdf_prefix, std::string_view property, const std::vector<std::string>& items);

}  // namespace tarnfeld
