// The states in which a move or rename cut short by a crash can find the
// library at the next start, each reached the way a photographer reaches it:
// through the commands the page sends, a kill -9 part-way, what happens to
// the disks meanwhile (a card mounted under another path and back, a camera
// that reuses numbers, a card that never comes back), and a restart. Each
// case checks what the photographer then finds: every group whole in one
// place with its bytes, the marks set last, no entry that waits for good, and
// every photo on disk listed.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>

#include "app/app.h"
#include "app/router.h"
#include "core/managed.h"
#include "core/state.h"
#include "db/db.h"
#include "db/journal.h"
#include "files/photo_files.h"
#include "fixtures/command_library.h"
#include "fixtures/kill_groups.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"
#include "library/library.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::Group;

Reply run(CommandContext& ctx, std::string_view name, const Json& args) {
  const CommandEntry* entry = find_command(name);
  EXPECT_TRUE(entry && entry->body) << name;
  return entry->body(ctx, args);
}

Json answer(const Reply& r) {
  EXPECT_TRUE(r.ok) << r.json;
  return r.ok ? Json::parse(testing::reply_text(r)) : Json();
}

// One run of the program in this process: its start, which settles the
// journal, then the commands of the page, the first being `library`.
class Session {
 public:
  Session(const fs::path& data, const fs::path& cache) {
    AppEnvironment env{[data] { return Result<fs::path>(data); }, [cache] { return Result<fs::path>(cache); }, 2};
    Status started = setup_app(states_, env);
    EXPECT_TRUE(started.ok()) << started.error();
    ctx_.emplace(CommandContext{*states_.state<Db>(), states_.state<Inner>(), *states_.state<AccountState>(),
                                pending_, app_});
    listing = call("library", Json::object());
  }

  Json call(std::string_view name, const Json& args) { return answer(run(*ctx_, name, args)); }
  Db& db() { return ctx_->db; }

  Json listing;  // the first `library` answer

 private:
  StateRegistry states_;
  Pending pending_;
  testing::NoApp app_;
  std::optional<CommandContext> ctx_;
};

Json moves_json(const std::vector<Move>& moves) {
  Json list = Json::array();
  for (const Move& m : moves) {
    Json item{{"from", m.from}, {"to", m.to}};
    if (m.via) item["via"] = *m.via;
    list.push_back(item);
  }
  return Json{{"moves", list}};
}

