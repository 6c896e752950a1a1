// The text of an operating-system error as messages show it:
// "没有这个文件或文件夹 (os error 2)". The errors a photographer meets (a
// missing file, no permission, a full disk, a name too long, a volume gone)
// are named in the user's words; the rest keep the system's own text. The
// number stays, so a report still tells the exact error.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tarnfeld {

// The user's words for `err`, or the system's text where none is given.
inline std::string os_error_words(int err) {
  switch (err) {
    case EPERM: return "不允许这样操作";
    case ENOENT: return "没有这个文件或文件夹";
    case EIO: return "读写出错，硬盘可能有问题";
    case ENXIO: case ENODEV: return "设备不存在，可能已经拔掉了";
    case ENOMEM: return "内存不够";
    case EACCES: return "没有权限";
    case EBUSY: return "正被别的程序占用";
    case EEXIST: return "已经有同名的文件";
    case EXDEV: return "不在同一个磁盘上";
    case ENOTDIR: return "路径里有一段不是文件夹";
    case EISDIR: return "这是一个文件夹";
    case EINVAL: return "参数不对";
    case ENFILE: case EMFILE: return "打开的文件太多";
    case EFBIG: return "文件太大";
    case ENOSPC: return "磁盘已满";
    case EROFS: return "磁盘是只读的";
    case ENAMETOOLONG: return "文件名太长";
    case ENOTEMPTY: return "文件夹不是空的";
    case ELOOP: return "符号链接太多层，可能绕成了圈";
    case EOPNOTSUPP: return "这个磁盘不支持这样操作";
    case ENOTCONN: case EHOSTDOWN: case EHOSTUNREACH: return "网络磁盘没有连接";
    case ETIMEDOUT: return "等太久没有回应";
    case ESTALE: return "网络磁盘上的文件已经失效";
    case EDQUOT: return "磁盘已满：配额用完了";
    default: return std::strerror(err);
  }
}

inline std::string os_error_text(int err) {
  return os_error_words(err) + " (os error " + std::to_string(err) + ")";
}

inline std::string last_os_error() { return os_error_text(errno); }

inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace tarnfeld
