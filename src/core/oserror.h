// The text of an operating-system error as messages show it:
// "No such file or directory (os error 2)". A full disk (or an exhausted
// quota) is named first in the user's words, since that is the one cause a
// photographer can act on at once: "磁盘已满：No space left on device (os error 28)".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tarnfeld {

inline std::string os_error_text(int err) {
  std::string text = std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
  if (err == ENOSPC || err == EDQUOT) return "磁盘已满：" + text;
  return text;
}

inline std::string last_os_error() { return os_error_text(errno); }

inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace tarnfeld
