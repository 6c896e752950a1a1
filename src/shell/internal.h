// What the shell's own files share: the GTK and WebKit objects of the running
// application. Included only inside src/shell/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shell/shell.h"

namespace tarnfeld::shell {

struct AppParts {
  ShellConfig config;
  std::shared_ptr<StateRegistry> states;
  std::vector<Plugin> plugins;
  SetupHook setup;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  InvokeHandler invoke;

  bool automation = false;
  // Under --automation only: answers given ahead for the next native dialogs
  // (a file dialog's path or null, a question's yes or no), which WebDriver
  // cannot click, each given after `delay_ms`, as by a user who took that
  // long. Main thread only.
  struct DialogAnswer {
    Json value;
    unsigned delay_ms = 0;
  };
  std::deque<DialogAnswer> dialog_answers;
  std::string exe_path;            // the program's own path, resolved at start
  std::vector<std::string> argv;   // as launched, for a restart
  std::string ipc_key;             // the per-run key the page's calls carry

  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
  bool closing = false;      // the page is being asked to save before closing
  int exit_code = 0;

  // Scripts waiting to be run in the page, in order (channel messages and
  // events), flushed on the main thread.
  std::mutex script_mu;
  std::string pending_script;          // guarded by script_mu
  bool script_flush_scheduled = false;  // guarded by script_mu

  // Listeners of the back end's events: event name -> (listener id, channel).
  std::mutex listen_mu;
  std::vector<std::tuple<std::string, uint64_t, ChannelPtr>> listeners;  // guarded by listen_mu
  uint64_t next_listener = 1;                                             // guarded by listen_mu
};

// The per-run random key: 32 bytes as 64 hexadecimal digits.
std::string make_ipc_key();
// The page-side bridge, with the key filled in.
std::string bridge_script(const std::string& ipc_key);

// Where the `app` scheme serves the script of the bridge's inflating
// workers, and that script.
inline constexpr std::string_view kInflateWorkerPath = "/bridge/inflate-worker.js";
std::string inflate_worker_script();

// Creates the web context (data folders, schemes, automation), the view and
// the window, and loads the page.
Status create_window(App& app);

// Closes the window as a close by the user does: the page saves its waiting
// marks first (for at most three seconds). `why` goes to the log.
void request_close(App* app, const char* why);

// From now on SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, `kill`,
// Ctrl+C in a terminal) close the window as the user does.
void close_on_end_signals(App& app);

// Finishes a WebKit scheme request on the main thread, later, from any thread.
void handle_scheme_request(WebKitURISchemeRequest* request,
                           const std::function<void(SchemeRequest, SchemeResponder)>& handler);

// The `app` scheme: the embedded page, and the page's calls under /ipc/.
void serve_app_scheme(App& app, SchemeRequest request, SchemeResponder respond);

// Appends one statement to the scripts waiting for the page.
void push_script(AppParts& parts, std::string statement);

// The response header that marks a call's answer as a raw deflate stream,
// which the page-side bridge inflates before reading the JSON.
inline constexpr std::string_view kIpcEncodingHeader = "X-Tarnfeld-Encoding";

// The response header that marks a call's answer as sent in pieces and lists
// them (Reply::pieces); the page-side bridge inflates them apart.
inline constexpr std::string_view kIpcPiecesHeader = "X-Tarnfeld-Pieces";

// The response header of a large answer that lists the stages of its making
// (Reply::stages), which the page-side bridge turns into performance marks.
inline constexpr std::string_view kIpcStagesHeader = "X-Tarnfeld-Stages";

// The content security policy of every page answer.
extern const char* const kContentSecurityPolicy;

}  // namespace tarnfeld::shell
