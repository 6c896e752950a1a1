// Compact JSON: a writer that emits the exact text the page and the database
// expect (and can splice stored JSON texts without parsing them again), and
// typed readers over nlohmann::json whose messages name the key and the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tarnfeld {

using Json = nlohmann::json;
// Keeps the order of keys as received; used for service replies passed on.
using OrderedJson = nlohmann::ordered_json;

// Appends `s` as a JSON string: quotes, backslash and the short escapes
// \b \f \n \r \t; other control characters as lower-case \u00xx; "/" and
// everything from U+007F up are written as they are.
void append_json_string(std::string& out, std::string_view s);
std::string json_quote(std::string_view s);

// Shortest text that reads back as the same double ("1.0", "0.1", "1e21",
// "1.5e-7"); NaN and the infinities are written as null.
void append_json_double(std::string& out, double d);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);

  JsonWriter& value(std::string_view s);
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b);
  JsonWriter& value(int v) { return value(static_cast<int64_t>(v)); }
  JsonWriter& value(unsigned v) { return value(static_cast<uint64_t>(v)); }
  JsonWriter& value(int64_t v);
  JsonWriter& value(uint64_t v);
  JsonWriter& value(double d);
  JsonWriter& value(const Json& j);
  JsonWriter& value(const OrderedJson& j);
  JsonWriter& null();
  // Writes the optional's value, or null.
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // Splices a JSON text as it stands. The caller guarantees that it is one
  // valid JSON value (a stored `meta`, a service reply).
  JsonWriter& raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  size_t size() const { return out_.size(); }
  // Reserves room for `n` bytes of text. A large result (the whole library
  // listing is tens of megabytes) asks the kernel for huge pages, which
  // halves the cost of first touching the buffer.
  void reserve(size_t n);
  // Drops every item written into the innermost open array after `mark`,
  // a size() taken right after its begin_array().
  void rewind_array(size_t mark);

 private:
  void before_value();
  template <class J>
  void write_dom(const J& j);

  std::string out_;
  // One entry per open container: true until its first member is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Compact text of a DOM value with the writer's escaping and number forms.
std::string to_json_text(const Json& j);
std::string to_json_text(const OrderedJson& j);

// Parses without throwing; nullopt on any syntax error.
std::optional<Json> parse_json(std::string_view text);
std::optional<OrderedJson> parse_ordered_json(std::string_view text);

// The reader's description of a value that was not what was expected, e.g.
// `integer `5``, `string "a"`, `null`, `map`, `sequence`.
std::string describe_json(const Json& j);
// "invalid type: {describe_json(j)}, expected {expected}"
std::string invalid_type(const Json& j, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);

// Typed readers. A missing key, or a value of another type, fails with the
// messages above. The `optional_` forms read a missing key and null alike as
// nullopt.
Result<std::string> read_string(const Json& obj, std::string_view key);
Result<bool> read_bool(const Json& obj, std::string_view key);
Result<int64_t> read_i64(const Json& obj, std::string_view key);
Result<uint64_t> read_u64(const Json& obj, std::string_view key);
Result<double> read_f64(const Json& obj, std::string_view key);
Result<const Json*> read_array(const Json& obj, std::string_view key);
Result<const Json*> read_object(const Json& obj, std::string_view key);
Result<std::optional<std::string>> read_optional_string(const Json& obj, std::string_view key);
Result<std::optional<bool>> read_optional_bool(const Json& obj, std::string_view key);
Result<std::optional<int64_t>> read_optional_i64(const Json& obj, std::string_view key);
Result<std::optional<double>> read_optional_f64(const Json& obj, std::string_view key);

// A JSON array read element by element with `read_element` (a function
// from const Json& to Result<T>); the first element that does not read
// refuses the whole list with its message.
template <class T, class F>
Result<std::vector<T>> read_list(const Json& v, F read_element) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (const Json& element : v) {
    Result<T> item = read_element(element);
    if (!item) return std::move(item).take_error();
    items.push_back(std::move(item).value());
  }
  return items;
}

// Element conversions with the same messages (used for list items).
Result<std::string> as_string(const Json& v);
Result<bool> as_bool(const Json& v);
Result<int64_t> as_i64(const Json& v);
Result<uint64_t> as_u64(const Json& v);
Result<double> as_f64(const Json& v);
// An integer 0 to 255: "invalid value: integer `300`, expected u8" out of
// range, "invalid type: floating point `2.5`, expected u8" otherwise.
Result<uint8_t> as_u8(const Json& v);
// null reads as none; any other value as the plain conversion.
Result<std::optional<std::string>> as_optional_string(const Json& v);
Result<std::optional<double>> as_optional_f64(const Json& v);

}  // namespace tarnfeld
