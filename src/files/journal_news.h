// What a settling of the move journal tells the page, in the user's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state.h"
#include "db/journal.h"
#include "files/photo_files.h"
#include "files/rename_plan.h"

namespace tarnfeld {

// The photos of an entry that waits for `folder`, each by every path it has
// in the journal (a photo of a rename has three names, and its moves name
// two of them), so that a photo is counted once however many entries name it.
struct WaitingPhotos {
  std::vector<std::vector<std::string>> photos;
  std::string folder;
  bool other_volume = false;  // another volume stands at its path
};

// What became of the moves of one call that was cut short: how many arrived
// at `folder` (or, for renames in it, got their new names; for a trash, went
// to the trash), how many stayed, and how many are still to settle, each
// with what they wait for: a folder away, a folder out of the library (to
// be added again), or nothing but another try (they could not be settled
// this time, and their own notice says why).
struct BatchCount {
  std::string folder;
  bool rename = false;
  bool trash = false;
  uint64_t arrived = 0, stayed = 0;
  uint64_t away = 0, aside = 0, unsettled = 0;
  std::vector<std::string> stayed_photos;  // a rename names the photos that kept their names
  // The new names that an earlier rename cut short gave photos of the batch
  // put back under its temporary names: they did not go where the batch
  // sent them, nor keep the name they were taken from.
  std::vector<std::string> renamed_on;
};

class JournalNewsWriter {
 public:
  // An entry that could not be settled this time and stays, with what the
  // user can do about it.
  void not_settled(std::string_view what, const std::string& path, const std::string& why);
  // Entries settled whose record could not be deleted or rewritten.
  void not_saved(std::string_view what, const std::string& why);
  void unreadable();
  // A group left in two places: other files took names at both ends.
  void apart(const GroupMove& move);
  // Files under a group's names that are other photos', left where they are.
  void others_left(const std::string& photo, const std::vector<std::string>& others);
  // The sidecar of a photo that went to the trash, which could not go with
  // it and stays where it is.
  void sidecar_kept(const std::string& photo, const KeptSidecar& kept);
  // A move, rename or trash of several photos that was cut short.
  void batch(const BatchCount& batch);
  // Photos of a rename that did not reach their new names.
  void rename_misses(const std::vector<RenameMiss>& misses);

  // The notes written since the last call, to be saved with the entries
  // they tell of.
  std::vector<JournalNote> take_notes() { return std::exchange(notes_, {}); }
  // The news, with the folders waited for and how many photos wait for each.
  JournalNews take(const std::vector<WaitingPhotos>& waits);

 private:
  void problem(std::string text);
  void tell(std::string text);
  JournalNews news_;
  std::vector<JournalNote> notes_;
};

}  // namespace tarnfeld
