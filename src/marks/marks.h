// The marks of one photo as they travel to XMP sidecars and exported files:
// the records, their JSON readers, and the marks digest that the library
// keeps per sidecar to know whether it is current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tarnfeld {

// The identified species of a photo.
struct Species {
  std::string latin;
  std::string cn;
  std::string clade;
  // "confirmed" or "ai" as the page sends them; other texts are carried.
  std::string status;
  // Taken over from another photo of the same burst.
  bool inherited = false;
  std::optional<int64_t> taxon_id;
  // Recorded as occurring in China.
  bool cn_catalog = false;

  bool operator==(const Species&) const = default;
};

struct Marks {
  // 0 means no stars. Values above 5 are carried; writers clamp them.
  uint8_t rating = 0;
  // "pick" or "reject" as the page sends them; other texts are carried.
  std::optional<std::string> flag;
  bool favorite = false;
  std::optional<Species> species;

  // No stars, no flag, not a favourite, no species.
  bool empty() const { return rating == 0 && !flag && !favorite && !species; }
  bool operator==(const Marks&) const = default;
};

// One item of `sync_xmp`: the photo path with its marks beside it in the
// same JSON object.
struct XmpItem {
  std::string path;
  Marks marks;
};

// Readers with the bridge's messages ("invalid type: null, expected a
// boolean", "invalid value: integer `256`, expected u8", ...). A record may
// be an object (unknown keys ignored) or an array by field position.
Result<Marks> read_marks(const Json& v);
Result<Species> read_species(const Json& v);
// The `items` argument of `sync_xmp`: an array of objects, each with a
// required `path`. One bad value refuses the whole list.
Result<std::vector<XmpItem>> read_xmp_items(const Json& v);

// The canonical compact JSON text of `marks`. Its bytes are stored in the
// library (table xmp_written) and compared as text, so this form must never
// change: {"rating":3,"flag":"pick","favorite":true,"species":null}
std::string marks_digest(const Marks& marks);

}  // namespace tarnfeld
