// Settling journaled moves at start, from states that a crash leaves behind.
// (move_kill_test.cpp reaches these states by killing a real move; here each
// is laid out by hand, to pin down what happens to files the move did not
// make.)
#include "files/group_move.h"
#include "files/recovery.h"

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <set>

#include "app/app.h"
#include "core/state.h"
#include "core/managed.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/photo_files.h"
#include "files/whereabouts.h"
#include "fixtures/command_library.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/file_group.h"
#include "library/library.h"
#include "library/scan.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class MoveRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(at("birds"));
    db_ = open_library_db(dir_ / "data" / "library.db");
    ASSERT_FALSE(db_->open_error);
    testing::exec_sql(*db_, "INSERT INTO folder (path, added_at) VALUES ('" + at("") + "', 1)");
  }

  std::string at(const std::string& rel) const { return (dir_ / "lib" / rel).string(); }

  // An empty lib/ with birds/ in it, and no photo or marks stored.
  void start_afresh() {
    fs::remove_all(dir_ / "lib");
    fs::create_directories(at("birds"));
    testing::exec_sql(*db_, "DELETE FROM photo; DELETE FROM photo_state");
  }

  // a.jpg with companion a.CR3 and sidecar a.xmp, indexed and rated 3, and
  // the journaled move of the group into birds/.
  GroupMove journal_pair_move() {
    write_file(at("a.jpg"), "jpeg");
    write_file(at("a.CR3"), "raw bytes");
    write_file(at("a.xmp"), "sidecar");
    Photo p;
    p.path = at("a.jpg");
    p.file_name = "a.jpg";
    p.folder = at("");
    p.raw_path = at("a.CR3");
    EXPECT_TRUE(replace_folder_photos(*db_, at(""), {{p, "stamp"}}).ok());
    PhotoState s;
    s.path = p.path;
    s.rating = 3;
    EXPECT_TRUE(store_states(*db_, {s}).ok());

    GroupMove move;
    move.from = p.path;
    move.root = at("");
    move.photo = p;
    move.photo.path = at("birds/a.jpg");
    move.photo.folder = at("birds");
    move.photo.raw_path = at("birds/a.CR3");
    for (const char* name : {"a.jpg", "a.CR3", "a.xmp"})
      move.members.push_back({at(name), at(std::string("birds/") + name), false});
    auto ids = journal_moves(*db_, {group_move_entry(move)});
    EXPECT_TRUE(ids.ok());
    move.id = ids->front();
    return move;
  }

  // Photos of lib/ (lone JPEGs), indexed and rated 3.
  void index_photos(const std::vector<std::string>& names) {
    std::vector<ScannedPhoto> rows;
    std::vector<PhotoState> states;
    for (const std::string& name : names) {
      write_file(at(name), name);
      Photo p;
      p.path = at(name);
      p.file_name = name;
      p.folder = at("");
      rows.push_back({p, "stamp"});
      PhotoState s;
      s.path = p.path;
      s.rating = 3;
      states.push_back(s);
    }
    ASSERT_TRUE(replace_folder_photos(*db_, at(""), rows).ok());
    ASSERT_TRUE(store_states(*db_, states).ok());
  }

  Result<MoveResult> move_in_lib(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Inner inner;
    inner.roots = {at("")};
    std::vector<Move> moves;
    for (const auto& [from, to] : pairs) moves.push_back({at(from), at(to)});
    return move_photos(inner, *db_, moves);
  }

  void set_rating(const std::string& path, uint8_t rating) {
    PhotoState s;
    s.path = path;
    s.rating = rating;
    ASSERT_TRUE(store_states(*db_, {s}).ok());
  }

  std::vector<std::string> row_paths() {
    std::vector<std::string> paths;
    for (const auto& stored : *load_folder_photos(*db_, std::nullopt)) paths.push_back(stored.photo.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::optional<uint8_t> rating_at(const std::string& path) {
    for (const auto& s : *load_states_under(*db_, at("")))
      if (s.path == path) return s.rating;
    return std::nullopt;
  }

  TempDir dir_;
  std::unique_ptr<Db> db_;
};

TEST_F(MoveRecovery, PutsBackAHalfMovedGroupAndRemovesOnlyItsOwnTemporaryFiles) {
  GroupMove move = journal_pair_move();
  // The JPEG had moved; the RAW was being copied across volumes.
  fs::rename(at("a.jpg"), at("birds/a.jpg"));
  write_file(move_temp_path(at("birds/a.CR3"), move.id), "raw b");
  // Files of the same form that this move did not write.
  std::string foreign = move_temp_path(at("birds/a.CR3"), move.id + 1000);
  write_file(foreign, "someone's");
  write_file(at("birds/a.CR3.tfd-move-x"), "someone's");

  ASSERT_EQ(recover_moves(*db_)->settled, 1u);
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp"}) EXPECT_TRUE(fs::exists(at(name))) << name;
  EXPECT_EQ(read_file(at("a.CR3")), "raw bytes");
  EXPECT_FALSE(fs::exists(at("birds/a.jpg")));
  EXPECT_FALSE(fs::exists(move_temp_path(at("birds/a.CR3"), move.id)));
  EXPECT_EQ(read_file(foreign), "someone's");
  EXPECT_TRUE(fs::exists(at("birds/a.CR3.tfd-move-x")));
  EXPECT_EQ(rating_at(at("a.jpg")), 3);
  EXPECT_TRUE(load_move_journal(*db_)->empty());
}

TEST_F(MoveRecovery, FinishesAGroupWhoseFilesArrivedAndTheMarksFollow) {
  GroupMove move = journal_pair_move();
  fs::rename(at("a.jpg"), at("birds/a.jpg"));
  fs::rename(at("a.CR3"), at("birds/a.CR3"));
  // The sidecar was copied across volumes; the crash came before the
  // source was deleted.
  fs::copy_file(at("a.xmp"), at("birds/a.xmp"));

  ASSERT_EQ(recover_moves(*db_)->settled, 1u);
  EXPECT_FALSE(fs::exists(at("a.xmp")));
  EXPECT_EQ(read_file(at("birds/a.xmp")), "sidecar");
  auto rows = load_photos_at(*db_, {at("a.jpg"), at("birds/a.jpg")});
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].raw_path, at("birds/a.CR3"));
  EXPECT_EQ(rating_at(at("birds/a.jpg")), 3);
  EXPECT_FALSE(rating_at(at("a.jpg")));
}

