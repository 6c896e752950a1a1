// The paths that the native save dialog returned in this run. `save_text`
// writes only to one of them, so a page call cannot write anywhere else.
#pragma once

#include <string>
#include <string_view>

namespace tarnfeld {

void remember_save_path(std::string path);
bool is_chosen_save_path(std::string_view path);

}  // namespace tarnfeld
