/*
 * Runs a function on the thread of GLib's default main context: at once when the caller already
 * owns that context, otherwise from its loop.
 */
#include "shell/internal.h"

namespace tarnfeld::shell {

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarnfeld::shell
