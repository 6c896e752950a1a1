// The managed states that start-up creates and the router hands to commands.
// Db lives in db/db.h. Invariant: the database lock and the roots lock are never
// held together.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/pool.h"

namespace tarnfeld {

// The stored login of account.json.
struct Saved {
  std::string token;
  Json user;  // null when the file has no `user`
};

struct AccountState {
  std::filesystem::path session_file;
  mutable std::shared_mutex lock;
  std::optional<Saved> session;  // guarded by `lock`
};

// The library listing read ahead at start-up for the page's first `library`
// call; defined by the library commands.
struct ListingAhead;

// A library folder that moves, renames or trashes cut short by a crash
// wait for (a disk not connected), and how many photos they concern.
struct JournalWait {
  std::string folder;
  size_t photos = 0;
  // Another volume stands at the folder's path (another card of the camera,
  // a disk's mount point standing empty): the remedy is its own volume.
  bool other_volume = false;
  bool operator==(const JournalWait&) const = default;
};

// What a settling of moves cut short made of them: the folders they wait
// for; in the user's words, what could not be settled, and what became of
// photos that did not end where the user sent them.
struct JournalNews {
  std::vector<JournalWait> waits;
  std::vector<std::string> problems;
  std::vector<std::string> told;

  bool empty() const { return waits.empty() && problems.empty() && told.empty(); }
};

// Application state shared by reference counting (std::shared_ptr<Inner>):
// work on other threads holds a reference while it runs.
struct Inner {
  std::filesystem::path thumbs_dir;
  std::unique_ptr<ThreadPool> thumb_pool;
  mutable std::shared_mutex roots_lock;
  std::vector<std::string> roots;  // guarded by `roots_lock`; empty until the first `library`
  std::mutex ahead_lock;
  std::shared_ptr<ListingAhead> listing_ahead;  // guarded by `ahead_lock`; the first `library` takes it
  // The folders that the start's settling of the journal left waiting; the
  // first `library` tells them. Guarded by `ahead_lock`.
  std::vector<JournalWait> start_waits;
  // The folders that the journal waits for now, as its last settling found
  // them; every listing shows them. Guarded by `ahead_lock`.
  std::vector<JournalWait> journal_waits;
  // What the journal's settlings could not settle, as told in this run: an
  // entry that every later settling tries and fails again for the same
  // cause is told once. Guarded by `ahead_lock`.
  std::set<std::string> journal_failures_told;
};

// The update found by the last check and its downloaded package; defined by
// the updater.
struct FoundUpdate;

struct Pending {
  std::mutex lock;
  std::shared_ptr<FoundUpdate> update;        // guarded by `lock`
  std::optional<std::string> package;         // guarded by `lock`: the downloaded bytes
};

// Set by cancel_export, cleared when an export starts.
extern std::atomic<bool> export_cancel_flag;

}  // namespace tarnfeld
