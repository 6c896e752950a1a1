// The library folder commands and the folder registration they share with
// the relocation.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/deflate.h"
#include "core/pool.h"
#include "core/state.h"
#include "db/db.h"
#include "db/journal.h"
#include "library/identity.h"
#include "library/library.h"
#include "library/scan.h"

namespace tarnfeld {
namespace {

struct FolderDecision {
  std::optional<std::string> covering;  // the library folder that holds the path
  std::vector<std::string> merged;      // library folders inside the path
};

FolderDecision decide(const std::vector<std::string>& folders, const std::string& p) {
  FolderDecision d;
  for (const auto& f : folders) {
    if (path_lies_inside(p, f)) {
      d.covering = f;
      return d;
    }
  }
  for (const auto& f : folders) {
    if (path_lies_inside(f, p)) d.merged.push_back(f);
  }
  return d;
}

// Moves the photo rows of the merged folders to `p`, drops their folder
// rows and adds `p`, in one transaction.
Status add_folder_row(Conn& conn, const std::string& p, const std::vector<std::string>& merged) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  auto move_rows = conn.prepare("UPDATE photo SET root = ?1 WHERE root = ?2");
  if (!move_rows) return std::move(move_rows).take_error();
  auto drop_folder = conn.prepare("DELETE FROM folder WHERE path = ?1");
  if (!drop_folder) return std::move(drop_folder).take_error();
  for (const auto& m : merged) {
    Status ok = move_rows->bind(1, p);
    if (ok) ok = move_rows->bind(2, m);
    if (ok) ok = move_rows->run();
    if (ok) ok = drop_folder->bind(1, m);
    if (ok) ok = drop_folder->run();
    if (!ok) return ok;
  }
  auto insert = conn.prepare("INSERT INTO folder (path, added_at) VALUES (?1, unixepoch())");
  if (!insert) return std::move(insert).take_error();
  if (auto ok = insert->bind(1, p); !ok) return ok;
  if (auto ok = insert->run(); !ok) return ok;
  for (const auto& m : merged)
    if (auto ok = forget_folder_volume(conn, m); !ok) return ok;
  // The volume it is on now: a path names a place, where another card or an
  // empty mount point may stand later.
  if (std::optional<Volume> volume = volume_at(p))
    if (auto ok = record_folder_volume(conn, p, volume->key()); !ok) return ok;
  return tx->commit();
}

// Steps under the database lock: the covered and merge decisions and their
// writes, so no other operation runs between them.
Result<FolderRegistration> claim_folder(Db& db, const std::string& p) {
  auto conn = lock_conn(db);
  if (!conn) return std::move(conn).take_error();
  auto folders = list_folders(conn->conn());
  if (!folders) return std::move(folders).take_error();
  FolderDecision d = decide(*folders, p);
  FolderRegistration reg;
  if (d.covering) {
    reg.root = *d.covering;
    reg.covered = true;
    return reg;
  }
  if (auto ok = add_folder_row(conn->conn(), p, d.merged); !ok) return std::move(ok).take_error();
  reg.root = p;
  reg.merged = std::move(d.merged);
  return reg;
}

Result<std::string> read_path_arg(const Json& args, std::string_view command) {
  auto path = read_string(args, "path");
  if (!path) return fail(argument_error(args, command, "path", path.error()));
  return path;
}

void write_photos(JsonWriter& w, const std::vector<Photo>& photos) {
  w.begin_array();
  for (const auto& p : photos) write_photo(w, p);
  w.end_array();
}

void write_states(JsonWriter& w, const std::vector<PhotoState>& states) {
  w.begin_array();
  for (const auto& s : states) write_photo_state(w, s);
  w.end_array();
}

// The listing's photos and states as JSON arrays, each with the offsets just
// past its elements, where the answer may be cut into pieces. The stored
// texts go straight from the rows into the array.
struct ListingArrays {
  std::string photos, states;
  std::vector<size_t> photo_ends, state_ends;
};

Result<ListingArrays> read_listing_arrays(Db& db) {
  ListingArrays out;
  JsonWriter photos;
  if (auto st = write_photo_metas(db, photos, &out.photo_ends); !st) return std::move(st).take_error();
  out.photos = photos.take();
  auto states = load_states(db);
  if (!states) return std::move(states).take_error();
  JsonWriter w;
  w.begin_array();
  for (const auto& s : *states) {
    write_stored_state(w, s);
    out.state_ends.push_back(w.size());
  }
  w.end_array();
  out.states = w.take();
  return out;
}

// About 1 MB of text a piece: the page parses one piece while the next is
// being inflated, and 100,000 photos make some forty.
constexpr size_t kPieceBytes = size_t{1} << 20;

// The arrays compressed in pieces; none when zlib fails.
std::optional<ListingRows> pack_listing_arrays(const ListingArrays& arrays) {
  auto photos = cut_array(arrays.photos, arrays.photo_ends, kPieceBytes);
  auto states = cut_array(arrays.states, arrays.state_ends, kPieceBytes);
  const size_t photo_pieces = photos.size();
  photos.insert(photos.end(), states.begin(), states.end());
  auto packed = deflate_pieces(photos);
  if (!packed) return std::nullopt;
  ListingRows rows;
  rows.packed = std::move(packed->bytes);
  for (size_t i = 0; i < packed->lengths.size(); ++i) {
    if (i > 0) rows.pieces += ',';
    rows.pieces += i < photo_pieces ? "photos:" : "states:";
    rows.pieces += std::to_string(packed->lengths[i]);
  }
  return rows;
}

// The notes of the journal's settlings that wait to be told; notes that
// cannot be read now wait for the next answer. A failure told already in
// this run is left out: each folder check tries its entry again, and one
// that fails again for the same cause has nothing new to say.
std::vector<JournalNote> take_notes(Inner& inner, Db& db) {
  std::vector<JournalNote> notes = take_journal_notes(db).value_or(std::vector<JournalNote>{});
  std::lock_guard lock(inner.ahead_lock);
  std::erase_if(notes, [&](const JournalNote& n) { return n.failure && !inner.journal_failures_told.insert(n.text).second; });
  return notes;
}

// The notes, failures as "unsettled" and outcomes as "told", each only when
// there is any.
void write_notes(JsonWriter& w, const std::vector<JournalNote>& notes) {
  for (bool failure : {true, false}) {
    if (std::none_of(notes.begin(), notes.end(), [&](const JournalNote& n) { return n.failure == failure; })) continue;
    w.key(failure ? "unsettled" : "told").begin_array();
    for (const JournalNote& note : notes)
      if (note.failure == failure) w.value(note.text);
    w.end_array();
  }
}

void write_waits(JsonWriter& w, const std::vector<JournalWait>& waits) {
  w.begin_array();
  for (const JournalWait& wait : waits) {
    w.begin_object().key("folder").value(wait.folder).key("photos").value(uint64_t{wait.photos});
    if (wait.other_volume) w.key("otherVolume").value(true);
    w.end_object();
  }
  w.end_array();
}

// The folders that the start left waiting, told by the first listing only.
std::vector<JournalWait> take_start_waits(Inner& inner) {
  std::lock_guard lock(inner.ahead_lock);
  return std::exchange(inner.start_waits, {});
}

// The beginning of the answer: the folders, looked at now, as a volume may
// have come or gone since the rows were read, each with what waits for it;
// then the folders the start left waiting and the notes of settlings of the
// journal not told yet, each only when there is any. The object is left
// open.
std::string listing_head(Inner& inner, Db& db, const std::vector<std::string>& folders,
                         const std::vector<JournalWait>& start_waits, const std::vector<JournalWait>& waits) {
  JsonWriter w;
  w.begin_object().key("folders").begin_array();
  for (const auto& f : folders) {
    w.begin_object().key("path").value(f).key("missing").value(!library_folder_on_disk(db, f));
    // A folder that moves cut short wait for (or one of its folders) says so
    // as long as they wait.
    uint64_t waiting = 0;
    for (const JournalWait& wait : waits)
      if (path_lies_inside(wait.folder, f)) waiting += wait.photos;
    if (waiting > 0) w.key("waiting").value(waiting);
    w.end_object();
  }
  w.end_array();
  if (!start_waits.empty()) {
    w.key("waiting");
    write_waits(w, start_waits);
  }
  write_notes(w, take_notes(inner, db));
  return w.take();
}

// The rows read ahead, compressed, taken once: none when none were read,
// reading them failed, or anything was written to the database since.
std::optional<ListingRows> take_listing_ahead(Inner& inner, Db& db) {
  std::shared_ptr<ListingAhead> ahead;
  {
    std::lock_guard lock(inner.ahead_lock);
    ahead.swap(inner.listing_ahead);
  }
  if (!ahead) return std::nullopt;
  std::optional<ListingRows> rows = ahead->rows.get();
  if (!rows) return std::nullopt;
  auto now = db_version(db);
  if (!now || !(*now == rows->version)) return std::nullopt;
  return rows;
}

// The answer in pieces: the head, with the photos and states left empty,
// compressed now, followed by the rows' pieces. None when zlib fails.
std::optional<Reply> answer_in_pieces(const std::string& head, const ListingRows& rows) {
  const std::string first = head + R"(,"photos":[],"states":[]})";
  auto packed = deflate_pieces({{first}});
  if (!packed) return std::nullopt;
  Reply reply = Reply::success(std::move(packed->bytes));
  reply.json += rows.packed;
  reply.pieces = std::to_string(packed->lengths[0]);
  if (!rows.pieces.empty()) reply.pieces += ',' + rows.pieces;
  return reply;
}

// The whole answer as one text, when it could not be compressed.
Reply answer_whole(const std::string& head, const ListingArrays& arrays) {
  return Reply::success(head + R"(,"photos":)" + arrays.photos + R"(,"states":)" + arrays.states + "}");
}

// Hands the memory that the allocator keeps in its per-thread arenas after a
// large piece of work back to the system. The folder commands read and write
// every photo of a folder, some hundred megabytes at 100,000 photos: the
// trimming, which walks every arena, runs on the pool once the work is done,
// so the answer does not wait for it.
void give_back_freed_memory() {
  runtime_pool().submit([] { malloc_trim(0); });
}

struct GiveBackFreedMemory {
  GiveBackFreedMemory() = default;
  GiveBackFreedMemory(const GiveBackFreedMemory&) = delete;
  GiveBackFreedMemory& operator=(const GiveBackFreedMemory&) = delete;
  ~GiveBackFreedMemory() { give_back_freed_memory(); }
};

}  // namespace

