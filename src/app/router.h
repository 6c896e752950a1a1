// The command router: the fixed table of the page's 24 commands, how each one
// runs (at once on the calling thread, or as a task on the runtime workers),
// and the one command it answers itself, `initial_folder`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/managed.h"

namespace tarnfeld {

enum class Runs { now, task };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  // Null while the command's body is not built yet: the call then fails with
  // "这个功能还没做好：{name}".
  CommandBody body;
};

std::span<const CommandEntry> command_table();
// Exact, case-sensitive look-up.
const CommandEntry* find_command(std::string_view name);

// Routes one call of the page. `args_text` is the JSON text of the arguments
// object (empty means no arguments). Returns false, without answering, when
// the name is not in the table; the caller then answers with
// command_not_found(name).
bool route_command(const StateRegistry& states, AppHandle& app, std::string_view name,
                   std::string args_text, Responder respond);

// Runs one table entry as it says: a "now" entry before returning, a "task"
// entry on runtime_pool(). Exceptions of the body become its failure.
void dispatch(const CommandEntry& entry, const StateRegistry& states, AppHandle& app,
              std::string args_text, Responder respond);

// The process arguments after the program's own path, kept at start for
// `initial_folder`.
void set_launch_arguments(std::vector<std::string> args);

// The launch argument that names an existing folder, made absolute against
// `cwd` (none when the working directory cannot be read), or none.
std::optional<std::string> initial_folder_from(const std::vector<std::string>& args,
                                               const std::optional<std::string>& cwd);

// Makes `arg` absolute without touching the file system: "." components are
// dropped, ".." kept, a leading "//" and a trailing "/" kept.
std::optional<std::string> absolute_path_text(std::string_view arg, const std::optional<std::string>& cwd);

Reply initial_folder_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
