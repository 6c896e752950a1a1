/*
 * Writes JSON text straight into a growing string and reads typed values out of parsed documents.
 * The writer keeps one flag per open container and one for a pending key, and every value, key or
 * opening bracket first passes through a shared step that uses them to decide on a comma. Already
 * parsed values are walked recursively through the same calls, so both routes share their escaping
 * and number forms. On the reading side, a key lookup feeds an element conversion, and failures
 * come back as message texts built from a description of the value found.
 */
#include "core/json.h"

#include <sys/mman.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace tarnfeld {

namespace {

const char kHex[] = "0123456789abcdef";

// 24 characters hold any 64-bit integer with its sign.
template <class Integer>
void append_integer(std::string& out, Integer v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// Copies unescaped bytes in whole runs and not one by one. For the bytes a, line break, b, the
// break flushes "a", moves the run start past itself and adds its escape; the append after the
// loop then writes "b".
void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative, fall
    // below 0x20 and be escaped one by one.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return out;
}

// Takes the shortest digits from to_chars, then places the decimal point itself, since the layout
// wanted here is not one of to_chars' own. A whole number keeps ".0", so it reads back as floating
// point and not as an integer.
void append_json_double(std::string& out, double d) {
  // JSON has no form for these values, and the code below relies on an exponent being present in
  // the text.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign, so "+02" would leave the exponent at 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  int n = static_cast<int>(digits.size());
  // For 123.45 the text is "1.2345e+02": digits "12345", n = 5, exp10 = 2 and kk = 3, so the point
  // goes after the third digit.
  int kk = exp10 + 1;  // position of the decimal point after the first digit run
  // Whole numbers: 100 has digits "1" and kk = 3, so two zeros are added, giving "100.0". Zero
  // itself has digits "0" and kk = 1, giving "0.0".
  if (kk - n >= 0 && kk <= 16) {
    out += digits;
    out.append(kk - n, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, kk);
    out.push_back('.');
    // Small fractions: 0.001 has digits "1" and kk = -2, so two zeros follow the point. The
    // smallest power of ten written this way is 0.00001 (kk = -4); 0.000001 becomes "1e-6".
    out.append(digits, kk, std::string::npos);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

// Must run before anything is written for a value or key. A value right after its key takes no
// comma, as the key already settled that; otherwise every member but the container's first gets
// one. At the top level, with no container open, nothing is added.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

// The advice covers only the buffer held now. If the text outgrows it, the string moves to a new
// allocation that has not been advised, so reserve the full size up front.
void JsonWriter::reserve(size_t n) {
  out_.reserve(n);
  constexpr uintptr_t kHuge = 2 << 20;
  // Below 16 MiB of capacity the advice is skipped.
  if (out_.capacity() < 8 * kHuge) return;
  auto begin = reinterpret_cast<uintptr_t>(out_.data());
  // Rounds the start up and the end down to 2 MiB boundaries, so the advice covers only whole huge
  // pages inside the buffer and madvise gets the aligned address it requires.
  uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  uintptr_t last = (begin + out_.capacity()) & ~(kHuge - 1);
  // Advice only: a kernel without huge pages ignores it.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Marks the array as empty again, so the next item gets no comma. That is right only for a mark
// taken directly after the opening bracket, and containers opened since then must already be
// closed, because the flag changed is that of the innermost open one.
void JsonWriter::rewind_array(size_t mark) {
  out_.resize(mark);
  first_.back() = true;
}

// The comma is decided for the parent before the new container's own flag is pushed; the other
// order would read the wrong flag.
JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

// Each end call must match an open container, since it removes that container's flag and the
// parent's becomes current again.
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

// A key counts as the object's member for the comma, then sets the flag that makes the following
// value skip its own.
JsonWriter& JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(int64_t v) {
  before_value();
  append_integer(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t v) {
  before_value();
  append_integer(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value(double d) {
  before_value();
  append_json_double(out_, d);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The comma logic still runs, so spliced text can stand as an array element or after a key like
// any other value.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

// Recurses once per nesting level, so stack use grows with the depth of the document. Members come
// out in the container's own order: sorted by key for Json, as inserted for OrderedJson.
template <class J>
void JsonWriter::write_dom(const J& j) {
  switch (j.type()) {
    case J::value_t::object:
      begin_object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        key(it.key());
        write_dom(it.value());
      }
      end_object();
      break;
    case J::value_t::array:
      begin_array();
      for (const auto& v : j) write_dom(v);
      end_array();
      break;
    case J::value_t::string: value(j.template get_ref<const std::string&>()); break;
    case J::value_t::boolean: value(j.template get<bool>()); break;
    case J::value_t::number_integer: value(j.template get<int64_t>()); break;
    case J::value_t::number_unsigned: value(j.template get<uint64_t>()); break;
    case J::value_t::number_float: value(j.template get<double>()); break;
    // Takes null as well as the kinds with no JSON text, such as binary.
    default: null(); break;
  }
}

JsonWriter& JsonWriter::value(const Json& j) {
  write_dom(j);
  return *this;
}

JsonWriter& JsonWriter::value(const OrderedJson& j) {
  write_dom(j);
  return *this;
}

std::string to_json_text(const Json& j) {
  JsonWriter w;
  w.value(j);
  return w.take();
}

std::string to_json_text(const OrderedJson& j) {
  JsonWriter w;
  w.value(j);
  return w.take();
}

std::optional<Json> parse_json(std::string_view text) {
  // The last argument turns exceptions off; a syntax error then yields a discarded value, which is
  // turned into nullopt before a caller can use it.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<OrderedJson> parse_ordered_json(std::string_view text) {
  OrderedJson j = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string describe_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(j.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(j.get<uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string s = "floating point `";
      append_json_double(s, j.get<double>());
      return s + "`";
    }
    case Json::value_t::string: return "string " + json_quote(j.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& j, std::string_view expected) {
  return "invalid type: " + describe_json(j) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// The parser stores non-negative integers as unsigned, and those above INT64_MAX would turn
// negative in the conversion. So 9223372036854775808 is refused, while 5 and -5 both read.
Result<int64_t> as_i64(const Json& v) {
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > INT64_MAX))
    return v.get<int64_t>();
  return fail(invalid_type(v, "i64"));
}

// A negative integer has the right kind but the wrong range, so it gets "invalid value"; a
// fraction or a string gets "invalid type".
Result<uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected u64");
  return fail(invalid_type(v, "u64"));
}

// Integers are accepted too, so 5 reads as 5.0; beyond 2^53 they may be rounded.
Result<double> as_f64(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<uint8_t> as_u8(const Json& v) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 255) return static_cast<uint8_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected u8");
  return fail(invalid_type(v, "u8"));
}

Result<std::optional<std::string>> as_optional_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = as_string(v);
  if (!s) return std::move(s).take_error();
  return std::optional<std::string>(std::move(s).value());
}

Result<std::optional<double>> as_optional_f64(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  auto d = as_f64(v);
  if (!d) return std::move(d).take_error();
  return std::optional<double>(*d);
}

namespace {

// Returns a pointer into `obj`, valid only while that value lives and is not changed. A value that
// is not an object is treated as lacking the key, so required readers report a missing field for
// it and not a wrong type.
const Json* find_key(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A key present with null still goes to the conversion, and the plain conversions refuse it as an
// invalid type, not as a missing field.
template <class T, class F>
Result<T> read_required(const Json& obj, std::string_view key, F convert) {
  const Json* v = find_key(obj, key);
  if (!v) return fail(missing_field(key));
  return convert(*v);
}

// Only absence and null give none; a value of the wrong type is still an error, so a bad argument
// is not mistaken for one left out.
template <class T, class F>
Result<std::optional<T>> read_optional(const Json& obj, std::string_view key, F convert) {
  const Json* v = find_key(obj, key);
  if (!v || v->is_null()) return std::optional<T>();
  Result<T> r = convert(*v);
  if (!r) return std::move(r).take_error();
  return std::optional<T>(std::move(r).value());
}

}  // namespace

Result<std::string> read_string(const Json& obj, std::string_view key) {
  return read_required<std::string>(obj, key, as_string);
}
Result<bool> read_bool(const Json& obj, std::string_view key) { return read_required<bool>(obj, key, as_bool); }
Result<int64_t> read_i64(const Json& obj, std::string_view key) {
  return read_required<int64_t>(obj, key, as_i64);
}
Result<uint64_t> read_u64(const Json& obj, std::string_view key) {
  return read_required<uint64_t>(obj, key, as_u64);
}
Result<double> read_f64(const Json& obj, std::string_view key) { return read_required<double>(obj, key, as_f64); }

// On success the pointer is never null and refers to the array inside `obj` without copying it, so
// `obj` must outlive its use.
Result<const Json*> read_array(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  if (!v) return fail(missing_field(key));
  if (!v->is_array()) return fail(invalid_type(*v, "a sequence"));
  return v;
}

Result<const Json*> read_object(const Json& obj, std::string_view key) {
  const Json* v = find_key(obj, key);
  if (!v) return fail(missing_field(key));
  if (!v->is_object()) return fail(invalid_type(*v, "a map"));
  return v;
}

Result<std::optional<std::string>> read_optional_string(const Json& obj, std::string_view key) {
  return read_optional<std::string>(obj, key, as_string);
}
Result<std::optional<bool>> read_optional_bool(const Json& obj, std::string_view key) {
  return read_optional<bool>(obj, key, as_bool);
}
Result<std::optional<int64_t>> read_optional_i64(const Json& obj, std::string_view key) {
  return read_optional<int64_t>(obj, key, as_i64);
}
Result<std::optional<double>> read_optional_f64(const Json& obj, std::string_view key) {
  return read_optional<double>(obj, key, as_f64);
}

}  // namespace tarnfeld