void read_listing_ahead(Inner& inner, std::shared_ptr<Db> db) {
  auto done = std::make_shared<std::promise<std::optional<ListingRows>>>();
  auto ahead = std::make_shared<ListingAhead>();
  ahead->rows = done->get_future();
  {
    std::lock_guard lock(inner.ahead_lock);
    inner.listing_ahead = std::move(ahead);
  }
  runtime_pool().submit([db = std::move(db), done]() mutable {
    std::optional<ListingRows> rows;
    std::string stages;
    add_stage(stages, "ahead_started");
    try {
      // The version is taken first: a write during the reading moves it, so
      // such rows are never sent.
      auto version = db_version(*db);
      auto arrays = version ? read_listing_arrays(*db) : Result<ListingArrays>(fail(version.error()));
      // Compressed now, while the window starts, the rows are ready to be
      // sent; their text, some 40 MB at 100,000 photos, is not kept.
      if (arrays) rows = pack_listing_arrays(*arrays);
      add_stage(stages, "ahead_read");
      if (rows) {
        rows->version = *version;
        rows->stages = std::move(stages);
      }
    } catch (...) {
      // The command reads the listing itself and reports what fails.
    }
    // The library is let go before the rows are handed over: whoever waits
    // for them may close it next, and must find no one else holding it.
    db.reset();
    done->set_value(std::move(rows));
    give_back_freed_memory();
  });
}

