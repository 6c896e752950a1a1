// What a command answers, and the channels through which long commands
// report progress to the page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "json.h"

namespace tarnfeld {

// One answer to one page call: the result, or the failure value, each as
// one JSON text (a failure is usually a JSON string holding the message).
struct Reply {
  bool ok = true;
  std::string json = "null";

  static Reply success(std::string json_text) { return Reply{true, std::move(json_text)}; }
  static Reply null_success() { return Reply{true, "null"}; }
  static Reply failure(std::string_view message) { return Reply{false, json_quote(message)}; }
  static Reply failure_value(std::string json_text) { return Reply{false, std::move(json_text)}; }
};

// A channel made by the page: each message is one JSON text, delivered in
// order. Sending is safe from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(std::string json_text) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace tarnfeld
