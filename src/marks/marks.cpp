/*
 * Turns JSON from the page into marks records and turns marks back into one fixed JSON text.
 * Reading is table-driven: a key's position in its key array is the field index that the matching
 * setter switches on, and an array record uses its element positions as the same indexes. The
 * first value that does not read ends the record with its error, so callers get a complete record
 * or none.
 */
#include "marks/marks.h"

#include <array>
#include <string_view>

#include "db/photo.h"

namespace tarnfeld {

namespace {

// Null reads as an empty optional, which is how a species without a taxon id arrives.
Result<std::optional<int64_t>> as_optional_i64(const Json& v) {
  if (v.is_null()) return std::optional<int64_t>();
  // Catches unsigned values beyond the signed range before as_i64 sees them: 9223372036854775808,
  // one above INT64_MAX, fails here with "expected i64".
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return fail("invalid value: " + describe_json(v) + ", expected i64");
  Result<int64_t> r = as_i64(v);
  if (!r) return std::move(r).take_error();
  return std::optional<int64_t>(*r);
}

// The order is a contract with set_species_field and with the array form of the record: "taxonId"
// at position 5 must match case 5. Reordering one side alone would store values in the wrong
// fields.
constexpr std::array<std::string_view, 7> kSpeciesKeys = {"latin",  "cn",       "clade",    "status",
                                                          "inherited", "taxonId", "cnCatalog"};
constexpr std::array<std::string_view, 4> kMarksKeys = {"rating", "flag", "favorite", "species"};

// Expects an index below 7, since the default branch takes whatever is left as cnCatalog;
// read_record ensures this.
Status set_species_field(Species& s, size_t index, const Json& v) {
  switch (index) {
    case 0: return assign(s.latin, as_string(v));
    case 1: return assign(s.cn, as_string(v));
    case 2: return assign(s.clade, as_string(v));
    case 3: return assign(s.status, as_string(v));
    case 4: return assign(s.inherited, as_bool(v));
    case 5: return assign(s.taxon_id, as_optional_i64(v));
    default: return assign(s.cn_catalog, as_bool(v));
  }
}

Result<std::optional<Species>> as_optional_species(const Json& v) {
  if (v.is_null()) return std::optional<Species>();
  Result<Species> r = read_species(v);
  if (!r) return std::move(r).take_error();
  return std::optional<Species>(std::move(r).value());
}

Status set_marks_field(Marks& m, size_t index, const Json& v) {
  switch (index) {
    case 0: return assign(m.rating, as_u8(v));
    case 1: return assign(m.flag, as_optional_string(v));
    case 2: return assign(m.favorite, as_bool(v));
    default: return assign(m.species, as_optional_species(v));
  }
}

template <size_t N>
size_t field_index(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i)
    if (keys[i] == key) return i;
  // The array size, never a valid index, means the key is unknown.
  return N;
}

// Reads a record whose every field has a default: from an object (members in
// the byte order of their keys, others ignored) or from an array by position.
template <class T, size_t N, class Set>
Result<T> read_record(const Json& v, const std::array<std::string_view, N>& keys, std::string_view name,
                      Set set) {
  T record;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      size_t index = field_index(keys, it.key());
      if (index == N) continue;
      if (Status s = set(record, index, it.value()); !s) return std::move(s).take_error();
    }
    return record;
  }
  if (v.is_array()) {
    // A shorter array is fine and leaves the remaining fields at their defaults: as marks,
    // [3,"pick"] gives rating 3, flag "pick", not favourite, no species. Five elements are refused
    // before any field is set.
    if (v.size() > N)
      return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < v.size(); ++i)
      if (Status s = set(record, i, v[i]); !s) return std::move(s).take_error();
    return record;
  }
  return fail(invalid_type(v, "struct " + std::string(name)));
}

// Path and marks share one object, so this loop splits them itself; read_record would ignore
// "path" and could not require it. The array form is not accepted here.
Result<XmpItem> read_xmp_item(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "struct XmpItem"));
  XmpItem item;
  bool has_path = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "path") {
      if (Status s = assign(item.path, as_string(it.value())); !s) return std::move(s).take_error();
      // Remembers that the key was present, because a default item.path is empty too.
      has_path = true;
      continue;
    }
    size_t index = field_index(kMarksKeys, it.key());
    if (index == kMarksKeys.size()) continue;
    if (Status s = set_marks_field(item.marks, index, it.value()); !s) return std::move(s).take_error();
  }
  if (!has_path) return fail(missing_field("path"));
  return item;
}

}  // namespace

Result<Species> read_species(const Json& v) {
  return read_record<Species>(v, kSpeciesKeys, "Species", set_species_field);
}

Result<Marks> read_marks(const Json& v) { return read_record<Marks>(v, kMarksKeys, "Marks", set_marks_field); }

Result<std::vector<XmpItem>> read_xmp_items(const Json& v) { return read_list<XmpItem>(v, read_xmp_item); }

// The member order is the order of these calls, so moving one changes the digest of equal marks
// and breaks comparison with stored texts.
std::string marks_digest(const Marks& marks) {
  JsonWriter w;
  w.reserve(64);
  w.begin_object();
  write_rating_field(w, marks.rating);
  w.key("flag").value(marks.flag);
  w.key("favorite").value(marks.favorite);
  w.key("species");
  // An absent species is still written, as null, so every digest has the same four top-level
  // members.
  if (!marks.species) {
    w.null();
  } else {
    const Species& s = *marks.species;
    w.begin_object();
    w.key("latin").value(s.latin);
    w.key("cn").value(s.cn);
    w.key("clade").value(s.clade);
    w.key("status").value(s.status);
    w.key("inherited").value(s.inherited);
    w.key("taxonId").value(s.taxon_id);
    w.key("cnCatalog").value(s.cn_catalog);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace tarnfeld
