// The user's login to the online account service: the stored session
// (memory, account.json and the Secret Service), the account service client
// with its error record, and the QR login commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/command.h"
#include "core/json.h"
#include "core/result.h"
#include "core/state.h"
#include "online/http.h"

namespace tarnfeld {

// ---- Errors of the online services ----

// The failure value of the online service commands. Kinds: "network",
// "service", "login", "other", "quota".
struct ServiceError {
  std::string kind;
  std::string message;
  std::optional<OrderedJson> detail;
};

// {"kind":…,"message":…[,"detail":…]}: detail is left out when absent.
std::string service_error_json(const ServiceError& error);
inline Reply service_failure(const ServiceError& error) { return Reply::failure_value(service_error_json(error)); }

// A value or a ServiceError.
template <class T>
class [[nodiscard]] ServiceResult {
 public:
  ServiceResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ServiceResult(ServiceError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  ServiceError& error() { return std::get<1>(v_); }
  const ServiceError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ServiceError> v_;
};

// Turns a failed exchange (no reply, a time-out, a broken body, an unsendable
// header) into a "network" error naming the service ("账号服务", "识别服务").
// An HTTP client that could not be set up is no network fault: it is an
// "other" error, "创建 HTTP 客户端失败".
ServiceError network_service_error(std::string_view service_name, const HttpFailure& failure);

// ---- The stored session ----

// Reads account.json (and, when it says so, the token from the Secret
// Service). Missing, unreadable or invalid, or an empty token: none. Used
// once at start-up.
std::optional<Saved> load_session(const std::filesystem::path& session_file);

// Parses the text of account.json by its reading rules; the token may be
// absent when the file says the Secret Service holds it.
struct StoredSession {
  std::optional<std::string> token;  // none: kept in the Secret Service
  Json user;
};
std::optional<StoredSession> parse_session_text(std::string_view text);

// account.json with the token in it: {"token":…,"user":…}.
std::string session_json(const Saved& saved);

// Stores a login (file first, then memory) or, with none, logs out.
Status set_session(AccountState& account, std::optional<Saved> next);
std::optional<std::string> session_token(const AccountState& account);

// Writes `text` to `path` through "{path}.tmp", created exclusively with
// permissions 0600 and never through a link, then one rename.
Status write_session_file(const std::filesystem::path& path, std::string_view text);

// Where the token goes when a Secret Service is reachable. The default is
// libsecret over the session bus; it is tried only when the environment
// names a session bus.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual bool store(const std::string& key, const std::string& token) = 0;
  virtual std::optional<std::string> lookup(const std::string& key) = 0;
  virtual void clear(const std::string& key) = 0;
};
SecretStore& secret_store();

// ---- The account service client ----

// ZEPRI_MEMBER_URL or the built-in address, without trailing "/".
std::string account_base_url();

enum class HttpMethod { get, post };
// One request to the account service with the stored token; a "login" error
// clears the session.
ServiceResult<OrderedJson> account_request(AccountState& account, HttpMethod method, std::string_view path,
                                           const std::optional<OrderedJson>& body);
ServiceResult<OrderedJson> parse_account_response(int status, std::string_view text);

// The computer's name as the QR login shows it: PRETTY_HOSTNAME of
// /etc/machine-info, else the host name, else "电脑".
std::string device_name(const std::filesystem::path& machine_info = "/etc/machine-info");

// ---- Commands ----
Reply account_logout_command(CommandContext& ctx, const Json& args);
Reply account_qr_create_command(CommandContext& ctx, const Json& args);
Reply account_qr_poll_command(CommandContext& ctx, const Json& args);
Reply account_refresh_command(CommandContext& ctx, const Json& args);

// The bodies above, over the account state alone (the tests call these).
ServiceResult<OrderedJson> qr_create(AccountState& account);
ServiceResult<OrderedJson> qr_poll(AccountState& account, std::string_view ticket);
ServiceResult<OrderedJson> refresh_account(AccountState& account);

}  // namespace tarnfeld
