// Requests of the page's custom URI schemes (`app`, `thumb`) and their
// answers, as plain values: the shell turns them into WebKit's objects on the
// GTK main thread, so handlers may run and answer on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnfeld {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;  // "GET", "POST", ...
  std::string uri;     // the whole address, as the page sent it
  std::string path;    // the address path, still percent-encoded ("/" when empty)
  std::string query;   // the text after "?", empty when there is none
  HeaderList headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;  // Content-Type included: the whole header list
  std::string body;

  static SchemeResponse text(int status, std::string_view message) {
    return SchemeResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(message)};
  }
};

// Answers one request exactly once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;

}  // namespace tarnfeld
