// The records that describe one photo and its marks, with their JSON forms:
// `Photo` (the stored and sent record, its EXIF fields flattened in),
// `PhotoState` with its `Identification` (the marks the page saves), and
// `FailedPath` (one failure in a batch result).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tarnfeld {

// Capture metadata read from EXIF. Every field is absent when it was not
// found or not valid. Equality compares floating values as numbers, so a
// NaN equals nothing and 0 equals -0.
struct ExifMeta {
  std::optional<std::string> taken_at;   // "YYYY-MM-DD HH:MM:SS", the camera's clock
  std::optional<uint32_t> subsec_ms;     // 0 to 999
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lens;
  std::optional<double> focal_length;    // millimetres, > 0
  std::optional<double> f_number;        // > 0
  std::optional<std::string> exposure;   // "1/250", "2", "1.3"
  std::optional<uint32_t> iso;           // not 0
  std::optional<double> lat;             // decimal degrees, south negative
  std::optional<double> lon;             // decimal degrees, west negative
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> orientation;   // 1 to 8

  // True when all fourteen fields are absent.
  bool empty() const;
  bool operator==(const ExifMeta&) const = default;
};

// One photo: an image file, or a JPEG with its RAW companion. Its JSON form
// has the keys path, rawPath, fileName, folder, formats, sizeBytes,
// modifiedMs, then the fourteen EXIF keys (takenAt ... orientation), always
// all 21 of them, absent values as null.
struct Photo {
  std::string path;                     // the key of the photo everywhere
  std::optional<std::string> raw_path;  // the RAW companion of a JPEG
  std::string file_name;                // last component of `path`
  std::string folder;                   // `path` without its last component
  std::vector<std::string> formats;     // "JPG", then the companion's, e.g. "NEF"
  uint64_t size_bytes = 0;
  uint64_t modified_ms = 0;             // milliseconds since 1970 UTC
  ExifMeta exif;

  bool operator==(const Photo&) const = default;
};

// Appends the compact JSON object of `photo` to `out`; never fails.
void serialize_photo(const Photo& photo, std::string& out);
std::string serialize_photo(const Photo& photo);
// Writes the record as one value of a JSON writer (an array item or a
// member's value).
void write_photo(JsonWriter& w, const Photo& photo);
// "[photo,photo,...]" with no white space.
std::string serialize_photos(const std::vector<Photo>& photos);

// Reads one record from a JSON text: one object (white space around it
// allowed), the seven own keys required except `rawPath`, the EXIF keys
// optional, other keys ignored, a repeated known key rejected, unsigned
// fields only as JSON integers in range. The error carries the reader's
// message; callers that read stored rows skip a rejected text.
Result<Photo> deserialize_photo(std::string_view text);

// ---------------------------------------------------------------------------
// Marks.

// A species identification. `species` and `result` are free JSON values whose
// object members are held in ascending key order; a null species is none.
struct Identification {
  std::string status;              // "ai", "pending", "confirmed", "unidentified"
  std::optional<Json> species;
  Json result;                     // may be the JSON value null

  bool operator==(const Identification&) const = default;
};

// The marks of one photo, keyed by path.
struct PhotoState {
  std::string path;
  uint8_t rating = 0;                        // 0 to 5 when stored
  std::optional<std::string> flag;           // "pick" or "reject"
  bool favorite = false;
  std::optional<Identification> identification;
  std::optional<double> sharpness;

  bool operator==(const PhotoState&) const = default;
};

// Writes {"path","rating","flag","favorite","identification","sharpness"} in
// this order; the identification as {"status","species","result"}.
void write_photo_state(JsonWriter& w, const PhotoState& state);

// Writes the member `rating` of an object being written. Every writer of a
// `rating` member (the states here, the marks digest) uses it so that the
// digest and the page see one form.
void write_rating_field(JsonWriter& w, uint8_t rating);

// The JSON form of a state, shared by every record that holds one (the
// stored form keeps its species and result as texts): `write_species_result`
// writes the identification's "species" and "result" members.
template <class State, class WriteSpeciesResult>
void write_state_json(JsonWriter& w, const State& s, WriteSpeciesResult write_species_result) {
  w.begin_object();
  w.key("path").value(s.path);
  write_rating_field(w, s.rating);
  w.key("flag").value(s.flag);
  w.key("favorite").value(s.favorite);
  w.key("identification");
  if (s.identification) {
    w.begin_object();
    w.key("status").value(s.identification->status);
    write_species_result(*s.identification);
    w.end_object();
  } else {
    w.null();
  }
  w.key("sharpness").value(s.sharpness);
  w.end_object();
}
std::string photo_state_json(const PhotoState& state);

// Reads a `PhotoState` from a JSON object, or from an array of its values in
// field order. Messages are the reader's: "missing field `path`",
// "invalid type: floating point `2.5`, expected u8",
// "invalid value: integer `300`, expected u8",
// "invalid length 0, expected struct PhotoState with 6 elements", ...
Result<PhotoState> read_photo_state(const Json& v);
Result<Identification> read_identification(const Json& v);
// A JSON array of states; stops at the first element that does not fit.
Result<std::vector<PhotoState>> read_photo_states(const Json& v);

// One failure in a batch result: {"path","error"}.
struct FailedPath {
  std::string path;
  std::string error;

  bool operator==(const FailedPath&) const = default;
};

void write_failed_path(JsonWriter& w, const FailedPath& failed);
void write_failed_paths(JsonWriter& w, const std::vector<FailedPath>& failed);

}  // namespace tarnfeld
