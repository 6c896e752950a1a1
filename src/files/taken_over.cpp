/*
 * Tells whether a later move, trash or rename carries the photo file an earlier journal entry
 * recorded, by comparing inodes, sizes and times, names and folders. The strict test,
 * carries_very_file, needs inode, size and time to agree; the others build on it or loosen one
 * part, and make up for that with names, folders or the plan's step. The functions keep no state.
 */
#include "files/taken_over.h"

#include <algorithm>

#include "library/file_group.h"
#include "library/identity.h"

namespace tarnfeld {

bool carries_very_file(const FileIdentity& later, const FileIdentity& earlier) {
  return same_inode(later, earlier) && same_size_and_time(later, earlier);
}

bool takes_over_move(const GroupMove& before, const std::string& later_from, const FileIdentity& later) {
  // Must come before front(), which is undefined on an empty vector.
  if (before.members.empty()) return false;
  const FileIdentity& was = before.members.front().identity;
  if (carries_very_file(later, was)) return true;
  std::string_view name = file_name_of(later_from);
  // A changed size or time leaves only the inode, and a file system may give a freed number to a
  // new file, so the name has to agree too.
  return same_inode(later, was) && (name == file_name_of(before.from) || name == file_name_of(before.photo.path));
}

bool takes_on_its_copy(const GroupMove& before, const std::string& later_from, const FileIdentity& later) {
  if (before.members.empty() || before.step == MoveStep::back || before.members.front().source != before.from)
    return false;
  const FileIdentity& was = before.members.front().identity;
  // (The names first: a start asks this of every pair of moves it finds.)
  return file_name_of(later_from) == file_name_of(before.photo.path) &&
         parent_of(later_from) != parent_of(before.from) && parent_of(later_from) != parent_of(before.photo.path) &&
         on_two_volumes(was, later) && same_size_and_time(was, later);
}

bool takes_steps_photo(const RenamePlan& plan, const RenameStep& step, const FileIdentity& file) {
  if (!same_renamed_file(file, step.identity)) return false;
  if (inodes_tell(file, step.identity) || !plan.second_step) return true;
  // With a.jpg and b.jpg swapped, a.jpg may now hold the photo from b.jpg. For the step from
  // a.jpg, the other step's `to` matches, and equal size and time make the answer no.
  return std::none_of(plan.steps.begin(), plan.steps.end(), [&](const RenameStep& other) {
    return other.to == step.from && same_size_and_time(file, other.identity);
  });
}

bool takes_over_step(const RenamePlan& plan, const RenameStep& step, const std::string& later_from,
                     const std::string& later_to, const std::optional<FileIdentity>& later) {
  if (later_to == step.via || later_to == step.to) return false;
  if (later_from == step.from) {
    if (!later) return true;
    // A step journaled by an older version, without its photo file's
    // identity, is read by the rule it was written under: before the second
    // step began, what was at its old name was its photo.
    const bool journaled = has_inode(step.identity) || step.identity.size;
    return journaled ? takes_steps_photo(plan, step, *later) : !plan.second_step;
  }
  return later && file_name_of(later_from) == file_name_of(step.from) &&
         parent_of(later_from) != parent_of(step.from) && file_name_of(later_to) != file_name_of(step.via) &&
         carries_very_file(*later, step.identity);
}

bool takes_on_from_temporary_name(const RenameStep& step, const std::string& later_from, const FileIdentity& later) {
  // The rename's own second move starts at exactly `via`, so that path is excluded.
  return later_from != step.via && file_name_of(later_from) == file_name_of(step.via) &&
         carries_very_file(later, step.identity);
}

bool moves_trashed_file(const FileIdentity& moved, const FileIdentity& trashed) {
  return same_renamed_file(moved, trashed);
}

bool one_photo_file(const FileIdentity& a, const FileIdentity& b) {
  if (same_inode(a, b)) return true;
  bool timed = a.size && a.modified_ms && b.size && b.modified_ms;
  // With a size or time missing, two inodes that did not match mean no; if either identity lacks
  // an inode, the answer is yes.
  return timed ? same_size_and_time(a, b) : !(has_inode(a) && has_inode(b));
}

}  // namespace tarnfeld