TEST_F(MoveRecovery, AMoveThatCannotBeSettledIsLeftAsItIsToldAndTheAppStillStarts) {
  GroupMove move = journal_pair_move();
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp"})
    fs::rename(at(name), at(std::string("birds/") + name));
  ASSERT_TRUE(commit_move(*db_, move.id, {move.from, move.root, "stamp", move.photo}).ok());
  // The RAW's rename was lost (a power cut) and another file has taken its
  // new name since: recovery deletes neither, and waiting would not mend it.
  fs::rename(at("birds/a.CR3"), at("a.CR3"));
  write_file(at("birds/a.CR3"), "another file");
  move.members[1].identity = file_identity(at("a.CR3"));
  testing::exec_sql(*db_, "UPDATE move_journal SET entry = '" + group_move_entry(move) + "'");

  auto settled = recover_moves(*db_);
  ASSERT_TRUE(settled.ok()) << settled.error();
  ASSERT_EQ(settled->problems.size(), 1u);
  EXPECT_NE(settled->problems[0].find(at("a.jpg")), std::string::npos) << settled->problems[0];
  EXPECT_EQ(read_file(at("a.CR3")), "raw bytes");
  EXPECT_EQ(read_file(at("birds/a.CR3")), "another file");
  EXPECT_TRUE(load_move_journal(*db_)->empty());
  db_.reset();

  // An entry that cannot even be read is reported once and dropped; the
  // start goes on.
  {
    auto db = open_library_db(dir_ / "data" / "library.db");
    ASSERT_TRUE(journal_moves(*db, {"{not json"}).ok());
  }
  StateRegistry states;
  fs::path data = dir_ / "data", cache = dir_ / "cache";
  AppEnvironment env{[data] { return Result<fs::path>(data); }, [cache] { return Result<fs::path>(cache); }, 2};
  ASSERT_TRUE(setup_app(states, env).ok());
  EXPECT_TRUE(load_move_journal(*states.state<Db>())->empty());
  // The page's first listing tells it, and only the first, with what the
  // first settling could not mend, which no page has heard of yet.
  testing::NoApp app;
  AccountState account;
  Pending pending;
  CommandContext ctx{*states.state<Db>(), states.state<Inner>(), account, pending, app};
  Json first = Json::parse(testing::reply_text(library_command(ctx, Json::object())));
  ASSERT_EQ(first["unsettled"].size(), 2u);
  EXPECT_NE(first["unsettled"][0].get<std::string>().find(at("a.jpg")), std::string::npos);
  EXPECT_NE(first["unsettled"][1].get<std::string>().find("读不了"), std::string::npos);
  EXPECT_FALSE(Json::parse(testing::reply_text(library_command(ctx, Json::object()))).contains("unsettled"));
}

