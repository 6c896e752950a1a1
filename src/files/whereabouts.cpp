#include "files/whereabouts.h"

#include "files/files.h"
#include "library/identity.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// A move within one volume is a rename, which never frees the file's inode:
// no new file can have it, so the inode alone tells the member, edited in
// place or not. Across volumes the source's inode is freed once its copy
// is made, for the next new file there.
bool within_one_volume(const FileGroupMember& m) {
  return on_one_volume(file_identity(std::string(parent_of(m.target))), m.identity);
}

// A file at one end only is the member's whatever became of it since, but on
// a volume that only its mount tells from the next card of the camera: there
// only its size and time tell it.
bool only_its_mount_tells(const std::string& path) {
  std::optional<Volume> v = volume_at(std::string(parent_of(path)));
  return v && v->known_by_mount_only();
}

std::optional<bool> is_member(const std::string& path, const FileGroupMember& m) {
  return is_journaled_file(path, m.identity, within_one_volume(m));
}

bool is_member_file(const std::string& path, const FileGroupMember& m) { return is_member(path, m).value_or(true); }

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
  std::optional<bool> source_ours = is_member(m.source, m);
  std::optional<bool> target_ours = is_member(m.target, m);
  if (source_ours && target_ours && *source_ours == *target_ours && m.identity.size) {
    // Neither (or both) is the journaled file by its size and time: the one
    // of its size is the member touched since, the other a new file.
    bool source_size = file_identity(m.source).size == m.identity.size;
    bool target_size = file_identity(m.target).size == m.identity.size;
    if (source_size != target_size) source_ours = source_size, target_ours = target_size;
  }
  w.guessed = !(source_ours && target_ours && *source_ours != *target_ours);
  bool ours_at_target = w.guessed ? step == MoveStep::on : *target_ours;
  w.at_target = w.other_at_source = ours_at_target;
  w.at_source = w.other_at_target = !ours_at_target;
  return w;
}

}  // namespace

Whereabouts whereabouts(const FileGroupMember& m, MoveStep step, Sight sight) {
  bool source = sight.source && exists_no_follow(m.source);
  bool target = sight.target && exists_no_follow(m.target);
  if (source && target) return at_both(m, step);
  Whereabouts w;
  // Both ends looked at and the file at one of them: that is the member.
  bool both_seen = sight.source && sight.target;
  if (source) {
    w.at_source = (both_seen && !only_its_mount_tells(m.source)) || is_member_file(m.source, m);
    w.other_at_source = !w.at_source;
  }
  if (target) {
    w.at_target = (both_seen && !only_its_mount_tells(m.target)) || is_member_file(m.target, m);
    w.other_at_target = !w.at_target;
  }
  return w;
}

std::vector<Whereabouts> whereabouts(const GroupMove& move, Sight sight) {
  std::vector<Whereabouts> out;
  for (const auto& m : move.members) out.push_back(whereabouts(m, move.step, sight));
  // A guess mended by the order the files move in: forward in member order,
  // back last first, so a later file still (or already) at its target
  // means this one is at its target too, and an earlier file at its source
  // means this one is at its source.
  for (size_t i = 0; i < out.size(); ++i) {
    if (!out[i].guessed) continue;
    auto sure = [&](size_t j) { return !out[j].guessed && !move.members[j].copy_only; };
    // (A whole copy at both ends counts at either: a file is copied whole,
    // and its source deleted, before the next one begins, and back again.)
    bool later_at_target = false, earlier_at_source = false;
    for (size_t j = i + 1; j < out.size(); ++j) later_at_target |= sure(j) && out[j].at_target;
    for (size_t j = 0; j < i; ++j) earlier_at_source |= sure(j) && out[j].at_source;
    if (later_at_target == earlier_at_source) continue;
    Whereabouts& w = out[i];
    w.at_target = w.other_at_source = later_at_target;
    w.at_source = w.other_at_target = !later_at_target;
  }
  // Only the target looked into: a file under a member's new name that is
  // not the journaled one is that member all the same, edited since, when a
  // later member is there: the files arrive in member order (and go back
  // last first), so this one arrived before it and has not gone back.
  if (sight.target && !sight.source)
    for (size_t i = 0; i < out.size(); ++i) {
      if (!out[i].other_at_target || move.members[i].copy_only) continue;
      for (size_t j = i + 1; j < out.size(); ++j)
        if (!move.members[j].copy_only && out[j].at_target) {
          out[i].at_target = true;
          out[i].other_at_target = false;
          break;
        }
    }
  return out;
}

}  // namespace tarnfeld
