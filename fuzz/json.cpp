// The readers of outside JSON: command arguments, stored photo records,
// the login file and the replies of the online services. Checked: what a
// reader of our own records accepts, our writer writes so that the reader
// gives it back; what we write of a service's reply is valid JSON.
#include "app/account_state.h"
#include "core/json.h"
#include "db/photo.h"
#include "export/export_request.h"
#include "fuzz_target.h"
#include "marks/marks.h"
#include "online/account.h"
#include "online/recognize.h"

using namespace tarnfeld;

namespace {

void read_arguments(const Json& j) {
  (void)read_marks(j);
  (void)read_xmp_items(j);
  (void)read_export_items(j);
  (void)read_export_options(j);
  (void)read_photo_states(j);
  Result<PhotoState> state = read_photo_state(j);
  if (!state) return;
  std::optional<Json> written = parse_json(photo_state_json(*state));
  FUZZ_CHECK(written.has_value());
  Result<PhotoState> again = read_photo_state(*written);
  FUZZ_CHECK(again.ok() && *again == *state);
}

void read_stored_photo(std::string_view text) {
  Result<Photo> photo = deserialize_photo(text);
  if (!photo) return;
  Result<Photo> again = deserialize_photo(serialize_photo(*photo));
  FUZZ_CHECK(again.ok() && *again == *photo);
}

void read_login(std::string_view text) {
  std::optional<Saved> saved = parse_saved_login(text);
  (void)parse_session_text(text);
  if (!saved) return;
  std::optional<Saved> again = parse_saved_login(session_json(*saved));
  FUZZ_CHECK(again && again->token == saved->token && again->user == saved->user);
}

void read_service_replies(std::string_view text) {
  for (int status : {200, 401, 402, 500}) {
    (void)parse_account_response(status, text);
    (void)parse_recognition_reply(status, text);
  }
  std::optional<OrderedJson> body = parse_ordered_json(text);
  if (!body) return;
  Result<Recognition> recognition = read_recognition(*body);
  if (!recognition) return;
  // The page's form of the result (its own key names) must be valid JSON.
  FUZZ_CHECK(parse_ordered_json(recognition_result_json(*recognition)).has_value());
}

}  // namespace

FUZZ_TARGET(json) {
  const std::string_view text = fuzz::text_of(input);
  if (std::optional<Json> j = parse_json(text)) read_arguments(*j);
  read_stored_photo(text);
  read_login(text);
  read_service_replies(text);
}
