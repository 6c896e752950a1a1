// Turns WebKit's scheme requests into plain SchemeRequest values and finishes
// them with SchemeResponse values on the main thread, whatever thread the
// handler answered on.
#include <libsoup/soup.h>

#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

// Owns a reference to the request until it is finished. A handler that drops
// its responder without answering still gets the page an answer.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingRequest() {
    // Every reference is dropped on the main thread, where WebKit owns the
    // request.
    WebKitURISchemeRequest* request = request_;
    bool answered = answered_.load();
    run_on_main([request, answered] {
      if (!answered) finish(request, SchemeResponse::text(500, "内部错误：请求没有得到回答"));
      g_object_unref(request);
    });
  }

  void answer(SchemeResponse response) {
    if (answered_.exchange(true)) return;
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    auto* heap = new SchemeResponse(std::move(response));
    run_on_main([request, heap] {
      finish(request, std::move(*heap));
      delete heap;
      g_object_unref(request);
    });
  }

 private:
  static void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The body moves into GBytes without a copy: a 50 MB answer is then read
    // by WebKit from memory in chunks, and the main loop stays free.
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : response.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(reply, value.c_str());
      }
      if (name == kIpcStagesHeader) add_stage(value, "handed");
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // set_http_headers replaces every header, so Content-Type is in the list too.
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Reads a request's body in chunks without blocking the main loop (a 50 MB
// argument takes ~150 ms to read), then hands the whole request on.
struct BodyRead {
  GInputStream* stream;
  SchemeRequest request;
  std::function<void(SchemeRequest)> done;
};

constexpr gsize kBodyChunk = 1 << 20;

void read_next_chunk(BodyRead* read);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  gsize size = 0;
  const char* bytes = chunk ? static_cast<const char*>(g_bytes_get_data(chunk, &size)) : nullptr;
  if (size > 0) {
    read->request.body.append(bytes, size);
    g_bytes_unref(chunk);
    return read_next_chunk(read);
  }
  if (chunk) g_bytes_unref(chunk);
  g_object_unref(read->stream);
  read->done(std::move(read->request));
  delete read;
}

void read_next_chunk(BodyRead* read) {
  g_input_stream_read_bytes_async(read->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk, read);
}

void new_body_read(GInputStream* stream, SchemeRequest request, std::function<void(SchemeRequest)> done) {
  read_next_chunk(new BodyRead{stream, std::move(request), std::move(done)});
}

SchemeRequest to_plain(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.uri = webkit_uri_scheme_request_get_uri(request);
  // The path as the address spells it (still percent-encoded), and the query.
  std::string_view uri = out.uri;
  size_t scheme_end = uri.find("://");
  size_t path_start = scheme_end == std::string_view::npos ? uri.find(':') + 1 : uri.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos || path_start > uri.size()) path_start = uri.size();
  std::string_view rest = uri.substr(path_start);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  out.path = std::string(rest.substr(0, q));
  if (out.path.empty()) out.path = "/";
  if (q != std::string_view::npos) out.query = std::string(rest.substr(q + 1));
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &out.headers);
  }
  return out;
}

}  // namespace

void handle_scheme_request(WebKitURISchemeRequest* request,
                           const std::function<void(SchemeRequest, SchemeResponder)>& handler) {
  auto pending = std::make_shared<PendingRequest>(request);
  SchemeResponder respond = [pending](SchemeResponse response) { pending->answer(std::move(response)); };
  SchemeRequest plain = to_plain(request);
  GInputStream* body = plain.method == "GET" || plain.method == "HEAD"
                           ? nullptr
                           : webkit_uri_scheme_request_get_http_body(request);
  if (!body) return handler(std::move(plain), std::move(respond));
  new_body_read(body, std::move(plain), [handler, respond](SchemeRequest r) { handler(std::move(r), respond); });
}

}  // namespace tarnfeld::shell