class JournalStates : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) const { return dir_ / name; }
  fs::path data() const { return dir_ / "data"; }
  fs::path cache() const { return dir_ / "cache"; }
  std::string stem(const std::string& in, int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "g%03d", n);
    return (folder(in) / name).string();
  }
  std::string photo(const Group& g, const std::string& in, int n = -1) const {
    return stem(in, n < 0 ? g.index : n) + g.photo_suffix;
  }

  // `count` groups in the folder `in`, added to the library with `also`
  // (each through add_folder), every photo marked: rating, and a sharpness
  // that names the group.
  void create(const std::string& in, int count, const std::vector<std::string>& also = {}) {
    std::mt19937_64 rng(count);
    testing::GroupRows rows;
    fs::create_directories(folder(in));
    for (int i = 0; i < count; ++i) groups_.push_back(testing::make_group(i, stem(in, i), folder(in).string(), {3000, 800, 200}, rng, rows));
    Session s(data(), cache());
    for (const std::string& f : also) fs::create_directories(folder(f));
    s.call("add_folder", Json{{"path", folder(in).string()}});
    for (const std::string& f : also) s.call("add_folder", Json{{"path", folder(f).string()}});
    mark(s, rows.states);
    ASSERT_TRUE(write_xmp_digests(s.db(), rows.digests).ok());
  }

  static void mark(Session& s, const std::vector<PhotoState>& states) {
    Json list = Json::array();
    for (const PhotoState& st : states) list.push_back(Json::parse(photo_state_json(st)));
    s.call("save_states", Json{{"states", list}});
  }

  // Runs a command in a child process that is killed at kill point
  // `kill_at`, as the page would send it to a program that then dies: no
  // start of its own, the roots read from the library.
  void killed(long kill_at, std::string_view name, const Json& args) {
    testing::run_killed(kill_at, [&] {
      auto db = open_library_db(data() / "library.db");
      auto inner = std::make_shared<Inner>();
      (void)refresh_library_roots(*inner, *db);
      AccountState account;
      Pending pending;
      testing::NoApp app;
      CommandContext ctx{*db, inner, account, pending, app};
      (void)run(ctx, name, args);
    });
  }

  // The kill point right after the first `k` groups' moves were committed,
  // for a batch on one volume journaled in one window: one point after the
  // journal, then one after each file and one after each commit.
  long after_groups(size_t k, long first = 1) const {
    long points = first;
    for (size_t i = 0; i < k; ++i) points += static_cast<long>(groups_[i].files.size()) + 1;
    return points;
  }

  std::vector<Move> move_all(const std::string& from, const std::string& to) const {
    std::vector<Move> moves;
    for (const Group& g : groups_) moves.push_back({photo(g, from), photo(g, to)});
    return moves;
  }

  // The moves of the rename dialog for every group taking the next one's
  // name (the last the first's), each through "NAME.改名中N.ext".
  std::vector<Move> shift_names(const std::string& in) const {
    std::vector<Move> moves;
    for (size_t i = 0; i < groups_.size(); ++i) {
      const Group& g = groups_[i];
      int next = (g.index + 1) % static_cast<int>(groups_.size());
      std::string via = stem(in, g.index) + ".改名中" + std::to_string(i) + g.photo_suffix;
      moves.push_back({photo(g, in), photo(g, in, next), via});
    }
    return moves;
  }

  size_t journal_size() {
    auto db = open_library_db(data() / "library.db");
    return load_move_journal(*db)->size();
  }

  // The stem under which every file of `g` lies whole, with nothing of it
  // under the other stems; none (and a failure) when the group is split.
  std::optional<std::string> whole_at(const Group& g, const std::vector<std::string>& stems) {
    std::optional<std::string> found;
    for (const std::string& s : stems) {
      size_t here = 0;
      for (const auto& f : g.files) here += fs::exists(s + f.suffix);
      if (here == 0) continue;
      if (here != g.files.size() || found) {
        ADD_FAILURE() << "group " << g.index << " is split; " << here << " files at " << s;
        return std::nullopt;
      }
      found = s;
      for (const auto& f : g.files)
        EXPECT_EQ(testing::fnv1a(testing::read_file(s + f.suffix)), f.hash) << s + f.suffix << " is damaged";
    }
    if (!found) ADD_FAILURE() << "group " << g.index << " is nowhere";
    return found;
  }

  // The sharpness stored for the photo at `path` (the marks that name a
  // group), and whether the library lists a photo there.
  std::optional<double> sharpness_at(Db& db, const std::string& path) {
    for (const auto& s : *load_states(db))
      if (s.path == path) return s.sharpness;
    return std::nullopt;
  }
  std::optional<uint8_t> rating_at(Db& db, const std::string& path) {
    for (const auto& s : *load_states(db))
      if (s.path == path) return s.rating;
    return std::nullopt;
  }
  bool listed(Db& db, const std::string& path) { return has_photo_at(db, path).value_or(false); }

  // Names in `in` that hold the rename's temporary mark.
  std::vector<std::string> temporary_names(const std::string& in) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder(in)))
      if (e.path().filename().string().find("改名中") != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  testing::TempDir dir_;
  std::vector<Group> groups_;
};

