// Our desktop shell over GTK 3 and WebKitGTK 4.1: the application builder
// (plug-ins, managed state, setup hook, command handler, custom schemes), the
// one window with the embedded page, and the bridge between page and back
// end. Nothing outside src/shell/ touches GTK or WebKit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/managed.h"
#include "core/result.h"
#include "core/scheme.h"
#include "shell/shell_config.h"

namespace tarnfeld::shell {

class App;

// One call of the page to a shell operation ("plugin:dialog|open" and the
// like). The handler answers through `respond`, now or later, on the main
// thread.
struct PluginCall {
  App& app;
  std::string command;  // the part after "|"
  Json args;
  Responder respond;
};

struct Plugin {
  std::string name;  // "dialog" answers "plugin:dialog|..."
  std::function<void(PluginCall&)> handle;  // null: the plug-in offers the page nothing
};

Plugin opener_plugin();
Plugin dialog_plugin();
Plugin updater_plugin();
Plugin app_plugin();
Plugin event_plugin();

// True for http, https, mailto and tel addresses: the only ones the page may
// hand to the system's opener.
bool is_openable_link(std::string_view url);

using SetupHook = std::function<Status(App&)>;
using SchemeHandler = std::function<void(const StateRegistry&, SchemeRequest, SchemeResponder)>;
using InvokeHandler =
    std::function<bool(const StateRegistry&, AppHandle&, std::string_view, std::string, Responder)>;

class Builder {
 public:
  Builder();
  ~Builder();

  Builder& plugin(Plugin plugin);
  // Placing a second value of a type already managed is a programming error
  // and ends the program.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!states_->manage(std::move(value))) {
      std::fprintf(stderr, "state for type '%.*s' is already being managed\n",
                   static_cast<int>(state_name<T>().size()), state_name<T>().data());
      std::abort();
    }
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& register_async_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& invoke_handler(InvokeHandler handler);

  // Initialises GTK and WebKit for `config`. GTK's own arguments are taken
  // out of argc/argv.
  Result<std::unique_ptr<App>> build(ShellConfig config, int& argc, char**& argv);

 private:
  friend class App;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  InvokeHandler invoke_;
};

struct AppParts;

// The running application. Lives until the process ends.
class App : public AppHandle {
 public:
  explicit App(std::unique_ptr<AppParts> parts);
  ~App() override;

  // Creates the window, runs the setup hook, then the GTK main loop until the
  // window is closed. Returns the exit code.
  int run();

  StateRegistry& states();
  const ShellConfig& config() const;
  // The XDG data and cache folders of the configured identifier.
  Result<std::filesystem::path> data_dir() const;
  Result<std::filesystem::path> cache_dir() const;

  // AppHandle
  void emit(std::string_view event, std::string json_text) override;
  Result<ChannelPtr> open_channel(const Json& value) override;
  void restart() override;

  AppParts& parts() { return *parts_; }

 private:
  std::unique_ptr<AppParts> parts_;
};

// Runs `fn` on the GTK main thread: at once when called there, otherwise as
// soon as the main loop is free. Calls from one thread run in their order.
void run_on_main(std::function<void()> fn);

}  // namespace tarnfeld::shell