Status refresh_library_roots(Inner& inner, Db& db) {
  auto folders = load_folders(db);  // the database lock is released here
  if (!folders) return std::move(folders).take_error();
  std::unique_lock lock(inner.roots_lock);
  inner.roots = std::move(*folders);
  return {};
}

Result<FolderRegistration> claim_library_folder(Db& db, std::string_view path) {
  std::string p = normalize_folder_path(path);
  if (!is_existing_directory(p)) return fail("找不到文件夹：" + p);
  return claim_folder(db, p);
}

Status scan_claimed_folder(Db& db, FolderRegistration& reg, MarksImport import_marks) {
  auto scan = scan_folder(db, reg.root, import_marks);
  if (!scan) return std::move(scan).take_error();
  reg.left_out = std::move(scan->left_out);
  if (scan->photos) {
    reg.photos = std::move(*scan->photos);
  } else {
    auto stored = load_folder_photos(db, std::string_view(reg.root));
    if (!stored) return std::move(stored).take_error();
    for (auto& s : *stored) reg.photos.push_back(std::move(s.photo));
  }
  auto states = load_states_under(db, reg.root);
  if (!states) return std::move(states).take_error();
  reg.states = std::move(*states);
  return {};
}

Result<FolderRegistration> register_folder(Db& db, std::string_view path, MarksImport import_marks) {
  auto reg = claim_library_folder(db, path);
  if (!reg) return reg;
  if (auto scanned = scan_claimed_folder(db, *reg, import_marks); !scanned) return std::move(scanned).take_error();
  return reg;
}

