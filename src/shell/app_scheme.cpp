// The `app` scheme: app://localhost/ serves the page carried in the
// executable, and app://localhost/ipc/<command> takes the page's calls.
#include "core/deflate.h"
#include "shell/internal.h"

namespace tarnfeld::shell {

// The page loads its script and style sheet from its own origin; pictures
// come from the thumb scheme, data: addresses (QR codes) and https (avatars).
const char* const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' thumb: data: https:; connect-src 'self' thumb:; font-src 'self' data:; "
    "media-src 'self' thumb:; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && g_ascii_strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

// Compares in time independent of where the texts first differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Answers from this size on are compressed (a library of 150 photos); below
// it the page's decompressor costs more than the pieces it saves.
constexpr size_t kCompressFrom = size_t{64} << 10;

// An answer's body travels as it stands, compressed here when large, or in
// pieces already compressed (Reply::pieces).
SchemeResponse json_response(int status, std::string json_text, std::string pieces = {}, std::string stages = {}) {
  SchemeResponse response{status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                          std::move(json_text)};
  const bool in_pieces = !pieces.empty();
  bool deflated = false;
  if (!in_pieces && response.body.size() >= kCompressFrom) {
    if (auto packed = deflate_raw(response.body)) {
      response.body = std::move(*packed);  // the plain text is released here
      deflated = true;
    }
  }
  if (deflated) response.headers.emplace_back(std::string(kIpcEncodingHeader), "deflate-raw");
  if (in_pieces) response.headers.emplace_back(std::string(kIpcPiecesHeader), std::move(pieces));
  if (deflated || in_pieces || response.body.size() >= kCompressFrom) {
    // Large answers tell the page when they were made, stage by stage; the
    // scheme adds the moment it hands the body to WebKit.
    add_stage(stages, "packed");
    response.headers.emplace_back(std::string(kIpcStagesHeader), std::move(stages));
  }
  return response;
}

Responder reply_to(SchemeResponder respond) {
  std::string received;
  add_stage(received, "received");
  return [respond = std::move(respond), received = std::move(received)](Reply reply) {
    std::string stages = received;
    if (!reply.stages.empty()) stages += ',' + reply.stages;
    add_stage(stages, "answered");
    respond(json_response(reply.ok ? 200 : 400, std::move(reply.json), std::move(reply.pieces), std::move(stages)));
  };
}

void call_plugin(App& app, std::string_view name, const std::string& body, SchemeResponder respond) {
  // "plugin:dialog|open" -> plug-in "dialog", operation "open".
  std::string_view rest = name.substr(7);
  size_t bar = rest.find('|');
  std::string_view plugin_name = rest.substr(0, bar);
  for (const Plugin& plugin : app.parts().plugins) {
    if (bar == std::string_view::npos || plugin.name != plugin_name || !plugin.handle) continue;
    Json args = Json::object();
    if (auto parsed = parse_json(body); parsed && parsed->is_object()) args = std::move(*parsed);
    PluginCall call{app, std::string(rest.substr(bar + 1)), std::move(args), reply_to(std::move(respond))};
    plugin.handle(call);
    return;
  }
  respond(json_response(404, json_quote(command_not_found(name))));
}

void serve_ipc(App& app, SchemeRequest& request, SchemeResponder respond) {
  const std::string* key = find_header(request.headers, "X-Tarnfeld-Key");
  if (request.method != "POST" || !key || !same_key(*key, app.parts().ipc_key)) {
    respond(json_response(403, json_quote("调用被拒绝：缺少本次运行的密钥")));
    return;
  }
  char* decoded = g_uri_unescape_string(request.path.c_str() + kIpcPrefix.size(), nullptr);
  std::string name = decoded ? decoded : "";
  g_free(decoded);
  if (name.rfind("plugin:", 0) == 0) {
    call_plugin(app, name, request.body, std::move(respond));
    return;
  }
  AppParts& parts = app.parts();
  SchemeResponder not_found = respond;
  if (!parts.invoke(*parts.states, app, name, std::move(request.body), reply_to(std::move(respond)))) {
    not_found(json_response(404, json_quote(command_not_found(name))));
  }
}

void serve_page_file(App& app, const SchemeRequest& request, const SchemeResponder& respond) {
  if (request.path == kInflateWorkerPath) {
    respond(SchemeResponse{200,
                           {{"Content-Type", "text/javascript"},
                            {"Content-Security-Policy", kContentSecurityPolicy},
                            {"Cache-Control", "no-cache"}},
                           inflate_worker_script()});
    return;
  }
  std::string path = request.path == "/" ? "/index.html" : request.path;
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  if (decoded) path = decoded;
  g_free(decoded);
  auto bytes = asset_bytes(app.config().page, path);
  if (!bytes) {
    respond(SchemeResponse::text(404, "找不到页面文件：" + path));
    return;
  }
  SchemeResponse response{200,
                          {{"Content-Type", std::string(content_type_for(path))},
                           {"Content-Security-Policy", kContentSecurityPolicy},
                           {"Cache-Control", "no-cache"}},
                          std::string(*bytes)};
  respond(std::move(response));
}

}  // namespace

void serve_app_scheme(App& app, SchemeRequest request, SchemeResponder respond) {
  if (request.path.rfind(kIpcPrefix, 0) == 0) {
    serve_ipc(app, request, std::move(respond));
  } else {
    serve_page_file(app, request, respond);
  }
}

}  // namespace tarnfeld::shell