// Eight groups go from the card to dst; the program dies after the first
// four arrived and while the fifth is on its way. The card comes back under
// another path: the start waits for it and says so once; the photographer
// adds it there, moves g007 to dst again and rates it 5. Later the card is
// back at its first path. The entry of g007's first move is overtaken by the
// second: the 5 stays, and so does every file.
TEST_F(JournalStates, AnOvertakenEntryNeverReplacesNewerMarks) {
  create("card", 8, {"dst"});
  killed(after_groups(4) + 1, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_EQ(journal_size(), 8u) << "the kill did not land mid-batch";
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    ASSERT_TRUE(s.listing.contains("waiting")) << s.listing.dump().substr(0, 300);
    // The four that arrived are listed in dst already: only the others wait.
    EXPECT_EQ(s.listing["waiting"], Json::parse(R"([{"folder":")" + folder("card").string() + R"(","photos":4}])"));
    EXPECT_FALSE(s.call("library", Json::object()).contains("waiting")) << "the wait is told once a start";
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    const Group& g7 = groups_[7];
    s.call("move_photos", moves_json({{photo(g7, "card2"), photo(g7, "dst")}}));
    PhotoState five;
    five.path = photo(g7, "dst");
    five.rating = 5;
    five.sharpness = 700.5;
    mark(s, {five});
  }
  fs::rename(folder("card2"), folder("card"));
  Session s(data(), cache());
  EXPECT_FALSE(s.listing.contains("waiting"));
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(rating_at(s.db(), photo(groups_[7], "dst")), 5);
  EXPECT_EQ(sharpness_at(s.db(), photo(groups_[7], "dst")), 700.5);
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::optional<std::string> at = whole_at(g, {stem("card", g.index), stem("dst", g.index)});
    if (!at || g.index == 7) continue;
    std::string here = *at + g.photo_suffix;
    EXPECT_TRUE(listed(s.db(), here));
    EXPECT_EQ(sharpness_at(s.db(), here), g.index + 0.5) << "the marks are not at " << here;
    EXPECT_EQ(g.index < 4 ? stem("dst", g.index) : stem("card", g.index), *at);
  }
}

// dst still lists a g004 whose file was deleted outside the program (no
// folder check since) when card's g004 is moved there and the program dies
// with only its photo file moved. The row at the new name is the stale one
// the move replaces, not a later move's: the start settles the move, and the
// group is whole with its own marks.
TEST_F(JournalStates, AStaleRowAtTheNewNameDoesNotStopTheMove) {
  create("card", 8, {"dst"});
  const Group& g4 = groups_[4];
  {
    testing::write_file(photo(g4, "dst"), "an older photo");
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("dst").string()}});
    PhotoState old;
    old.path = photo(g4, "dst");
    old.rating = 2;
    old.sharpness = 99.5;
    mark(s, {old});
  }
  fs::remove(photo(g4, "dst"));
  killed(2, "move_photos", moves_json({{photo(g4, "card"), photo(g4, "dst")}}));
  ASSERT_EQ(journal_size(), 1u);
  ASSERT_TRUE(fs::exists(photo(g4, "dst")));

  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  std::optional<std::string> at = whole_at(g4, {stem("card", 4), stem("dst", 4)});
  ASSERT_TRUE(at);
  EXPECT_EQ(sharpness_at(s.db(), *at + g4.photo_suffix), 4.5);
}

// While the entries wait for one folder, the photographer renames a photo
// of the batch in the other: g006, not moved yet, while dst is away; g000,
// already moved, while the card is away. Once the folder is back, the
// start leaves both renamed photos as they are, with their marks, and
// settles the rest of the batch.
TEST_F(JournalStates, ThePhotographersOwnRenameWhileAFolderIsAwayStands) {
  struct Case {
    std::string away;
    int renamed;
    std::string in;
  };
  for (const Case& c : {Case{"dst", 6, "card"}, Case{"card", 0, "dst"}}) {
    SCOPED_TRACE(c.away + " away");
    groups_.clear();
    fs::remove_all(dir_.path());
    create("card", 8, {"dst"});
    killed(after_groups(4) + 1, "move_photos", moves_json(move_all("card", "dst")));
    ASSERT_EQ(journal_size(), 8u);
    fs::rename(folder(c.away), folder(c.away + ".away"));
    const Group& g = groups_[c.renamed];
    std::string renamed = (folder(c.in) / "h").string() + fs::path(photo(g, c.in)).filename().string();
    {
      Session s(data(), cache());
      EXPECT_EQ(s.listing["waiting"][0]["folder"], folder(c.away).string());
      Json r = s.call("move_photos", moves_json({{photo(g, c.in), renamed}}));
      ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    }
    fs::rename(folder(c.away + ".away"), folder(c.away));
    Session s(data(), cache());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(sharpness_at(s.db(), renamed), g.index + 0.5);
    std::string h_stem = (folder(c.in) / "h").string() + fs::path(stem(c.in, g.index)).filename().string();
    for (const Group& other : groups_) {
      SCOPED_TRACE("group " + std::to_string(other.index));
      std::vector<std::string> stems{stem("card", other.index), stem("dst", other.index)};
      if (other.index == g.index) stems.push_back(h_stem);
      std::optional<std::string> at = whole_at(other, stems);
      if (!at) continue;
      if (other.index == g.index) EXPECT_EQ(*at, h_stem);
      else EXPECT_EQ(*at, other.index < 4 ? stem("dst", other.index) : stem("card", other.index));
      EXPECT_EQ(sharpness_at(s.db(), *at + other.photo_suffix), other.index + 0.5);
    }
  }
}

