/*
 * Converts photo records, photo states and identifications to JSON and back, and writes lists of
 * failed paths. A photo is appended directly to a string, and is read by a SAX handler that fills
 * the record while the parser runs and is then asked whether a required key was missing. Enum
 * order ties the photo keys, their kinds and the seen flags together, so these have to change as
 * one. States and identifications are read from JSON that is already parsed, either as an object
 * with keys or as an array by position. Reading stops at the first error, which comes back as the
 * failed Result.
 */
#include "db/photo.h"

#include <array>
#include <charconv>
#include <limits>

namespace tarnfeld {

// Compares with a default-built record instead of testing each field, so a field that is set
// counts even when its value is zero: a latitude of 0.0 is not the same as no latitude.
bool ExifMeta::empty() const { return *this == ExifMeta{}; }

// ---------------------------------------------------------------------------
// Writing a Photo.

namespace {

// Nothing is escaped here, so a key with a quote or backslash would break the JSON. `first` drops
// the comma that otherwise separates this member from the one before.
void put_key(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(key);  // keys are plain ASCII names
  out += "\":";
}

// The largest uint64_t has 20 digits, so 24 bytes always suffice and the error code of to_chars
// needs no check. No terminating zero is written; r.ptr marks the end.
void put_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The overload is picked by the field's type, so serialize_photo can write every plain member in
// the same way.
void put(std::string& out, const std::string& s) { append_json_string(out, s); }
void put(std::string& out, uint64_t v) { put_uint(out, v); }
void put(std::string& out, uint32_t v) { put_uint(out, v); }
void put(std::string& out, double v) { append_json_double(out, v); }
// An unset value is written as null, so its key still appears. The plain overloads must stay above
// this template: for strings and numbers, the inner call finds only what was declared before it.
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  if (v)
    put(out, *v);
  else
    out += "null";
}

}  // namespace

// Appends to `out` without clearing it, which lets serialize_photos build a list in one buffer.
// Each key must match its entry in kFieldKeys: the reader skips keys it does not know, so a
// misspelt optional key would lose its value without an error, and a misspelt required one would
// make the record unreadable.
void serialize_photo(const Photo& p, std::string& out) {
  const ExifMeta& m = p.exif;
  out.push_back('{');
  put_key(out, "path", true), put(out, p.path);
  put_key(out, "rawPath", false), put(out, p.raw_path);
  put_key(out, "fileName", false), put(out, p.file_name);
  put_key(out, "folder", false), put(out, p.folder);
  put_key(out, "formats", false);
  out.push_back('[');
  for (size_t i = 0; i < p.formats.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, p.formats[i]);
  }
  out.push_back(']');
  put_key(out, "sizeBytes", false), put(out, p.size_bytes);
  put_key(out, "modifiedMs", false), put(out, p.modified_ms);
  put_key(out, "takenAt", false), put(out, m.taken_at);
  put_key(out, "subsecMs", false), put(out, m.subsec_ms);
  put_key(out, "make", false), put(out, m.make);
  put_key(out, "model", false), put(out, m.model);
  put_key(out, "lens", false), put(out, m.lens);
  put_key(out, "focalLength", false), put(out, m.focal_length);
  put_key(out, "fNumber", false), put(out, m.f_number);
  put_key(out, "exposure", false), put(out, m.exposure);
  put_key(out, "iso", false), put(out, m.iso);
  put_key(out, "lat", false), put(out, m.lat);
  put_key(out, "lon", false), put(out, m.lon);
  put_key(out, "width", false), put(out, m.width);
  put_key(out, "height", false), put(out, m.height);
  put_key(out, "orientation", false), put(out, m.orientation);
  out.push_back('}');
}

std::string serialize_photo(const Photo& photo) {
  std::string out;
  // Only a starting capacity; a longer record makes the string grow.
  out.reserve(512);
  serialize_photo(photo, out);
  return out;
}

// The text goes in raw, as one finished value, so the caller must have written the key or opened
// the array it belongs to.
void write_photo(JsonWriter& w, const Photo& photo) { w.raw(serialize_photo(photo)); }