// A move whose rows followed but whose RAW file is still at its old name
// when a start finds it. Found there only, it is the move's own whatever its
// time now (another program touched it), and goes on. When it arrived and a
// camera wrote a new file at its old name since, the new file is another
// photo's and stays.
TEST_F(MoveRecovery, ADoneMoveBringsOnlyItsOwnFileOn) {
  for (bool touched : {true, false}) {
    SCOPED_TRACE(touched ? "the move's own file, touched" : "another file at the old name");
    start_afresh();
    GroupMove move = journal_pair_move();
    move.members[1].identity = file_identity(at("a.CR3"));
    testing::exec_sql(*db_, "UPDATE move_journal SET entry = '" + group_move_entry(move) + "'");
    for (const char* name : {"a.jpg", "a.xmp"}) fs::rename(at(name), at(std::string("birds/") + name));
    ASSERT_TRUE(commit_move(*db_, move.id, {move.from, move.root, "stamp", move.photo}).ok());
    if (touched) {
      fs::last_write_time(at("a.CR3"), fs::last_write_time(at("a.CR3")) + std::chrono::seconds(60));
    } else {
      fs::rename(at("a.CR3"), at("birds/a.CR3"));
      write_file(at("a.CR3"), "new raw from the camera");
    }

    ASSERT_EQ(recover_moves(*db_)->settled, 1u);
    EXPECT_EQ(read_file(at("birds/a.CR3")), "raw bytes");
    EXPECT_EQ(fs::exists(at("a.CR3")), !touched);
    if (!touched) { EXPECT_EQ(read_file(at("a.CR3")), "new raw from the camera"); }
    EXPECT_EQ(rating_at(at("birds/a.jpg")), 3);
    EXPECT_TRUE(load_move_journal(*db_)->empty());
  }
}

