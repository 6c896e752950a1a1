// The back-end half of the bridge: the per-run key, the page's calls (the
// commands through the router, the framework operations through the
// plug-ins), and what the back end pushes to the page (channel messages and
// events), always run in the page on the main thread.
#include <sys/random.h>

#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

constexpr std::string_view kChannelKey = "__TARNFELD_CHANNEL__";

class PageChannel : public Channel {
 public:
  PageChannel(AppParts& parts, uint64_t id) : parts_(parts), id_(id) {}
  void send(std::string json_text) override {
    push_script(parts_, "window.__TARNFELD_IPC__.__deliver(" + std::to_string(id_) + "," + json_text + ")");
  }

 private:
  AppParts& parts_;
  uint64_t id_;
};

void flush_scripts(AppParts& parts) {
  std::string script;
  {
    std::lock_guard<std::mutex> lock(parts.script_mu);
    script.swap(parts.pending_script);
    parts.script_flush_scheduled = false;
  }
  if (script.empty() || !parts.view) return;
  webkit_web_view_evaluate_javascript(parts.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::string make_ipc_key() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

void push_script(AppParts& parts, std::string statement) {
  bool schedule = false;
  {
    // One queue for every message keeps them in the order they were sent,
    // and a burst of progress messages becomes one script run.
    std::lock_guard<std::mutex> lock(parts.script_mu);
    parts.pending_script += statement;
    parts.pending_script += ";\n";
    schedule = !parts.script_flush_scheduled;
    parts.script_flush_scheduled = true;
  }
  if (schedule) run_on_main([&parts] { flush_scripts(parts); });
}

void App::emit(std::string_view event, std::string json_text) {
  std::vector<ChannelPtr> targets;
  {
    std::lock_guard<std::mutex> lock(parts_->listen_mu);
    for (const auto& [name, id, channel] : parts_->listeners) {
      if (name == event) targets.push_back(channel);
    }
  }
  if (targets.empty()) return;
  std::string message = "{\"event\":" + json_quote(event) + ",\"payload\":" + json_text + "}";
  for (const auto& channel : targets) channel->send(message);
}

namespace {

// "plugin:event|listen" {event, handler: channel} -> the listener's id;
// "plugin:event|unlisten" {event, eventId}.
void handle_event(PluginCall& call) {
  AppParts& parts = call.app.parts();
  auto event = read_string(call.args, "event");
  if (!event) return call.respond(Reply::failure(argument_error(call.args, call.command, "event", event.error())));
  if (call.command == "listen") {
    auto handler = call.args.find("handler");
    auto channel = call.app.open_channel(handler == call.args.end() ? Json() : *handler);
    if (!channel) return call.respond(Reply::failure(argument_error(call.args, "listen", "handler", channel.error())));
    std::lock_guard<std::mutex> lock(parts.listen_mu);
    uint64_t id = parts.next_listener++;
    parts.listeners.emplace_back(*event, id, *channel);
    return call.respond(Reply::success(std::to_string(id)));
  }
  if (call.command == "unlisten") {
    auto id = read_u64(call.args, "eventId");
    if (!id) return call.respond(Reply::failure(argument_error(call.args, "unlisten", "eventId", id.error())));
    std::lock_guard<std::mutex> lock(parts.listen_mu);
    std::erase_if(parts.listeners, [&](const auto& l) { return std::get<1>(l) == *id; });
    return call.respond(Reply::null_success());
  }
  call.respond(Reply::failure(command_not_found("plugin:event|" + call.command)));
}

}  // namespace

Plugin event_plugin() { return Plugin{"event", handle_event}; }

Result<ChannelPtr> App::open_channel(const Json& value) {
  if (value.is_object()) {
    auto id = value.find(kChannelKey);
    if (id != value.end() && id->is_number_unsigned()) {
      return ChannelPtr(std::make_shared<PageChannel>(*parts_, id->get<uint64_t>()));
    }
  }
  return fail(invalid_type(value, "a channel"));
}

}  // namespace tarnfeld::shell