Result<FolderRegistration> register_folder(Inner& inner, Db& db, std::string_view path, MarksImport import_marks,
                                           const FolderJournal& journal, JournalNews& news) {
  auto reg = claim_library_folder(db, path);
  if (!reg) return reg;
  // Moves cut short that the folder lets finish are finished before it is
  // scanned, so that the scan lists them where they end.
  // A folder already in the library is no new place of one taken out.
  std::optional<std::string> place;
  if (!reg->covered) place = reg->root;
  news = journal.arrived(inner, db, place, reg->root);
  if (auto scanned = scan_claimed_folder(db, *reg, import_marks); !scanned) return std::move(scanned).take_error();
  return reg;
}

std::vector<JournalWait> journal_waits(Inner& inner) {
  std::lock_guard lock(inner.ahead_lock);
  return inner.journal_waits;
}

void write_journal_news(JsonWriter& w, Inner& inner, Db& db, const JournalNews& news,
                        const std::vector<JournalWait>& waits_before) {
  std::vector<JournalNote> notes = take_notes(inner, db);
  if (notes.empty() && news.waits == waits_before) return;
  w.key("journal").begin_object().key("waiting");
  write_waits(w, news.waits);
  write_notes(w, notes);
  w.end_object();
}

void write_registration_members(JsonWriter& w, const FolderRegistration& reg) {
  w.key("root").value(reg.root).key("covered").value(reg.covered).key("merged").begin_array();
  for (const auto& m : reg.merged) w.value(m);
  w.end_array().key("photos");
  write_photos(w, reg.photos);
  w.key("states");
  write_states(w, reg.states);
  if (reg.left_out.empty()) return;
  w.key("leftOut").begin_array();
  for (const auto& name : reg.left_out) w.value(name);
  w.end_array();
}

