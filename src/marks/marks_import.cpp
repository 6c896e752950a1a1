#include "marks/marks_import.h"

#include <algorithm>
#include <unordered_set>

#include "core/utf8_text.h"
#include "db/db.h"
#include "marks/sidecar.h"
#include "marks/xmp_editor.h"

namespace tarnfeld {

namespace {

using OwnProperties = decltype(ParsedXmp::own_properties);

const std::string* own(const OwnProperties& props, std::string_view name) {
  auto it = props.find(name);
  return it == props.end() ? nullptr : &it->second;
}

bool own_is(const OwnProperties& props, std::string_view name, std::string_view value) {
  const std::string* v = own(props, name);
  return v && *v == value;
}

std::optional<Species> species_from(const OwnProperties& props) {
  const std::string* latin = own(props, "speciesLatin");
  // A species taken over from a burst mate is that mate's, not this photo's.
  if (!latin || latin->empty() || own_is(props, "speciesInherited", "True")) return std::nullopt;
  Species s;
  s.latin = *latin;
  if (const std::string* cn = own(props, "speciesCn")) s.cn = *cn;
  if (const std::string* clade = own(props, "speciesClade")) s.clade = *clade;
  s.status = own_is(props, "speciesStatus", "confirmed") ? "confirmed" : "ai";
  if (const std::string* taxon = own(props, "speciesTaxonId")) s.taxon_id = parse_decimal<int64_t>(*taxon);
  s.cn_catalog = own_is(props, "speciesCnCatalog", "True");
  return s;
}

// The sidecar's xmp:Rating wins over the system's own rating when another
// program changed it since the system wrote the file.
void decide_rating_and_flag(const ParsedXmp& parsed, uint8_t own_rating, std::optional<std::string> own_flag,
                            Marks& marks) {
  std::optional<int32_t> x = parsed.xmp_rating;
  marks.rating = own_rating;
  marks.flag = std::move(own_flag);
  if (!x || x == last_written_rating(parsed.own_properties)) return;
  if (*x >= 1 && *x <= 5) {
    marks.rating = static_cast<uint8_t>(*x);
    if (marks.flag == "reject") marks.flag.reset();
  } else if (*x == -1) {
    marks.flag = "reject";
  } else {
    marks.rating = 0;
  }
}

Marks marks_from_sidecar(const ParsedXmp& parsed) {
  const OwnProperties& props = parsed.own_properties;
  uint8_t own_rating = 0;
  if (const std::string* r = own(props, "rating")) own_rating = std::min<uint8_t>(parse_decimal<uint8_t>(*r).value_or(0), 5);
  std::optional<std::string> own_flag;
  if (own_is(props, "flag", "pick") || own_is(props, "flag", "reject")) own_flag = *own(props, "flag");
  Marks marks;
  decide_rating_and_flag(parsed, own_rating, std::move(own_flag), marks);
  marks.favorite = own_is(props, "favorite", "True");
  marks.species = species_from(props);
  return marks;
}

// The identification of an imported species, shaped like a recognition
// result whose only, certain candidate is that species.
Identification identification_from(const Species& s) {
  Json species = {{"latin", s.latin},
                  {"cn", s.cn},
                  {"clade", s.clade},
                  {"score", 1.0},
                  {"taxonId", s.taxon_id ? Json(*s.taxon_id) : Json(nullptr)},
                  {"cnCatalog", s.cn_catalog}};
  Json result = {{"model", "xmp"},
                 {"abstain", false},
                 {"rankLevel", "species"},
                 {"confidence", nullptr},
                 {"size", Json::array({0, 0})},
                 {"boxes", Json::array()},
                 {"top", Json::array({species})}};
  return Identification{s.status, species, result};
}

PhotoState state_from(const std::string& path, const Marks& marks) {
  PhotoState state;
  state.path = path;
  state.rating = marks.rating;
  state.flag = marks.flag;
  state.favorite = marks.favorite;
  if (marks.species) state.identification = identification_from(*marks.species);
  return state;
}

// The marks of a photo's sidecar; none when there is no usable sidecar.
// Every problem is silent: the import never reports and never changes a file.
std::optional<Marks> read_sidecar_marks(const Photo& photo) {
  Result<std::optional<std::string>> text = read_whole_file(sidecar_path(photo.path, photo.raw_path));
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  Result<ParsedXmp> parsed = parse_xmp(**text);
  if (!parsed) return std::nullopt;
  Marks marks = marks_from_sidecar(*parsed);
  if (marks.empty()) return std::nullopt;
  return marks;
}

}  // namespace

Result<std::vector<PhotoState>> import_marks_from_xmp(Db& db, std::string_view root, const std::vector<Photo>& photos) {
  if (photos.empty()) return std::vector<PhotoState>{};
  Result<std::vector<PhotoState>> stored = load_states_under(db, root);
  if (!stored) return std::move(stored).take_error();
  // Marks the library already holds are never overridden.
  std::unordered_set<std::string> has_state;
  for (const PhotoState& s : *stored) has_state.insert(s.path);

  std::vector<PhotoState> imported;
  std::vector<std::pair<std::string, std::optional<std::string>>> digests;
  for (const Photo& photo : photos) {
    if (has_state.contains(photo.path)) continue;
    std::optional<Marks> marks = read_sidecar_marks(photo);
    if (!marks) continue;
    digests.emplace_back(photo.path, marks_digest(*marks));
    imported.push_back(state_from(photo.path, *marks));
  }
  if (imported.empty()) return imported;
  if (Status s = store_states(db, imported); !s) return std::move(s).take_error();
  // The sidecars now hold what the library holds, as if written here: a
  // later sync of the same marks leaves them alone.
  if (Status s = write_xmp_digests(db, digests); !s) return std::move(s).take_error();
  return imported;
}

}  // namespace tarnfeld
