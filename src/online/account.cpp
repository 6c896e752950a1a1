#include "online/account.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "core/oserror.h"
#include "library/file_bytes.h"

namespace tarnfeld {

namespace {

constexpr const char* kDefaultAccountUrl = "https://member.zepri.cn";
constexpr auto kAccountTimeout = std::chrono::seconds(15);
constexpr const char* kAccountService = "账号服务";
// The member of account.json that says the token is kept in the Secret
// Service and not in the file.
constexpr const char* kSecretMarker = "secret";
constexpr const char* kSecretServiceValue = "secret-service";

std::string with_status(std::string_view text, int status) {
  return std::string(text) + "（状态码 " + std::to_string(status) + "）";
}

ServiceError service_error(std::string kind, std::string message) {
  return ServiceError{std::move(kind), std::move(message), std::nullopt};
}

// ---- Secret Service ----

const SecretSchema* login_schema() {
  static const SecretSchema schema = {
      "org.tarnfeld.Login",
      SECRET_SCHEMA_NONE,
      {{"file", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Only a session bus named by the environment is used: without one, GLib
// would try to start a bus of its own, and the file takes the token instead.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

// True when the default collection exists and is unlocked. The token is
// kept there only then: creating or unlocking a collection would show a
// password prompt, and a login must never wait on a dialog.
bool default_collection_open() {
  if (!session_bus_named()) return false;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  g_clear_error(&error);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_clear_error(&error);
  bool open = collection && !secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return open;
}

class LibsecretStore final : public SecretStore {
 public:
  bool store(const std::string& key, const std::string& token) override {
    if (!default_collection_open()) return false;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(login_schema(), SECRET_COLLECTION_DEFAULT, "岚渡集登录", token.c_str(),
                                             nullptr, &error, "file", key.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok;
  }
  std::optional<std::string> lookup(const std::string& key) override {
    if (!default_collection_open()) return std::nullopt;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(login_schema(), nullptr, &error, "file", key.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!found) return std::nullopt;
    std::string token(found);
    secret_password_free(found);
    return token;
  }
  void clear(const std::string& key) override {
    if (!default_collection_open()) return;
    GError* error = nullptr;
    secret_password_clear_sync(login_schema(), nullptr, &error, "file", key.c_str(), nullptr);
    if (error) g_error_free(error);
  }
};

// Serialises every change of the stored login, so that the file, the Secret
// Service and memory cannot end up disagreeing when a logout races the end
// of a QR login. Order: this mutex first, then the session's write lock.
std::mutex g_store_mutex;

std::string secret_key(const AccountState& account) { return account.session_file.string(); }

std::string secret_session_json(const Json& user) {
  JsonWriter w;
  w.begin_object().key("user").value(user).key(kSecretMarker).value(kSecretServiceValue).end_object();
  return w.take();
}

// Writes the login: the token into the Secret Service when one takes it (the
// file then holds only the user), else into the file. `previous` is put back
// into the Secret Service when the file cannot be written.
Status persist_session(const AccountState& account, const Saved& saved, const std::optional<std::string>& previous) {
  const std::string key = secret_key(account);
  bool in_keyring = secret_store().store(key, saved.token);
  Status written = write_session_file(account.session_file,
                                      in_keyring ? secret_session_json(saved.user) : session_json(saved));
  if (!written && in_keyring) {
    if (previous)
      secret_store().store(key, *previous);
    else
      secret_store().clear(key);
  }
  if (written && !in_keyring) secret_store().clear(key);  // a token of an earlier login
  return written;
}

}  // namespace

// ---- Errors ----

std::string service_error_json(const ServiceError& error) {
  JsonWriter w;
  w.begin_object().key("kind").value(error.kind).key("message").value(error.message);
  if (error.detail) w.key("detail").value(*error.detail);
  w.end_object();
  return w.take();
}

ServiceError network_service_error(std::string_view service_name, const HttpFailure& failure) {
  std::string name(service_name);
  switch (failure.kind) {
    case HttpFailureKind::timeout:
      return service_error("network", name + "响应超时，请稍后再试");
    case HttpFailureKind::bad_header:
      return service_error("network", "没有连接" + name + "：登录凭据含有控制字符，请退出后重新登录");
    case HttpFailureKind::no_client:
      return service_error("other", kNoHttpClientMessage);
    case HttpFailureKind::connect:
      break;
  }
  return service_error("network", "连接不上" + name + "，请检查网络");
}

// ---- The stored session ----

SecretStore& secret_store() {
  static LibsecretStore store;
  return store;
}

std::optional<StoredSession> parse_session_text(std::string_view text) {
  // A repeated `token` or `user` at the top makes the file invalid; other
  // members, and repeats inside the user, are not looked at.
  std::set<std::string> seen;
  bool repeated = false;
  Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if ((k == "token" || k == "user") && !seen.insert(k).second) repeated = true;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), check, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  StoredSession s;
  if (value.is_array()) {
    if (value.empty() || value.size() > 2 || !value[0].is_string()) return std::nullopt;
    s.token = value[0].get<std::string>();
    s.user = value.size() == 2 ? value[1] : Json(nullptr);
    return s;
  }
  if (!value.is_object()) return std::nullopt;
  auto user = value.find("user");
  s.user = user == value.end() ? Json(nullptr) : *user;
  auto token = value.find("token");
  if (token != value.end()) {
    if (!token->is_string()) return std::nullopt;
    s.token = token->get<std::string>();
    return s;
  }
  auto marker = value.find(kSecretMarker);
  if (marker != value.end() && *marker == kSecretServiceValue) return s;
  return std::nullopt;
}

std::optional<Saved> load_session(const std::filesystem::path& session_file) {
  auto text = read_file_if_readable(session_file.string());
  if (!text) return std::nullopt;
  auto stored = parse_session_text(*text);
  if (!stored) return std::nullopt;
  std::optional<std::string> token = stored->token;
  if (!token) token = secret_store().lookup(session_file.string());
  // At start-up an empty token is no login: no service issues one.
  if (!token || token->empty()) return std::nullopt;
  return Saved{std::move(*token), std::move(stored->user)};
}

std::string session_json(const Saved& saved) {
  JsonWriter w;
  w.begin_object().key("token").value(saved.token).key("user").value(saved.user).end_object();
  return w.take();
}

Status write_session_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
  }
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  // A temporary file left by an earlier failure is removed first, so that
  // the exclusive creation below succeeds; unlink never follows a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error());
  if (Status written = write_all(fd, text); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return fail(last_os_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_os_error());
  return {};
}

Status set_session(AccountState& account, std::optional<Saved> next) {
  std::lock_guard serial(g_store_mutex);
  if (next) {
    Status written = persist_session(account, *next, session_token(account));
    if (!written) return fail("保存登录状态失败：" + written.error());
  } else {
    std::error_code ec;
    std::filesystem::remove(account.session_file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("退出登录失败：" + os_error_text(ec));
    secret_store().clear(secret_key(account));
  }
  std::unique_lock lock(account.lock);
  account.session = std::move(next);
  return {};
}

std::optional<std::string> session_token(const AccountState& account) {
  std::shared_lock lock(account.lock);
  if (!account.session) return std::nullopt;
  return account.session->token;
}

// ---- The account service client ----

std::string account_base_url() {
  const char* env = std::getenv("ZEPRI_MEMBER_URL");
  std::string url = (env && is_valid_utf8(env)) ? std::string(env) : std::string(kDefaultAccountUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

ServiceResult<OrderedJson> parse_account_response(int status, std::string_view text) {
  auto parsed = parse_ordered_json(text);
  if (!parsed) return service_error("service", with_status("账号服务暂时不可用", status));
  if (!parsed->is_object() || parsed->empty()) return service_error("service", with_status("账号服务出错", status));
  std::optional<std::string> msg;
  if (auto m = parsed->find("msg"); m != parsed->end() && m->is_string() && !m->get_ref<const std::string&>().empty())
    msg = m->get<std::string>();
  std::optional<int64_t> code;
  if (auto c = parsed->find("code"); c != parsed->end()) {
    if (c->is_number_unsigned()) {
      if (c->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) code = static_cast<int64_t>(c->get<uint64_t>());
    } else if (c->is_number_integer()) {
      code = c->get<int64_t>();
    }
  }
  if (code == 0) {
    auto data = parsed->find("data");
    return data == parsed->end() ? OrderedJson(nullptr) : *data;
  }
  if (code == 401) return service_error("login", "登录已过期，请重新登录");
  return service_error("service", msg ? *msg : with_status("账号服务出错", status));
}

namespace {

// Sends one request to the account service and reads its envelope.
ServiceResult<OrderedJson> exchange_with_account_service(HttpRequest request) {
  request.total_timeout = kAccountTimeout;
  HttpExchange reply = http_transport().send(request, nullptr);
  if (reply.failure) return network_service_error(kAccountService, *reply.failure);
  return parse_account_response(reply.status, utf8_lossy(reply.body));
}

}  // namespace

ServiceResult<OrderedJson> account_request(AccountState& account, HttpMethod method, std::string_view path,
                                           const std::optional<OrderedJson>& body) {
  HttpRequest request;
  request.method = method == HttpMethod::post ? "POST" : "GET";
  request.url = account_base_url() + std::string(path);
  if (auto token = session_token(account)) request.headers.emplace_back("Authorization", "Bearer " + *token);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_json_text(*body);
  }
  auto result = exchange_with_account_service(std::move(request));
  if (!result.ok() && result.error().kind == "login") (void)set_session(account, std::nullopt);
  return result;
}

// ---- QR login and refresh ----

namespace {

std::string trim_spaces(std::string s) {
  const char* ws = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// The value of a shell-style assignment as machine-info writes it: bare, or
// in double or single quotes, with backslash escapes inside double quotes.
std::string unquote_shell_value(std::string v) {
  v = trim_spaces(std::move(v));
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return v;
}

bool is_ticket(std::string_view ticket) {
  return !ticket.empty() &&
         std::all_of(ticket.begin(), ticket.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

std::string device_name(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string name = trim_spaces(utf8_lossy(unquote_shell_value(line.substr(16))));
    if (!name.empty()) return name;
  }
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) == 0) {
    std::string name = trim_spaces(utf8_lossy(host));
    if (!name.empty()) return name;
  }
  return "电脑";
}

ServiceResult<OrderedJson> qr_create(AccountState& account) {
  OrderedJson body = {{"app", "landu"}, {"device", device_name()}};
  return account_request(account, HttpMethod::post, "/api/qr/create", body);
}

ServiceResult<OrderedJson> qr_poll(AccountState& account, std::string_view ticket) {
  if (!is_ticket(ticket)) return OrderedJson{{"status", "invalid"}};
  HttpRequest request;
  request.url = account_base_url() + "/api/qr/poll?ticket=" + std::string(ticket);
  // A failed poll never logs out: the stored login is not the one asked about.
  auto reply = exchange_with_account_service(std::move(request));
  if (!reply.ok()) return reply;
  const OrderedJson& data = reply.value();
  std::string status = "invalid";
  if (data.is_object())
    if (auto s = data.find("status"); s != data.end() && s->is_string()) status = s->get<std::string>();
  if (status != "done") return OrderedJson{{"status", status}};
  auto token = data.find("token");
  if (token == data.end() || !token->is_string() || token->get_ref<const std::string&>().empty())
    return service_error("service", "登录失败，请重试");
  auto user_it = data.find("user");
  OrderedJson user = user_it == data.end() ? OrderedJson(nullptr) : *user_it;
  Status stored = set_session(account, Saved{token->get<std::string>(), Json::parse(user.dump())});
  if (!stored) return service_error("other", stored.error());
  return OrderedJson{{"status", "done"}, {"user", user}};
}

ServiceResult<OrderedJson> refresh_account(AccountState& account) {
  if (!session_token(account)) return service_error("login", "还没有登录");
  auto me = account_request(account, HttpMethod::get, "/api/me", std::nullopt);
  if (!me.ok()) return me;
  {
    std::lock_guard serial(g_store_mutex);
    std::unique_lock lock(account.lock);
    if (account.session) {
      account.session->user = Json::parse(me.value().dump());
      // A failed rewrite is not reported: memory keeps the new user and the
      // file is brought up to date at the next change.
      (void)persist_session(account, *account.session, account.session->token);
    }
  }
  auto quota = account_request(account, HttpMethod::get, "/api/recog/status", std::nullopt);
  if (!quota.ok()) return quota;
  return OrderedJson{{"user", me.value()}, {"quota", quota.value()}};
}

// ---- Commands ----

namespace {

Reply reply_of(const ServiceResult<OrderedJson>& r) {
  return r.ok() ? Reply::success(to_json_text(r.value())) : service_failure(r.error());
}

}  // namespace

Reply account_logout_command(CommandContext& ctx, const Json&) {
  Status done = set_session(ctx.account, std::nullopt);
  return done ? Reply::null_success() : Reply::failure(done.error());
}

Reply account_qr_create_command(CommandContext& ctx, const Json&) { return reply_of(qr_create(ctx.account)); }

Reply account_qr_poll_command(CommandContext& ctx, const Json& args) {
  auto ticket = read_string(args, "ticket");
  if (!ticket) return Reply::failure(argument_error(args, "account_qr_poll", "ticket", ticket.error()));
  return reply_of(qr_poll(ctx.account, *ticket));
}

Reply account_refresh_command(CommandContext& ctx, const Json&) { return reply_of(refresh_account(ctx.account)); }

}  // namespace tarnfeld