Reply library_command(CommandContext& ctx, const Json&) {
  if (auto ok = refresh_library_roots(*ctx.state, ctx.db); !ok) return Reply::failure(ok.error());
  auto folders = load_folders(ctx.db);
  if (!folders) return Reply::failure(folders.error());
  // The rows read ahead are taken first: the notes taken after change the
  // database.
  auto ahead = take_listing_ahead(*ctx.state, ctx.db);
  std::string head = listing_head(*ctx.state, ctx.db, *folders, take_start_waits(*ctx.state), journal_waits(*ctx.state));
  std::string stages;
  std::optional<Reply> reply;
  if (ahead) {
    stages = std::move(ahead->stages);
    reply = answer_in_pieces(head, *ahead);
  }
  add_stage(stages, reply ? "ahead_taken" : "ahead_missed");
  if (!reply) {
    GiveBackFreedMemory give_back;
    auto arrays = read_listing_arrays(ctx.db);
    if (!arrays) return Reply::failure(arrays.error());
    add_stage(stages, "rows_read");
    auto rows = pack_listing_arrays(*arrays);
    if (rows) reply = answer_in_pieces(head, *rows);
    if (!reply) reply = answer_whole(head, *arrays);
    add_stage(stages, "rows_packed");
  }
  add_stage(stages, "closed");
  reply->stages = std::move(stages);
  return std::move(*reply);
}

Reply add_folder_command(CommandContext& ctx, const Json& args, MarksImport import_marks, const FolderJournal& journal) {
  GiveBackFreedMemory give_back;
  auto path = read_path_arg(args, "add_folder");
  if (!path) return Reply::failure(path.error());
  std::vector<JournalWait> waits = journal_waits(*ctx.state);
  JournalNews news;
  auto reg = register_folder(*ctx.state, ctx.db, *path, import_marks, journal, news);
  if (!reg) return Reply::failure(reg.error());
  if (auto ok = refresh_library_roots(*ctx.state, ctx.db); !ok) return Reply::failure(ok.error());
  JsonWriter w;
  w.begin_object();
  write_registration_members(w, *reg);
  write_journal_news(w, *ctx.state, ctx.db, news, waits);
  w.end_object();
  return Reply::success(w.take());
}

Reply remove_folder_command(CommandContext& ctx, const Json& args, const FolderJournal& journal) {
  auto path = read_path_arg(args, "remove_folder");
  if (!path) return Reply::failure(path.error());
  std::vector<JournalWait> waits = journal_waits(*ctx.state);
  auto news = journal.leaving(*ctx.state, ctx.db, *path);
  if (!news) return Reply::failure(news.error());
  if (auto ok = refresh_library_roots(*ctx.state, ctx.db); !ok) return Reply::failure(ok.error());
  JsonWriter w;
  w.begin_object();
  write_journal_news(w, *ctx.state, ctx.db, *news, waits);
  w.end_object();
  // Null, as ever, when the journal had nothing to say.
  if (w.size() <= 2) return Reply::null_success();
  return Reply::success(w.take());
}

Reply rescan_folder_command(CommandContext& ctx, const Json& args, MarksImport import_marks,
                            const FolderJournal& journal) {
  GiveBackFreedMemory give_back;
  auto path = read_path_arg(args, "rescan_folder");
  if (!path) return Reply::failure(path.error());
  // A folder found there again lets what waited for it settle first.
  std::vector<JournalWait> waits = journal_waits(*ctx.state);
  JournalNews news;
  if (check_library_folder(ctx.db, *path).ok() && library_folder_on_disk(ctx.db, *path))
    news = journal.arrived(*ctx.state, ctx.db, std::nullopt, *path);
  else
    news.waits = waits;
  auto outcome = scan_folder(ctx.db, *path, import_marks);
  if (!outcome) return Reply::failure(outcome.error());
  JsonWriter w;
  w.begin_object();
  write_scan_outcome_members(w, *outcome);
  write_journal_news(w, *ctx.state, ctx.db, news, waits);
  w.end_object();
  return Reply::success(w.take());
}

}  // namespace tarnfeld