// A camera that reuses numbers writes new photos at old names of the batch
// before the restart: at g000's (moved, its rows followed) and at g004's (its
// photo file moved, the rest not). Both moves finish around the new files,
// which stay as they are and are listed by the next scan.
TEST_F(JournalStates, ANewFileAtAnOldNameIsAnotherPhotoAndTheMoveFinishes) {
  create("card", 8, {"dst"});
  killed(after_groups(4) + 1, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_EQ(journal_size(), 8u);
  std::map<std::string, std::string> fresh;
  for (int n : {0, 4}) fresh[photo(groups_[n], "card")] = "new photo " + std::to_string(n);
  for (const auto& [path, bytes] : fresh) testing::write_file(path, bytes);

  Session s(data(), cache());
  EXPECT_FALSE(s.listing.contains("waiting"));
  EXPECT_EQ(journal_size(), 0u);
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::vector<std::string> stems{stem("dst", g.index)};
    if (fresh.contains(photo(g, "card"))) {
      for (const auto& f : g.files)
        if (f.suffix != g.photo_suffix) { EXPECT_FALSE(fs::exists(stem("card", g.index) + f.suffix)); }
    } else {
      stems.push_back(stem("card", g.index));
    }
    std::optional<std::string> at = whole_at(g, stems);
    if (!at) continue;
    EXPECT_EQ(g.index <= 4 ? stem("dst", g.index) : stem("card", g.index), *at);
    EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
  }
  for (const auto& [path, bytes] : fresh) EXPECT_EQ(testing::read_file(path), bytes);
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  for (const auto& [path, bytes] : fresh) EXPECT_TRUE(listed(s.db(), path)) << path << " is hidden";
}

// The same for a rename through temporary names: the program dies once every
// photo reached its temporary name (the moves' entries done, the rename's
// not yet marked), and a new photo is written at g004.JPG, freed by g004. The
// rename finishes around it.
TEST_F(JournalStates, ANewFileAtAFreedNameLetsTheRenameFinish) {
  create("card", 12);
  std::vector<Move> moves = shift_names("card");
  killed(after_groups(groups_.size(), 2), "move_photos", moves_json(moves));
  ASSERT_EQ(journal_size(), 1 + groups_.size()) << "the kill did not land after the first step";
  size_t files = 0;
  for (const Group& g : groups_) files += g.files.size();
  ASSERT_EQ(temporary_names("card").size(), files);
  std::string fresh = photo(groups_[4], "card");
  testing::write_file(fresh, "new photo");

  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = stem("card", (g.index + 1) % 12);
    if (whole_at(g, {to}) == to) { EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5); }
  }
  EXPECT_EQ(testing::read_file(fresh), "new photo");
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  EXPECT_TRUE(listed(s.db(), fresh));
}

// A card that never comes back holds back only its own entries: a rename
// cut short in another folder finishes at the next start, and so does one
// that is then moved and renamed at its new place.
TEST_F(JournalStates, ACardAwayHoldsBackNoUnrelatedRename) {
  create("third", 8, {"card", "dst"});
  testing::write_file(folder("card") / "c001.jpg", "card photo");
  {
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("card").string()}});
  }
  std::string card_photo = (folder("card") / "c001.jpg").string();
  // Killed once journaled: whether the photo left the card is for the card
  // to tell.
  killed(1, "move_photos", moves_json({{card_photo, (folder("dst") / "c001.jpg").string()}}));
  ASSERT_EQ(journal_size(), 1u);
  std::vector<Move> rename = shift_names("third");
  killed(after_groups(4, 2), "move_photos", moves_json(rename));
  ASSERT_GT(temporary_names("third").size(), 0u);
  fs::rename(folder("card"), folder("card.away"));

  Session s(data(), cache());
  EXPECT_EQ(s.listing["waiting"], Json::parse(R"([{"folder":")" + folder("card").string() + R"(","photos":1}])"));
  EXPECT_EQ(journal_size(), 1u);
  EXPECT_TRUE(temporary_names("third").empty());
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = stem("third", (g.index + 1) % 8);
    if (whole_at(g, {to, stem("third", g.index) + ".改名中" + std::to_string(g.index)}) == to)
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
    else
      ADD_FAILURE() << "not renamed";
  }
}

