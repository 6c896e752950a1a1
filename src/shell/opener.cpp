// Opening links in the user's programs and showing a file in the file
// manager; the application's own version for the page.
#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Without a file manager on the session bus, the photo's folder is opened.
void open_parent_folder(const std::string& path) {
  gchar* parent = g_path_get_dirname(path.c_str());
  gchar* uri = g_filename_to_uri(parent, nullptr, nullptr);
  if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_free(parent);
}

// Asks the file manager over D-Bus to show the file and returns without waiting for its answer. No
// URI, no session bus and a failed call all fall back to open_parent_folder, the last of them
// later, from the callback.
void reveal(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return open_parent_folder(path);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    g_free(uri);
    return open_parent_folder(path);
  }
  const gchar* uris[] = {uri, nullptr};
  // The reply comes after this function has returned, when the caller's string may be gone, so the
  // callback gets its own copy and deletes it on both outcomes.
  auto* held = new std::string(path);
  // The variant copies the strings of the null-terminated `uris`, so `uri` can be freed below
  // while the call is still under way. After 5000 ms without a reply the call fails and the folder
  // is opened instead.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer data) {
                           auto* path = static_cast<std::string*>(data);
                           GError* error = nullptr;
                           GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                           if (reply) {
                             g_variant_unref(reply);
                           } else {
                             g_clear_error(&error);
                             open_parent_folder(*path);
                           }
                           delete path;
                         },
                         held);
  // The pending call holds its own reference to the connection, so dropping this one does not
  // cancel it.
  g_object_unref(bus);
  g_free(uri);
}

void handle_opener(PluginCall& call) {
  if (call.command == "reveal_item_in_dir") {
    std::vector<std::string> paths;
    // `path` and `paths` add up, and entries that are not strings are skipped: `path` "/a/x.jpg"
    // with `paths` ["/a/y.jpg", 7] reveals two files.
    if (auto p = call.args.find("path"); p != call.args.end() && p->is_string()) paths.push_back(p->get<std::string>());
    if (auto ps = call.args.find("paths"); ps != call.args.end() && ps->is_array()) {
      for (const Json& p : *ps)
        if (p.is_string()) paths.push_back(p.get<std::string>());
    }
    if (paths.empty()) return call.respond(Reply::failure(missing_key("reveal_item_in_dir", "path")));
    // reveal returns nothing, so success tells the page only that the files were asked for, not
    // that a window opened.
    for (const auto& p : paths) reveal(p);
    return call.respond(Reply::null_success());
  }
  if (call.command == "open_url") {
    auto url = call.args.find("url");
    if (url == call.args.end()) return call.respond(Reply::failure(missing_key("open_url", "url")));
    if (!url->is_string()) return call.respond(Reply::failure(invalid_args("url", "open_url", invalid_type(*url, "a string"))));
    std::string address = url->get<std::string>();
    // Only web, mail and telephone addresses leave the application; a file:
    // address or a program's own scheme could run something.
    if (!is_openable_link(address)) return call.respond(Reply::failure("不能打开这个地址：" + address));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "";
      g_clear_error(&error);
      return call.respond(Reply::failure("打不开链接：" + message));
    }
    return call.respond(Reply::null_success());
  }
  call.respond(Reply::failure(command_not_found("plugin:opener|" + call.command)));
}

void handle_app(PluginCall& call) {
  const ShellConfig& config = call.app.config();
  // Reply::success takes JSON text, so a plain string has to be quoted first.
  if (call.command == "version") return call.respond(Reply::success(json_quote(config.version)));
  if (call.command == "name") return call.respond(Reply::success(json_quote(config.product_name)));
  if (call.command == "identifier") return call.respond(Reply::success(json_quote(config.identifier)));
  call.respond(Reply::failure(command_not_found("plugin:app|" + call.command)));
}

}  // namespace

bool is_openable_link(std::string_view url) {
  return starts_with_ci(url, "http://") || starts_with_ci(url, "https://") || starts_with_ci(url, "mailto:") ||
         starts_with_ci(url, "tel:");
}

Plugin opener_plugin() { return Plugin{"opener", handle_opener}; }
Plugin app_plugin() { return Plugin{"app", handle_app}; }
// The update client is driven by the update commands, never by the page
// directly, so its plug-in offers the page nothing.
Plugin updater_plugin() { return Plugin{"updater", nullptr}; }

}  // namespace tarnfeld::shell
