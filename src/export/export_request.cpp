/*
 * Reads the export's items and options from JSON and checks the options before use. A shape table
 * gives each record's keys, and one generic reader walks an object or array, handing every value
 * with its field index to the record's setter. The first fault ends the reading and its message
 * travels up unchanged. Reading checks only types and integer ranges; the folder and the quality
 * limits are tested in a separate step afterwards.
 */
#include "export/export_request.h"

#include <sys/stat.h>

#include <array>
#include <bitset>
#include <string_view>

namespace tarnfeld {

namespace {

// Integers only; a value built in memory may hold a non-negative number as
// a signed one, which reads the same.
Result<uint64_t> as_unsigned_up_to(const Json& v, uint64_t max, std::string_view name) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= max) return v.get<uint64_t>();
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 &&
      static_cast<uint64_t>(v.get<int64_t>()) <= max)
    return static_cast<uint64_t>(v.get<int64_t>());
  // An integer that is negative or too large is a wrong value, such as 300 for a u8; anything
  // else, 2.5 included, is a wrong type.
  if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected " + std::string(name));
  return fail(invalid_type(v, name));
}

Result<float> as_f32(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

// JSON null becomes an absent value; anything else must satisfy `read`, whose error is passed on.
template <class T, class F>
Result<std::optional<T>> optional_of(const Json& v, F read) {
  if (v.is_null()) return std::optional<T>();
  Result<T> r = read(v);
  if (!r) return std::move(r).take_error();
  return std::optional<T>(std::move(r).value());
}

// The shape of one record: its keys in field order, which are required, and
// how many values an array form must hold at least.
template <size_t N>
struct RecordShape {
  std::string_view name;
  std::array<std::string_view, N> keys;
  // Bit i stands for keys[i], so the rightmost digit of a binary literal is the first key.
  std::bitset<N> required;
  size_t min_array_values;
};

// `set` receives a field's index in `shape.keys`, so the key order and the setter's cases must
// change together. Fields not given keep the record's defaults.
template <class T, size_t N, class Set>
Result<T> read_record(const Json& v, const RecordShape<N>& shape, Set set) {
  T record;
  if (v.is_object()) {
    std::bitset<N> seen;
    // nlohmann keeps members sorted by key bytes, which is the reading order.
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A key that matches no field falls through and is ignored.
      for (size_t i = 0; i < N; ++i) {
        if (shape.keys[i] != it.key()) continue;
        if (Status s = set(record, i, it.value()); !s) return std::move(s).take_error();
        seen.set(i);
      }
    }
    // Runs after all values are read, so a bad value is reported ahead of a missing field; missing
    // fields are reported in field order.
    for (size_t i = 0; i < N; ++i)
      if (shape.required[i] && !seen[i]) return fail(missing_field(shape.keys[i]));
    return record;
  }
  if (v.is_array()) {
    // Values are read before the length is judged, so a bad value wins over a wrong length. The
    // bound N keeps surplus values away from `set`.
    for (size_t i = 0; i < v.size() && i < N; ++i)
      if (Status s = set(record, i, v[i]); !s) return std::move(s).take_error();
    std::string length = "invalid length " + std::to_string(v.size());
    if (v.size() < shape.min_array_values)
      return fail(length + ", expected struct " + std::string(shape.name) + " with " + std::to_string(N) +
                  " elements");
    if (v.size() > N) return fail(length + ", expected fewer elements in array");
    return record;
  }
  return fail(invalid_type(v, "struct " + std::string(shape.name)));
}

const RecordShape<3> kStyleShape{"WatermarkStyle", {"position", "size", "opacity"}, 0b111, 3};

Result<WatermarkStyle> read_watermark_style(const Json& v) {
  return read_record<WatermarkStyle>(v, kStyleShape, [](WatermarkStyle& s, size_t i, const Json& x) -> Status {
    switch (i) {
      case 0: return assign(s.position, as_string(x));
      case 1: return assign(s.size, as_f32(x));
      default: return assign(s.opacity, as_f32(x));
    }
  });
}

// 0b0011 requires path and target. The array form may likewise stop after two values, leaving
// watermark and marks absent.
const RecordShape<4> kItemShape{"ExportItem", {"path", "target", "watermark", "marks"}, 0b0011, 2};

Result<ExportItem> read_export_item(const Json& v) {
  return read_record<ExportItem>(v, kItemShape, [](ExportItem& item, size_t i, const Json& x) -> Status {
    switch (i) {
      case 0: return assign(item.path, as_string(x));
      case 1: return assign(item.target, as_string(x));
      case 2: return assign(item.watermark, optional_of<std::string>(x, as_string));
      default: return assign(item.marks, optional_of<Marks>(x, read_marks));
    }
  });
}

// 0b0110101 sets bits 0, 2, 4 and 5: folder, quality, keepExif and keepGps are required, the
// others may be left out. An array must still hold all seven values, with null for an absent one.
const RecordShape<7> kOptionsShape{
    "ExportOptions", {"folder", "longEdge", "quality", "watermark", "keepExif", "keepGps", "author"}, 0b0110101, 7};

Status set_option(ExportOptions& o, size_t i, const Json& x) {
  switch (i) {
    case 0: return assign(o.folder, as_string(x));
    case 1:
      return assign(o.long_edge, optional_of<uint64_t>(x, [](const Json& y) {
                      return as_unsigned_up_to(y, UINT32_MAX, "u32");
                    }));
    case 2: return assign(o.quality, as_unsigned_up_to(x, UINT8_MAX, "u8"));
    case 3: return assign(o.watermark, optional_of<WatermarkStyle>(x, read_watermark_style));
    case 4: return assign(o.keep_exif, as_bool(x));
    case 5: return assign(o.keep_gps, as_bool(x));
    default: return assign(o.author, optional_of<std::string>(x, as_string));
  }
}

}  // namespace

Result<std::vector<ExportItem>> read_export_items(const Json& v) {
  return read_list<ExportItem>(v, read_export_item);
}

Result<ExportOptions> read_export_options(const Json& v) {
  return read_record<ExportOptions>(v, kOptionsShape, set_option);
}

// The folder must already exist as a directory; a link to one passes, since stat follows links.
Status check_export_options(const ExportOptions& options) {
  // A NUL byte would cut the path short and name another folder.
  struct stat st;
  bool has_nul = options.folder.find('\0') != std::string::npos;
  if (has_nul || ::stat(options.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("导出文件夹不存在：" + options.folder);
  // The reader accepts 0 to 255 here, so 0 and 101 to 255 are turned away only at this point.
  if (options.quality < 1 || options.quality > 100) return fail("JPEG 质量要在 1–100 之间");
  return {};
}

}  // namespace tarnfeld