// The card never comes back: the photographer removes it from the library.
// Its entries go with it, no file is touched, and dst lists what had arrived
// there, the half-moved g004's photo file included.
TEST_F(JournalStates, RemovingAFolderDropsItsEntriesAndHidesNothing) {
  create("card", 8, {"dst"});
  killed(after_groups(4) + 1, "move_photos", moves_json(move_all("card", "dst")));
  fs::rename(folder("card"), folder("card.away"));
  std::map<std::string, uint64_t> before;
  for (const std::string f : {"card.away", "dst"})
    for (const auto& e : fs::directory_iterator(folder(f))) before[e.path()] = testing::fnv1a(testing::read_file(e.path()));
  {
    Session s(data(), cache());
    ASSERT_TRUE(s.listing.contains("waiting"));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    EXPECT_EQ(journal_size(), 0u);
    s.call("rescan_folder", Json{{"path", folder("dst").string()}});
    for (const Group& g : groups_)
      EXPECT_EQ(listed(s.db(), photo(g, "dst")), g.index <= 4) << "group " << g.index;
  }
  Session s(data(), cache());
  EXPECT_FALSE(s.listing.contains("waiting"));
  std::map<std::string, uint64_t> after;
  for (const std::string f : {"card.away", "dst"})
    for (const auto& e : fs::directory_iterator(folder(f))) after[e.path()] = testing::fnv1a(testing::read_file(e.path()));
  EXPECT_EQ(after, before);
}

// The card is mounted under another path and followed there with 更改位置:
// a move and a rename cut short on it finish at the new place at the next
// start, with their marks. Removing the old path and adding the new one
// instead leaves no entry that waits for good.
TEST_F(JournalStates, ARelocatedFolderTakesItsEntriesAlong) {
  for (bool relocate : {true, false}) {
    SCOPED_TRACE(relocate ? "relocated" : "removed and added again");
    groups_.clear();
    fs::remove_all(dir_.path());
    create("card", 8, {"dst"});
    std::vector<Move> moves = move_all("card", "dst");
    moves.resize(4);
    killed(after_groups(2) + 1, "move_photos", moves_json(moves));
    ASSERT_EQ(journal_size(), 4u);
    std::vector<Move> rename;
    for (size_t i = 4; i < 8; ++i) {
      const Group& g = groups_[i];
      int next = g.index == 7 ? 4 : g.index + 1;
      rename.push_back({photo(g, "card"), photo(g, "card", next), stem("card", g.index) + ".改名中" + std::to_string(i) + g.photo_suffix});
    }
    killed(3 + static_cast<long>(groups_[4].files.size()), "move_photos", moves_json(rename));
    ASSERT_EQ(journal_size(), 9u);
    fs::rename(folder("card"), folder("card2"));
    {
      Session s(data(), cache());
      if (relocate) {
        s.call("relocate_folder", Json{{"old", folder("card").string()}, {"new", folder("card2").string()}});
      } else {
        s.call("remove_folder", Json{{"path", folder("card").string()}});
        s.call("add_folder", Json{{"path", folder("card2").string()}});
      }
    }
    Session s(data(), cache());
    EXPECT_FALSE(s.listing.contains("waiting"));
    EXPECT_EQ(journal_size(), 0u);
    if (!relocate) continue;
    EXPECT_TRUE(temporary_names("card2").empty());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      int name = g.index < 4 ? g.index : (g.index == 7 ? 4 : g.index + 1);
      std::vector<std::string> stems{stem("card2", name), stem("dst", g.index)};
      std::optional<std::string> at = whole_at(g, stems);
      if (!at) continue;
      if (g.index < 2) { EXPECT_EQ(*at, stem("dst", g.index)); }
      if (g.index >= 4) { EXPECT_EQ(*at, stem("card2", name)); }
      EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
    }
  }
}

}  // namespace
}  // namespace tarnfeld
