// Saving a text the page produced (the species checklist as CSV) to the file
// the user chose in the save dialog.
#include <sys/stat.h>

#include "core/oserror.h"
#include "core/save_paths.h"
#include "core/tempname.h"
#include "files/photo_files.h"
#include "marks/sidecar.h"

namespace tarnfeld {

Status save_text(const std::string& path, std::string_view contents) {
  auto failed = [](const std::string& why) { return fail("存不了文件：" + why); };
  if (!is_chosen_save_path(path)) return failed("只能存到在保存对话框里选的位置");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return failed(os_error_text(EISDIR));
  // Written beside the target and renamed over it, so a failed write never
  // leaves the user's file half written.
  if (Status s = replace_file(path, contents, "." + temp_suffix()); !s) return failed(s.error());
  return {};
}

Reply save_text_command(CommandContext&, const Json& args) {
  auto path = read_string(args, "path");
  if (!path) return Reply::failure(argument_error(args, "save_text", "path", path.error()));
  auto contents = read_string(args, "contents");
  if (!contents) return Reply::failure(argument_error(args, "save_text", "contents", contents.error()));
  if (Status s = save_text(*path, *contents); !s) return Reply::failure(s.error());
  return Reply::null_success();
}

}  // namespace tarnfeld
