// The back-end half of the bridge: the per-run key, the page's calls (the
// commands through the router, the framework operations through the
// plug-ins), and what the back end pushes to the page (channel messages and
// events), always run in the page on the main thread.
#include <sys/random.h>

#include "internal.h"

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
  push_script(*parts_, "window.__TARNFELD_IPC__.__emit(" + json_quote(event) + "," + json_text + ")");
}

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
