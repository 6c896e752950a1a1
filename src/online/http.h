// The one HTTP client of the process, behind a narrow transport interface so
// that tests can put a scripted service in its place. Every online request
// (account, recognition, updates) goes through `http_transport()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8_text.h"

namespace tarnfeld {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{10000};
  // Limit on the whole exchange, from connecting until the body is read;
  // zero means none.
  std::chrono::milliseconds total_timeout{60000};
  // Limit on a stretch in which no byte arrives; zero means none. A large
  // download on a slow line uses this instead of a total limit.
  std::chrono::milliseconds stall_timeout{0};
};

enum class HttpFailureKind {
  timeout,     // a time limit was reached
  connect,     // no connection, name or TLS failure, unusable URL, broken transfer
  bad_header,  // a header name or value that must not be sent; nothing was sent
  no_client,   // the HTTP client itself could not be set up; nothing was sent
};

// What the user is told when the HTTP client cannot be set up.
inline constexpr const char* kNoHttpClientMessage = "创建 HTTP 客户端失败";

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::connect;
  std::string text;  // the transport's own description, for logs and tests
};

// The outcome of one exchange. `status` is 0 when no reply head arrived; a
// failure after the head (a body cut short, a stall) leaves `status` set and
// `failure` set as well.
struct HttpExchange {
  int status = 0;
  HttpHeaders headers;  // names in lower case, in arrival order
  std::optional<uint64_t> content_length;
  std::string body;  // empty when the caller consumed the body through a sink
  std::optional<HttpFailure> failure;

  bool head_received() const { return status != 0; }
  std::optional<std::string> header(std::string_view lower_name) const;
};

// Receives each chunk of the reply body as it arrives, with the reply's
// status and the announced length (none when the server sent no
// Content-Length).
using HttpChunkSink =
    std::function<void(int status, std::string_view chunk, std::optional<uint64_t> content_length)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends one request and waits for the whole reply. With a sink, the body
  // goes to the sink instead of `HttpExchange::body`.
  virtual HttpExchange send(const HttpRequest& request, const HttpChunkSink* sink) = 0;
};

// The process's transport: libcurl with TLS verification on and proxies from
// the usual environment variables (http_proxy, https_proxy, no_proxy), built
// once. Tests may replace it; passing nullptr restores libcurl.
HttpTransport& http_transport();
void set_http_transport_for_testing(HttpTransport* transport);

// "Tarnfeld/{version}"
std::string http_user_agent();

// True when a header value may be sent: no control character but tab. A
// value with CR or LF would let its text add headers of its own.
bool is_sendable_header_value(std::string_view value);

}  // namespace tarnfeld
