// The one window: the web context with its data folders and schemes, the
// view with the page, and the window around it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

constexpr const char* kStartPage = "app://localhost/index.html";
constexpr guint kCloseWaitMs = 3000;

// Without a GPU render node Mesa draws every GL call in software. Composited
// rendering then costs the web view about three times the processor time of
// painting the page directly: the grid scrolled at 60 to 90 ms a frame
// composited and at about 22 ms painted directly on such a machine.
bool gl_is_software() {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") return true;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

struct SchemeSlot {
  App* app;
  SchemeHandler handler;  // null for the app scheme itself
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* slot = static_cast<SchemeSlot*>(data);
  App& app = *slot->app;
  if (!slot->handler) {
    handle_scheme_request(request, [&app](SchemeRequest r, SchemeResponder respond) {
      serve_app_scheme(app, std::move(r), std::move(respond));
    });
  } else {
    const StateRegistry& states = app.states();
    handle_scheme_request(request, [&states, slot](SchemeRequest r, SchemeResponder respond) {
      slot->handler(states, std::move(r), std::move(respond));
    });
  }
}

void register_scheme(App& app, WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
  auto* slot = new SchemeSlot{&app, std::move(handler)};  // lives as long as the context
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, slot,
                                         [](gpointer p) { delete static_cast<SchemeSlot*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool is_app_address(const char* uri) { return uri && g_str_has_prefix(uri, "app://localhost/"); }

void open_outside(const char* uri) {
  if (uri && is_openable_link(uri)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// The page may only show its own origin. A link to the web opens in the
// user's browser; anything else (a dropped file, a file: address) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action)) open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void close_now(App* app) {
  AppParts& parts = app->parts();
  if (!parts.window) return;
  GtkWidget* window = GTK_WIDGET(parts.window);
  parts.window = nullptr;
  gtk_widget_destroy(window);
}

}  // namespace

// Before the window goes, the page saves its pending marks; the close waits
// for that, but never longer than three seconds. `why` goes to the log, so
// that an ended run says who closed the window.
void request_close(App* app, const char* why) {
  AppParts& parts = app->parts();
  if (parts.closing || !parts.window) return;
  parts.closing = true;
  std::fprintf(stderr, "tarnfeld: the window closes (%s)\n", why);
  webkit_web_view_call_async_javascript_function(
      parts.view,
      "const save = window.__TARNFELD_BEFORE_CLOSE__; if (typeof save === 'function') await save(); return true;",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value) g_object_unref(value);
        close_now(static_cast<App*>(data));
      },
      app);
  g_timeout_add(kCloseWaitMs, [](gpointer data) -> gboolean {
    close_now(static_cast<App*>(data));
    return G_SOURCE_REMOVE;
  }, app);
}

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(static_cast<App*>(data), "asked by the window manager");
  return TRUE;
}

void set_icons(GtkWindow* window, const ShellConfig& config) {
  GList* icons = nullptr;
  for (const PageAsset& asset : config.icons) {
    auto bytes = asset_bytes(config.icons, asset.path);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// The browser's own menu (back, reload, ...) means nothing in this window;
// only text fields and selected text keep their copy and paste entries.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (g_getenv("TARNFELD_DEVTOOLS")) return FALSE;
  bool text = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return text ? FALSE : TRUE;
}

// A crashed page is loaded again, so the window never stays blank; the
// page reloads its library from the back end, where every saved mark is.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static gint64 last_reload = 0;
  gint64 now = g_get_monotonic_time();
  const char* what = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                          : "was ended by the program";
  // A page that crashes again within seconds is not reloaded in a loop.
  bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && now - last_reload >= 10 * G_USEC_PER_SEC;
  std::fprintf(stderr, "tarnfeld: the page's web process %s%s\n", what, reload ? "; loading the page again" : "");
  if (!reload) return;
  last_reload = now;
  webkit_web_view_load_uri(view, kStartPage);
}

// A page that stops answering is worth a line in the log: it is the first
// sign of a hang, before anything ends.
void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  bool answers = webkit_web_view_get_is_web_process_responsive(view);
  std::fprintf(stderr, "tarnfeld: the page's web process %s\n", answers ? "answers again" : "stopped answering");
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App*>(data)->parts().view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App*>(data);
  const ShellConfig& config = app->config();
  WebKitApplicationInfo* info = webkit_application_info_new();
  // WebDriver's browserName must equal this name.
  webkit_application_info_set_name(info, "tarnfeld");
  webkit_application_info_set_version(info, config.semver.major, config.semver.minor, config.semver.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
}

WebKitWebContext* make_context(App& app, const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir) {
  AppParts& parts = app.parts();
  // Local storage (the page's preferences) lives in the data folder, so it
  // survives restarts.
  std::string data = (data_dir / "webview").string();
  std::string cache = (cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_scheme(app, context, "app", nullptr);
  for (const auto& [scheme, handler] : parts.schemes) register_scheme(app, context, scheme, handler);
  if (parts.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  return context;
}

WebKitWebView* make_view(App& app) {
  AppParts& parts = app.parts();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"app://localhost/*", nullptr};
  std::string script = bridge_script(parts.ipc_key);
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, parts.automation || g_getenv("TARNFELD_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (gl_is_software()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            parts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
  // The page or WebDriver closing the window ends the program, after the
  // same save as a close by the user.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     request_close(static_cast<App*>(data), "asked by the page or WebDriver");
                   }),
                   &app);
  // Files dropped onto the page are refused: the page reacts to no drop, and
  // a dropped file must not replace the page.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  return view;
}

}  // namespace

Status create_window(App& app) {
  AppParts& parts = app.parts();
  auto data_dir = app.data_dir();
  if (!data_dir) return fail(data_dir.error());
  auto cache_dir = app.cache_dir();
  if (!cache_dir) return fail(cache_dir.error());
  parts.context = make_context(app, *data_dir, *cache_dir);
  parts.view = make_view(app);

  const WindowConfig& w = parts.config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  parts.window = GTK_WINDOW(window);
  gtk_window_set_title(parts.window, w.title.c_str());
  gtk_window_set_default_size(parts.window, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(parts.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(parts.window, w.resizable);
  set_icons(parts.window, parts.config);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts.view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  webkit_web_view_load_uri(parts.view, kStartPage);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(parts.view));
  return {};
}

}  // namespace tarnfeld::shell
