// Species recognition through the online service: the reply records, the
// reading of replies into results or service errors, and the `recognize`
// command that uploads a preview of one photo.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "core/result.h"
#include "online/account.h"

namespace tarnfeld {

struct Genus {
  std::string latin;
  std::string cn;
  std::optional<double> p;
};

struct Candidate {
  std::string latin;
  std::string cn;
  std::string clade;
  double score = 0;
  std::optional<uint64_t> taxon_id;
  bool cn_catalog = false;
};

struct DetectedBox {
  std::array<double, 4> box{};
  double conf = 0;
};

// A successful reply of the recognition service.
struct Recognition {
  std::optional<std::string> model;
  bool abstain = false;
  std::optional<std::string> abstain_why;
  std::optional<std::string> abstain_kind;
  std::optional<std::string> rank_level;
  std::optional<double> confidence;
  std::optional<double> p_species;
  std::optional<Genus> genus;
  std::optional<std::string> safety_notice;
  std::array<double, 2> size{0, 0};
  std::vector<DetectedBox> boxes;
  std::vector<Candidate> top;
  std::optional<OrderedJson> quota;  // handed to the page as an event, not in the result
};

// Reads a parsed reply as a Recognition, or describes the first member that
// does not fit ("`top[0].latin`: missing field `latin`").
Result<Recognition> read_recognition(const OrderedJson& body);
// The RecognitionResult the page keeps: camelCase members, no quota.
std::string recognition_result_json(const Recognition& r);

// One reply of the recognition endpoint: a Recognition, or the error for a
// login, quota or service failure.
ServiceResult<Recognition> parse_recognition_reply(int status, std::string_view text);
// The service's own error text: `error` or `error.message`, trimmed, 1 to
// 200 characters.
std::optional<std::string> reply_error_text(const OrderedJson& body);

// ZEPRI_RECOGNIZE_URL, or the built-in endpoint.
std::string recognize_url();

// Makes the upload picture of a photo (JPEG bytes) or says why it cannot.
using PreviewMaker = std::function<Result<std::string>(const std::string& path)>;

// The upload picture: on the blocking pool, "不在已导入的文件夹内" outside the
// library, else a 1600-pixel JPEG at quality 85 from the preview maker.
Result<std::string> prepare_recognition_image(const std::shared_ptr<Inner>& state, const std::string& path);

// The request body: {"image":"data:image/jpeg;base64,…","model":"whole_knn","box":…}.
std::string recognize_request_body(std::string_view jpeg, const std::optional<std::array<double, 4>>& rect);

// The whole command after its arguments are read: login check, preview,
// request with repeats while the service is busy, reply handling, then the
// quota event and the clearing of an expired login.
ServiceResult<Recognition> recognize_photo(AccountState& account, AppHandle& app, const std::string& path,
                                           const std::optional<std::array<double, 4>>& rect,
                                           const PreviewMaker& prepare);

// The waits before the second and third attempt (2 s and 6 s); tests shorten
// them.
void set_recognize_retry_waits_for_testing(std::chrono::milliseconds first, std::chrono::milliseconds second);

Reply recognize_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
