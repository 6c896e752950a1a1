// Ending by a signal is ending like a close. GLib turns the signal into an
// event of the main loop, so the close runs there as any other, and nothing
// but GLib's own safe write runs inside the signal handler.
#include <glib-unix.h>
#include <signal.h>

#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

struct EndSignal {
  App* app;
  int number;
  const char* why;
};

gboolean on_end_signal(gpointer data) {
  auto* signal = static_cast<EndSignal*>(data);
  request_close(signal->app, signal->why);
  // A second signal while the page saves finds the close under way; the
  // close is bounded by its own wait.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void close_on_end_signals(App& app) {
  static EndSignal signals[] = {
      {nullptr, SIGTERM, "SIGTERM received"},
      {nullptr, SIGHUP, "SIGHUP received"},
      {nullptr, SIGINT, "SIGINT received"},
  };
  for (EndSignal& signal : signals) {
    signal.app = &app;
    g_unix_signal_add(signal.number, on_end_signal, &signal);
  }
}

}  // namespace tarnfeld::shell
