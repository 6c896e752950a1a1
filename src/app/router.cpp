#include "app/router.h"

#include <unistd.h>

#include <array>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/account_state.h"
#include "app/cancel_export.h"
#include "core/pool.h"
#include "core/state.h"
#include "core/utf8_text.h"
#include "export/export.h"
#include "files/folder_journal.h"
#include "files/photo_files.h"
#include "library/library.h"
#include "library/relocate.h"
#include "marks/marks_import.h"
#include "marks/save_states.h"
#include "marks/xmp_sync.h"
#include "online/account.h"
#include "online/recognize.h"
#include "online/updater.h"
#include "pictures/sharp.h"

namespace tarnfeld {

namespace {

// The folder commands import the marks that other programs left in the XMP
// sidecars of the photos they find, and settle the move journal as their
// folders come and go. The library reaches into neither the marks code nor
// the file operations; the table hands them both.
constexpr FolderJournal kFolderJournal{journal_folder_arrived, journal_folder_leaving};

template <Reply (*command)(CommandContext&, const Json&, MarksImport, const FolderJournal&)>
Reply importing_marks(CommandContext& ctx, const Json& args) {
  return command(ctx, args, import_marks_from_xmp, kFolderJournal);
}

Reply removing_folder(CommandContext& ctx, const Json& args) { return remove_folder_command(ctx, args, kFolderJournal); }

// The page's commands. A null body is a command whose owner has not built
// it yet; replace the null by the body when it lands.
constexpr std::array<CommandEntry, 24> kCommands{{
    {"library", Runs::task, library_command},
    {"initial_folder", Runs::now, initial_folder_command},
    {"add_folder", Runs::task, importing_marks<add_folder_command>},
    {"remove_folder", Runs::task, removing_folder},
    {"rescan_folder", Runs::task, importing_marks<rescan_folder_command>},
    {"relocate_folder", Runs::task, importing_marks<relocate_folder_command>},
    {"sharpness", Runs::task, sharpness_command},
    {"save_states", Runs::task, save_states_command},
    {"sync_xmp", Runs::task, sync_xmp_command},
    {"move_photos", Runs::task, move_photos_command},
    {"trash_photos", Runs::task, trash_photos_command},
    {"save_text", Runs::task, save_text_command},
    {"export_photos", Runs::task, export_photos_command},
    {"cancel_export", Runs::now, cancel_export_command},
    {"recognize", Runs::task, recognize_command},
    {"account_state", Runs::now, account_state_command},
    {"account_refresh", Runs::task, account_refresh_command},
    {"account_qr_create", Runs::task, account_qr_create_command},
    {"account_qr_poll", Runs::task, account_qr_poll_command},
    {"account_logout", Runs::now, account_logout_command},
    {"update_check", Runs::task, update_check_command},
    {"update_download", Runs::task, update_download_command},
    {"update_apply", Runs::task, update_apply_command},
    {"update_restart", Runs::now, update_restart_command},
}};

std::mutex launch_mu;
std::vector<std::string> launch_args;

// The managed states a command body sees. The task keeps its own references
// so the states outlive the call even if it runs late.
struct HeldStates {
  std::shared_ptr<Db> db;
  std::shared_ptr<Inner> state;
  std::shared_ptr<AccountState> account;
  std::shared_ptr<Pending> pending;

  explicit HeldStates(const StateRegistry& states)
      : db(states.state<Db>()),
        state(states.state<Inner>()),
        account(states.state<AccountState>()),
        pending(states.state<Pending>()) {}
};

Reply run_body(const CommandEntry& entry, HeldStates& held, AppHandle& app, const std::string& args_text) {
  if (!entry.body) return Reply::failure("这个功能还没做好：" + std::string(entry.name));
  Json args = Json::object();
  if (!args_text.empty()) {
    auto parsed = parse_json(args_text);
    if (!parsed) return Reply::failure("命令参数不是有效的 JSON：" + std::string(entry.name));
    if (parsed->is_object()) args = std::move(*parsed);
  }
  CommandContext ctx{*held.db, held.state, *held.account, *held.pending, app};
  try {
    return entry.body(ctx, args);
  } catch (const std::exception& e) {
    return Reply::failure("内部错误：" + std::string(e.what()));
  } catch (...) {
    return Reply::failure("内部错误：未知异常");
  }
}

std::optional<std::string> current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return cwd.string();
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void dispatch(const CommandEntry& entry, const StateRegistry& states, AppHandle& app, std::string args_text,
              Responder respond) {
  auto held = std::make_shared<HeldStates>(states);
  if (entry.runs == Runs::now) {
    respond(run_body(entry, *held, app, args_text));
    return;
  }
  // The entry lives in a static table (or outlives the call in tests); the
  // application handle lives as long as the application.
  runtime_pool().submit([&entry, held, &app, args = std::move(args_text), respond = std::move(respond)] {
    respond(run_body(entry, *held, app, args));
  });
}

bool route_command(const StateRegistry& states, AppHandle& app, std::string_view name, std::string args_text,
                   Responder respond) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  dispatch(*entry, states, app, std::move(args_text), std::move(respond));
  return true;
}

void set_launch_arguments(std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(launch_mu);
  launch_args = std::move(args);
}

std::optional<std::string> absolute_path_text(std::string_view arg, const std::optional<std::string>& cwd) {
  std::string joined;
  if (!arg.empty() && arg.front() == '/') {
    joined = arg;
  } else {
    if (!cwd) return std::nullopt;
    // The root folder already ends in "/": another would make "//tmp",
    // which keeps its two slashes below.
    joined = *cwd;
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += arg;
  }
  // Exactly two leading slashes are kept (POSIX leaves their meaning to the
  // system); one or three and more mean the root.
  bool two_slashes = joined.size() >= 2 && joined[0] == '/' && joined[1] == '/' &&
                     (joined.size() == 2 || joined[2] != '/');
  std::string out = two_slashes ? "//" : "/";
  bool first = true;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t end = joined.find('/', pos);
    if (end == std::string::npos) end = joined.size();
    std::string_view part(joined.data() + pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    pos = end + 1;
  }
  if (joined.back() == '/' && out.back() != '/') out += '/';
  return out;
}

std::optional<std::string> initial_folder_from(const std::vector<std::string>& args,
                                               const std::optional<std::string>& cwd) {
  for (const auto& arg : args) {
    // A name that is not valid text could not reach the page intact.
    if (arg.empty() || !is_valid_utf8(arg)) continue;
    auto path = absolute_path_text(arg, cwd);
    if (!path) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(*path, ec)) return path;
  }
  return std::nullopt;
}

Reply initial_folder_command(CommandContext&, const Json&) {
  std::vector<std::string> args;
  {
    std::lock_guard<std::mutex> lock(launch_mu);
    args = launch_args;
  }
  auto folder = initial_folder_from(args, current_dir());
  return Reply::success(folder ? json_quote(*folder) : "null");
}

}  // namespace tarnfeld
