// The commands that move, rename and trash photos with their whole file
// groups, and the one that saves a text file the user chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/result.h"
#include "db/photo.h"

namespace tarnfeld {

struct Db;
struct FileIdentity;
struct Inner;

// One requested move; a rename is a move within the same folder. A rename
// whose new names meet current ones goes through a temporary name `via`.
struct Move {
  std::string from;
  std::string to;
  std::optional<std::string> via = std::nullopt;
  // The photo leaves one of a rename's temporary names, which no other
  // photo shares: a RAW file of another's under it shares no sidecar with it.
  bool from_temporary = false;
};

struct MovedPhoto {
  std::string from;
  Photo photo;  // the record at its new place
};

struct MoveResult {
  std::vector<MovedPhoto> moved;
  std::vector<FailedPath> failed;
};

Result<std::vector<Move>> read_moves(const Json& v);
// Moves each photo with its companion and sidecar, all or none per photo,
// through the move journal (group_move.h): the photo's rows and marks follow
// each group in one transaction right after its files, so a crash leaves at
// most the group in flight to be settled at the next start. When moves carry
// a `via`, the batch is a rename through temporary names (rename_plan.h).
// A photo is in `moved` with its record where it ended and, when that is not
// its new name, also in `failed`.
Result<MoveResult> move_photos(Inner& inner, Db& db, const std::vector<Move>& moves);
std::string move_result_json(const MoveResult& result);

// The system trash, behind a narrow interface so that tests can fake it.
// Every file is handed over on its own, so that one that cannot go holds
// back nothing but its own photo, and a sidecar that cannot go holds back
// nothing at all: the photo and its RAW file go, and the sidecar stays.
class Trash {
 public:
  virtual ~Trash() = default;
  // Fails with "{file name}：{cause}", the cause in the user's words where
  // a common one is known.
  virtual Status trash_file(const std::string& path) = 0;
  // Whether the trash holds the file that stood at `path`, by its size and
  // time as `identity` gives them. On a volume that keeps no inode numbers
  // (a card) this alone tells a file the trash took, another file under its
  // name since, from the very file changed in place by another program.
  virtual bool holds(const std::string& path, const FileIdentity& identity) {
    (void)path;
    (void)identity;
    return false;
  }
};

// The freedesktop trash through GIO. A volume without a trash leaves the
// file where it is and reports a failure.
Trash& system_trash();

// A sidecar that stayed where it was while its photo went to the trash
// (locked, or refused by the trash), and why in the user's words.
struct KeptSidecar {
  std::string path;
  std::string why;
  bool operator==(const KeptSidecar&) const = default;
};

struct TrashResult {
  std::vector<std::string> photos;  // trashed, in request order
  uint64_t files = 0;               // listed files gone afterwards
  uint64_t failed = 0;              // photos not trashed
  std::optional<std::string> error; // the first failure of a photo not trashed
  std::vector<KeptSidecar> kept;    // sidecars of trashed photos left in place
};

Result<TrashResult> trash_photos(Inner& inner, Db& db, const std::vector<std::string>& paths, Trash& trash);
std::string trash_result_json(const TrashResult& result);

// Writes the whole file through a temporary file and one rename. Only a path
// that the save dialog returned in this run is accepted, so the page cannot
// make the program write anywhere else.
Status save_text(const std::string& path, std::string_view contents);

Reply move_photos_command(CommandContext& ctx, const Json& args);
Reply trash_photos_command(CommandContext& ctx, const Json& args);
Reply save_text_command(CommandContext& ctx, const Json& args);

}  // namespace tarnfeld