// The database step of b's move fails (a full data disk); when the journal
// cannot be cleaned either, its entries are left for the next start. Then
// the user moves a back, retries b and c and rates b 5. The next start must
// not act on the entries those moves overtook: a stays back, b keeps its 5.
TEST_F(MoveRecovery, AFailedCommitLeavesNoEntryToReplayAfterTheUsersOwnMoves) {
  for (bool journal_stuck : {false, true}) {
    SCOPED_TRACE(journal_stuck ? "the journal cannot be cleaned" : "the journal is cleaned");
    start_afresh();
    index_photos({"a.jpg", "b.jpg", "c.jpg"});
    testing::exec_sql(*db_, "CREATE TRIGGER full BEFORE INSERT ON photo WHEN NEW.path = '" + at("birds/b.jpg") +
                                "' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    if (journal_stuck)
      testing::exec_sql(*db_, "CREATE TRIGGER stuck BEFORE DELETE ON move_journal"
                              " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

    auto failed = move_in_lib({{"a.jpg", "birds/a.jpg"}, {"b.jpg", "birds/b.jpg"}, {"c.jpg", "birds/c.jpg"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("database or disk is full"), std::string::npos) << failed.error();
    for (const char* name : {"birds/a.jpg", "b.jpg", "c.jpg"}) EXPECT_TRUE(fs::exists(at(name))) << name;
    EXPECT_EQ(load_move_journal(*db_)->size(), journal_stuck ? 3u : 0u);

    testing::exec_sql(*db_, "DROP TRIGGER full; DROP TRIGGER IF EXISTS stuck");
    ASSERT_TRUE(move_in_lib({{"birds/a.jpg", "a.jpg"}, {"b.jpg", "birds/b.jpg"}, {"c.jpg", "birds/c.jpg"}})->failed.empty());
    set_rating(at("birds/b.jpg"), 5);

    ASSERT_TRUE(recover_moves(*db_).ok());
    for (const char* name : {"a.jpg", "birds/b.jpg", "birds/c.jpg"}) EXPECT_TRUE(fs::exists(at(name))) << name;
    EXPECT_FALSE(fs::exists(at("birds/a.jpg")));
    EXPECT_EQ(row_paths(), (std::vector<std::string>{at("a.jpg"), at("birds/b.jpg"), at("birds/c.jpg")}));
    EXPECT_EQ(rating_at(at("birds/b.jpg")), 5);
    EXPECT_EQ(rating_at(at("a.jpg")), 3);
    EXPECT_TRUE(load_move_journal(*db_)->empty());
  }
}

// The target folder is away at start (a disk unplugged) with the pair half
// moved into it: the start leaves the entry and every file where it is, and
// the folder check's rescan of lib/ keeps the photo's row (and adds none for
// the RAW file left alone). Once the disk is back, the group is put back.
TEST_F(MoveRecovery, AFolderAwayAtStartKeepsTheEntryAndTheRowUntilItIsBack) {
  GroupMove move = journal_pair_move();
  fs::rename(at("a.jpg"), at("birds/a.jpg"));
  write_file(move_temp_path(at("birds/a.CR3"), move.id), "raw b");
  fs::rename(at("birds"), dir_ / "birds-away");

  auto settled = recover_moves(*db_);
  ASSERT_TRUE(settled.ok()) << settled.error();
  ASSERT_EQ(settled->waits.size(), 1u);
  EXPECT_EQ(settled->waits[0].folder, at("birds"));
  EXPECT_EQ(settled->waits[0].photos, 1u);
  EXPECT_EQ(load_move_journal(*db_)->size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "birds-away" / "a.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "birds-away" / fs::path(move_temp_path(at("birds/a.CR3"), move.id)).filename()));

  ASSERT_TRUE(scan_folder(*db_, at(""), nullptr).ok());
  EXPECT_EQ(row_paths(), std::vector<std::string>{at("a.jpg")});
  // With a new photo beside it the scan writes the folder: the kept row is
  // no new photo, so no sidecar marks are imported over it.
  static std::vector<std::string> imported;
  imported.clear();
  MarksImport note_imported = [](Db&, std::string_view, const std::vector<Photo>& photos) {
    for (const Photo& p : photos) imported.push_back(p.path);
    return Result<std::vector<PhotoState>>(std::vector<PhotoState>{});
  };
  write_file(at("new.jpg"), "new");
  ASSERT_TRUE(scan_folder(*db_, at(""), note_imported).ok());
  EXPECT_EQ(imported, std::vector<std::string>{at("new.jpg")});
  EXPECT_EQ(row_paths(), (std::vector<std::string>{at("a.jpg"), at("new.jpg")}));
  fs::remove(at("new.jpg"));
  EXPECT_EQ(load_photos_at(*db_, {at("a.jpg")})->front().raw_path, at("a.CR3"));

  fs::rename(dir_ / "birds-away", at("birds"));
  ASSERT_EQ(recover_moves(*db_)->settled, 1u);
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp"}) EXPECT_TRUE(fs::exists(at(name))) << name;
  EXPECT_TRUE(fs::is_empty(at("birds")));
  EXPECT_EQ(rating_at(at("a.jpg")), 3);
  EXPECT_TRUE(load_move_journal(*db_)->empty());
}

// A trash that keeps what it is given in one folder, by file name, but for
// the files it is told to refuse.
class FolderTrash : public Trash {
 public:
  explicit FolderTrash(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
  std::set<std::string> refuses;
  Status trash_file(const std::string& path) override {
    if (refuses.contains(path)) return fail(fs::path(path).filename().string() + "：不让动");
    fs::rename(path, folder_ / fs::path(path).filename());
    return {};
  }

 private:
  fs::path folder_;
};

TEST_F(MoveRecovery, FinishesAHalfTrashedGroupAndLeavesTheOthersWhereTheyAre) {
  std::vector<ScannedPhoto> rows;
  std::vector<std::string> entries;
  auto add = [&](const std::string& jpeg, std::optional<std::string> raw, std::vector<std::string> files) {
    Photo p;
    p.path = at(jpeg);
    p.file_name = std::string(file_name_of(p.path));
    p.folder = std::string(parent_of(p.path));
    if (raw) p.raw_path = at(*raw);
    rows.push_back({p, "stamp"});
    GroupTrash group{0, p.path, p.raw_path, {}};
    for (const auto& f : files) group.files.push_back({at(f)});
    entries.push_back(group_trash_entry(group));
  };
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp", "b.jpg"}) write_file(at(name), name);
  add("a.jpg", "a.CR3", {"a.jpg", "a.CR3", "a.xmp"});  // the JPEG went before the crash
  add("b.jpg", std::nullopt, {"b.jpg"});                // nothing of it went
  add("card/c.jpg", std::nullopt, {"card/c.jpg"});      // on a card that is not in the reader
  ASSERT_TRUE(replace_folder_photos(*db_, at(""), rows).ok());
  PhotoState s;
  s.path = at("a.jpg");
  s.rating = 4;
  ASSERT_TRUE(store_states(*db_, {s}).ok());
  ASSERT_TRUE(journal_moves(*db_, entries).ok());
  FolderTrash trash(dir_ / "trash");
  fs::rename(at("a.jpg"), dir_ / "trash" / "a.jpg");

  auto settled = recover_moves(*db_, trash);
  ASSERT_TRUE(settled.ok()) << settled.error();
  ASSERT_EQ(settled->waits.size(), 1u);
  EXPECT_EQ(settled->waits[0].folder, at("card"));
  for (const char* name : {"a.jpg", "a.CR3", "a.xmp"}) EXPECT_TRUE(fs::exists(dir_ / "trash" / name)) << name;
  EXPECT_TRUE(fs::exists(at("b.jpg")));
  std::vector<std::string> left;
  for (const auto& stored : *load_folder_photos(*db_, std::nullopt)) left.push_back(stored.photo.path);
  EXPECT_EQ(left, (std::vector<std::string>{at("b.jpg"), at("card/c.jpg")}));
  // The marks stay for a photo put back from the trash.
  EXPECT_EQ(rating_at(at("a.jpg")), 4);
  // The card's entry waits for the card.
  EXPECT_EQ(load_move_journal(*db_)->size(), 1u);
}

// Two trashes cut short once their photos' JPEGs went. a's sidecar cannot
// go now: a is trashed all the same, its RAW file with it and its row gone,
// the sidecar left where it is, and the entry is done, never tried again.
// b's RAW file cannot go: b is not trashed, and its sidecar stays beside
// the RAW file and the row, for the next start to try again.
TEST_F(MoveRecovery, ASidecarThatCannotGoHoldsNoTrashBackButARawFileDoes) {
  std::vector<ScannedPhoto> rows;
  std::vector<std::string> entries;
  for (const char* stem : {"a", "b"}) {
    Photo p;
    p.path = at(std::string(stem) + ".jpg");
    p.file_name = std::string(file_name_of(p.path));
    p.folder = std::string(parent_of(p.path));
    p.raw_path = at(std::string(stem) + ".CR3");
    rows.push_back({p, "stamp"});
    GroupTrash group{0, p.path, p.raw_path, {}};
    for (const char* suffix : {".jpg", ".CR3", ".xmp"}) {
      std::string file = at(std::string(stem) + suffix);
      write_file(file, file);
      group.files.push_back({file, file_identity(file)});
    }
    entries.push_back(group_trash_entry(group));
  }
  ASSERT_TRUE(replace_folder_photos(*db_, at(""), rows).ok());
  ASSERT_TRUE(journal_moves(*db_, entries).ok());
  FolderTrash trash(dir_ / "trash");
  for (const char* name : {"a.jpg", "b.jpg"}) fs::rename(at(name), dir_ / "trash" / name);
  trash.refuses = {at("a.xmp"), at("b.CR3")};

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto settled = recover_moves(*db_, trash);
    ASSERT_TRUE(settled.ok()) << settled.error();
    EXPECT_EQ(settled->settled, start == 0 ? 1u : 0u);
    ASSERT_EQ(settled->problems.size(), 1u);
    EXPECT_NE(settled->problems[0].find("b.jpg"), std::string::npos) << settled->problems[0];
    EXPECT_TRUE(fs::exists(dir_ / "trash" / "a.CR3"));
    for (const char* name : {"a.xmp", "b.CR3", "b.xmp"}) EXPECT_TRUE(fs::exists(at(name))) << name;
    std::vector<std::string> left;
    for (const auto& stored : *load_folder_photos(*db_, std::nullopt)) left.push_back(stored.photo.path);
    EXPECT_EQ(left, std::vector<std::string>{at("b.jpg")});
    EXPECT_EQ(load_move_journal(*db_)->size(), 1u);
  }
}

}  // namespace
}  // namespace tarnfeld