std::string serialize_photos(const std::vector<Photo>& photos) {
  std::string out;
  // Reserves 512 bytes a photo plus two for the brackets: 3 photos reserve 1538 bytes. An empty
  // list yields "[]".
  out.reserve(photos.size() * 512 + 2);
  out.push_back('[');
  for (size_t i = 0; i < photos.size(); ++i) {
    if (i) out.push_back(',');
    serialize_photo(photos[i], out);
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------------------
// Reading a Photo.
//
// The reader is a SAX handler over the JSON parser so that it can see what a
// DOM hides: a key given twice, and whether a number was written as an
// integer. Members with unknown keys are skipped without being built.

namespace {

// The values index kFieldKeys and seen_, so the order here and in that table must be the same. The
// EXIF keys must also stay together at the end, because scalar() accepts null for every field from
// kTakenAt on. kUnknown is negative and must never be used as an index.
enum Field : int {
  kPath, kRawPath, kFileName, kFolder, kFormats, kSizeBytes, kModifiedMs,  // own keys
  kTakenAt, kSubsecMs, kMake, kModel, kLens, kFocalLength, kFNumber, kExposure, kIso,
  kLat, kLon, kWidth, kHeight, kOrientation,  // EXIF keys
  kFieldCount,
  kUnknown = -1,
};

constexpr std::array<std::string_view, kFieldCount> kFieldKeys = {
    "path",     "rawPath",  "fileName",    "folder",  "formats",  "sizeBytes", "modifiedMs",
    "takenAt",  "subsecMs", "make",        "model",   "lens",     "focalLength", "fNumber",
    "exposure", "iso",      "lat",         "lon",     "width",    "height",    "orientation"};

// What a field accepts. kText and kOptText both take a string, but only kOptText may be null.
enum class Kind { kText, kOptText, kList, kU64, kU32, kF64 };

// A new field that is not a uint32_t needs a case here, or it falls to the default and is read as
// one.
Kind field_kind(int f) {
  switch (f) {
    case kPath: case kFileName: case kFolder: return Kind::kText;
    case kRawPath: case kTakenAt: case kMake: case kModel: case kLens: case kExposure: return Kind::kOptText;
    case kFormats: return Kind::kList;
    case kSizeBytes: case kModifiedMs: return Kind::kU64;
    case kFocalLength: case kFNumber: case kLat: case kLon: return Kind::kF64;
    default: return Kind::kU32;
  }
}

const char* expected_of(Kind k) {
  switch (k) {
    case Kind::kText: case Kind::kOptText: return "a string";
    case Kind::kList: return "a sequence";
    case Kind::kU64: return "u64";
    case Kind::kU32: return "u32";
    default: return "f64";
  }
}

// A linear scan of the 21 keys; the position found is the Field value.
int field_of(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i)
    if (kFieldKeys[i] == key) return i;
  return kUnknown;
}

// Receives the parser's events one by one. depth_ is 0 before the photo object, 1 among its
// members and 2 or more inside a member's list or object; together with field_, the last key seen
// at depth 1, it decides where a value goes. Returning false from a handler stops the parse, and
// `error` then says why.
class PhotoReader : public nlohmann::json_sax<Json> {
 public:
  Photo photo;
  std::string error;

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  // The parser reports -3 here, 3 as unsigned and 3.0 as a float. Wrapping each in Json keeps that
  // difference for set_unsigned to test.
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override {
    if (depth_ == 2 && in_formats_) {
      photo.formats.push_back(std::move(v));
      return true;
    }
    // At depth 0 the whole text is a bare string, which is no photo. Deeper than 1, the string
    // lies inside an unknown member and is skipped.
    if (depth_ != 1) return depth_ > 1 || reject(invalid_type(Json(v), "struct Photo"));
    return set_string(std::move(v));
  }
  bool binary(binary_t&) override { return reject("binary value"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Keys of nested objects must not touch field_: it stays kUnknown while an unknown member is
    // skipped, so an inner "path" is not mistaken for the photo's own.
    if (depth_ != 1) return true;
    field_ = field_of(k);
    if (field_ == kUnknown) return true;
    // Only known keys are checked for repeats; an unknown key may come twice.
    if (seen_[field_]) return reject("duplicate field `" + k + "`");
    seen_[field_] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

  // The first required key that never came, in the order of the record.
  bool check_required() {
    // seen_ is set by the key, before its value is read. That is enough, because a null or wrongly
    // typed value for one of these fields has already stopped the parse.
    for (int f : {kPath, kFileName, kFolder, kFormats, kSizeBytes, kModifiedMs})
      if (!seen_[f]) return reject(missing_field(kFieldKeys[f]));
    return true;
  }

 private:
  // Keeps the first message and returns false, so a handler can report and stop in one statement.
  bool reject(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // A value that starts a container: the photo object itself, the formats
  // list, or a container inside an unknown member (skipped).
  bool open(const Json& kind) {
    if (depth_ == 0 && !kind.is_object()) return reject(invalid_type(kind, "struct Photo"));
    // "formats" with an array is the only known member that may open a container. "make": {}
    // fails, while an unknown member falls through and is only counted in depth_.
    if (depth_ == 1 && field_ != kUnknown) {
      if (field_ != kFormats || !kind.is_array()) return reject(invalid_type(kind, expected_of(field_kind(field_))));
      in_formats_ = true;
    } else if (depth_ == 2 && in_formats_) {
      return reject(invalid_type(kind, "a string"));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Back among the photo's members, the list is over. Without this reset, strings in the array
    // of a later unknown member would be added to the formats.
    if (depth_ == 1) in_formats_ = false;
    return true;
  }

  // Handles every value that is neither a string nor a container. Depth is settled first, because
  // field_ describes the value only when it stands directly in the photo object.
  bool scalar(const Json& v) {
    if (depth_ == 0) return reject(invalid_type(v, "struct Photo"));
    if (depth_ == 2 && in_formats_) return reject(invalid_type(v, "a string"));
    if (depth_ > 1 || field_ == kUnknown) return true;
    Kind kind = field_kind(field_);
    // Leaves the field unset. The raw path comes before kTakenAt and passes by its kind; a null
    // "sizeBytes" meets neither test and fails below as a wrong type.
    if (v.is_null() && (kind == Kind::kOptText || field_ >= kTakenAt)) return true;  // absent
    switch (kind) {
      case Kind::kU64: return set_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64");
      case Kind::kU32: return set_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32");
      case Kind::kF64:
        // Integers are accepted too, so a focal length written as 50 is read as 50.0.
        if (!v.is_number()) return reject(invalid_type(v, "f64"));
        double_field() = v.get<double>();
        return true;
      default: return reject(invalid_type(v, expected_of(kind)));
    }
  }

  // Tells a wrong type from a wrong value: 3.0 is not an integer and fails as a type, while -3, or
  // 4294967296 for a u32 field, fails as an invalid value. The check against `max` is what makes
  // the casts to uint32_t below lossless.
  bool set_unsigned(const Json& v, uint64_t max, const char* expected) {
    if (!v.is_number_integer()) return reject(invalid_type(v, expected));
    if (!v.is_number_unsigned() || v.get<uint64_t>() > max)
      return reject("invalid value: " + describe_json(v) + ", expected " + expected);
    uint64_t n = v.get<uint64_t>();
    switch (field_) {
      case kSizeBytes: photo.size_bytes = n; break;
      case kModifiedMs: photo.modified_ms = n; break;
      case kSubsecMs: photo.exif.subsec_ms = static_cast<uint32_t>(n); break;
      case kIso: photo.exif.iso = static_cast<uint32_t>(n); break;
      case kWidth: photo.exif.width = static_cast<uint32_t>(n); break;
      case kHeight: photo.exif.height = static_cast<uint32_t>(n); break;
      // Only u64 and u32 fields get here, and orientation is the one left. A new number field
      // needs its own case, or it would overwrite the orientation.
      default: photo.exif.orientation = static_cast<uint32_t>(n); break;
    }
    return true;
  }

  // To be called only for the fields that field_kind maps to kF64; any other would end up in the
  // longitude.
  std::optional<double>& double_field() {
    switch (field_) {
      case kFocalLength: return photo.exif.focal_length;
      case kFNumber: return photo.exif.f_number;
      case kLat: return photo.exif.lat;
      default: return photo.exif.lon;
    }
  }

  bool set_string(std::string v) {
    if (field_ == kUnknown) return true;
    switch (field_) {
      case kPath: photo.path = std::move(v); return true;
      case kRawPath: photo.raw_path = std::move(v); return true;
      case kFileName: photo.file_name = std::move(v); return true;
      case kFolder: photo.folder = std::move(v); return true;
      case kTakenAt: photo.exif.taken_at = std::move(v); return true;
      case kMake: photo.exif.make = std::move(v); return true;
      case kModel: photo.exif.model = std::move(v); return true;
      case kLens: photo.exif.lens = std::move(v); return true;
      case kExposure: photo.exif.exposure = std::move(v); return true;
      // The field wants a number or a list. No case above has run, so `v` has not been moved from
      // and can still be described in the message.
      default: return reject(invalid_type(Json(v), expected_of(field_kind(field_))));
    }
  }

  int depth_ = 0;
  int field_ = kUnknown;
  bool in_formats_ = false;
  std::array<bool, kFieldCount> seen_{};
};

}  // namespace

// The last argument makes the parse strict, so text after the closing brace fails as well.
// Required keys can be checked only after the parse, once all members have been seen.
Result<Photo> deserialize_photo(std::string_view text) {
  PhotoReader reader;
  bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(reader.error.empty() ? "invalid JSON" : reader.error);
  if (!reader.check_required()) return fail(reader.error);
  return std::move(reader.photo);
}

// ---------------------------------------------------------------------------
// PhotoState and Identification.

void write_rating_field(JsonWriter& w, uint8_t rating) { w.key("rating").value(static_cast<unsigned>(rating)); }

// write_state_json lays out the state; the callback adds the species and the result, which are
// held as Json and written as they are.
void write_photo_state(JsonWriter& w, const PhotoState& s) {
  write_state_json(w, s, [&](const Identification& id) {
    w.key("species").value(id.species);
    w.key("result").value(id.result);
  });
}

std::string photo_state_json(const PhotoState& state) {
  JsonWriter w;
  write_photo_state(w, state);
  return w.take();
}

namespace {

// Null means no identification; anything else must be a complete one, or the whole state fails.
Result<std::optional<Identification>> as_optional_identification(const Json& v) {
  if (v.is_null()) return std::optional<Identification>();
  auto id = read_identification(v);
  if (!id) return std::move(id).take_error();
  return std::optional<Identification>(std::move(*id));
}

std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Sets one field of a state from its value; `index` is the field's position.
Status set_state_field(PhotoState& s, size_t index, const Json& v) {
  // The cases follow the order of kStateKeys. Any index from 5 up lands on the sharpness, so
  // callers must keep it below the number of keys.
  switch (index) {
    case 0: return assign(s.path, as_string(v));
    case 1: return assign(s.rating, as_u8(v));
    case 2: return assign(s.flag, as_optional_string(v));
    case 3: return assign(s.favorite, as_bool(v));
    case 4: return assign(s.identification, as_optional_identification(v));
    default: return assign(s.sharpness, as_optional_f64(v));
  }
}

// The order is also the layout of a state given as an array, so moving a key changes how such
// arrays are read.
constexpr std::array<std::string_view, 6> kStateKeys = {"path", "rating", "flag", "favorite", "identification",
                                                        "sharpness"};

}  // namespace

// Takes a state in two forms. As an object, only "path" is required, unknown keys are ignored and
// missing ones keep their defaults. As an array, the values go by position and may stop early:
// ["a.jpg", 3] sets the path and the rating and leaves the rest at their defaults.
Result<PhotoState> read_photo_state(const Json& v) {
  PhotoState s;
  if (v.is_object()) {
    if (!v.contains("path")) return fail(missing_field("path"));
    for (size_t i = 0; i < kStateKeys.size(); ++i) {
      auto it = v.find(kStateKeys[i]);
      if (it == v.end()) continue;
      auto st = set_state_field(s, i, *it);
      if (!st) return std::move(st).take_error();
    }
    return s;
  }
  if (v.is_array()) {
    // An empty array would lack the required path, and a seventh element would have no field to go
    // to, so both are refused before anything is set.
    if (v.empty()) return fail(invalid_length(0, "struct PhotoState with 6 elements"));
    if (v.size() > kStateKeys.size()) return fail(invalid_length(v.size(), "fewer elements in array"));
    for (size_t i = 0; i < v.size(); ++i) {
      auto st = set_state_field(s, i, v[i]);
      if (!st) return std::move(st).take_error();
    }
    return s;
  }
  return fail(invalid_type(v, "struct PhotoState"));
}

// Collects pointers to the three parts first, so that the object and the array form share the
// checks below. The pointers lead into `v`, and the values are copied out before returning.
Result<Identification> read_identification(const Json& v) {
  Identification id;
  const Json* status = nullptr;
  const Json* species = nullptr;
  const Json* result = nullptr;
  if (v.is_object()) {
    auto find = [&](const char* k) -> const Json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    status = find("status");
    species = find("species");
    result = find("result");
    if (!status) return fail(missing_field("status"));
  } else if (v.is_array()) {
    if (v.size() > 3) return fail(invalid_length(v.size(), "fewer elements in array"));
    if (v.size() < 1) return fail(invalid_length(0, "struct Identification with 3 elements"));
    status = &v[0];
    if (v.size() > 1) species = &v[1];
    if (v.size() > 2) result = &v[2];
  } else {
    return fail(invalid_type(v, "struct Identification"));
  }
  // The status is checked before the result, so an entry with both wrong reports the status.
  auto s = as_string(*status);
  if (!s) return std::move(s).take_error();
  id.status = std::move(*s);
  // A missing species and a null one are treated alike: the field keeps its default.
  if (species && !species->is_null()) id.species = *species;
  // The result has to be given, but its value may be null, which is copied like any other.
  if (!result)
    return fail(v.is_array() ? invalid_length(2, "struct Identification with 3 elements") : missing_field("result"));
  id.result = *result;
  return id;
}

Result<std::vector<PhotoState>> read_photo_states(const Json& v) {
  return read_list<PhotoState>(v, read_photo_state);
}

// ---------------------------------------------------------------------------
// FailedPath.

void write_failed_path(JsonWriter& w, const FailedPath& f) {
  w.begin_object();
  w.key("path").value(f.path);
  w.key("error").value(f.error);
  w.end_object();
}

// Brackets are written even for an empty list, so the caller always gets one complete JSON value.
void write_failed_paths(JsonWriter& w, const std::vector<FailedPath>& failed) {
  w.begin_array();
  for (const auto& f : failed) write_failed_path(w, f);
  w.end_array();
}

}  // namespace tarnfeld
