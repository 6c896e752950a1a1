/*
 * Sends one library photo to the recognition service and turns the reply into a Recognition or a
 * ServiceError. recognize_command checks its arguments and calls recognize_photo, which lets
 * run_recognition fetch the session token, make the JPEG through the given PreviewMaker, post it
 * and retry while the service is busy. parse_recognition_reply sorts the reply into login, quota
 * and service errors or hands it to read_recognition, whose helpers throw a Violation at the first
 * member that does not fit. recognize_photo then applies the side effects: it emits the quota and
 * clears the session on a login error.
 */
#include "online/recognize.h"

#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/pool.h"
#include "core/utf8_text.h"
#include "library/library.h"
#include "pictures/thumb.h"

namespace tarnfeld {

namespace {

using J = OrderedJson;

constexpr const char* kDefaultRecognizeUrl = "https://member.zepri.cn/api/member/v1/recognize";
constexpr const char* kRecognizeService = "识别服务";

// Waits in milliseconds after the first and the second busy reply. They are atomic, so a test may
// change them while another thread is recognising.
std::atomic<int64_t> g_first_wait_ms{2000};
std::atomic<int64_t> g_second_wait_ms{6000};

// ---- Reading a Recognition ----

// The first member that does not fit; thrown inside this reader only and
// turned into its Result by read_recognition.
struct Violation {
  std::string text;
};

[[noreturn]] void violate(const std::string& where, const std::string& why) {
  throw Violation{"`" + where + "`: " + why};
}

// describe_json works on Json, so the ordered value is converted by writing it out and parsing it
// again. That cost falls only on replies that are being refused.
std::string describe(const J& v) { return describe_json(Json::parse(v.dump())); }

std::string field_path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

// The pointer aims into obj and is valid only while obj lives unchanged. Null means the member is
// missing, which is different from a JSON null.
const J* member(const J& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A record is an object, or an array listing its members in table order; a
// shorter array leaves the last members missing.
J as_record(const J& v, const std::string& where, std::initializer_list<const char*> names, const char* what) {
  if (v.is_object()) return v;
  if (!v.is_array()) violate(where.empty() ? what : where, invalid_type(Json::parse(v.dump()), std::string("struct ") + what));
  if (v.size() > names.size())
    violate(where.empty() ? what : where, "invalid length " + std::to_string(v.size()) + ", expected at most " +
                                              std::to_string(names.size()) + " elements");
  // Names pair with values by position: ["Quercus", "栎属"] read as a Genus sets latin and cn and
  // leaves p missing. Changing the order of a names list therefore changes how array replies are
  // read.
  J obj = J::object();
  size_t i = 0;
  for (const char* name : names) {
    if (i >= v.size()) break;
    obj[name] = v[i++];
  }
  return obj;
}

std::string text_value(const J& v, const std::string& where) {
  if (!v.is_string()) violate(where, "invalid type: " + describe(v) + ", expected a string");
  return v.get<std::string>();
}

double number_value(const J& v, const std::string& where) {
  if (!v.is_number()) violate(where, "invalid type: " + describe(v) + ", expected f64");
  return v.get<double>();
}

std::string required_text(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  if (!v) violate(field_path(where, key), missing_field(key));
  return text_value(*v, field_path(where, key));
}

// Only a missing member becomes empty text; a JSON null reaches text_value and is a violation,
// unlike in optional_text. number_or_zero and bool_or_false follow the same rule.
std::string text_or_empty(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  return v ? text_value(*v, field_path(where, key)) : std::string();
}

std::optional<std::string> optional_text(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  return text_value(*v, field_path(where, key));
}

double number_or_zero(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  return v ? number_value(*v, field_path(where, key)) : 0.0;
}

std::optional<double> optional_number(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  return number_value(*v, field_path(where, key));
}

bool bool_or_false(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  if (!v) return false;
  if (!v->is_boolean()) violate(field_path(where, key), "invalid type: " + describe(*v) + ", expected a boolean");
  return v->get<bool>();
}

// The length must match exactly: with N = 4 a list of three is refused, not padded. A bad element
// is reported with its index, such as boxes[0].box[1].
template <size_t N>
std::array<double, N> fixed_numbers(const J& v, const std::string& where) {
  if (!v.is_array()) violate(where, "invalid type: " + describe(v) + ", expected an array of " + std::to_string(N) + " numbers");
  if (v.size() != N)
    violate(where, "invalid length " + std::to_string(v.size()) + ", expected " + std::to_string(N) + " numbers");
  std::array<double, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = number_value(v[i], where + "[" + std::to_string(i) + "]");
  return out;
}

// Returns null for a missing list, which the caller treats as empty; a JSON null is refused
// because it is not a sequence.
const J* list_member(const J& obj, const char* key, const std::string& where) {
  const J* v = member(obj, key);
  if (v && !v->is_array()) violate(field_path(where, key), "invalid type: " + describe(*v) + ", expected a sequence");
  return v;
}

std::optional<uint64_t> optional_taxon_id(const J& obj, const std::string& where) {
  const J* v = member(obj, "taxon_id");
  if (!v || v->is_null()) return std::nullopt;
  // Accepts only whole numbers from zero up: -3 is refused, and so is 12.0, which is stored as a
  // floating-point value.
  if (!v->is_number_unsigned()) violate(field_path(where, "taxon_id"), "invalid type: " + describe(*v) + ", expected u64");
  return v->get<uint64_t>();
}

Genus read_genus(const J& v, const std::string& where) {
  J g = as_record(v, where, {"latin", "cn", "p"}, "Genus");
  return Genus{required_text(g, "latin", where), text_or_empty(g, "cn", where), optional_number(g, "p", where)};
}

Candidate read_candidate(const J& v, const std::string& where) {
  J c = as_record(v, where, {"latin", "cn", "clade", "score", "taxon_id", "cn_catalog"}, "Candidate");
  Candidate out;
  out.latin = required_text(c, "latin", where);
  out.cn = text_or_empty(c, "cn", where);
  out.clade = text_or_empty(c, "clade", where);
  out.score = number_or_zero(c, "score", where);
  out.taxon_id = optional_taxon_id(c, where);
  out.cn_catalog = bool_or_false(c, "cn_catalog", where);
  return out;
}

DetectedBox read_box(const J& v, const std::string& where) {
  J b = as_record(v, where, {"box", "conf"}, "DetectedBox");
  const J* box = member(b, "box");
  if (!box) violate(field_path(where, "box"), missing_field("box"));
  return DetectedBox{fixed_numbers<4>(*box, field_path(where, "box")), number_or_zero(b, "conf", where)};
}

Recognition read_recognition_record(const J& body) {
  const std::string top_level;
  J o = as_record(body, top_level,
                  {"model", "abstain", "abstain_why", "abstain_kind", "rank_level", "confidence", "p_species", "genus",
                   "safety_notice", "size", "boxes", "top", "quota"},
                  "Recognition");
  // Members are read in this order, so when several do not fit, only the first of them is
  // reported.
  Recognition r;
  r.model = optional_text(o, "model", top_level);
  r.abstain = bool_or_false(o, "abstain", top_level);
  r.abstain_why = optional_text(o, "abstain_why", top_level);
  r.abstain_kind = optional_text(o, "abstain_kind", top_level);
  r.rank_level = optional_text(o, "rank_level", top_level);
  r.confidence = optional_number(o, "confidence", top_level);
  r.p_species = optional_number(o, "p_species", top_level);
  if (const J* g = member(o, "genus"); g && !g->is_null()) r.genus = read_genus(*g, "genus");
  r.safety_notice = optional_text(o, "safety_notice", top_level);
  // A missing size keeps the default of the Recognition, but a JSON null is refused here, unlike
  // for genus and quota.
  if (const J* size = member(o, "size")) r.size = fixed_numbers<2>(*size, "size");
  if (const J* boxes = list_member(o, "boxes", top_level))
    for (size_t i = 0; i < boxes->size(); ++i) r.boxes.push_back(read_box((*boxes)[i], "boxes[" + std::to_string(i) + "]"));
  if (const J* top = list_member(o, "top", top_level))
    for (size_t i = 0; i < top->size(); ++i) r.top.push_back(read_candidate((*top)[i], "top[" + std::to_string(i) + "]"));
  if (const J* quota = member(o, "quota"); quota && !quota->is_null()) r.quota = *quota;
  return r;
}

// ---- Reply errors ----

ServiceError service_error(std::string kind, std::string message) {
  return ServiceError{std::move(kind), std::move(message), std::nullopt};
}

std::string with_status(std::string_view text, int status) {
  return std::string(text) + "（状态码 " + std::to_string(status) + "）";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "识别" takes six bytes and
// counts as 2.
size_t count_scalars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void wait_before_attempt(int attempt) {
  int64_t ms = attempt == 0 ? g_first_wait_ms.load() : g_second_wait_ms.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool is_busy_status(int status) { return status == 429 || status == 503; }

}  // namespace

Result<Recognition> read_recognition(const OrderedJson& body) {
  try {
    return read_recognition_record(body);
  } catch (const Violation& v) {
    return fail(v.text);
  }
}

// Renames the service's snake_case members to camelCase and leaves out quota, which travels in the
// account-quota event instead.
std::string recognition_result_json(const Recognition& r) {
  JsonWriter w;
  w.begin_object();
  w.key("model").value(r.model);
  w.key("abstain").value(r.abstain);
  w.key("abstainWhy").value(r.abstain_why);
  w.key("abstainKind").value(r.abstain_kind);
  w.key("rankLevel").value(r.rank_level);
  w.key("confidence").value(r.confidence);
  w.key("pSpecies").value(r.p_species);
  w.key("genus");
  if (r.genus) {
    w.begin_object().key("latin").value(r.genus->latin).key("cn").value(r.genus->cn).key("p").value(r.genus->p);
    w.end_object();
  } else {
    w.null();
  }
  w.key("safetyNotice").value(r.safety_notice);
  w.key("size").begin_array().value(r.size[0]).value(r.size[1]).end_array();
  w.key("boxes").begin_array();
  for (const auto& b : r.boxes) {
    w.begin_object().key("box").begin_array();
    for (double x : b.box) w.value(x);
    w.end_array().key("conf").value(b.conf).end_object();
  }
  w.end_array();
  w.key("top").begin_array();
  for (const auto& c : r.top) {
    w.begin_object().key("latin").value(c.latin).key("cn").value(c.cn).key("clade").value(c.clade);
    w.key("score").value(c.score).key("taxonId").value(c.taxon_id).key("cnCatalog").value(c.cn_catalog);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Takes the service's own message from error, given either as text or as an object with a message.
// When there is none, the caller falls back to its fixed wording.
std::optional<std::string> reply_error_text(const OrderedJson& body) {
  if (!body.is_object()) return std::nullopt;
  const J* error = member(body, "error");
  if (!error) return std::nullopt;
  const J* text = error->is_string() ? error : error->is_object() ? member(*error, "message") : nullptr;
  if (!text || !text->is_string()) return std::nullopt;
  std::string trimmed(trim_white_space(text->get_ref<const std::string&>()));
  // A longer text is dropped whole, not cut. Counting scalars instead of bytes lets 200 Chinese
  // characters through, though they usually take 600 bytes.
  if (trimmed.empty() || count_scalars(trimmed) > 200) return std::nullopt;
  return trimmed;
}

// The order of the checks decides the kind of error. An unreadable body comes first, so a 401 with
// an HTML page is a service error and leaves the session alone. Login comes before quota, and both
// come before the success check, so their codes count even in a 200 reply.
ServiceResult<Recognition> parse_recognition_reply(int status, std::string_view text) {
  auto body = parse_ordered_json(text);
  if (!body) return service_error("service", with_status("识别服务返回了无法解析的内容", status));
  std::optional<std::string> code;
  if (body->is_object())
    if (const J* c = member(*body, "code"); c && c->is_string()) code = c->get<std::string>();
  if (status == 401 || code == "login_required")
    return service_error("login", reply_error_text(*body).value_or("请先登录"));
  if (status == 402 || code == "quota_exhausted") {
    ServiceError e = service_error("quota", reply_error_text(*body).value_or("今天的识别次数用完了"));
    const J* quota = body->is_object() ? member(*body, "quota") : nullptr;
    // Always set, to a JSON null when the reply names no quota, so recognize_photo emits its event
    // for every quota error.
    e.detail = quota ? *quota : J(nullptr);
    return e;
  }
  bool success = status >= 200 && status <= 299;
  const J* error = body->is_object() ? member(*body, "error") : nullptr;
  // A 2xx reply with a non-null error still fails; a null error counts as absent.
  if (success && !(error && !error->is_null())) {
    auto read = read_recognition(*body);
    if (!read) {
      // Told as the unreadable reply it is for the user; which member did
      // not fit is the reader's English, for the log.
      std::fprintf(stderr, "tarnfeld: the recognition reply does not fit: %s\n", read.error().c_str());
      return service_error("service", with_status("识别服务返回了无法解析的内容", status));
    }
    return std::move(read).value();
  }
  return service_error("service", reply_error_text(*body).value_or(with_status("识别服务暂时不可用", status)));
}

// ---- The request ----

std::string recognize_url() {
  const char* env = std::getenv("ZEPRI_RECOGNIZE_URL");
  if (env && utf8_lossy(env) == env) return env;
  return kDefaultRecognizeUrl;
}

void set_recognize_retry_waits_for_testing(std::chrono::milliseconds first, std::chrono::milliseconds second) {
  g_first_wait_ms = first.count();
  g_second_wait_ms = second.count();
}

std::string recognize_request_body(std::string_view jpeg, const std::optional<std::array<double, 4>>& rect) {
  std::string image = "data:image/jpeg;base64,";
  size_t prefix = image.size();
  // The length includes the NUL that the encoder writes: three JPEG bytes need 5, so the string
  // grows from 23 to 28 and is cut to 27 below.
  image.resize(prefix + sodium_base64_ENCODED_LEN(jpeg.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(image.data() + prefix, image.size() - prefix, reinterpret_cast<const unsigned char*>(jpeg.data()),
                    jpeg.size(), sodium_base64_VARIANT_ORIGINAL);
  image.resize(image.size() - 1);  // the encoder's terminating NUL
  JsonWriter w;
  w.reserve(image.size() + 64);
  w.begin_object().key("image").value(image).key("model").value("whole_knn").key("box");
  if (rect) {
    w.begin_array();
    for (double x : *rect) w.value(x);
    w.end_array();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

namespace {

ServiceResult<Recognition> run_recognition(AccountState& account, const std::string& path,
                                           const std::optional<std::array<double, 4>>& rect,
                                           const PreviewMaker& prepare) {
  // Checked before the picture is prepared, so a user without a session gets the answer without
  // waiting for a decode.
  auto token = session_token(account);
  if (!token) return service_error("login", "识别需要登录泽岚渡账号");
  auto jpeg = prepare(path);
  if (!jpeg) return service_error("other", jpeg.error());
  HttpRequest request;
  request.method = "POST";
  request.url = recognize_url();
  request.headers = {{"Authorization", "Bearer " + *token}, {"X-App", "landu"}, {"Content-Type", "application/json"}};
  request.body = recognize_request_body(*jpeg, rect);
  // At most three sends of the same request: by default a busy reply to the first waits 2000 ms
  // and to the second 6000 ms, and a third busy reply falls through to be parsed like a final one.
  // The waits block the calling thread.
  for (int attempt = 0;; ++attempt) {
    HttpExchange reply = http_transport().send(request, nullptr);
    // A request that got no reply head is not retried. The transport must set failure whenever
    // status is 0, because it is dereferenced here.
    if (!reply.head_received()) return network_service_error(kRecognizeService, *reply.failure);
    if (is_busy_status(reply.status) && attempt < 2) {
      // A body that cannot be read counts as empty here.
      std::string text = reply.failure ? std::string() : utf8_lossy(reply.body);
      // This word in the body ends the retries at once, and the busy reply is parsed as the final
      // answer.
      if (text.find("member_unavailable") != std::string::npos) return parse_recognition_reply(reply.status, text);
      wait_before_attempt(attempt);
      continue;
    }
    // The head arrived but the body did not arrive whole, so this is told as a failed exchange
    // whatever the status. Even a 401 then does not clear the session.
    if (reply.failure) return network_service_error(kRecognizeService, *reply.failure);
    return parse_recognition_reply(reply.status, utf8_lossy(reply.body));
  }
}

}  // namespace

ServiceResult<Recognition> recognize_photo(AccountState& account, AppHandle& app, const std::string& path,
                                           const std::optional<std::array<double, 4>>& rect,
                                           const PreviewMaker& prepare) {
  auto result = run_recognition(account, path, rect, prepare);
  if (!result.ok()) {
    const ServiceError& e = result.error();
    if (e.kind == "quota" && e.detail) app.emit("account-quota", to_json_text(*e.detail));
    // Also reached when there was no token to begin with. The outcome of the logout is ignored,
    // and the caller still gets the login error.
    if (e.kind == "login") (void)set_session(account, std::nullopt);
  } else if (result.value().quota) {
    app.emit("account-quota", to_json_text(*result.value().quota));
  }
  return result;
}

}  // namespace tarnfeld

namespace tarnfeld {

// Blocks the calling thread until the pool task has set the promise. Both sides share it through
// done, and the captured state keeps the library object alive for the task.
Result<std::string> prepare_recognition_image(const std::shared_ptr<Inner>& state, const std::string& path) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto result = done->get_future();
  // Decoding a RAW file takes long: it runs on the blocking pool, not on a
  // runtime worker's own stack.
  blocking_pool().submit([state, path, done] {
    // Every path through the task must set the promise exactly once. If it were dropped unset,
    // result.get() would throw in the caller instead of returning a failure.
    try {
      // The path comes from the command's arguments, so it must lie inside the library before the
      // file is read and its picture sent out. An absent state is refused the same way.
      if (!state || !is_inside_library(*state, path)) {
        done->set_value(fail("不在已导入的文件夹内"));
        return;
      }
      done->set_value(make_preview_jpeg(*state, path, 1600, 85, std::nullopt));
    } catch (const std::exception& e) {
      done->set_value(fail(std::string("识别用的预览图没有做成：") + e.what()));
    } catch (...) {
      done->set_value(fail("识别用的预览图没有做成：预览任务意外中止"));
    }
  });
  return result.get();
}

namespace {

// A missing or null rect succeeds with none, four numbers succeed with the array, and anything
// else fails with a reason: [1, 2, 3] gives "invalid length 3, expected 4 numbers".
Result<std::optional<std::array<double, 4>>> read_rect(const Json& args) {
  auto it = args.find("rect");
  if (it == args.end() || it->is_null()) return std::optional<std::array<double, 4>>();
  if (!it->is_array()) return fail(invalid_type(*it, "an array of 4 numbers"));
  if (it->size() != 4) return fail("invalid length " + std::to_string(it->size()) + ", expected 4 numbers");
  std::array<double, 4> rect{};
  for (size_t i = 0; i < 4; ++i) {
    auto x = as_f64((*it)[i]);
    if (!x) return fail(x.error());
    rect[i] = *x;
  }
  return std::optional<std::array<double, 4>>(rect);
}

}  // namespace

// Bad arguments end here with Reply::failure, before any picture or network work. Later failures
// go through service_failure, which carries the kind, message and detail as JSON.
Reply recognize_command(CommandContext& ctx, const Json& args) {
  auto path = read_string(args, "path");
  if (!path) return Reply::failure(argument_error(args, "recognize", "path", path.error()));
  auto rect = read_rect(args);
  if (!rect) return Reply::failure(argument_error(args, "recognize", "rect", rect.error()));
  std::shared_ptr<Inner> state = ctx.state;
  PreviewMaker prepare = [state](const std::string& p) { return prepare_recognition_image(state, p); };
  auto result = recognize_photo(ctx.account, ctx.app, *path, *rect, prepare);
  return result.ok() ? Reply::success(recognition_result_json(result.value())) : service_failure(result.error());
}

}  // namespace tarnfeld
