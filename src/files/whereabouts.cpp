#include "files/whereabouts.h"

#include <sys/stat.h>

#include "files/files.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// Two symbolic links, not one under two spellings.
bool two_links(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode) && (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino);
}

bool is_member_file(const std::string& path, const FileGroupMember& m) {
  return is_journaled_file(path, m.size, m.modified_ms).value_or(true);
}

// Files under both names: which is the member's own.
Whereabouts at_both(const FileGroupMember& m, MoveStep step) {
  Whereabouts w;
  // A link is moved by making it anew at the target before removing it at
  // the source: two links that name one file are that move cut short.
  bool copy;
  if (two_links(m.source, m.target)) {
    copy = same_file(m.source, m.target);
  } else if (same_file(m.source, m.target)) {
    copy = w.one_file = true;
  } else {
    copy = same_contents(m.source, m.target);
  }
  if (copy) {
    w.at_source = w.at_target = true;
    return w;
  }
  std::optional<bool> source_ours = is_journaled_file(m.source, m.size, m.modified_ms);
  std::optional<bool> target_ours = is_journaled_file(m.target, m.size, m.modified_ms);
  bool ours_at_target = source_ours && target_ours && *source_ours != *target_ours ? *target_ours
                                                                                   : step == MoveStep::on;
  w.at_target = w.other_at_source = ours_at_target;
  w.at_source = w.other_at_target = !ours_at_target;
  return w;
}

}  // namespace

std::optional<bool> is_journaled_file(const std::string& path, std::optional<uint64_t> size,
                                      std::optional<uint64_t> modified_ms) {
  if (!size || !modified_ms) return std::nullopt;
  std::optional<FileStat> st = file_size_and_mtime(path);
  if (!st || !is_regular_file(path)) return false;
  uint64_t a = st->modified_ms, b = *modified_ms;
  return st->size == *size && (a > b ? a - b : b - a) <= 2000;
}

Whereabouts whereabouts(const FileGroupMember& m, MoveStep step, Sight sight) {
  bool source = sight.source && exists_no_follow(m.source);
  bool target = sight.target && exists_no_follow(m.target);
  if (source && target) return at_both(m, step);
  Whereabouts w;
  // Both ends looked at and the file at one of them: that is the member.
  bool both_seen = sight.source && sight.target;
  if (source) {
    w.at_source = both_seen || is_member_file(m.source, m);
    w.other_at_source = !w.at_source;
  }
  if (target) {
    w.at_target = both_seen || is_member_file(m.target, m);
    w.other_at_target = !w.at_target;
  }
  return w;
}

std::vector<Whereabouts> whereabouts(const GroupMove& move, Sight sight) {
  std::vector<Whereabouts> out;
  for (const auto& m : move.members) out.push_back(whereabouts(m, move.step, sight));
  return out;
}

}  // namespace tarnfeld
