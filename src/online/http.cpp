/*
 * Runs one blocking HTTP exchange per send call on libcurl and folds the outcome into an
 * HttpExchange. send checks the client and the headers, creates an easy handle, points libcurl's
 * callbacks at a Transfer on its own stack and performs the request. on_header and on_body fill
 * the reply or feed the sink and note when data last came, which on_progress compares with the
 * stall limit. Afterwards status, length and failure are copied out and the handle is freed.
 * http_transport returns the test override when one is set, else the single CurlTransport.
 */
#include "online/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace tarnfeld {

namespace {

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_sendable_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim_header_text(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// State shared with libcurl's callbacks during one exchange.
struct Transfer {
  CURL* curl = nullptr;
  const HttpChunkSink* sink = nullptr;
  HttpExchange* out = nullptr;
  std::chrono::milliseconds stall_timeout{0};
  // Starts at construction, so the time spent connecting before the first header counts towards
  // the stall limit too.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  bool stalled = false;
};

// libcurl's own low-speed limit averages over several seconds, so a burst
// followed by silence runs well past the limit; the stall is timed here from
// the last byte received instead.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stall_timeout.count() <= 0) return 0;
  if (std::chrono::steady_clock::now() - t->last_activity < t->stall_timeout) return 0;
  t->stalled = true;
  // A non-zero return makes libcurl abort with an error that failure_of would call a connect
  // failure; the stalled flag lets send report a timeout instead.
  return 1;
}

// libcurl hands over one complete header line per call, and returning anything but its full size
// would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->last_activity = std::chrono::steady_clock::now();
  // A status line starts a new head: an interim 100 reply or a redirect
  // before the final reply drops what came before.
  if (line.rfind("HTTP/", 0) == 0) {
    t->out->headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  // The blank line that ends the head has no colon and is dropped here. Only the first colon
  // splits: "X-Time: 10:30" becomes "x-time" and "10:30". The lower-case name is what lets
  // HttpExchange::header compare exactly.
  if (colon != std::string_view::npos)
    t->out->headers.emplace_back(lower_ascii(line.substr(0, colon)), trim_header_text(line.substr(colon + 1)));
  return line.size();
}

std::optional<uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<uint64_t>(length);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  t->last_activity = std::chrono::steady_clock::now();
  // With a sink the body is not stored, so a large download does not pile up in memory.
  if (t->sink) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    (*t->sink)(static_cast<int>(status), chunk, announced_length(t->curl));
  } else {
    t->out->body.append(chunk);
  }
  return chunk.size();
}

long millis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

HttpFailure failure_of(CURLcode code, const char* detail) {
  HttpFailure f;
  f.kind = code == CURLE_OPERATION_TIMEDOUT ? HttpFailureKind::timeout : HttpFailureKind::connect;
  f.text = (detail && *detail) ? detail : curl_easy_strerror(code);
  return f;
}

class CurlTransport final : public HttpTransport {
 public:
  // libcurl's global set-up is done once; when it fails, no request can be
  // made for the rest of the run.
  CurlTransport() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

  HttpExchange send(const HttpRequest& request, const HttpChunkSink* sink) override {
    HttpExchange out;
    if (!ready_) {
      out.failure = HttpFailure{HttpFailureKind::no_client, "libcurl could not be initialised"};
      return out;
    }
    for (const auto& [name, value] : request.headers) {
      if (!is_sendable_header_name(name) || !is_sendable_header_value(value)) {
        out.failure = HttpFailure{HttpFailureKind::bad_header, "header `" + name + "` holds a control character"};
        return out;
      }
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
      out.failure = HttpFailure{HttpFailureKind::no_client, "libcurl could not create a transfer"};
      return out;
    }
    // The callbacks keep raw pointers to this object and through it to out, so both must stay in
    // place until curl_easy_perform returns.
    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = sink;
    transfer.out = &out;
    transfer.stall_timeout = request.stall_timeout;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // A large upload would otherwise wait for "100 Continue" first.
    headers = curl_slist_append(headers, "Expect:");
    char error[CURL_ERROR_SIZE] = {0};
    const std::string agent = http_user_agent();

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    // Only web addresses: a release manifest must not point the client at a
    // local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(request.connect_timeout));
    // Zero here means no limit, but zero for the connect limit above means libcurl's built-in
    // default.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis(request.total_timeout));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls on_progress only while this option is off, so an exchange without a stall
    // limit skips it entirely.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, request.stall_timeout.count() > 0 ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      // libcurl keeps this pointer without copying, so request.body must not change during the
      // transfer. The explicit size lets the body hold NUL bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    CURLcode code = curl_easy_perform(curl);
    // Read after a failure as well: it stays 0 when no head arrived, while a body cut short after
    // a 200 keeps 200 beside the failure.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
    out.content_length = announced_length(curl);
    if (code != CURLE_OK) out.failure = failure_of(code, error);
    // Must come after failure_of, because it replaces the abort error that on_progress itself
    // caused.
    if (transfer.stalled) out.failure = HttpFailure{HttpFailureKind::timeout, "no data arrived within the time limit"};
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
  }

 private:
  const bool ready_;
};

// Null means no override. The pointer is not owned, so a test must keep its transport alive until
// it stores null or another one here.
std::atomic<HttpTransport*> g_override{nullptr};

}  // namespace

std::optional<std::string> HttpExchange::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

HttpTransport& http_transport() {
  if (HttpTransport* t = g_override.load()) return *t;
  static CurlTransport curl;  // built once, on first use, by any thread
  return curl;
}

void set_http_transport_for_testing(HttpTransport* transport) { g_override.store(transport); }

std::string http_user_agent() { return std::string("Tarnfeld/") + TARNFELD_VERSION; }

bool is_sendable_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text is allowed; without the cast they could be negative
    // and count as below 0x20.
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

}  // namespace tarnfeld
