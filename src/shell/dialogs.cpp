// The native dialogs the page asks for: choosing a folder, choosing where to
// save a file (overwriting only after the user confirmed), and a yes/no
// warning.
#include "core/save_paths.h"
#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

std::string text_arg(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

struct DialogCall {
  Responder respond;
  bool multiple = false;
  bool remember = false;  // a save dialog: the path may then be written by save_text
};

std::string home_folder() { return g_get_home_dir(); }

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const Json& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array()) {
      for (const Json& e : *exts) {
        if (!e.is_string()) continue;
        std::string lower = "*." + e.get<std::string>();
        gchar* upper = g_ascii_strup(lower.c_str(), -1);
        gtk_file_filter_add_pattern(filter, lower.c_str());
        gtk_file_filter_add_pattern(filter, upper);
        g_free(upper);
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::string json = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    if (call->multiple) {
      Json list = Json::array();
      for (GSList* f = files; f; f = f->next) list.push_back(static_cast<const char*>(f->data));
      json = to_json_text(list);
    } else if (files) {
      std::string path = static_cast<const char*>(files->data);
      if (call->remember) remember_save_path(path);
      json = json_quote(path);
    }
    g_slist_free_full(files, g_free);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  call->respond(Reply::success(json));
  delete call;
}

// Answers a file dialog with the answer given ahead, as the user's choice
// would be answered (a save path may then be written by save_text).
bool answer_ahead(PluginCall& call, bool save) {
  AppParts& parts = call.app.parts();
  if (!parts.automation || parts.dialog_answers.empty()) return false;
  Json answer = std::move(parts.dialog_answers.front());
  parts.dialog_answers.pop_front();
  if (save && answer.is_string()) remember_save_path(answer.get<std::string>());
  call.respond(Reply::success(to_json_text(answer)));
  return true;
}

void open_dialog(PluginCall& call, bool save) {
  if (answer_ahead(call, save)) return;
  AppParts& parts = call.app.parts();
  std::string title = text_arg(call.args, "title", save ? "保存" : "打开");
  bool directory = bool_arg(call.args, "directory");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parts.window, action, "取消", GTK_RESPONSE_CANCEL,
                                                  save ? "保存" : "选择", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  std::string start = text_arg(call.args, "defaultPath");
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A bare file name is suggested in the home folder; a path names both.
    std::string folder = home_folder(), name = start;
    if (size_t slash = start.rfind('/'); slash != std::string::npos) {
      folder = start.substr(0, slash == 0 ? 1 : slash);
      name = start.substr(slash + 1);
    }
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, bool_arg(call.args, "multiple"));
    // Without a current folder the GTK 3 chooser ignores typed paths.
    gtk_file_chooser_set_current_folder(chooser, start.empty() ? home_folder().c_str() : start.c_str());
  }
  add_filters(chooser, call.args);
  auto* pending = new DialogCall{std::move(call.respond), bool_arg(call.args, "multiple") && !save, save};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// "ask" answers true for yes; "message" and "confirm" show one or two
// buttons and answer whether the user accepted.
void message_dialog(PluginCall& call, bool two_buttons, const char* yes, const char* no) {
  AppParts& parts = call.app.parts();
  // A window test gives a question's answer ahead as true or false: GTK's
  // own dialog is out of WebDriver's reach.
  if (parts.automation && !parts.dialog_answers.empty() && parts.dialog_answers.front().is_boolean()) {
    bool answer = parts.dialog_answers.front().get<bool>();
    parts.dialog_answers.pop_front();
    return call.respond(Reply::success(answer ? "true" : "false"));
  }
  GtkWidget* dialog = gtk_message_dialog_new(parts.window, GTK_DIALOG_MODAL, message_type(text_arg(call.args, "kind")),
                                             GTK_BUTTONS_NONE, "%s", text_arg(call.args, "title", "岚渡集").c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text_arg(call.args, "message").c_str());
  if (two_buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(call.args, "cancelLabel", no).c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(call.args, "okLabel", yes).c_str(), GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  auto* respond = new Responder(std::move(call.respond));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* respond = static_cast<Responder*>(data);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*respond)(Reply::success(response == GTK_RESPONSE_YES ? "true" : "false"));
                     delete respond;
                   }),
                   respond);
  gtk_widget_show(dialog);
}

void handle_dialog(PluginCall& call) {
  // The page may send the settings at the top level or under `options`.
  if (auto options = call.args.find("options"); options != call.args.end() && options->is_object()) {
    Json merged = *options;
    for (auto it = call.args.begin(); it != call.args.end(); ++it) {
      if (it.key() != "options" && !merged.contains(it.key())) merged[it.key()] = it.value();
    }
    call.args = std::move(merged);
  }
  // Window tests give the answer of the next file dialog (a path or null)
  // or question (true or false) ahead; the command does not exist outside
  // --automation.
  if (call.command == "automation_answer" && call.app.parts().automation) {
    auto path = call.args.find("path");
    bool given = path != call.args.end() && (path->is_string() || path->is_boolean());
    call.app.parts().dialog_answers.push_back(given ? *path : Json(nullptr));
    return call.respond(Reply::null_success());
  }
  if (call.command == "open") return open_dialog(call, false);
  if (call.command == "save") return open_dialog(call, true);
  if (call.command == "ask") return message_dialog(call, true, "是", "否");
  if (call.command == "confirm") return message_dialog(call, true, "确定", "取消");
  if (call.command == "message") {
    // {buttons: "YesNo"} makes the yes/no question, "OkCancel" a confirmation.
    std::string buttons = text_arg(call.args, "buttons", "Ok");
    if (buttons == "YesNo") return message_dialog(call, true, "是", "否");
    if (buttons == "OkCancel") return message_dialog(call, true, "确定", "取消");
    return message_dialog(call, false, "确定", "");
  }
  call.respond(Reply::failure(command_not_found("plugin:dialog|" + call.command)));
}

}  // namespace

Plugin dialog_plugin() { return Plugin{"dialog", handle_dialog}; }

}  // namespace tarnfeld::shell
