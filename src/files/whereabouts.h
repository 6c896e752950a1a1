// Where the files of a journaled move are when a start looks for them, told
// from other files that have taken one of their names since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/journal.h"
#include "library/file_group.h"

namespace tarnfeld {

// Which ends of a move a start can look into: a folder that is away cannot,
// one taken out of the library still can while it is on disk.
struct Sight {
  bool source = true;
  bool target = true;
};

// Where the file that one member moves is now, and whether another file
// stands under one of its names.
struct Whereabouts {
  bool at_source = false;        // the move's own file is at the source
  bool at_target = false;        // ... at the target (at both: a whole copy, or one file under two spellings)
  bool other_at_source = false;  // another file has the source's name
  bool other_at_target = false;  // another file has the target's name
  bool one_file = false;         // both names are one file (a change of letter case on a volume that ignores case)

  // At both ends, other files: which one is ours was a guess, for the
  // group's order to mend (whereabouts of a whole move).
  bool guessed = false;

  bool only_at_source() const { return at_source && !at_target; }
  bool only_at_target() const { return at_target && !at_source; }
  bool copy() const { return at_source && at_target && !one_file; }
};

// A file is the member's own:
// - at both ends, a whole copy (the same bytes) or one file under two
//   spellings; else the end whose file is the journaled one; when neither
//   or both are, the end whose file has the journaled size (a touched file
//   beside a new one); else the end that the group's order shows (its files move in
//   order, and go back last first: a later file at its target means this
//   one left, an earlier one at its source means this one is there), else
//   where the move stands (the source until the rows followed, the target
//   after, the source again once it goes back);
// - at one end only, when both were looked at: that member, whatever its
//   time now (another program may have touched or edited it);
// - at the one end that could be looked at: only when it is the journaled
//   file (or nothing was journaled), for the member may be at the other;
//   at the target, also when a later member is there: the files arrive in
//   member order, so this one arrived before it, and was edited since.
Whereabouts whereabouts(const FileGroupMember& m, MoveStep step, Sight sight);
std::vector<Whereabouts> whereabouts(const GroupMove& move, Sight sight);

}  // namespace tarnfeld
