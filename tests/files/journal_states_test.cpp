// The states in which a move or rename cut short by a crash can find the
// library at the next start, each reached the way a photographer reaches it:
// through the commands the page sends, a kill -9 part-way, what happens to
// the disks meanwhile (a card mounted under another path and back, a camera
// that reuses numbers, a card that never comes back), and a restart. Each
// case checks what the photographer then finds: every group whole in one
// place with its bytes, the marks set last, no entry that waits for good, and
// every photo on disk listed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
#include "library/file_group.h"
#include "fixtures/command_library.h"
#include "fixtures/held_file.h"
#include "fixtures/kill_groups.h"
#include "fixtures/kill_run.h"
#include "fixtures/library_db.h"
#include "fixtures/small_disk.h"
#include "fixtures/support.h"
#include "fixtures/volumes.h"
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

// Every text that a start or a folder command told, one after the other.
std::string texts(const Json& answer) {
  std::string out;
  const Json* from = answer.contains("journal") ? &answer["journal"] : &answer;
  for (const char* key : {"told", "unsettled"})
    if (from->contains(key))
      for (const Json& t : (*from)[key]) out += t.get<std::string>() + "\n";
  return out;
}

class JournalStates : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) const {
    auto it = far_.find(name);
    return it != far_.end() ? it->second : dir_ / name;
  }
  // The folder `name` on another file system (tmpfs), for moves across
  // volumes; false when there is none to use.
  bool on_another_volume(const std::string& name) {
    if (!far_dir_) far_dir_.emplace("/dev/shm");
    if (far_dir_->path.empty()) return false;
    far_[name] = far_dir_->path / name;
    return true;
  }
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
  void create(const std::string& in, int count, const std::vector<std::string>& also = {},
              testing::GroupSizes sizes = {3000, 800, 200}) {
    std::mt19937_64 rng(count);
    testing::GroupRows rows;
    fs::create_directories(folder(in));
    for (int i = 0; i < count; ++i) groups_.push_back(testing::make_group(i, stem(in, i), folder(in).string(), sizes, rng, rows));
    Session s(data(), cache());
    for (const std::string& f : also) fs::create_directories(folder(f));
    s.call("add_folder", Json{{"path", folder(in).string()}});
    for (const std::string& f : also) s.call("add_folder", Json{{"path", folder(f).string()}});
    mark(s, rows.states);
    ASSERT_TRUE(write_xmp_digests(s.db(), rows.digests).ok());
  }

  // A burst of `count` uncompressed RAW photos in `in`, each with its
  // sidecar, added to the library and marked as `create` does: every NEF of
  // one size and all the files of one whole second, so that only an inode
  // tells one photo file from another.
  void create_burst(const std::string& in, int count) {
    std::mt19937_64 rng(count);
    testing::GroupRows rows;
    fs::create_directories(folder(in));
    const auto shot = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(1);
    for (int i = 0; i < count; ++i) {
      Group g{i, ".NEF", std::nullopt, {}, true};
      for (const auto& [suffix, size] : {std::pair{".NEF", size_t{4000}}, {".xmp", size_t{200} + i}}) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        testing::write_file(stem(in, i) + suffix, bytes);
        fs::last_write_time(stem(in, i) + suffix, shot);
        g.files.push_back({suffix, bytes.size(), testing::fnv1a(bytes)});
      }
      groups_.push_back(g);
      PhotoState st;
      st.path = stem(in, i) + ".NEF";
      st.rating = static_cast<uint8_t>(i % 5 + 1);
      st.sharpness = i + 0.5;
      rows.states.push_back(st);
      rows.digests.emplace_back(st.path, "digest-" + std::to_string(i));
    }
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder(in).string()}});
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
    testing::run_killed(kill_at, [&] { run_alone(name, args); });
  }

  void run_alone(std::string_view name, const Json& args) {
    auto db = open_library_db(data() / "library.db");
    auto inner = std::make_shared<Inner>();
    (void)refresh_library_roots(*inner, *db);
    AccountState account;
    Pending pending;
    testing::NoApp app;
    CommandContext ctx{*db, inner, account, pending, app};
    (void)run(ctx, name, args);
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
  size_t aside_size() {
    auto db = open_library_db(data() / "library.db");
    return load_aside(*db)->size();
  }

  // Another program writes `bytes` over the file of `g` that ends in
  // `suffix` at `stem_path`; the group's file is to hold them from now on.
  void edit(Group& g, const std::string& stem_path, const std::string& suffix, const std::string& bytes) {
    testing::write_file(stem_path + suffix, bytes);
    for (auto& f : g.files)
      if (f.suffix == suffix) f = {suffix, bytes.size(), testing::fnv1a(bytes)};
  }

  // The folder `name` is a volume of its own, mounted there: a disk (its
  // mount point the library folder) or a card. Skips where the machine
  // cannot mount.
  testing::Volume& mounted(const std::string& name, testing::VolumeKind kind, const std::string& label = "NIKON",
                           uint64_t bytes = 64ull << 20) {
    auto& volume = volumes_[name] = std::make_unique<testing::Volume>(kind, label, bytes);
    volume->mount(dir_ / ("mnt-" + name));
    far_[name] = volume->dir();
    return *volume;
  }

  // Starts afresh: no folder, no library, no group.
  void afresh() {
    volumes_.clear();
    groups_.clear();
    far_.clear();
    far_dir_.reset();
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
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

  // Every group whole in folder `from` or `to` and listed there with its
  // marks, and no move's temporary file left in `to`.
  void expect_whole_in_either(Session& s, const std::string& from, const std::string& to) {
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      std::optional<std::string> at = whole_at(g, {stem(from, g.index), stem(to, g.index)});
      if (at) EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
    }
    EXPECT_EQ(move_temps(to), 0u);
  }

  // Every group whole under the stem `to` gives it, listed there with its
  // marks.
  void expect_each_whole_at(Session& s, const std::function<std::string(const Group&)>& to) {
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      const std::string at = to(g);
      if (whole_at(g, {at}) != at) continue;
      EXPECT_TRUE(listed(s.db(), at + g.photo_suffix));
      EXPECT_EQ(sharpness_at(s.db(), at + g.photo_suffix), g.index + 0.5);
    }
  }

  // The temporary name that shift_names on the card gives photo n.
  std::string via_name(int n) const {
    return fs::path(stem("card", n)).filename().string() + ".改名中" + std::to_string(n) +
           groups_[static_cast<size_t>(n)].photo_suffix;
  }

  // shift_names of `count` photos on the card cut short once every photo
  // had its temporary name; the card comes back under another path and is
  // added there, and the photographer moves g000, listed under its
  // temporary name, on to dst (its path there returned). `then` runs in the
  // same session.
  void moved_on_under_temporary_name(int count, std::string& moved_on,
                                     const std::function<void(Session&)>& then = nullptr) {
    create("card", count, {"dst"});
    killed(after_groups(count, 2) + 1, "move_photos", moves_json(shift_names("card")));
    ASSERT_EQ(journal_size(), 1u);
    ASSERT_TRUE(fs::exists(folder("card") / via_name(0)));
    fs::rename(folder("card"), folder("card2"));
    moved_on = (folder("dst") / via_name(0)).string();
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via_name(0)).string(), moved_on}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    if (then) then(s);
  }

  bool every_file_in(const Group& g, const std::string& in) const {
    return std::all_of(g.files.begin(), g.files.end(),
                       [&](const auto& f) { return fs::exists(stem(in, g.index) + f.suffix); });
  }
  bool no_file_in(const Group& g, const std::string& in) const {
    return std::none_of(g.files.begin(), g.files.end(),
                        [&](const auto& f) { return fs::exists(stem(in, g.index) + f.suffix); });
  }

  // The card's one group moved to dst, on another file system, cut short
  // once every file arrived, before the rows followed; dst comes back as
  // dst2 and is added (the card away first, if asked), and the user moves
  // the photo on from dst2 to sorted: run to its end, or cut short once its
  // files arrived. What the starts and commands told goes to `told`. False
  // with no second file system, or no kill point that leaves those states.
  bool moved_on_from_dst2(bool cut_short, std::string& told, bool card_away = false) {
    for (long user_kill = 2; user_kill < 40; ++user_kill) {
      bool reached = false;
      for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
        afresh();
        if (!on_another_volume("dst")) return false;
        create("card", 1, {"dst", "sorted"});
        killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
        reached = every_file_in(groups_[0], "dst") && no_file_in(groups_[0], "card") && journal_size() == 1;
      }
      if (!reached) {
        ADD_FAILURE() << "no kill point leaves every file arrived before the rows followed";
        return false;
      }
      if (card_away) fs::rename(folder("card"), folder("card.away"));
      on_another_volume("dst2");
      fs::rename(folder("dst"), folder("dst2"));
      const Group& g = groups_[0];
      const Json user_move = moves_json({{photo(g, "dst2"), photo(g, "sorted")}});
      {
        Session s(data(), cache());
        told = texts(s.listing);
        told += texts(s.call("add_folder", Json{{"path", folder("dst2").string()}}));
        if (!cut_short) {
          Json r = s.call("move_photos", user_move);
          EXPECT_EQ(r["moved"].size(), 1u) << r.dump();
          return every_file_in(g, "sorted") && no_file_in(g, "dst2");
        }
      }
      killed(user_kill, "move_photos", user_move);
      if (every_file_in(g, "sorted") && no_file_in(g, "dst2") && journal_size() == 2) return true;
    }
    ADD_FAILURE() << "no kill point leaves the user's move with its files arrived";
    return false;
  }

  // After moved_on_under_temporary_name of two photos settled: nothing
  // journaled or kept aside, no temporary name left, each photo whole under
  // its new name where its very file is (g000 in dst, g001 on card2), with
  // its marks.
  void expect_pair_renamed_apart(Session& s) {
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card2").empty());
    EXPECT_TRUE(temporary_names("dst").empty());
    expect_each_whole_at(s, [&](const Group& g) { return g.index == 0 ? stem("dst", 1) : stem("card2", 0); });
  }

  // A start, then each folder command on its folder in turn.
  void folder_commands(std::initializer_list<std::pair<const char*, const char*>> calls) {
    Session s(data(), cache());
    for (const auto& [command, name] : calls) s.call(command, Json{{"path", folder(name).string()}});
  }

  // After shift_names in `in` settled: nothing journaled or kept aside, no
  // temporary name left, every group whole under the next one's name with
  // its marks.
  void expect_names_shifted(Session& s, const std::string& in) {
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    EXPECT_TRUE(temporary_names(in).empty());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      std::string to = stem(in, (g.index + 1) % static_cast<int>(groups_.size()));
      if (whole_at(g, {to}) != to) continue;
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
    }
  }

  // shift_names of the burst on the card, killed in its second step once
  // eight photos arrived under their new names; with `stuck`, another
  // program's file stood at photo 12's temporary name, so that its first
  // step failed and photo 11, whose new name is photo 12's old one, cannot
  // land. After the start: what it told is true, and every photo is whole
  // where it was told to be, with its marks.
  void expect_burst_told_truly(bool stuck) {
    const int count = static_cast<int>(groups_.size());
    const int stayed = 12, blocked = 11, arrived = 8;
    const std::vector<Move> moves = shift_names("card");
    const std::string foreign = *moves[stayed].via;
    if (stuck) testing::write_file(foreign, "another program's file");
    // The kill points of the first step (no file of the photo that stays
    // moves, and the moves after it are journaled anew), the second step's
    // start, then eight photos' moves on, each journaled on its own (its new
    // name shares its stem with the next photo's temporary one).
    long kill_at = stuck ? 3 : 2;
    for (const Group& g : groups_)
      if (!stuck || g.index != stayed) kill_at += static_cast<long>(g.files.size()) + 1;
    kill_at += 1;
    for (int i = 0; i < arrived; ++i) kill_at += static_cast<long>(groups_[i].files.size()) + 2;
    killed(kill_at, "move_photos", moves_json(moves));
    ASSERT_TRUE(fs::exists(photo(groups_[arrived - 1], "card", arrived)));
    ASSERT_TRUE(fs::exists(*moves[arrived].via));

    Session s(data(), cache());
    const std::string told = texts(s.listing);
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      const std::string name = fs::path(photo(g, "card")).filename().string();
      std::string at = stem("card", (g.index + 1) % count), word;
      if (stuck && g.index == stayed) {
        at = stem("card", g.index);
        word = "\"" + name + "\"没改成\"" + fs::path(moves[g.index].to).filename().string() + "\"，还叫原来的名字";
      } else if (stuck && g.index == blocked) {
        at = fs::path(*moves[g.index].via).replace_extension().string();
        word = "\"" + name + "\"没改成\"" + fs::path(moves[g.index].to).filename().string() + "\"，暂时叫\"" +
               fs::path(*moves[g.index].via).filename().string() + "\"";
      }
      if (!word.empty()) {
        EXPECT_NE(told.find(word), std::string::npos) << told;
      }
      if (whole_at(g, {at}) != at) continue;
      EXPECT_EQ(sharpness_at(s.db(), at + g.photo_suffix), g.index + 0.5);
    }
    if (stuck) {
      EXPECT_NE(told.find("有 2 张没能改成新名字"), std::string::npos) << told;
      EXPECT_EQ(testing::read_file(foreign), "another program's file");
    } else {
      EXPECT_EQ(told.find("没能改成新名字"), std::string::npos) << told;
    }
  }

  // A burst of two photos on the card swap names, another program's file at
  // the first one's temporary name: the second one goes to its temporary
  // name, finds its new one taken, and goes back, the program dying as that
  // move is committed. After the start (what it told in `told`): both whole
  // under their old names with their marks, the other file untouched,
  // nothing left journaled.
  void swap_cut_short_after_going_back(std::string& told) {
    ASSERT_NO_FATAL_FAILURE(create_burst("card", 2));
    const std::vector<Move> moves = shift_names("card");
    const std::string foreign = *moves[0].via;
    testing::write_file(foreign, "another program's file");
    // The plan; the second photo's move to its temporary name; the second
    // step begun; its move back, the program dying as it is committed.
    const long files = static_cast<long>(groups_[1].files.size());
    killed(1 + (1 + files + 1) + 1 + (1 + files + 1), "move_photos", moves_json(moves));
    ASSERT_TRUE(fs::exists(photo(groups_[1], "card")));
    ASSERT_FALSE(fs::exists(*moves[1].via));
    ASSERT_GE(journal_size(), 1u);

    Session s(data(), cache());
    told = texts(s.listing);
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      EXPECT_EQ(whole_at(g, {stem("card", g.index)}), stem("card", g.index));
      EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), g.index + 0.5);
    }
    EXPECT_EQ(testing::read_file(foreign), "another program's file");
    EXPECT_EQ(journal_size() + aside_size(), 0u);
  }

  // A burst of four photos on the card (a card of its own, or a folder on
  // the test's disk) takes each other's names, cut short in the second step
  // once two photos arrived; the card is out at the next start and put back
  // while it runs, and the photographer moves the second photo on from its
  // new name, the third one's old name, to dst: to its end, or cut short once
  // its files arrived. At the next start every photo has its new name, with
  // its marks.
  void burst_photo_moved_from_old_name(bool cut_short, bool on_card) {
    const Group* g1 = nullptr;
    auto arrived = [&] {
      return std::all_of(g1->files.begin(), g1->files.end(), [&](const auto& f) {
        return fs::exists(stem("dst", 2) + f.suffix) && !fs::exists(stem("card", 2) + f.suffix);
      });
    };
    for (long user_kill = cut_short ? 2 : 0; user_kill < 40; ++user_kill) {
      afresh();
      testing::Volume* card = on_card ? &mounted("card", testing::VolumeKind::card) : nullptr;
      ASSERT_NO_FATAL_FAILURE(create_burst("card", 4));
      g1 = &groups_[1];
      fs::create_directories(folder("dst"));
      Session(data(), cache()).call("add_folder", Json{{"path", folder("dst").string()}});
      const std::vector<Move> moves = shift_names("card");
      long kill_at = 2 + 1;
      for (const Group& g : groups_) kill_at += static_cast<long>(g.files.size()) + 1;
      for (int i = 0; i < 2; ++i) kill_at += static_cast<long>(groups_[i].files.size()) + 2;
      killed(kill_at, "move_photos", moves_json(moves));
      ASSERT_TRUE(fs::exists(photo(*g1, "card", 2)));
      ASSERT_TRUE(fs::exists(*moves[2].via));
      // A card reader's mount point goes with the card.
      const fs::path mount_point = card ? card->dir() : fs::path();
      if (card) {
        card->unmount();
        fs::remove(mount_point);
      } else {
        fs::rename(folder("card"), folder("card.away"));
      }
      const Json user_move = moves_json({{photo(*g1, "card", 2), photo(*g1, "dst", 2)}});
      {
        Session s(data(), cache());
        ASSERT_GE(journal_size(), 1u);
        card ? card->mount(mount_point) : fs::rename(folder("card.away"), folder("card"));
        if (!cut_short) {
          Json r = s.call("move_photos", user_move);
          ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
        }
      }
      if (cut_short) {
        killed(user_kill, "move_photos", user_move);
        if (!arrived() || journal_size() < 2) continue;
      }
      Session s(data(), cache());
      EXPECT_EQ(journal_size() + aside_size(), 0u);
      EXPECT_TRUE(temporary_names("card").empty());
      expect_each_whole_at(s, [&](const Group& g) { return stem(g.index == 1 ? "dst" : "card", (g.index + 1) % 4); });
      return;
    }
    FAIL() << "no kill point leaves the user's move with its files arrived and its entry journaled";
  }

  // Names in `in` that hold the rename's temporary mark.
  std::vector<std::string> temporary_names(const std::string& in) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder(in)))
      if (e.path().filename().string().find("改名中") != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  // The move's temporary files in `in`.
  size_t move_temps(const std::string& in) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder(in))) n += e.path().string().find(".tfd-move-") != std::string::npos;
    return n;
  }

  // One group of some megabytes moves from card to dst, `far` of them on
  // another file system, and the program dies while the JPEG is copied: the
  // first kill point that leaves its partial copy in dst and nothing there.
  // False when there is no such point, or no second file system (`far_`
  // then stays empty).
  bool kill_mid_copy(const std::string& far) {
    // A JPEG of some megabytes is copied a megabyte at a time.
    for (long kill_at = 2; kill_at < 10; ++kill_at) {
      afresh();
      if (!on_another_volume(far)) return false;
      create("card", 1, {"dst"}, {1 << 20, 1 << 21, 200});
      killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
      if (move_temps("dst") == 1 && !fs::exists(photo(groups_[0], "dst"))) return true;
    }
    return false;
  }

  // Whether every file of `g` in `dir` is under the temporary name a shifted
  // rename gives it.
  bool under_temporary_name(const Group& g, const std::string& dir) {
    return std::all_of(g.files.begin(), g.files.end(), [&](const auto& f) {
      return fs::exists(stem(dir, g.index) + ".改名中" + std::to_string(g.index) + f.suffix);
    });
  }

  // dst away while the card, still on disk, is taken out of the library;
  // then dst back as `back_as` (its own name, or another path).
  void card_out_while_dst_away(const std::string& back_as) {
    fs::rename(folder("dst"), folder("dst.away"));
    folder_commands({{"remove_folder", "card"}});
    fs::rename(folder("dst.away"), folder(back_as));
  }

  // A move of one group (or of `count`, each journaled) from the card, on
  // another file system, to dst cut short while the first one's RAW is
  // copied: its JPEG arrived, the RAW's partial copy in dst, the others not
  // begun. `also`: the folders added with the card. False when there is no
  // second file system (far_ stays empty) or no kill point leaves it so.
  bool kill_mid_raw_copy(int count = 1, const std::vector<std::string>& also = {"dst"}) {
    for (long kill_at = 2; kill_at < 20; ++kill_at) {
      afresh();
      if (!on_another_volume("card")) return false;
      create("card", count, also, {1 << 21, 1000, 200});
      killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
      if (fs::exists(stem("dst", 0) + ".JPG") && move_temps("dst") == 1 &&
          journal_size() == static_cast<size_t>(count))
        return true;
    }
    return false;
  }

  // At the next start, `g` is whole in dst2 with its marks, nothing of its
  // move left, and listed there only once the card is checked.
  void expect_whole_in_dst2(const Group& g) {
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(move_temps("dst2"), 0u);
    EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("dst2", 0));
    s.call("rescan_folder", Json{{"path", folder("card").string()}});
    EXPECT_TRUE(listed(s.db(), photo(g, "dst2")));
    EXPECT_FALSE(listed(s.db(), photo(g, "card")));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 0.5);
  }

  // A folder that is removed with its contents at the end, on any volume.
  struct FarDir {
    fs::path path;
    explicit FarDir(const fs::path& parent) {
      std::string pattern = (parent / "tarnfeld-far-XXXXXX").string();
      if (fs::is_directory(parent) && ::mkdtemp(pattern.data())) path = pattern;
    }
    ~FarDir() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  };

  testing::TempDir dir_;
  std::optional<FarDir> far_dir_;
  std::map<std::string, fs::path> far_;
  std::map<std::string, std::unique_ptr<testing::Volume>> volumes_;  // after dir_, which holds their mount points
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

// A move of g002 (JPEG and its sidecar) to dst, cut short once its photo
// arrived: its sidecar waits under its old name while dst is away. The
// photographer then renames g003, a JPEG alone, to g002.jpg beside it: the
// name of its sidecar is taken, so the rename is refused and told, and the
// sidecar is not taken on as g003's. Once dst is back, g002 ends whole (put
// back, its files not all across) and g003 where it was, each with its marks.
TEST_F(JournalStates, APhotoWithoutASidecarDoesNotLandBesideAnotherPhotosSidecar) {
  create("card", 4, {"dst"});
  const Group& g2 = groups_[2];
  const Group& g3 = groups_[3];
  ASSERT_TRUE(g2.has_sidecar && !g3.has_sidecar && g3.photo_suffix == ".jpg");
  killed(2, "move_photos", moves_json({{photo(g2, "card"), photo(g2, "dst")}}));
  ASSERT_TRUE(fs::exists(photo(g2, "dst")));
  ASSERT_TRUE(fs::exists(photo(g2, "card") + ".xmp"));
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    Json r = s.call("move_photos", moves_json({{photo(g3, "card"), photo(g2, "card")}}));
    EXPECT_TRUE(r["moved"].empty()) << r.dump();
    ASSERT_EQ(r["failed"].size(), 1u) << r.dump();
    EXPECT_NE(r["failed"][0].dump().find("g002.jpg.xmp"), std::string::npos) << r.dump();
  }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  std::optional<std::string> at = whole_at(g2, {stem("card", 2), stem("dst", 2)});
  if (at) {
    EXPECT_EQ(sharpness_at(s.db(), *at + g2.photo_suffix), 2.5);
  }
  EXPECT_EQ(whole_at(g3, {stem("card", 3)}), stem("card", 3));
  EXPECT_EQ(sharpness_at(s.db(), photo(g3, "card")), 3.5);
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
  folder_commands({{"rescan_folder", "card"}});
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

// The card never comes back: the photographer takes it out of the library.
// Nothing waits any more, no file is touched (what needs the card is kept
// aside with it), and dst lists what had arrived there, the half-moved
// g004's photo file included.
TEST_F(JournalStates, TakingAnAwayCardOutTouchesNoFileAndHidesNothing) {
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

// What 更改位置 answers after the journal settled at the new place. 40
// marked photos on the card are renamed, each taking the next one's name,
// and the program dies part-way; a trash of g041 dies part-way too, and g040
// went to the trash whole before. The card comes back under another path,
// g042's files gone from it, and the photographer points the card's folder
// there. The rename finishes and the trash too: the marks of the 40 renamed
// photos follow them (the journal carries them) and those of g043 and g044
// follow by their paths, so 42 marked photos are found; only g042 is not,
// and neither trashed photo counts as not found.
TEST_F(JournalStates, ARelocationCountsOnlyTheMarkedPhotosNotFoundOnceTheJournalSettled) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  constexpr int kRenamed = 40;
  struct Case {
    const char* when;
    // The kill point in the rename of kRenamed photos: one point after the
    // plan and one after the moves are journaled, then one after each file
    // and each commit of a photo's first step; one as the second step
    // begins, and the same for each photo of it.
    std::function<long()> kill_at;
  };
  const auto first_step = [&] { return after_groups(kRenamed, 2); };
  for (const Case& c : {Case{"in the first step", [&] { return after_groups(kRenamed / 2, 2); }},
                        Case{"once every photo had its temporary name", [&] { return first_step() + 1; }},
                        Case{"in the second step", [&] { return first_step() + 1 + after_groups(kRenamed / 2, 0); }}}) {
    SCOPED_TRACE(std::string("the rename cut short ") + c.when);
    afresh();
    create("card", kRenamed + 5);
    const Group& trashed = groups_[kRenamed];
    const Group& cut_short_trash = groups_[kRenamed + 1];
    const Group& gone = groups_[kRenamed + 2];
    {
      Session s(data(), cache());
      Json r = s.call("trash_photos", Json{{"paths", Json::array({photo(trashed, "card")})}});
      ASSERT_TRUE(no_file_in(trashed, "card")) << r.dump();
    }
    bool reached = false;
    for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
      killed(kill_at, "trash_photos", Json{{"paths", Json::array({photo(cut_short_trash, "card")})}});
      reached = !fs::exists(photo(cut_short_trash, "card")) && journal_size() == 1;
    }
    ASSERT_TRUE(reached) << "no kill point leaves the trash begun and journaled";
    std::vector<Move> rename;
    for (int i = 0; i < kRenamed; ++i) {
      const Group& g = groups_[static_cast<size_t>(i)];
      rename.push_back({photo(g, "card"), photo(g, "card", (i + 1) % kRenamed),
                        stem("card", i) + ".改名中" + std::to_string(i) + g.photo_suffix});
    }
    killed(c.kill_at(), "move_photos", moves_json(rename));
    ASSERT_GT(journal_size(), 1u);
    ASSERT_FALSE(temporary_names("card").empty());
    fs::rename(folder("card"), folder("card2"));
    for (const auto& f : gone.files) fs::remove(stem("card2", gone.index) + f.suffix);

    Session s(data(), cache());
    Json r = s.call("relocate_folder", Json{{"old", folder("card").string()}, {"new", folder("card2").string()}});
    EXPECT_EQ(r["lost"], 1);
    EXPECT_EQ(r["moved"], kRenamed + 2);
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card2").empty());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      if (g.index >= kRenamed && g.index <= kRenamed + 2) {
        EXPECT_TRUE(no_file_in(g, "card2"));
        continue;
      }
      const std::string at = stem("card2", g.index < kRenamed ? (g.index + 1) % kRenamed : g.index);
      if (whole_at(g, {at}) != at) continue;
      EXPECT_TRUE(listed(s.db(), at + g.photo_suffix));
      EXPECT_EQ(sharpness_at(s.db(), at + g.photo_suffix), g.index + 0.5);
    }
    // The marks of the photo not found stay under its old path.
    EXPECT_EQ(sharpness_at(s.db(), photo(gone, "card")), gone.index + 0.5);
  }
}

// A group (JPEG + RAW + sidecar, marked) moves from the card to a folder on
// another file system; the program dies once its photo file arrived and its
// RAW was copied but not yet deleted on the card, or once every file arrived
// and before the rows followed. Another program then touches the arrived
// JPEG (a minute later) or edits it. Seen at one of its places only, the
// JPEG is the group's whatever its time or bytes now: the start leaves the
// group whole in one place with its marks (put back when the RAW had not
// left the card, finished when every file had arrived), the JPEG as edited.
TEST_F(JournalStates, AFileSeenAtOnlyOneOfItsPlacesIsThatMemberWhateverItsTimeNow) {
  struct Case {
    bool all_arrived;
    bool edited;
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.all_arrived ? "every file arrived" : "the RAW copied") +
                 (c.edited ? ", the JPEG edited" : ", the JPEG touched"));
    // The kill point of that moment depends on how the volume copies: the
    // first one that shows it.
    auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
    bool reached = false;
    for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
      create("card", 1, {"dst"});
      killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
      bool raw_copied = there("dst", ".JPG") && there("dst", ".CR3") && there("card", ".CR3") && !there("dst", ".xmp");
      bool all_moved = there("dst", ".JPG") && there("dst", ".CR3") && there("dst", ".xmp") && !there("card", ".xmp");
      auto db = open_library_db(data() / "library.db");
      reached = c.all_arrived ? all_moved && has_photo_at(*db, photo(groups_[0], "card")).value_or(false) : raw_copied;
    }
    ASSERT_TRUE(reached);
    Group& g = groups_[0];
    std::string jpeg = photo(g, "dst");
    if (c.edited)
      edit(g, stem("dst", 0), g.photo_suffix, testing::read_file(jpeg) + " retouched");
    else
      fs::last_write_time(jpeg, fs::last_write_time(jpeg) + std::chrono::seconds(60));

    Session s(data(), cache());
    EXPECT_EQ(journal_size(), 0u);
    std::optional<std::string> at = whole_at(g, {stem("card", 0), stem("dst", 0)});
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, stem(c.all_arrived ? "dst" : "card", 0));
    EXPECT_TRUE(listed(s.db(), *at + g.photo_suffix));
    EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), 0.5);
  }
}

// The JPEG of g000 arrived in dst, on another file system, and left the
// card when the program dies; the RAW and sidecar are still on the card.
// With the card away, another program touches the arrived JPEG and the
// photographer checks dst: the JPEG is still the group's, found at one of
// its places alone, and no photo of its own. dst goes away in turn and comes
// back with the card: the group ends whole in one place with its marks.
TEST_F(JournalStates, AFileTouchedWhileItsOtherPlaceIsAwayStaysTheMembersThroughAFolderCheck) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    const Group& g = groups_[0];
    killed(kill_at, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
    reached = fs::exists(photo(g, "dst")) && !fs::exists(photo(g, "card")) && fs::exists(stem("card", 0) + ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("card"), folder("card.away"));
  fs::last_write_time(photo(g, "dst"), fs::last_write_time(photo(g, "dst")) + std::chrono::seconds(60));
  folder_commands({{"rescan_folder", "dst"}});
  const fs::path dst_away = folder("dst").string() + ".away";
  fs::rename(folder("dst"), dst_away);
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card"));
  fs::rename(dst_away, folder("dst"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  std::optional<std::string> at = whole_at(g, {stem("card", 0), stem("dst", 0)});
  ASSERT_TRUE(at);
  EXPECT_TRUE(listed(s.db(), *at + g.photo_suffix));
  EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), 0.5);
}

// A RAW with its sidecar (g001) moves from the card to dst; the program dies
// once the RAW arrived, the sidecar still on the card. With dst away at the
// start, another program edits the sidecar on the card; dst is back, and the
// card is taken out of the library: the group goes on, its rows to dst, and
// the sidecar waits for the card. dst is away at the next start: the edited
// file on the card may be the sidecar that never left, and the move waits
// to see dst. Both back, the card added again: the group is whole in dst
// with the edited sidecar and its marks.
TEST_F(JournalStates, AnEditedFileAtTheSourceWaitsForItsTargetAwayToBeSeen) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    create("card", 2, {"dst"});
    const Group& g = groups_[1];
    killed(kill_at, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
    reached = fs::exists(photo(g, "dst")) && !fs::exists(photo(g, "card")) && fs::exists(stem("card", 1) + ".xmp");
  }
  ASSERT_TRUE(reached);
  Group& g = groups_[1];
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    edit(g, stem("card", 1), ".xmp", "sidecar edited by another program");
    fs::rename(folder("dst.away"), folder("dst"));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  ASSERT_EQ(aside_size(), 1u);
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 1u);
  }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 1), stem("dst", 1)}), stem("dst", 1));
  EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 1.5);
}

// Every file of g000 arrived in dst, on another file system, and left the
// card when the program dies, before the rows followed. With the card away,
// another program edits the JPEG in dst, and the photographer takes the card
// out of the library. The JPEG is the group's all the same: the files arrive
// in turn, the RAW after it, and the RAW is there. The group is listed in dst
// with its marks, through a check of dst too.
TEST_F(JournalStates, AnEditedFileIsTheMembersOnceALaterMemberArrivedBesideIt) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    const Group& g = groups_[0];
    killed(kill_at, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
    bool all_moved = true;
    for (const auto& f : g.files)
      all_moved = all_moved && fs::exists(stem("dst", 0) + f.suffix) && !fs::exists(stem("card", 0) + f.suffix);
    auto db = open_library_db(data() / "library.db");
    reached = all_moved && has_photo_at(*db, photo(g, "card")).value_or(false);
  }
  ASSERT_TRUE(reached);
  Group& g = groups_[0];
  fs::rename(folder("card"), folder("card.away"));
  edit(g, stem("dst", 0), g.photo_suffix, testing::read_file(photo(g, "dst")) + " retouched");
  Session s(data(), cache());
  s.call("remove_folder", Json{{"path", folder("card").string()}});
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "dst checked" : "the card removed");
    if (checked) s.call("rescan_folder", Json{{"path", folder("dst").string()}});
    EXPECT_EQ(whole_at(g, {stem("card.away", 0), stem("dst", 0)}), stem("dst", 0));
    EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
  }
}

// Another program edits g002's JPEG (a JPEG with its sidecar) while the
// program runs, or before a move that a crash cuts short once every file
// arrived, the rows not followed. The row at dst must not take the edited
// file's stamp over the old record, or no folder check would read the photo
// again: after the next check the row tells the file's size now, and the
// folder given a new path keeps the photo's marks.
TEST_F(JournalStates, APhotoEditedBeforeItsMoveIsReadAgainByTheNextFolderCheck) {
  for (long kill_at : {0L, 3L}) {
    SCOPED_TRACE(kill_at ? "the move cut short before the rows followed" : "the move whole");
    afresh();
    create("card", 3, {"dst"});
    Group& g = groups_[2];
    auto retouch = [&] { edit(g, stem("card", 2), g.photo_suffix, testing::read_file(photo(g, "card")) + " retouched"); };
    Json moves = moves_json({{photo(g, "card"), photo(g, "dst")}});
    if (kill_at) {
      retouch();
      killed(kill_at, "move_photos", moves);
      ASSERT_TRUE(fs::exists(photo(g, "dst") + ".xmp") && !fs::exists(photo(g, "card")));
    } else {
      Session s(data(), cache());
      retouch();
      s.call("move_photos", moves);
    }
    {
      Session s(data(), cache());
      s.call("rescan_folder", Json{{"path", folder("dst").string()}});
      Result<std::vector<Photo>> rows = load_photos_at(s.db(), {photo(g, "dst")});
      ASSERT_TRUE(rows.ok() && rows->size() == 1u);
      EXPECT_EQ(rows->front().size_bytes, fs::file_size(photo(g, "dst")));
    }
    fs::rename(folder("dst"), folder("dst2"));
    Session s(data(), cache());
    s.call("relocate_folder", Json{{"old", folder("dst").string()}, {"new", folder("dst2").string()}});
    EXPECT_EQ(whole_at(g, {stem("dst2", 2)}), stem("dst2", 2));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 2.5);
  }
}

// A JPEG alone arrived in dst, on another file system, and left the card
// when the program dies, before the rows followed. The camera then writes a
// new photo at its old name, and another program touches the arrived JPEG:
// neither is the journaled file by its size and time, and no other file of
// the group shows where it went. The one of its size is the photo: it stays
// in dst with its marks, and the new photo stays on the card.
TEST_F(JournalStates, ATouchedPhotoIsToldFromANewOneAtItsOldNameByItsSize) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 4, {"dst"});
    const Group& g = groups_[3];
    killed(kill_at, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
    auto db = open_library_db(data() / "library.db");
    reached = fs::exists(photo(g, "dst")) && !fs::exists(photo(g, "card")) &&
              has_photo_at(*db, photo(g, "card")).value_or(false);
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[3];
  testing::write_file(photo(g, "card"), "a new photo from the camera");
  fs::last_write_time(photo(g, "dst"), fs::last_write_time(photo(g, "dst")) + std::chrono::seconds(60));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("dst", 3)}), stem("dst", 3));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 3.5);
  EXPECT_EQ(testing::read_file(photo(g, "card")), "a new photo from the camera");
}

// The move's partial copy lies in dst when the program dies, and dst is
// then away and taken out of the library. Back on disk, dst is looked into
// at the next start, in the library or not: the partial copy goes, and the
// group stays whole on the card with its marks, nothing journaled.
TEST_F(JournalStates, APartialCopyInAFolderTakenOutGoesOnceItIsOnDiskAgain) {
  bool reached = kill_mid_copy("card");
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(whole_at(g, {stem("card", 0)}), stem("card", 0));
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
  }
  fs::rename(folder("dst.away"), folder("dst"));
  {
    Session s(data(), cache());
    EXPECT_EQ(move_temps("dst"), 0u);
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    s.call("add_folder", Json{{"path", folder("dst").string()}});
  }
  Session s(data(), cache());
  EXPECT_TRUE(fs::is_empty(folder("dst")));
  EXPECT_EQ(whole_at(g, {stem("card", 0)}), stem("card", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// The same partial copy, and both the card and dst are away, taken out of
// the library, and come back under other paths, added there, dst first. The
// copy in dst2 and the photo's very file in card2 both bear the name the
// move gives at either end; a copy is made only across volumes, where the
// very file stays at the source until its copy arrived: dst2 is dst and
// card2 the card. The group stays whole on the card with its marks, and the
// copy goes.
TEST_F(JournalStates, APartialCopyAndTheVeryFileTellBothEndsFoundUnderOtherPaths) {
  bool reached = kill_mid_copy("card");
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("card"), folder("card") += ".away");
  fs::rename(folder("dst"), folder("dst") += ".away");
  folder_commands({{"remove_folder", "dst"}, {"remove_folder", "card"}});
  ASSERT_TRUE(on_another_volume("card2"));
  fs::rename(folder("card") += ".away", folder("card2"));
  fs::rename(folder("dst") += ".away", folder("dst2"));
  folder_commands({{"add_folder", "dst2"}, {"add_folder", "card2"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst2"), 0u);
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("dst2", 0)}), stem("card2", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card2")), 0.5);
}

// A move of two groups from the card to dst, on another file system, dies
// once the first group's files were copied to dst, its last one still on
// the card too, the second group not begun. Both folders are away; dst
// comes back under another path and is added there, and the card's old
// path is taken out. dst2 holds the first group's files under the names
// both ends give them, but on dst's volume, where a card found under
// another path never holds its files: they are the copies that arrived,
// and dst2 is not taken for the card, nor lists the second group. Once the
// card is added again and dst's old path taken out, every group is whole
// in one place with its marks, and the listing shows only files on disk.
TEST_F(JournalStates, CopiesThatArrivedAcrossVolumesDoNotPassForTheirCard) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 2, {"dst"});
    const Group& g0 = groups_[0];
    killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
    size_t left = 0;
    for (const auto& f : g0.files) left += fs::exists(stem("card", 0) + f.suffix);
    reached = g0.files.size() > 1 && every_file_in(g0, "dst") && left == 1 &&
              fs::exists(stem("card", 0) + g0.files.back().suffix) && every_file_in(groups_[1], "card");
  }
  ASSERT_TRUE(reached) << "no kill point leaves the first group copied with its last file still on the card";
  on_another_volume("dst2");
  fs::rename(folder("card"), folder("card.away"));
  fs::rename(folder("dst"), folder("dst2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    EXPECT_FALSE(listed(s.db(), photo(groups_[1], "dst2")));
  }
  fs::rename(folder("card.away"), folder("card"));
  folder_commands({{"add_folder", "card"}, {"remove_folder", "dst"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::optional<std::string> at = whole_at(g, {stem("card", g.index), stem("dst2", g.index)});
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, g.index == 0 ? stem("dst2", 0) : stem("card", 1));
    EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
    EXPECT_FALSE(listed(s.db(), (g.index == 0 ? stem("card", 0) : stem("dst2", 1)) + g.photo_suffix));
  }
}

// A group's photo file and RAW arrived in dst, on another file system, its
// sidecar not yet, when the program dies; dst is then away and taken out of
// the library, and comes back on disk before it is added again. The start
// that sees it out of the library lets the photo go with its folder; added
// again, dst gets the sidecar too, and lists the group with its marks.
TEST_F(JournalStates, AGroupThatReachedAFolderTakenOutFollowsItWhenItIsAddedAgain) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
    reached = there("dst", ".JPG") && there("dst", ".CR3") && !there("card", ".CR3") && there("card", ".xmp") &&
              !there("dst", ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  on_another_volume("dst.away");
  fs::rename(folder("dst"), folder("dst.away"));
  folder_commands({{"remove_folder", "dst"}});
  fs::rename(folder("dst.away"), folder("dst"));
  { Session s(data(), cache()); }
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("dst", 0));
  EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// A move from the card to dst, on another file system, dies once the JPEG
// and RAW were copied to dst and left the card, its sidecar still there.
// dst comes back under another path, where another program edits both
// copies, and is added there before its old path is taken out: the card
// on disk at its own path, lacking them while it keeps the sidecar, tells
// that they arrived, and the files under their names in dst2 are the
// group's, whatever their bytes now. So too when a camera has written a new
// JPEG at the name the photo left on the card: that file is another's. The
// move is settled with both ends present: the group ends whole in one place
// (in dst2 when its old name is taken), the edits kept, and is listed there;
// the camera's photo stays on the card as it is.
TEST_F(JournalStates, EditedFilesThatArrivedTellTheirFolderAddedUnderAnotherPath) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  for (bool camera : {false, true}) {
    SCOPED_TRACE(camera ? "a new JPEG at the old name" : "the old names free");
    bool reached = false;
    for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
      create("card", 1, {"dst"});
      killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
      reached = there("dst", ".JPG") && there("dst", ".CR3") && !there("card", ".JPG") && !there("card", ".CR3") &&
                there("card", ".xmp") && !there("dst", ".xmp");
    }
    ASSERT_TRUE(reached);
    Group& g = groups_[0];
    fs::rename(folder("dst"), folder("dst2"));
    edit(g, stem("dst2", 0), ".JPG", "jpeg edited by another program");
    edit(g, stem("dst2", 0), ".CR3", "raw edited by another program");
    if (camera) testing::write_file(photo(g, "card"), "a new photo the camera wrote");
    folder_commands({{"add_folder", "dst2"}, {"remove_folder", "dst"}});
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    std::optional<std::string> at =
        camera ? whole_at(g, {stem("dst2", 0)}) : whole_at(g, {stem("card", 0), stem("dst2", 0)});
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(listed(s.db(), *at + g.photo_suffix));
    if (camera) {
      EXPECT_EQ(testing::read_file(photo(g, "card")), "a new photo the camera wrote");
      EXPECT_FALSE(there("card", ".CR3"));
    }
  }
}

// A group moves from the card, on another file system, to dst; the program
// dies while its JPEG is copied, and dst is away at the start: the group
// stayed whole on the card, and only the move's partial copy is left in dst.
// The photographer renames the group on the card, which the program dies in
// too, with the photo under its temporary name. The card goes away and is
// taken out of the library, and so is dst. dst comes back under another
// path and is added first, then the card: the partial copy in dst, which
// has the name the card's copy would have, does not make dst pass for the
// card; the rename finishes on the card, and dst is left empty.
TEST_F(JournalStates, ACopyLeftByAMoveThatStayedDoesNotTellItsSource) {
  bool reached = false;
  const std::string via_suffix = ".改名中0";
  for (long kill_at = 1; kill_at < 40 && !reached; ++kill_at) {
    bool copying = kill_mid_copy("card");
    if (far_.empty()) GTEST_SKIP() << "no second file system";
    ASSERT_TRUE(copying);
    const Group& g = groups_[0];
    fs::rename(folder("dst"), folder("dst.away"));
    { Session s(data(), cache()); }
    killed(kill_at, "move_photos",
           moves_json({{photo(g, "card"), photo(g, "card", 5), stem("card", 0) + via_suffix + g.photo_suffix}}));
    reached = std::all_of(g.files.begin(), g.files.end(),
                          [&](const auto& f) { return fs::exists(stem("card", 0) + via_suffix + f.suffix); });
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  on_another_volume("card.away");
  on_another_volume("card2");
  fs::rename(folder("card"), folder("card.away"));
  folder_commands({{"remove_folder", "card"}, {"remove_folder", "dst"}});
  fs::rename(folder("dst.away"), folder("dst2"));
  fs::rename(folder("card.away"), folder("card2"));
  folder_commands({{"add_folder", "dst2"}, {"add_folder", "card2"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(fs::is_empty(folder("dst2")));
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("card2", 5)}), stem("card2", 5));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card2", 5)), 0.5);
}

// A group arrived in dst when the program died, before its copies left on
// the card could be looked for: the card was away. While it is away the
// camera writes a new photo at the group's old name on it, and the
// photographer trashes the group in dst; that program dies too, once the
// files went to the trash. With the card back, the trash takes over from
// the move: the new photo stays on the card, listed, and dst gets nothing.
TEST_F(JournalStates, ATrashAfterAMoveTakesOverFromIt) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(after_groups(1), "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  testing::write_file(folder("card.away") / fs::path(photo(g, "card")).filename(), "a new photo from the camera");
  bool reached = false;
  for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
    killed(kill_at, "trash_photos", Json{{"paths", Json::array({photo(g, "dst")})}});
    reached = !fs::exists(photo(g, "dst")) && journal_size() == 2;
  }
  ASSERT_TRUE(reached);
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(testing::read_file(photo(g, "card")), "a new photo from the camera");
  for (const auto& f : g.files) EXPECT_FALSE(fs::exists(stem("dst", 0) + f.suffix)) << f.suffix;
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  EXPECT_TRUE(listed(s.db(), photo(g, "card")));
}

// A trash of g000 and g001 on the card dies once g000's photo and RAW went,
// its sidecar left; the card is away at the start. It comes back under
// another path and is added there, and the photographer moves g001 on from
// it to dst before taking the card's old path out. dst holds g001's files
// as the card held them, but the card's new place alone holds the sidecar
// of a group that had begun to go, which no move carries: that is the card.
// The sidecar follows its photo to the trash, and g001 stays in dst, listed
// there.
TEST_F(JournalStates, ASidecarLeftByATrashTellsItsCardFromAFolderAPhotoMovedOnTo) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  auto there = [&](const std::string& in, int n, const std::string& suffix) { return fs::exists(stem(in, n) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
    afresh();
    create("card", 2, {"dst"});
    killed(kill_at, "trash_photos", Json{{"paths", Json::array({photo(groups_[0], "card"), photo(groups_[1], "card")})}});
    reached = !there("card", 0, ".JPG") && !there("card", 0, ".CR3") && there("card", 0, ".xmp") &&
              there("card", 1, ".NEF") && there("card", 1, ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[1];
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card2"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card2").string()}});
  s.call("move_photos", moves_json({{photo(g, "card2"), photo(g, "dst")}}));
  s.call("remove_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  for (const auto& f : groups_[0].files) EXPECT_FALSE(there("card2", 0, f.suffix)) << f.suffix;
  EXPECT_EQ(whole_at(g, {stem("card2", 1), stem("dst", 1)}), stem("dst", 1));
  EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
}

// A trash of g000 dies once its photo files went, its sidecar left on the
// card; the card is away at the next start, and another program rewrites
// that sidecar there. The card comes back under another path and is added
// there before its old path is taken out. The sidecar, edited or not, is
// the group's own by its inode, which a file left under its name keeps in
// use: it tells the card, and follows its photo to the trash.
TEST_F(JournalStates, AnEditedSidecarLeftByATrashTellsItsCard) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
    afresh();
    create("card", 1, {});
    killed(kill_at, "trash_photos", Json{{"paths", Json::array({photo(groups_[0], "card")})}});
    reached = !there("card", ".JPG") && !there("card", ".CR3") && there("card", ".xmp");
  }
  ASSERT_TRUE(reached);
  Group& g = groups_[0];
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  edit(g, stem("card.away", 0), ".xmp", testing::read_file(stem("card.away", 0) + ".xmp") + "<!-- edited -->");
  fs::rename(folder("card.away"), folder("card2"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card2").string()}});
  s.call("remove_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  for (const auto& f : g.files) EXPECT_FALSE(there("card2", f.suffix)) << f.suffix;
  EXPECT_FALSE(listed(s.db(), photo(g, "card2")));
}

// Two groups go from the card to dst; the program dies once g000's JPEG and
// RAW arrived, its sidecar still on the card. The card is away at the next
// start, comes back under another path and is added there; the photographer
// moves g001 from it to other, then takes the card's old path out of the
// library. Both card2 (g000's sidecar) and other (g001 under its names) hold
// files at the card's names, but only the card holds a sidecar without its
// photo, which no move of the photographer carries: card2 is the card, and
// g000's sidecar follows its photo to dst.
TEST_F(JournalStates, ASidecarLeftByAMoveTellsItsCardFromAFolderAPhotoMovedOnTo) {
  auto there = [&](const std::string& in, int n, const std::string& suffix) { return fs::exists(stem(in, n) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
    afresh();
    create("card", 2, {"dst", "other"});
    killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
    reached = there("dst", 0, ".JPG") && there("dst", 0, ".CR3") && there("card", 0, ".xmp") &&
              there("card", 1, ".NEF") && there("card", 1, ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[1];
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card2"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card2").string()}});
  s.call("move_photos", moves_json({{photo(g, "card2"), photo(g, "other")}}));
  s.call("remove_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(groups_[0], {stem("card2", 0), stem("dst", 0)}), stem("dst", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(groups_[0], "dst")), 0.5);
  EXPECT_EQ(whole_at(g, {stem("card2", 1), stem("dst", 1), stem("other", 1)}), stem("other", 1));
  EXPECT_TRUE(listed(s.db(), photo(g, "other")));
}

// The same while the files were still on their way, their new places away:
// g000 goes to dst, the program dying once its photo files arrived, and
// g001 to far, on another file system, the program dying once both its
// files arrived there. Card, dst and far are away at the next start; far
// comes back under another path and is added there, and so is the card.
// far2 holds g001's files at the card's names, card2 g000's sidecar without
// its photo: as the card's old path is taken out, card2 is the card, the
// moves wait there for dst and far, and once those are back each group ends
// whole.
TEST_F(JournalStates, ASidecarLeftByAMoveTellsItsCardWhileItsNewPlaceIsAway) {
  auto there = [&](const std::string& in, int n, const std::string& suffix) { return fs::exists(stem(in, n) + suffix); };
  auto fresh = [&] {
    afresh();
    if (!on_another_volume("far")) return false;
    create("card", 2, {"dst", "far"});
    return true;
  };
  auto move_one = [&](int n, const std::string& to) { return moves_json({{photo(groups_[n], "card"), photo(groups_[n], to)}}); };
  auto g001_at_far = [&] {
    return there("far", 1, ".NEF") && there("far", 1, ".xmp") && !there("card", 1, ".NEF") && !there("card", 1, ".xmp");
  };
  long far_kill = 0;
  for (long kill_at = 2; kill_at < 12 && !far_kill; ++kill_at) {
    if (!fresh()) GTEST_SKIP() << "no second file system";
    killed(kill_at, "move_photos", move_one(1, "far"));
    if (g001_at_far() && journal_size() == 1) far_kill = kill_at;
  }
  ASSERT_NE(far_kill, 0);
  bool reached = false;
  for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
    ASSERT_TRUE(fresh());
    killed(kill_at, "move_photos", move_one(0, "dst"));
    reached = there("dst", 0, ".JPG") && there("dst", 0, ".CR3") && there("card", 0, ".xmp");
  }
  ASSERT_TRUE(reached);
  killed(far_kill, "move_photos", move_one(1, "far"));
  ASSERT_TRUE(g001_at_far());
  for (const char* name : {"card", "dst", "far"}) fs::rename(folder(name), folder(name).string() + ".away");
  { Session s(data(), cache()); }
  fs::rename(folder("card").string() + ".away", folder("card2"));
  fs::rename(folder("far").string() + ".away", folder("far").string() + "2");
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("far").string() + "2"}});
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    EXPECT_EQ(aside_size(), 0u);
  }
  fs::rename(folder("dst").string() + ".away", folder("dst"));
  fs::rename(folder("far").string() + "2", folder("far"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  whole_at(groups_[0], {stem("card2", 0), stem("dst", 0)});
  EXPECT_EQ(whole_at(groups_[1], {stem("card2", 1), stem("far", 1)}), stem("far", 1));
}

// A move from the card to dst dies before any file went; the start waits
// for the card, which is away. The card comes back while the program runs,
// and the photographer moves g000 from it to other, then takes the card out
// of the library. g000's old entry is overtaken by that move: the card is
// not taken to be found again in other, g000 stays in other with its marks,
// and nothing of the card is touched. Added again, the card lists g001 and
// g002 with their marks.
TEST_F(JournalStates, APhotoMovedAgainWhileItsMoveWaitsStaysWhereItWasMoved) {
  create("card", 3, {"dst", "other"});
  killed(1, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_GE(journal_size(), 1u);
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    ASSERT_TRUE(s.listing.contains("waiting"));
    fs::rename(folder("card.away"), folder("card"));
    s.call("move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "other")}}));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(whole_at(groups_[0], {stem("card", 0), stem("dst", 0), stem("other", 0)}), stem("other", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(groups_[0], "other")), 0.5);
  for (int n : {1, 2}) EXPECT_EQ(whole_at(groups_[n], {stem("card", n), stem("dst", n), stem("other", n)}), stem("card", n));
  EXPECT_TRUE(fs::is_empty(folder("dst")));
  s.call("add_folder", Json{{"path", folder("card").string()}});
  for (int n : {1, 2}) {
    EXPECT_TRUE(listed(s.db(), photo(groups_[n], "card"))) << n;
    EXPECT_EQ(sharpness_at(s.db(), photo(groups_[n], "card")), n + 0.5) << n;
  }
}

// Two groups arrived in dst when the program died, before their copies
// left on the card could be looked for: the card was away at the start,
// then taken out of the library. The photographer moves g000 on from dst to
// other. When the card is added again, g000's files in other are not taken
// for the card's: g000 stays whole in other with its marks, g001 in dst,
// and nothing is kept aside.
TEST_F(JournalStates, APhotoMovedOnIsNotTakenForItsOldFolderAddedAgain) {
  create("card", 2, {"dst", "other"});
  killed(after_groups(2), "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_EQ(journal_size(), 2u);
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    s.call("move_photos", moves_json({{photo(groups_[0], "dst"), photo(groups_[0], "other")}}));
  }
  fs::rename(folder("card.away"), folder("card"));
  folder_commands({{"add_folder", "card"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(groups_[0], {stem("card", 0), stem("dst", 0), stem("other", 0)}), stem("other", 0));
  EXPECT_EQ(whole_at(groups_[1], {stem("card", 1), stem("dst", 1)}), stem("dst", 1));
  for (const auto& [g, in] : {std::pair{0, "other"}, std::pair{1, "dst"}})
    EXPECT_EQ(sharpness_at(s.db(), photo(groups_[g], in)), g + 0.5) << g;
}

// Three groups go from the card to dst on another file system; the program
// dies once g000's photo file arrived, its RAW and sidecar still on the card,
// the other two not begun. The card goes away and comes back under another
// path, where it is added; the photographer moves g001 on from there to
// other (its photo file touched by another program meanwhile, or not), and
// then takes the card's old path out of the library. g001's first move was
// taken over as the photographer's move of its very file ended: other tells
// nothing of the card, which is found under its new path; g000 comes on
// whole to dst and g002 stays on the card, each with its marks. (g001 was
// moved as the card's new listing had it.)
TEST_F(JournalStates, APhotoMovedOnFromItsCardUnderAnotherPathLeavesTheCardToItsOtherMoves) {
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "touched while the card was away" : "untouched");
    bool reached = false;
    for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
      create("card", 3, {"dst", "other"});
      killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
      reached = fs::exists(photo(groups_[0], "dst")) && !fs::exists(photo(groups_[0], "card")) &&
                fs::exists(stem("card", 0) + ".CR3") && move_temps("dst") == 0 && journal_size() == 3;
    }
    ASSERT_TRUE(reached);
    fs::rename(folder("card"), folder("card.away"));
    { Session s(data(), cache()); }
    if (touched)
      fs::last_write_time(photo(groups_[1], "card.away"),
                          fs::last_write_time(photo(groups_[1], "card.away")) + std::chrono::seconds(60));
    fs::rename(folder("card.away"), folder("card2"));
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      s.call("move_photos", moves_json({{photo(groups_[1], "card2"), photo(groups_[1], "other")}}));
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    const char* ends[] = {"dst", "other", "card2"};
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      std::optional<std::string> at = whole_at(g, {stem("card2", g.index), stem("dst", g.index), stem("other", g.index)});
      if (!at) continue;
      EXPECT_EQ(*at, stem(ends[g.index], g.index));
      if (g.index != 1) {
        EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
      }
    }
  }
}

// A copy across volumes dies while it is being written: its partial copy
// ("NAME.tfd-move-N") lies in dst, and nothing has arrived. The card is then
// away. The start removes the partial copy there and then, and the group
// waits for the card untouched; taken out of the library, the card keeps it
// aside, and dst holds nothing of the move. Added again, the card lists the
// group with its marks.
TEST_F(JournalStates, APartialCopyGoesAsSoonAsItsFolderIsThere) {
  bool reached = kill_mid_copy("dst");
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(move_temps("dst"), 0u);
    EXPECT_EQ(s.listing["waiting"][0]["photos"], 1);
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 1u);
  EXPECT_TRUE(fs::is_empty(folder("dst")));
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("card", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// Eight groups go from the card to dst; the program dies after four arrived
// and once g004's photo file arrived. The card goes away. The start lists
// the four in dst and waits for the card with the other four; taken out of
// the library, the card lets g004 go on to dst with its marks, its RAW and
// sidecar kept aside on the card, and nothing waits any more: the page is
// told that the three that never left wait for the card to be added again
// (connecting it no longer does). The next start tells nothing: g004's row
// in dst stays as it is, its photo file alone while its RAW is still to
// come, and the folder check finds nothing changed. When the card is added again, at its path or mounted at
// another, g004's rest comes on, the three that never left stay on the card
// with their marks, and nothing is kept aside.
TEST_F(JournalStates, AFolderTakenOutSettlesWhatStaysAndTheRestWhenItIsAddedAgain) {
  for (bool same_path : {true, false}) {
    SCOPED_TRACE(same_path ? "added again at its path" : "added at another path");
    afresh();
    create("card", 8, {"dst"});
    killed(after_groups(4) + 1, "move_photos", moves_json(move_all("card", "dst")));
    ASSERT_EQ(journal_size(), 8u);
    fs::rename(folder("card"), folder("card.away"));
    {
      Session s(data(), cache());
      EXPECT_EQ(s.listing["waiting"], Json::parse(R"([{"folder":")" + folder("card").string() + R"(","photos":4}])"));
      EXPECT_NE(texts(s.listing).find("4 张已经移过去"), std::string::npos) << texts(s.listing);
      for (int n = 0; n < 4; ++n) EXPECT_TRUE(listed(s.db(), photo(groups_[n], "dst"))) << n;
      Json removed = s.call("remove_folder", Json{{"path", folder("card").string()}});
      EXPECT_TRUE(removed["journal"]["waiting"].empty()) << removed.dump();
      EXPECT_NE(texts(removed).find("1 张已经移过去，3 张要等移出图库的文件夹加回图库才能收尾"), std::string::npos)
          << texts(removed);
      EXPECT_EQ(texts(removed).find("接上"), std::string::npos) << texts(removed);
      EXPECT_EQ(journal_size(), 0u);
    }
    {
      Session s(data(), cache());
      EXPECT_EQ(texts(s.listing), "");
      EXPECT_FALSE(s.listing.contains("waiting"));
      Json checked = s.call("rescan_folder", Json{{"path", folder("dst").string()}});
      EXPECT_FALSE(checked["changed"].get<bool>()) << "g004's row was read again";
      for (const Group& g : groups_) EXPECT_EQ(listed(s.db(), photo(g, "dst")), g.index <= 4) << g.index;
      EXPECT_EQ(sharpness_at(s.db(), photo(groups_[4], "dst")), 4.5);
    }
    std::string card = same_path ? "card" : "card2";
    fs::rename(folder("card.away"), folder(card));
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder(card).string()}});
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      std::optional<std::string> at = whole_at(g, {stem(card, g.index), stem("dst", g.index)});
      if (!at) continue;
      EXPECT_EQ(*at, g.index <= 4 ? stem("dst", g.index) : stem(card, g.index));
      EXPECT_TRUE(listed(s.db(), *at + g.photo_suffix));
      EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
    }
  }
}

// A rename cut short on a card, which then goes away and is taken out of the
// library: nothing of it is touched. Added again, at its path or at another,
// the rename finishes there: no temporary name is left, every group whole
// under its new name with its marks.
TEST_F(JournalStates, ARenameInAFolderTakenOutFinishesWhenItIsAddedAgain) {
  for (bool same_path : {true, false}) {
    SCOPED_TRACE(same_path ? "added again at its path" : "added at another path");
    afresh();
    create("card", 8);
    killed(after_groups(4, 2), "move_photos", moves_json(shift_names("card")));
    ASSERT_FALSE(temporary_names("card").empty());
    fs::rename(folder("card"), folder("card.away"));
    {
      Session s(data(), cache());
      EXPECT_EQ(s.listing["waiting"][0]["folder"], folder("card").string());
      EXPECT_EQ(s.listing["waiting"][0]["photos"], 8);
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    EXPECT_EQ(journal_size(), 0u);
    std::string card = same_path ? "card" : "card2";
    fs::rename(folder("card.away"), folder(card));
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder(card).string()}});
    expect_names_shifted(s, card);
  }
}

// The same rename cut short with no move of its own left journaled: right
// after it was journaled, or once every photo had its temporary name. Only
// what the rename recorded of each photo file tells the card when it is
// found again: at its path, at another, or at another already added while
// the old path was away, when that old path is taken out.
TEST_F(JournalStates, ARenameAloneInAFolderTakenOutFinishesWhenItIsFoundAgain) {
  enum class Back { same_path, other_path, other_path_first };
  for (bool begun : {false, true})
    for (Back back : {Back::same_path, Back::other_path, Back::other_path_first}) {
      SCOPED_TRACE(std::string(begun ? "every photo at its temporary name" : "no photo moved") + ", back " +
                   (back == Back::same_path ? "at its path" : back == Back::other_path ? "at another path" : "and added first"));
      afresh();
      create("card", 8);
      killed(begun ? after_groups(8, 2) + 1 : 1, "move_photos", moves_json(shift_names("card")));
      ASSERT_EQ(journal_size(), 1u);
      ASSERT_EQ(temporary_names("card").empty(), !begun);
      fs::rename(folder("card"), folder("card.away"));
      std::string card = back == Back::same_path ? "card" : "card2";
      {
        Session s(data(), cache());
        if (back == Back::other_path_first) {
          fs::rename(folder("card.away"), folder(card));
          s.call("add_folder", Json{{"path", folder(card).string()}});
        }
        s.call("remove_folder", Json{{"path", folder("card").string()}});
      }
      if (back != Back::other_path_first) {
        fs::rename(folder("card.away"), folder(card));
        Session s(data(), cache());
        s.call("add_folder", Json{{"path", folder(card).string()}});
      }
      Session s(data(), cache());
      expect_names_shifted(s, card);
    }
}

// A rename cut short once every photo had its temporary name; the card
// comes back under another path and is added there, and the photographer
// moves g000, listed under its temporary name, on to dst on another volume.
// When the card's old path is taken out, dst holds a file under one of the
// rename's temporary names too, but only as a copy: the card is the folder
// where the rename goes on. g000 stays in dst, and the others get their new
// names on the card with their marks.
TEST_F(JournalStates, APhotoMovedOnUnderItsTemporaryNameDoesNotHideItsCard) {
  if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
  std::string moved_on;
  ASSERT_NO_FATAL_FAILURE(moved_on_under_temporary_name(4, moved_on, [&](Session& s) {
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }));
  const std::string via = via_name(0);
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  s.call("rescan_folder", Json{{"path", folder("card2").string()}});
  EXPECT_TRUE(listed(s.db(), moved_on));
  EXPECT_FALSE(listed(s.db(), (folder("card2") / via).string()));
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = g.index == 0 ? (folder("dst") / fs::path(via).stem()).string() : stem("card2", (g.index + 1) % 4);
    if (whole_at(g, {to}) != to || g.index == 0) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}

// The same, but the photographer moves every photo, listed under its
// temporary name, on to dst on another volume: no folder holds the card's
// files any more, yet dst holds each photo as a copy with its size and
// time. When the card's old path is taken out, every photo gets its new
// name in dst, with its marks, and no temporary name is left.
TEST_F(JournalStates, PhotosAllMovedOnUnderTheirTemporaryNamesAcrossVolumesGetTheirNewNamesThere) {
  if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
  create("card", 4, {"dst"});
  killed(after_groups(4, 2) + 1, "move_photos", moves_json(shift_names("card")));
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    std::vector<Move> on;
    for (const Move& m : shift_names("card")) {
      std::string name = fs::path(*m.via).filename().string();
      on.push_back({(folder("card2") / name).string(), (folder("dst") / name).string()});
    }
    Json r = s.call("move_photos", moves_json(on));
    ASSERT_EQ(r["moved"].size(), 4u) << r.dump();
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("dst").empty());
  s.call("rescan_folder", Json{{"path", folder("dst").string()}});
  expect_each_whole_at(s, [&](const Group& g) { return stem("dst", (g.index + 1) % 4); });
}

// A rename cut short once every photo had its temporary name; the
// photographer moves g000, listed under its temporary name, on: to dst on
// another volume, or renames it to "picked" on the card; that move is cut
// short once its photo file arrived, where another program then edits it. At
// the next start the move goes back: the photo returns under its temporary
// name, across volumes as a copy, neither the file the rename recorded nor
// its size and time. It is still the rename's photo: it gets its new name
// with its marks, and no temporary name is left. The page is told so, once:
// the photo neither went where it was sent nor kept the name it was taken
// from.
TEST_F(JournalStates, APhotoPutBackUnderItsTemporaryNameStillGetsItsNewName) {
  for (bool across : {true, false}) {
    SCOPED_TRACE(across ? "moved on to dst" : "renamed on the card");
    std::string via, moved_on;
    bool cut = false;
    for (long kill_at = 2; kill_at < 30 && !cut; ++kill_at) {
      afresh();
      if (across && !on_another_volume("dst")) GTEST_SKIP() << "no second file system";
      create("card", 2, {"dst"});
      killed(after_groups(2, 2) + 1, "move_photos", moves_json(shift_names("card")));
      ASSERT_EQ(journal_size(), 1u);
      via = stem("card", 0) + ".改名中0" + groups_[0].photo_suffix;
      moved_on = across ? (folder("dst") / fs::path(via).filename()).string()
                        : (folder("card") / "picked").string() + groups_[0].photo_suffix;
      ASSERT_TRUE(fs::exists(via));
      // A second link outside the library keeps the photo's inode taken, so
      // the copy put back cannot be handed the very number it had.
      fs::create_hard_link(via, dir_ / "held");
      killed(kill_at, "move_photos", moves_json({{via, moved_on}}));
      cut = journal_size() == 2 && fs::exists(moved_on) && !fs::exists(via);
    }
    ASSERT_TRUE(cut) << "no kill point leaves the photo file arrived alone";
    std::string there = moved_on.substr(0, moved_on.size() - groups_[0].photo_suffix.size());
    edit(groups_[0], there, groups_[0].photo_suffix, std::string(5000, 'e'));
    Session s(data(), cache());
    EXPECT_TRUE(temporary_names(across ? "dst" : "card").empty());
    expect_names_shifted(s, "card");
    const std::string new_name = fs::path(photo(groups_[0], "card", 1)).filename().string();
    EXPECT_EQ(texts(s.listing), (across ? "上次往\"" + folder("dst").string() + "\"移动照片时中断了：1 张没移过去"
                                        : "上次在\"" + folder("card").string() + "\"里改名时中断了：1 张没改成") +
                                    "，按上次没改完的改名改成了新名字（\"" + new_name + "\"）\n");
  }
}

// A rename cut short once every photo had its temporary name (its own
// moves there settled, or still journaled, the last one's files there
// but not its rows; or g000's move on to its new name journaled, not
// begun);
// the card comes back under another path and is added there, and the
// photographer moves g000, listed under its temporary name, on to dst on
// the same volume: the very file renamed. When the card's old path is
// taken out, both folders hold a photo of the rename by its very file
// under its temporary name. Each photo goes on where its very file is:
// g000 in dst, the others on the card, none left under a temporary name,
// every one with its marks.
TEST_F(JournalStates, APhotoMovedOnUnderItsTemporaryNameWithinItsVolumeLeavesTheOthersToTheCard) {
  // Where the rename dies: before the last move to a temporary name is
  // settled, once the second step began, or once its first move on to a
  // new name is journaled.
  enum class Left { last_move, nothing, moves_on };
  struct Case {
    int count;
    Left left;
  };
  for (Case c : {Case{2, Left::nothing}, Case{4, Left::nothing}, Case{4, Left::last_move}, Case{3, Left::moves_on}}) {
    const int count = c.count;
    SCOPED_TRACE(std::to_string(count) + " photos renamed" +
                 (c.left == Left::last_move ? ", the last move journaled"
                  : c.left == Left::moves_on ? ", the first move on journaled"
                                             : ""));
    afresh();
    create("card", count, {"dst"});
    const long past = c.left == Left::last_move ? -1 : c.left == Left::nothing ? 1 : 2;
    killed(after_groups(count, 2) + past, "move_photos", moves_json(shift_names("card")));
    ASSERT_EQ(journal_size(), c.left == Left::nothing    ? 1u
                              : c.left == Left::moves_on ? 2u
                                                         : static_cast<size_t>(count) + 1);
    ASSERT_EQ(temporary_names("card").size(), [&] {
      size_t files = 0;
      for (const Group& g : groups_) files += g.files.size();
      return files;
    }());
    const Group& g0 = groups_[0];
    std::string via = fs::path(stem("card", 0)).filename().string() + ".改名中0" + g0.photo_suffix;
    fs::rename(folder("card"), folder("card2"));
    std::string moved_on = (folder("dst") / via).string();
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      Json r = s.call("move_photos", moves_json({{(folder("card2") / via).string(), moved_on}}));
      ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    Session s(data(), cache());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card2").empty());
    EXPECT_TRUE(temporary_names("dst").empty());
    expect_each_whole_at(s, [&](const Group& g) {
      return g.index == 0 ? stem("dst", 1) : stem("card2", (g.index + 1) % count);
    });
  }
}

// A rename cut short once both photos had their temporary names; the card
// comes back under another path and is added there, and the photographer
// moves g000, listed under its temporary name, on to dst within its volume.
// The card is unplugged again before its old path is taken out: the
// library folder away still lists g001 under its temporary name, so dst,
// which holds only the photo moved on, is not taken for the card, and
// nothing is renamed yet. Once the card is back, each photo gets its new
// name where its very file is, with its marks.
TEST_F(JournalStates, APhotoMovedOnUnderItsTemporaryNameDoesNotPassForItsCardWhileTheCardIsAway) {
  std::string moved_on;
  ASSERT_NO_FATAL_FAILURE(moved_on_under_temporary_name(2, moved_on));
  fs::rename(folder("card2"), folder("card2.away"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    EXPECT_EQ(aside_size(), 1u);
    EXPECT_TRUE(fs::exists(moved_on));
  }
  fs::rename(folder("card2.away"), folder("card2"));
  Session s(data(), cache());
  expect_pair_renamed_apart(s);
}

// The same, and then the card's new path is taken out too: while the card
// is unplugged, or while dst is. g001, under its temporary name on the card,
// follows the card out of the library and waits for it there; g000 goes on
// where its very file is, at once or once dst is back. Nothing is told as
// missed; once the card is added again, each photo has its new name where
// its very file is, with its marks, none left under a temporary name.
TEST_F(JournalStates, APhotoOnTheCardWaitsForItWhenItsOtherPathIsTakenOutToo) {
  for (const char* away : {"card2", "dst"}) {
    SCOPED_TRACE(std::string(away) + " unplugged");
    afresh();
    std::string moved_on;
    ASSERT_NO_FATAL_FAILURE(moved_on_under_temporary_name(2, moved_on));
    const std::string unplugged = folder(away).string() + ".away";
    fs::rename(folder(away), unplugged);
    {
      Session s(data(), cache());
      std::string told = texts(s.call("remove_folder", Json{{"path", folder("card").string()}}));
      told += texts(s.call("remove_folder", Json{{"path", folder("card2").string()}}));
      EXPECT_EQ(told.find("没能改成新名字"), std::string::npos) << told;
    }
    fs::rename(unplugged, folder(away));
    {
      Session s(data(), cache());
      EXPECT_EQ(texts(s.listing).find("没能改成新名字"), std::string::npos) << texts(s.listing);
      EXPECT_TRUE(temporary_names("dst").empty());
      EXPECT_EQ(aside_size(), 1u);
      s.call("add_folder", Json{{"path", folder("card2").string()}});
    }
    Session s(data(), cache());
    expect_pair_renamed_apart(s);
  }
}

// Four photos take each other's names on the card, and the program dies
// once the first photo's files arrived under its new name, before its rows
// followed. The card comes back under another path and is added there; the
// photographer moves the second photo, listed under its temporary name, on
// to dst within its volume, and takes the card's old path out. The first
// photo is found under its new name in the card's new folder, its move on
// goes along there and finishes: every photo gets its new name where it
// is, with its marks, none left under a temporary name.
TEST_F(JournalStates, APhotoThatArrivedUnderItsNewNameTellsItsCardWithTheRenamesOthers) {
  create("card", 4, {"dst"});
  killed(after_groups(4, 2) + 2 + static_cast<long>(groups_[0].files.size()), "move_photos",
         moves_json(shift_names("card")));
  ASSERT_EQ(journal_size(), 2u);
  ASSERT_TRUE(fs::exists(photo(groups_[0], "card", 1)));
  const Group& g1 = groups_[1];
  std::string via = fs::path(stem("card", 1)).filename().string() + ".改名中1" + g1.photo_suffix;
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via).string(), (folder("dst") / via).string()}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_TRUE(temporary_names("dst").empty());
  expect_each_whole_at(s, [&](const Group& g) {
    return g.index == 1 ? stem("dst", 2) : stem("card2", (g.index + 1) % 4);
  });
}

// The same, the program dying once the first photo's rows followed it to
// its new name too: those rows go aside with the rename as the card's old
// path is taken out. The photographer had moved that photo on, under its
// new name, to dst as well. The row kept at its new name is that photo's:
// the card is still found in parts, and every photo gets its new name
// where it is, none left under a temporary name.
TEST_F(JournalStates, APhotoWhoseRowsFollowedToItsNewNameStillLetsTheRenameFindItsCard) {
  create("card", 4, {"dst"});
  killed(after_groups(4, 2) + 3 + static_cast<long>(groups_[0].files.size()), "move_photos",
         moves_json(shift_names("card")));
  ASSERT_TRUE(fs::exists(photo(groups_[0], "card", 1)));
  const Group& g1 = groups_[1];
  std::string via = fs::path(stem("card", 1)).filename().string() + ".改名中1" + g1.photo_suffix;
  std::string arrived = fs::path(photo(groups_[0], "card", 1)).filename().string();
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via).string(), (folder("dst") / via).string()},
                                               {(folder("card2") / arrived).string(), (folder("dst") / arrived).string()}}));
    ASSERT_EQ(r["moved"].size(), 2u) << r.dump();
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_TRUE(temporary_names("dst").empty());
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = g.index < 2 ? stem("dst", g.index + 1) : stem("card2", (g.index + 1) % 4);
    ASSERT_EQ(whole_at(g, {to}), to);
    EXPECT_TRUE(listed(s.db(), to + g.photo_suffix));
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}

// The same with four photos, and the photographer also moves another one,
// listed under its temporary name on the card, to a folder on another
// volume; the program dies once its photo file arrived there, and the next
// start puts the group back: its photo file is a copy on the card now, on
// another inode, its size and time kept. When the card's old path is taken
// out, that copy holds the photo as surely as g000's very file in dst: each
// photo goes on where it is, none left under a temporary name, every one
// with its marks.
TEST_F(JournalStates, APhotoPutBackUnderItsTemporaryNameStillGoesOnWhereItIs) {
  bool cut = false;
  for (long kill_at = 2; kill_at < 12 && !cut; ++kill_at) {
    afresh();
    if (!on_another_volume("far")) GTEST_SKIP() << "no second file system";
    create("card", 4, {"dst", "far"});
    killed(after_groups(4, 2) + 1, "move_photos", moves_json(shift_names("card")));
    ASSERT_EQ(journal_size(), 1u);
    auto via_of = [&](const Group& g, const std::string& suffix) {
      return fs::path(stem("card", g.index)).filename().string() + ".改名中" + std::to_string(g.index) + suffix;
    };
    auto far = std::find_if(groups_.begin() + 1, groups_.end(), [](const Group& g) { return g.files.size() > 1; });
    ASSERT_NE(far, groups_.end());
    fs::rename(folder("card"), folder("card2"));
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      const std::string via0 = via_of(groups_[0], groups_[0].photo_suffix);
      Json r =
          s.call("move_photos", moves_json({{(folder("card2") / via0).string(), (folder("dst") / via0).string()}}));
      ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    }
    const std::string far_photo = (folder("card2") / via_of(*far, far->photo_suffix)).string();
    const FileIdentity before = file_identity(far_photo);
    // A second link outside the library keeps the photo's inode taken, so
    // the copy put back cannot be handed the very number it had.
    fs::create_hard_link(far_photo, dir_ / "held");
    const fs::path far_to = folder("far") / via_of(*far, far->photo_suffix);
    killed(kill_at, "move_photos", moves_json({{far_photo, far_to.string()}}));
    if (fs::exists(far_photo) || !fs::exists(far_to)) continue;
    cut = true;
    {
      Session s(data(), cache());
      ASSERT_TRUE(fs::exists(far_photo));
      ASSERT_NE(file_identity(far_photo).inode, before.inode);
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    Session s(data(), cache());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card2").empty());
    EXPECT_TRUE(temporary_names("dst").empty());
    EXPECT_TRUE(temporary_names("far").empty());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      std::string to = g.index == 0 ? stem("dst", 1) : stem("card2", (g.index + 1) % 4);
      EXPECT_EQ(whole_at(g, {to}), to);
      EXPECT_TRUE(listed(s.db(), to + g.photo_suffix));
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
    }
  }
  ASSERT_TRUE(cut) << "no kill point leaves the photo file arrived and the rest on the card";
}

// The same with four photos, and the photographer also moves another one,
// listed under its temporary name on the card, on under that name to a
// folder on another volume, where it arrives whole: a copy, on another
// inode, with its size and time. When the card's old path is taken out,
// each photo goes on where it is, the copy in far among them: none is left
// under a temporary name, every one with its marks.
TEST_F(JournalStates, APhotoMovedOnUnderItsTemporaryNameAcrossVolumesGoesOnWhereItIs) {
  afresh();
  if (!on_another_volume("far")) GTEST_SKIP() << "no second file system";
  create("card", 4, {"dst", "far"});
  killed(after_groups(4, 2) + 1, "move_photos", moves_json(shift_names("card")));
  ASSERT_EQ(journal_size(), 1u);
  auto via_of = [&](const Group& g) {
    return fs::path(stem("card", g.index)).filename().string() + ".改名中" + std::to_string(g.index) + g.photo_suffix;
  };
  const Group& far = groups_[2];
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via_of(groups_[0])).string(),
                                                (folder("dst") / via_of(groups_[0])).string()},
                                               {(folder("card2") / via_of(far)).string(),
                                                (folder("far") / via_of(far)).string()}}));
    ASSERT_EQ(r["moved"].size(), 2u) << r.dump();
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  for (const char* in : {"card2", "dst", "far"}) EXPECT_TRUE(temporary_names(in).empty()) << in;
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = stem(g.index == 0 ? "dst" : g.index == far.index ? "far" : "card2", (g.index + 1) % 4);
    EXPECT_EQ(whole_at(g, {to}), to);
    EXPECT_TRUE(listed(s.db(), to + g.photo_suffix));
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}

// The same with four photos, and the photographer then renames g001, listed
// under its temporary name on the card, to n001 there; another program
// writes a file at the temporary name it left. When the card's old path is
// taken out, g001 is under neither of the rename's names and the file at
// its temporary name is another inode on its volume: not the photo. The
// others still go on where their very files are, with their marks; g001
// stays as the photographer named it, as listed on the card since; the
// other program's file stays as it is, none of g001's rows or marks taken
// for it.
TEST_F(JournalStates, APhotoRenamedAgainLeavesItsTemporaryNameToAnotherFileAndTheRestGoOnApart) {
  create("card", 4, {"dst"});
  killed(after_groups(4, 2) + 1, "move_photos", moves_json(shift_names("card")));
  ASSERT_EQ(journal_size(), 1u);
  const Group& g0 = groups_[0];
  const Group& g1 = groups_[1];
  std::string via0 = fs::path(stem("card", 0)).filename().string() + ".改名中0" + g0.photo_suffix;
  std::string via1 = fs::path(stem("card", 1)).filename().string() + ".改名中1" + g1.photo_suffix;
  fs::rename(folder("card"), folder("card2"));
  std::string other = (folder("card2") / via1).string();
  std::string renamed = (folder("card2") / "n001").string();
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via0).string(), (folder("dst") / via0).string()}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    r = s.call("move_photos", moves_json({{other, renamed + g1.photo_suffix}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    testing::write_file(other, "another program");
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_EQ(temporary_names("card2"), std::vector<std::string>{other});
  EXPECT_TRUE(temporary_names("dst").empty());
  EXPECT_EQ(testing::read_file(other), "another program");
  EXPECT_FALSE(listed(s.db(), other));
  EXPECT_EQ(sharpness_at(s.db(), other), std::nullopt);
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = g.index == 0 ? stem("dst", 1) : g.index == 1 ? renamed : stem("card2", (g.index + 1) % 4);
    EXPECT_EQ(whole_at(g, {to}), to);
    EXPECT_TRUE(listed(s.db(), to + g.photo_suffix));
    if (g.index != 1) {
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
    }
  }
}

// The same, and another program then writes a file at the name g000 left on
// the card: both folders bear that temporary name, which tells neither. The
// other photos' temporary names still tell the card: the rename goes on
// there, g000 stays in dst as it was moved, and the other program's file
// stays as it is, none of g000's rows or marks taken for it.
TEST_F(JournalStates, ATemporaryNameInTwoFoldersLeavesTheCardToTheRenamesOtherPhotos) {
  if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
  std::string moved_on, other;
  ASSERT_NO_FATAL_FAILURE(moved_on_under_temporary_name(4, moved_on, [&](Session& s) {
    other = (folder("card2") / via_name(0)).string();
    testing::write_file(other, "another program");
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }));
  const std::string via = via_name(0);
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_EQ(temporary_names("card2"), std::vector<std::string>{other});
  EXPECT_EQ(testing::read_file(other), "another program");
  EXPECT_FALSE(listed(s.db(), other));
  EXPECT_EQ(sharpness_at(s.db(), other), std::nullopt);
  EXPECT_TRUE(listed(s.db(), moved_on));
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = g.index == 0 ? (folder("dst") / fs::path(via).stem()).string() : stem("card2", (g.index + 1) % 4);
    if (whole_at(g, {to}) != to || g.index == 0) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}

// A rename of g000 to h000 on a card is cut short with the photo under its
// temporary name; the card comes back under another path and is added
// there. The photographer moves the photo on, under that name, to dst on
// the same volume. When the card's old path is taken out, dst holds the
// very file renamed under the rename's temporary name: it is taken for the
// card, and the photo gets the name asked for where it was moved. Had a
// camera since written a new photo at the name the photo left, both
// folders bear the name: neither is taken for the card, the photo stays
// where it was moved, under the name it was moved with, and the camera's
// file stays as it is.
TEST_F(JournalStates, APhotoMovedOnUnderItsTemporaryNameTellsItsCardUnlessTheNameIsInTwoFolders) {
  for (bool camera_wrote : {false, true}) {
    SCOPED_TRACE(camera_wrote ? "a camera wrote at the name it left" : "nothing at the name it left");
    afresh();
    create("card", 1, {"dst"});
    const Group& g0 = groups_[0];
    std::string via = fs::path(stem("card", 0)).filename().string() + ".改名中0";
    killed(after_groups(1, 2) + 1, "move_photos",
           moves_json({{photo(g0, "card"), (folder("card") / "h000").string() + g0.photo_suffix,
                        (folder("card") / via).string() + g0.photo_suffix}}));
    ASSERT_EQ(journal_size(), 1u);
    ASSERT_TRUE(fs::exists((folder("card") / via).string() + g0.photo_suffix));
    fs::rename(folder("card"), folder("card2"));
    std::string camera = (folder("card2") / via).string() + g0.photo_suffix;
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      Json r = s.call("move_photos", moves_json({{camera, (folder("dst") / via).string() + g0.photo_suffix}}));
      ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
      if (camera_wrote) testing::write_file(camera, "camera");
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    Session s(data(), cache());
    std::string moved_on = (folder("dst") / via).string();
    std::string asked = (folder("dst") / "h000").string();
    std::string end = camera_wrote ? moved_on : asked;
    EXPECT_EQ(journal_size() + aside_size(), camera_wrote ? 1u : 0u);
    EXPECT_EQ(whole_at(g0, {moved_on, stem("dst", 0), asked, stem("card2", 0), (folder("card2") / "h000").string()}),
              end);
    EXPECT_TRUE(listed(s.db(), end + g0.photo_suffix));
    if (camera_wrote) {
      EXPECT_EQ(testing::read_file(camera), "camera");
    }
  }
}

// A rename of three photos cut short once g000 had its temporary name; the
// card comes back under another path and is added there, and the
// photographer moves g000, listed under its temporary name, and g001, under
// its old one, on to dst on another volume. When the card's old path is
// taken out, dst holds copies under the rename's names, which no rename
// makes: it is not the card. The photos stay in dst as they were moved, and
// g002 gets its new name on the card with its marks.
TEST_F(JournalStates, PhotosMovedOnToAnotherVolumeDoNotPassForTheirCard) {
  if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
  create("card", 3, {"dst"});
  killed(after_groups(1, 2), "move_photos", moves_json(shift_names("card")));
  const std::string via = fs::path(stem("card", 0)).filename().string() + ".改名中0";
  ASSERT_TRUE(fs::exists(folder("card") / (via + groups_[0].photo_suffix)));
  ASSERT_TRUE(fs::exists(photo(groups_[1], "card")));
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via).string() + groups_[0].photo_suffix,
                                                (folder("dst") / via).string() + groups_[0].photo_suffix},
                                               {photo(groups_[1], "card2"), photo(groups_[1], "dst")}}));
    ASSERT_EQ(r["moved"].size(), 2u) << r.dump();
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_TRUE(temporary_names("card2").empty());
  const std::string stays[] = {(folder("dst") / via).string(), stem("dst", 1), stem("card2", 0)};
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    const std::string& to = stays[g.index];
    if (whole_at(g, {to}) != to) continue;
    EXPECT_TRUE(listed(s.db(), to + g.photo_suffix));
    // (Listed anew on the card under its new path, the two moved on carry
    // no marks; g002's come back with the rename.)
    if (g.index == 2) {
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
    }
  }
}

// A rename cut short on a card (before its second step began, or in it),
// which then goes away; back at its path, before any folder check, the
// photographer renames again photos listed under their temporary names or
// still under their old ones, and the program dies before that rename moved
// anything. The rename asked last stands: those photos get the names asked
// last, and the first rename's other photos their new names, one of them a
// name that a photo renamed again left free. When a camera has since written
// a photo at a name asked last, the photo is not left under the first
// rename's temporary name: it takes the first rename's new name, and the
// start says so.
TEST_F(JournalStates, ARenameAskedAgainWhileTheFirstWaitsIsTheOneThatStands) {
  struct Case {
    const char* what;
    bool second_step;
    std::vector<int> again;
    bool camera;
  };
  for (const Case& c : {Case{"before the second step", false, {1, 6}, false},
                        Case{"in the second step", true, {5}, false},
                        Case{"in the second step, the name asked last taken", true, {5}, true}}) {
    SCOPED_TRACE(c.what);
    afresh();
    create("card", 8);
    long first_step = after_groups(8, 2);
    killed(c.second_step ? after_groups(2, first_step + 2) : after_groups(4, 2), "move_photos",
           moves_json(shift_names("card")));
    fs::rename(folder("card"), folder("card.away"));
    { Session s(data(), cache()); }
    fs::rename(folder("card.away"), folder("card"));
    // Where each group is listed now, and where it is asked to go again.
    auto now = [&](const Group& g) {
      int i = g.index;
      if (c.second_step ? i >= 2 : i < 4) return stem("card", i) + ".改名中" + std::to_string(i);
      return c.second_step ? stem("card", (i + 1) % 8) : stem("card", i);
    };
    auto again = [&](const Group& g) { return (folder("card") / ("h00" + std::to_string(g.index))).string(); };
    std::vector<Move> rename;
    for (int i : c.again) {
      const Group& g = groups_[i];
      rename.push_back({now(g) + g.photo_suffix, again(g) + g.photo_suffix,
                        now(g) + ".改名中" + std::to_string(rename.size()) + g.photo_suffix});
    }
    killed(2, "move_photos", moves_json(rename));
    const Group& taken = groups_[c.again.front()];
    if (c.camera) testing::write_file(again(taken) + taken.photo_suffix, "camera");

    Session s(data(), cache());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_TRUE(temporary_names("card").empty());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      bool asked_again = std::find(c.again.begin(), c.again.end(), g.index) != c.again.end();
      std::string to = asked_again && !c.camera ? again(g) : stem("card", (g.index + 1) % 8);
      if (whole_at(g, {to}) != to) continue;
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
    }
    if (c.camera) {
      EXPECT_EQ(testing::read_file(again(taken) + taken.photo_suffix), "camera");
      std::string told = texts(s.listing);
      std::string name = fs::path(now(taken)).filename().string() + taken.photo_suffix;
      std::string landed = fs::path(stem("card", taken.index + 1)).filename().string() + taken.photo_suffix;
      EXPECT_NE(told.find("\"" + name + "\"没改成\"h005" + taken.photo_suffix + "\"，现在叫\"" + landed + "\""),
                std::string::npos)
          << told;
    }
  }
}

// The same rename cut short in its second step; the card comes back under
// another path and is added there, and the photographer renames g005 again
// from its temporary name there, cut short before a file moved. That path
// is gone when the card is back at its first one: the first rename goes on
// there without g005, whose very file the later rename took on, and once
// the other path is taken out the later rename finds the card and g005
// gets the name asked last, with its marks.
TEST_F(JournalStates, ARenameAskedAgainUnderAnotherPathOfTheFolderIsTheOneThatStands) {
  create("card", 8);
  killed(after_groups(2, after_groups(8, 2) + 2), "move_photos", moves_json(shift_names("card")));
  const Group& g5 = groups_[5];
  const std::string temp = ".改名中5" + g5.photo_suffix;
  ASSERT_TRUE(fs::exists(stem("card", 5) + temp));
  fs::rename(folder("card"), folder("card2"));
  folder_commands({{"add_folder", "card2"}});
  const std::string in_card2 = stem("card2", 5) + temp;
  killed(2, "move_photos",
         moves_json({{in_card2, (folder("card2") / "h005").string() + g5.photo_suffix,
                      stem("card2", 5) + ".改名中5.改名中0" + g5.photo_suffix}}));
  ASSERT_TRUE(fs::exists(in_card2));
  fs::rename(folder("card2"), folder("card"));
  { Session s(data(), cache()); }
  folder_commands({{"remove_folder", "card2"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = g.index == 5 ? (folder("card") / "h005").string() : stem("card", (g.index + 1) % 8);
    if (whole_at(g, {to}) != to) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}

// The same, but the name asked last is taken by another program's file
// before the next start, so the later rename leaves g005 under the first
// one's temporary name. Once the card's first path is taken out, the first
// rename finds the card under its other path and g005 gets its new name
// there with the rest, with its marks; the other file stays.
TEST_F(JournalStates, ARenameAskedAgainThatFindsItsNameTakenLeavesThePhotoToTheFirst) {
  create("card", 8);
  killed(after_groups(2, after_groups(8, 2) + 2), "move_photos", moves_json(shift_names("card")));
  const Group& g5 = groups_[5];
  fs::rename(folder("card"), folder("card2"));
  folder_commands({{"add_folder", "card2"}});
  const std::string in_card2 = stem("card2", 5) + ".改名中5" + g5.photo_suffix;
  const std::string asked = (folder("card2") / "h005").string() + g5.photo_suffix;
  killed(2, "move_photos", moves_json({{in_card2, asked, stem("card2", 5) + ".改名中5.改名中0" + g5.photo_suffix}}));
  ASSERT_TRUE(fs::exists(in_card2));
  testing::write_file(asked, "camera");
  { Session s(data(), cache()); }
  folder_commands({{"remove_folder", "card"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_EQ(testing::read_file(asked), "camera");
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = stem("card2", (g.index + 1) % 8);
    if (whole_at(g, {to}) != to) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}

// One rename over two folders, each group taking the next one's name in its
// own folder, cut short; b is away at the next start. a's photos get their
// new names there and then, and only b's wait. b is taken out of the
// library, and later added again: its photos finish then.
TEST_F(JournalStates, ARenameOverTwoFoldersGoesOnInTheFolderThatIsThere) {
  create("a", 4, {"b"});
  {
    std::mt19937_64 rng(99);
    testing::GroupRows rows;
    for (int i = 0; i < 4; ++i) {
      groups_.push_back(testing::make_group(i, stem("b", i), folder("b").string(), {3000, 800, 200}, rng, rows));
      groups_.back().side = 1;
      rows.states.back().sharpness = 100 + i + 0.5;
    }
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("b").string()}});
    mark(s, rows.states);
  }
  auto in = [](const Group& g) { return std::string(g.side == 0 ? "a" : "b"); };
  auto marks_of = [](const Group& g) { return g.side == 0 ? g.index + 0.5 : 100 + g.index + 0.5; };
  std::vector<Move> moves;
  for (size_t i = 0; i < groups_.size(); ++i) {
    const Group& g = groups_[i];
    std::string via = stem(in(g), g.index) + ".改名中" + std::to_string(i) + g.photo_suffix;
    moves.push_back({photo(g, in(g)), photo(g, in(g), (g.index + 1) % 4), via});
  }
  killed(after_groups(5, 2), "move_photos", moves_json(moves));
  ASSERT_FALSE(temporary_names("a").empty());
  fs::rename(folder("b"), folder("b.away"));
  {
    Session s(data(), cache());
    EXPECT_TRUE(temporary_names("a").empty());
    EXPECT_EQ(s.listing["waiting"], Json::parse(R"([{"folder":")" + folder("b").string() + R"(","photos":4}])"));
    for (const Group& g : groups_)
      if (g.side == 0) {
        std::string to = stem("a", (g.index + 1) % 4);
        EXPECT_EQ(whole_at(g, {to}), to);
        EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), marks_of(g));
      }
    s.call("remove_folder", Json{{"path", folder("b").string()}});
  }
  fs::rename(folder("b.away"), folder("b"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("b").string()}});
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("b").empty());
  for (const Group& g : groups_) {
    if (g.side != 1) continue;
    SCOPED_TRACE("b's group " + std::to_string(g.index));
    std::string to = stem("b", (g.index + 1) % 4);
    EXPECT_EQ(whole_at(g, {to}), to);
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), marks_of(g));
  }
}

// The same rename, cut short once g000's JPEG alone reached its temporary
// name; both folders are away at the next start. a is taken out of the
// library while b still is away, so that a's steps are kept aside as an
// entry of their own, newer than the moves of the rename. Once a is back and
// added again, g000's move is still the rename's own: its JPEG goes back to
// the rest of its group and the rename ends in a, each group whole under its
// new name with its marks.
TEST_F(JournalStates, ARenameKeptAsideApartFromItsOtherFolderStillOwnsItsMoves) {
  create("a", 4, {"b"});
  {
    std::mt19937_64 rng(99);
    testing::GroupRows rows;
    for (int i = 0; i < 4; ++i) {
      groups_.push_back(testing::make_group(i, stem("b", i), folder("b").string(), {3000, 800, 200}, rng, rows));
      groups_.back().side = 1;
    }
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("b").string()}});
  }
  auto in = [](const Group& g) { return std::string(g.side == 0 ? "a" : "b"); };
  std::vector<Move> moves;
  for (size_t i = 0; i < groups_.size(); ++i) {
    const Group& g = groups_[i];
    std::string via = stem(in(g), g.index) + ".改名中" + std::to_string(i) + g.photo_suffix;
    moves.push_back({photo(g, in(g)), photo(g, in(g), (g.index + 1) % 4), via});
  }
  // One point after the plan, one after the moves' journal, one after the
  // first file.
  killed(3, "move_photos", moves_json(moves));
  const Group& g0 = groups_[0];
  ASSERT_TRUE(fs::exists(stem("a", 0) + ".改名中0.JPG") && fs::exists(stem("a", 0) + ".CR3"));
  fs::rename(folder("a"), folder("a.away"));
  fs::rename(folder("b"), folder("b.away"));
  folder_commands({{"remove_folder", "a"}});
  fs::rename(folder("a.away"), folder("a"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("a").string()}});
    EXPECT_TRUE(temporary_names("a").empty());
    for (const Group& g : groups_)
      if (g.side == 0) {
        SCOPED_TRACE("a's group " + std::to_string(g.index));
        std::string to = stem("a", (g.index + 1) % 4);
        EXPECT_EQ(whole_at(g, {to}), to);
        EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
      }
  }
  fs::rename(folder("b.away"), folder("b"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("b").empty());
  EXPECT_EQ(whole_at(g0, {stem("a", 1)}), stem("a", 1));
}

// g001 and g002 on the card, on another file system, swap names; the
// program dies once both are under their temporary names. Before any start,
// the photographer moves g001 on under that name to dst, and the program
// dies once its RAW file was copied there, before the card's was deleted.
// dst is away at the next start: the group stayed whole on the card, and the
// copy in dst is ours, told only by the file it copies. The rename of that
// file waits for dst with it; once dst is back the copy goes and the rename
// ends, each group whole under its new name with its marks.
TEST_F(JournalStates, ACopyLeftAtAnEndAwayHoldsBackTheRenameOfTheFileItCopies) {
  const std::string via1 = ".改名中0.NEF", via2 = ".改名中1.jpg";
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
    create("card", 3, {"dst"});
    const Group &g1 = groups_[1], &g2 = groups_[2];
    killed(8, "move_photos",
           moves_json({{photo(g1, "card"), photo(g1, "card", 2), stem("card", 1) + via1},
                       {photo(g2, "card"), photo(g2, "card", 1), stem("card", 2) + via2}}));
    ASSERT_TRUE(fs::exists(stem("card", 1) + via1) && fs::exists(stem("card", 2) + via2));
    killed(kill_at, "move_photos", moves_json({{stem("card", 1) + via1, stem("dst", 1) + via1}}));
    reached = fs::exists(stem("dst", 1) + via1) && fs::exists(stem("card", 1) + via1) &&
              !fs::exists(stem("dst", 1) + ".改名中0.xmp");
  }
  ASSERT_TRUE(reached);
  const Group &g1 = groups_[1], &g2 = groups_[2];
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    EXPECT_TRUE(fs::exists(stem("card", 1) + via1));
  }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  EXPECT_TRUE(fs::is_empty(folder("dst")));
  EXPECT_EQ(whole_at(g1, {stem("card", 2)}), stem("card", 2));
  EXPECT_EQ(whole_at(g2, {stem("card", 1)}), stem("card", 1));
  EXPECT_EQ(sharpness_at(s.db(), photo(g1, "card", 2)), 1.5);
  EXPECT_EQ(sharpness_at(s.db(), photo(g2, "card", 1)), 2.5);
}

// g001 and g002 on the card swap names; the program dies once both are
// under their temporary names. Before any start, the photographer moves
// g001 on under that name to dst, on another file system, and the program
// dies once its RAW file arrived there, its sidecar still on the card. dst
// is away at the next start and is taken out of the library; it comes back
// under another path and is added there. The rename of g001 waits aside
// with that move: the move puts the group back on the card, and the rename
// then ends there, each group whole under its new name with its marks.
TEST_F(JournalStates, ARenameWaitsAsideWithTheMoveOfItsPhotoFromItsTemporaryName) {
  const std::string via1 = ".改名中0", via2 = ".改名中1";
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst") || !on_another_volume("dst2")) GTEST_SKIP() << "no second file system";
    create("card", 3, {"dst"});
    const Group &g1 = groups_[1], &g2 = groups_[2];
    killed(8, "move_photos",
           moves_json({{photo(g1, "card"), photo(g1, "card", 2), stem("card", 1) + via1 + g1.photo_suffix},
                       {photo(g2, "card"), photo(g2, "card", 1), stem("card", 2) + via2 + g2.photo_suffix}}));
    ASSERT_TRUE(fs::exists(stem("card", 1) + via1 + ".NEF") && fs::exists(stem("card", 2) + via2 + ".jpg"));
    killed(kill_at, "move_photos", moves_json({{stem("card", 1) + via1 + ".NEF", stem("dst", 1) + via1 + ".NEF"}}));
    reached = fs::exists(stem("dst", 1) + via1 + ".NEF") && !fs::exists(stem("card", 1) + via1 + ".NEF") &&
              fs::exists(stem("card", 1) + via1 + ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group &g1 = groups_[1], &g2 = groups_[2];
  const fs::path dst_away = folder("dst").string() + ".away";
  fs::rename(folder("dst"), dst_away);
  folder_commands({{"remove_folder", "dst"}});
  fs::rename(dst_away, folder("dst2"));
  folder_commands({{"add_folder", "dst2"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  EXPECT_TRUE(fs::is_empty(folder("dst2")));
  EXPECT_EQ(whole_at(g1, {stem("card", 2)}), stem("card", 2));
  EXPECT_EQ(whole_at(g2, {stem("card", 1)}), stem("card", 1));
  EXPECT_EQ(sharpness_at(s.db(), photo(g1, "card", 2)), 1.5);
  EXPECT_EQ(sharpness_at(s.db(), photo(g2, "card", 1)), 2.5);
}

// g000 (JPEG, RAW and sidecar) and g001 swap names, cut short once both have
// their temporary names. The card comes back under another path (card2) and
// is added there, and the photographer renames g000, listed under its
// temporary name, to "picked": cut short once its JPEG alone arrived. The card
// goes back to its old path, card2 away: the start settles the swap there
// while the photographer's move waits for card2, so g000's step waits with it,
// told as one photo. Taken out, card2 is found as the card, the move goes back
// to the temporary name, and the swap gives g000 its new name after all: no
// temporary name is left, each group whole under the other's name with its
// marks.
TEST_F(JournalStates, ARenameStepWaitsForTheMoveOfItsPhotoFromItsTemporaryNameUnderAnotherPath) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    create("card", 2);
    killed(after_groups(2, 2) + 1, "move_photos", moves_json(shift_names("card")));
    ASSERT_EQ(journal_size(), 1u);
    ASSERT_TRUE(fs::exists(folder("card") / via_name(0)));
    fs::rename(folder("card"), folder("card2"));
    Session(data(), cache()).call("add_folder", Json{{"path", folder("card2").string()}});
    const std::string via = (folder("card2") / via_name(0)).string();
    const std::string picked = (folder("card2") / "picked").string() + groups_[0].photo_suffix;
    killed(kill_at, "move_photos", moves_json({{via, picked}}));
    reached = journal_size() == 2 && fs::exists(picked) && !fs::exists(via) && !temporary_names("card2").empty();
  }
  ASSERT_TRUE(reached) << "no kill point leaves the photo file alone at its new name";
  fs::rename(folder("card2"), folder("card"));
  {
    Session s(data(), cache());
    ASSERT_TRUE(s.listing.contains("waiting")) << s.listing.dump();
    ASSERT_EQ(s.listing["waiting"].size(), 1u) << s.listing["waiting"].dump();
    EXPECT_EQ(s.listing["waiting"][0]["folder"], folder("card2").string());
    EXPECT_EQ(s.listing["waiting"][0]["photos"], 1);
    // The photo did not get "picked", nor does it keep its temporary name:
    // it is told once, by the new name the swap gave it.
    const std::string new_name = fs::path(photo(groups_[0], "card", 1)).filename().string();
    EXPECT_EQ(texts(s.call("remove_folder", Json{{"path", folder("card2").string()}})),
              "上次在\"" + folder("card").string() + "\"里改名时中断了：1 张没改成，按上次没改完的改名改成了新名字（\"" +
                  new_name + "\"）\n");
  }
  Session s(data(), cache());
  expect_names_shifted(s, "card");
  EXPECT_FALSE(fs::exists(folder("card") / ("picked" + groups_[0].photo_suffix)));
}

// g000 (JPEG, RAW and sidecar) and g002 swap names; the program dies once
// g000's JPEG alone reached its temporary name. A camera then writes new
// files at g000's old JPEG name and at the RAW file's temporary name: the
// group can neither go back nor reach its temporary name whole. Its new
// names are free, so the rename takes each of its files there from where
// it is, the camera's files left where they are, whenever the start that
// settles it is killed.
TEST_F(JournalStates, ARenameLeftApartAtItsTemporaryNameGoesOnWholeToItsNewName) {
  // The start that settles it killed at each of its kill points, then run
  // to the end (0: not killed).
  for (long start_kill = 0; start_kill < 16; ++start_kill) {
    SCOPED_TRACE("the start killed at " + std::to_string(start_kill));
    afresh();
    create("card", 3);
    const Group &g0 = groups_[0], &g2 = groups_[2];
    const std::string via0 = stem("card", 0) + ".改名中0";
    // One point after the plan, one after the moves' journal, one after the
    // first file.
    killed(3, "move_photos",
           moves_json({{photo(g0, "card"), photo(g0, "card", 2), via0 + g0.photo_suffix},
                       {photo(g2, "card"), photo(g2, "card", 0), stem("card", 2) + ".改名中1" + g2.photo_suffix}}));
    ASSERT_TRUE(fs::exists(via0 + ".JPG") && fs::exists(stem("card", 0) + ".CR3"));
    testing::kill_and_restart(0, start_kill, data(), cache(), [&] {
      testing::write_file(stem("card", 0) + ".JPG", "a new photo of the camera");
      testing::write_file(via0 + ".CR3", "another new photo of the camera");
    });

    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(whole_at(g0, {stem("card", 2)}), stem("card", 2));
    EXPECT_EQ(whole_at(g2, {stem("card", 0)}), stem("card", 0));
    EXPECT_EQ(sharpness_at(s.db(), photo(g0, "card", 2)), 0.5);
    EXPECT_EQ(sharpness_at(s.db(), photo(g2, "card", 0)), 2.5);
    EXPECT_EQ(testing::read_file(stem("card", 0) + ".JPG"), "a new photo of the camera");
    EXPECT_EQ(testing::read_file(via0 + ".CR3"), "another new photo of the camera");
  }
}

// A card's move cut short after four groups arrived, the card away; the
// photographer renames the four in dst among themselves and the program
// dies again mid-rename. The moves that arrived need the card for nothing:
// the next start, the card still away, finishes the rename in dst, and the
// wait for the card counts each of its four photos once.
TEST_F(JournalStates, AnArrivedMoveHoldsBackNoRenameAtItsNewPlace) {
  create("card", 8, {"dst"});
  killed(after_groups(4) + 1, "move_photos", moves_json(move_all("card", "dst")));
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  std::vector<Move> rename;
  for (int i = 0; i < 4; ++i) {
    const Group& g = groups_[i];
    rename.push_back({photo(g, "dst"), photo(g, "dst", (i + 1) % 4),
                      stem("dst", i) + ".改名中" + std::to_string(i) + g.photo_suffix});
  }
  killed(after_groups(2, 2), "move_photos", moves_json(rename));
  ASSERT_FALSE(temporary_names("dst").empty());

  Session s(data(), cache());
  EXPECT_TRUE(temporary_names("dst").empty());
  EXPECT_EQ(s.listing["waiting"], Json::parse(R"([{"folder":")" + folder("card").string() + R"(","photos":4}])"));
  for (int i = 0; i < 4; ++i) {
    const Group& g = groups_[i];
    std::string to = stem("dst", (i + 1) % 4);
    EXPECT_EQ(whole_at(g, {to}), to) << i;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), i + 0.5) << i;
  }
}

// A rename cut short once every photo had its temporary name: g000, g001
// and g002 take each other's names, g003 a new one. A camera that reuses
// numbers then wrote new photos at both the old and the new name of g001,
// and at g003's new name. The start cannot give them their new names: g001
// stays whole under its temporary name, g003 goes back to its old one. Both
// are told by name with where they are; the camera's files stay as they are.
TEST_F(JournalStates, ARenameThatCannotLandTellsWhereEachPhotoIs) {
  create("card", 4);
  std::vector<Move> moves;
  for (int i = 0; i < 4; ++i) {
    const Group& g = groups_[i];
    std::string to = i < 3 ? photo(g, "card", (i + 1) % 3) : (folder("card") / "h003").string() + g.photo_suffix;
    moves.push_back({photo(g, "card"), to, stem("card", i) + ".改名中" + std::to_string(i) + g.photo_suffix});
  }
  killed(after_groups(4, 2), "move_photos", moves_json(moves));
  const Group& g1 = groups_[1];
  const Group& g3 = groups_[3];
  std::map<std::string, std::string> camera{{photo(g1, "card"), "camera 1"},
                                            {photo(g1, "card", 2), "camera 2"},
                                            {moves[3].to, "camera h3"}};
  for (const auto& [path, bytes] : camera) testing::write_file(path, bytes);

  Session s(data(), cache());
  std::string told = texts(s.listing);
  EXPECT_NE(told.find("\"g001.NEF\"没改成\"g002.NEF\"，暂时叫\"g001.改名中1.NEF\""), std::string::npos) << told;
  EXPECT_NE(told.find("\"g003.jpg\"没改成\"h003.jpg\"，还叫原来的名字"), std::string::npos) << told;
  EXPECT_EQ(whole_at(g1, {stem("card", 1) + ".改名中1"}), stem("card", 1) + ".改名中1");
  EXPECT_EQ(whole_at(g3, {stem("card", 3)}), stem("card", 3));
  for (const auto& [path, bytes] : camera) EXPECT_EQ(testing::read_file(path), bytes);
  EXPECT_EQ(journal_size(), 0u);
}

// A burst of uncompressed RAW photos, one size and one second, each taking
// the next one's name, and the program dies in the second step, eight
// photos under their new names. Each old name of those holds the photo
// before it now, of the same size and time: only the inode tells it from
// the photo that left, and none is told as left under its old name. With
// another program's file at the temporary name of one photo, that photo's
// first step failed: it is told as left under its old name, for its very
// file is there; the photo before it, whose new name that is, stays whole
// under its temporary name, and is told so.
TEST_F(JournalStates, APhotoOfABurstAtItsNewNameIsNotToldAsLeftUnderItsOldOne) {
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "one photo's first step failed" : "every photo had its temporary name");
    afresh();
    ASSERT_NO_FATAL_FAILURE(create_burst("card", 16));
    ASSERT_NO_FATAL_FAILURE(expect_burst_told_truly(stuck));
  }
}

// The same on a card, whose file system numbers its files anew at every
// mount, so that size and time are all that tells a file: a file of the
// burst at an old name may be the photo that stayed or the photo before it,
// which arrived there, and is told as neither; it is the photo that stayed
// only where the photo before it is still under its temporary name.
TEST_F(JournalStates, APhotoOfABurstOnACardIsToldAsLeftOnlyWhereNoOtherCanBeThere) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "one photo's first step failed" : "every photo had its temporary name");
    afresh();
    mounted("card", testing::VolumeKind::card);
    ASSERT_NO_FATAL_FAILURE(create_burst("card", 16));
    ASSERT_NO_FATAL_FAILURE(expect_burst_told_truly(stuck));
  }
}

// Two photos swap names. Another program's file stands at the first one's
// temporary name, so that it keeps its old name; the second one got its
// temporary name, found its new one taken, and went back to its old name,
// and the program dies right then. Each is told as left under its old name,
// for its very file is there, and neither in words that would be untrue of
// it: the second one did leave its old name for its temporary one.
TEST_F(JournalStates, APhotoThatWentBackToItsOldNameIsToldTruly) {
  std::string told;
  ASSERT_NO_FATAL_FAILURE(swap_cut_short_after_going_back(told));
  for (const Group& g : groups_) {
    const std::string name = fs::path(photo(g, "card")).filename().string();
    const std::string other = fs::path(photo(groups_[1 - g.index], "card")).filename().string();
    EXPECT_NE(told.find("\"" + name + "\"没改成\"" + other + "\"，还叫原来的名字"), std::string::npos) << told;
  }
  EXPECT_EQ(told.find("临时名字"), std::string::npos) << told;
}

// The same on a card, where the two photos share size and time: either
// file may be either photo, back or never gone, and nothing is told of
// them. Both stay whole under their old names with their marks.
TEST_F(JournalStates, TwoPhotosOfABurstOnACardThatKeptTheirNamesAreNotToldOfWhatTheCardCannotTell) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  mounted("card", testing::VolumeKind::card);
  std::string told;
  ASSERT_NO_FATAL_FAILURE(swap_cut_short_after_going_back(told));
  EXPECT_EQ(told.find("没能改成新名字"), std::string::npos) << told;
}

// A burst of four photos takes each other's names and the program dies in
// the second step, two photos under their new names. The card is out at
// the next start, and the rename waits for it; put back, its folder lists
// the second photo under its new name, which is the third one's old name,
// and the photographer moves it on to dst: run to its end, or cut short
// once its files arrived, before its rows followed. That move takes over no
// step but its own photo file's: the third photo, of the same size and
// time but another inode, still gets its new name once the rename goes on.
TEST_F(JournalStates, AMoveFromAnOldNameTakesOverNoOtherPhotoOfTheBurst) {
  for (bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "the move cut short" : "the move run to its end");
    ASSERT_NO_FATAL_FAILURE(burst_photo_moved_from_old_name(cut_short, false));
  }
}

// The same on a card, which numbers its files anew as it is put back: size
// and time, which the two photos share, cannot tell the second photo from
// the third, and the move takes over no step.
TEST_F(JournalStates, AMoveFromAnOldNameOnACardTakesOverNoOtherPhotoOfTheBurst) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "the move cut short" : "the move run to its end");
    ASSERT_NO_FATAL_FAILURE(burst_photo_moved_from_old_name(cut_short, true));
  }
}

// A rename journaled by an older version, whose steps carry no identity of
// their photo files, cut short in its second step once thirty of forty
// photos took the next one's name. Then, once every photo had left its old
// name, a row there told nothing (it may be the photo before, arrived
// there), and only a temporary name said where a photo was: the start reads
// it so, and tells no photo that took its new name as left under its old.
TEST_F(JournalStates, ARenameJournaledWithoutIdentitiesIsReadAsItWasWritten) {
  create("card", 40);
  killed(after_groups(40, 2) + after_groups(30, 2), "move_photos", moves_json(shift_names("card")));
  {
    auto db = open_library_db(data() / "library.db");
    std::vector<JournaledMove> entries = *load_move_journal(*db);
    ASSERT_FALSE(entries.empty());
    for (JournaledMove& e : entries) {
      Json j = Json::parse(e.entry);
      if (j.contains("rename")) {
        for (Json& step : j["rename"])
          for (const char* key : {"size", "modifiedMs", "dev", "ino", "volume", "folderVolume"}) step.erase(key);
      } else {
        for (Json& member : j["members"]) member.erase("volume");
        j.erase("sourceVolume");
        j.erase("targetVolume");
      }
      e.entry = j.dump();
    }
    ASSERT_TRUE(update_journal(*db, entries).ok());
  }
  Session s(data(), cache());
  EXPECT_EQ(texts(s.listing).find("没能改成新名字"), std::string::npos) << texts(s.listing);
  expect_names_shifted(s, "card");
}

// Forty groups go from the card to dst and the program dies after twelve
// arrived, the thirteenth on its way. The start puts the thirteenth back and
// says how many arrived in dst and how many stayed.
TEST_F(JournalStates, AMoveCutShortIsToldHowManyArrivedAndHowManyStayed) {
  create("card", 40, {"dst"});
  killed(after_groups(12) + 1, "move_photos", moves_json(move_all("card", "dst")));
  Session s(data(), cache());
  EXPECT_EQ(texts(s.listing), "上次往\"" + folder("dst").string() + "\"移动照片时中断了：12 张已经移过去，28 张留在原来的文件夹\n");
  for (const Group& g : groups_) EXPECT_EQ(whole_at(g, {stem("card", g.index), stem("dst", g.index)}),
                                           stem(g.index < 12 ? "dst" : "card", g.index));
}

// The move of the card's photos to dst dies before any file went, and the
// start waits for the card. Back, the card's photos are renamed by the
// photographer before anything settled the move: the move is still told.
TEST_F(JournalStates, AMoveTakenOverBeforeItSettledIsStillTold) {
  create("card", 2, {"dst"});
  killed(1, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_GE(journal_size(), 1u);
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    ASSERT_TRUE(s.listing.contains("waiting"));
    fs::rename(folder("card.away"), folder("card"));
    std::vector<Move> rename;
    for (const Group& g : groups_)
      rename.push_back({photo(g, "card"), stem("card", g.index) + "-heron" + g.photo_suffix});
    s.call("move_photos", moves_json(rename));
  }
  Session s(data(), cache());
  EXPECT_EQ(texts(s.listing), "上次往\"" + folder("dst").string() + "\"移动照片时中断了：2 张留在原来的文件夹\n");
  EXPECT_EQ(journal_size(), 0u);
}

// A rename on the card dies before any file moved, and the start waits for
// the card, which is away. Back, g000 is moved on to other before anything
// settled the rename, and that move dies too before any file went. The
// rename no longer asks anything of g000: it keeps its name, and g001,
// whose new name g000 holds, keeps its own; both with their marks.
TEST_F(JournalStates, ARenameStepTakenOverByALaterMoveIsDropped) {
  create("card", 2, {"other"});
  killed(1, "move_photos", moves_json(shift_names("card")));
  ASSERT_EQ(journal_size(), 1u);
  ASSERT_TRUE(temporary_names("card").empty());
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card"));
  killed(1, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "other")}}));
  ASSERT_EQ(journal_size(), 2u);
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  for (int n : {0, 1}) {
    EXPECT_EQ(whole_at(groups_[n], {stem("card", n)}), stem("card", n)) << n;
    EXPECT_FALSE(fs::exists(photo(groups_[n], "other"))) << n;
    EXPECT_EQ(sharpness_at(s.db(), photo(groups_[n], "card")), n + 0.5) << n;
  }
}

// The same, but the photographer's move of g000 to other runs to its end
// and its entry goes; g000 is then moved back to the card under its name.
// The rename no longer asks anything of it: g000 keeps its name, and g001,
// whose new name it holds, keeps its own.
TEST_F(JournalStates, ARenameStepTakenOverByAMoveThatRanToItsEndIsDropped) {
  create("card", 2, {"other"});
  killed(1, "move_photos", moves_json(shift_names("card")));
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card"));
  run_alone("move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "other")}}));
  ASSERT_EQ(whole_at(groups_[0], {stem("other", 0)}), stem("other", 0));
  run_alone("move_photos", moves_json({{photo(groups_[0], "other"), photo(groups_[0], "card")}}));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  for (int n : {0, 1}) {
    EXPECT_EQ(whole_at(groups_[n], {stem("card", n)}), stem("card", n)) << n;
    EXPECT_EQ(sharpness_at(s.db(), photo(groups_[n], "card")), n + 0.5) << n;
  }
}

// A rename of g000 to h000 on a card dies before any file moved, and the
// start waits for the card, which is away. It comes back under another path
// and is added there; the photographer moves g000 on from there to dst, and
// that move dies once every file went. Its start finishes it; then the
// card's old path is taken out of the library. The later move took the very
// photo file the rename was to rename: the rename no longer asks anything of
// it, and dst, which holds it under its old name, is not the card. g000
// stays in dst under its name, listed there.
TEST_F(JournalStates, ARenameStepWhosePhotoWasMovedOnFromItsCardUnderAnotherPathIsDropped) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  const std::string via = stem("card", 0) + ".改名中0" + g.photo_suffix;
  killed(1, "move_photos", moves_json({{photo(g, "card"), (folder("card") / "h000").string() + g.photo_suffix, via}}));
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card2"));
  { Session(data(), cache()).call("add_folder", Json{{"path", folder("card2").string()}}); }
  killed(after_groups(1) - 1, "move_photos", moves_json({{photo(g, "card2"), photo(g, "dst")}}));
  ASSERT_EQ(journal_size(), 2u);
  ASSERT_EQ(whole_at(g, {stem("card2", 0), stem("dst", 0)}), stem("dst", 0));
  folder_commands({{"remove_folder", "card"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("dst", 0), (folder("dst") / "h000").string(), stem("card2", 0)}), stem("dst", 0));
  EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
}

// A rename of g000 (JPEG, RAW and sidecar) to h000 dies once its JPEG took
// the temporary name; another program then writes a file at the name the
// JPEG left, one at the RAW's temporary name and one at the sidecar's new
// name. The move to the temporary name is left apart, other files at both
// its ends, and the group cannot go on whole to its new name: the rename
// goes no further, for its photo under the temporary name would take the other
// program's RAW along as its own. Every file stays where it is, the other
// program's as they are, and the start says so.
TEST_F(JournalStates, ARenameWhoseMoveToItsTemporaryNameWasLeftApartGoesNoFurther) {
  bool reached = false;
  std::string old, via, to;
  for (long kill_at = 2; kill_at < 10 && !reached; ++kill_at) {
    afresh();
    create("card", 1);
    old = stem("card", 0), via = old + ".改名中0", to = (folder("card") / "h000").string();
    killed(kill_at, "move_photos", moves_json({{old + ".JPG", to + ".JPG", via + ".JPG"}}));
    reached = fs::exists(via + ".JPG") && fs::exists(old + ".CR3");
  }
  ASSERT_TRUE(reached);
  testing::write_file(old + ".JPG", "another program's JPEG");
  testing::write_file(via + ".CR3", "another program's RAW");
  testing::write_file(to + ".xmp", "another program's sidecar at the new name");
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(testing::read_file(old + ".JPG"), "another program's JPEG");
  EXPECT_EQ(testing::read_file(via + ".CR3"), "another program's RAW");
  EXPECT_EQ(testing::read_file(to + ".xmp"), "another program's sidecar at the new name");
  for (const char* suffix : {".JPG", ".CR3"}) EXPECT_FALSE(fs::exists(to + suffix)) << suffix;
  for (const auto& f : groups_[0].files) {
    std::string at = (f.suffix == ".JPG" ? via : old) + f.suffix;
    EXPECT_EQ(testing::fnv1a(testing::read_file(at)), f.hash) << at;
  }
  EXPECT_NE(texts(s.listing).find("g000.JPG"), std::string::npos) << texts(s.listing);
}

// A rename of g000 (JPEG, RAW and sidecar) to h000 dies once its JPEG went
// on from the temporary name to the new one, the RAW and sidecar still
// under the temporary name; another program then writes a file at the
// temporary name the JPEG left and one at the RAW's new name. The group can
// neither go on nor back to its temporary name whole: each file goes back
// to its old name, which is free, the other program's files left as they
// are, whenever the start that settles it is killed; the photo keeps its
// marks there, and the page is told it kept its old name.
TEST_F(JournalStates, ARenameLeftApartAtItsNewNameGoesBackWholeToItsOldName) {
  long kill_at = 0;
  std::string old, via, to;
  for (long at = 2; at < 16 && !kill_at; ++at) {
    afresh();
    create("card", 1);
    old = stem("card", 0), via = old + ".改名中0", to = (folder("card") / "h000").string();
    killed(at, "move_photos", moves_json({{old + ".JPG", to + ".JPG", via + ".JPG"}}));
    if (fs::exists(to + ".JPG") && fs::exists(via + ".CR3")) kill_at = at;
  }
  ASSERT_NE(kill_at, 0);
  // The start that settles it killed at each of its kill points, then run
  // to the end (0: not killed).
  for (long start_kill = 0; start_kill < 16; ++start_kill) {
    SCOPED_TRACE("the start killed at " + std::to_string(start_kill));
    afresh();
    create("card", 1);
    killed(kill_at, "move_photos", moves_json({{old + ".JPG", to + ".JPG", via + ".JPG"}}));
    testing::kill_and_restart(0, start_kill, data(), cache(), [&] {
      testing::write_file(via + ".JPG", "another program's JPEG");
      testing::write_file(to + ".CR3", "another program's RAW");
    });
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(whole_at(groups_[0], {old}), old);
    EXPECT_EQ(testing::read_file(via + ".JPG"), "another program's JPEG");
    EXPECT_EQ(testing::read_file(to + ".CR3"), "another program's RAW");
    for (const char* name : {".CR3", ".xmp"}) EXPECT_FALSE(fs::exists(via + name)) << name;
    for (const char* name : {".JPG", ".xmp"}) EXPECT_FALSE(fs::exists(to + name)) << name;
    EXPECT_EQ(sharpness_at(s.db(), old + ".JPG"), 0.5);
    EXPECT_NE(texts(s.listing).find("\"g000.JPG\"没改成\"h000.JPG\"，还叫原来的名字"), std::string::npos)
        << texts(s.listing);
  }
}

// The photographer swaps the names of g000 (JPEG, RAW and sidecar) and g001
// (RAW and sidecar) on the card, and the program dies while g000 goes on
// from its temporary name: its JPEG and RAW under g001's names, its sidecar
// alone under the temporary one; g001 whole under its own temporary name.
// The card comes back under another path and is added; the photographer
// moves g001 on, under its temporary name, to dst, then takes the card's
// old path out of the library. The sidecar left alone, which no move of the
// user carries, tells the card's folder, not g001's name in dst: g000 goes
// on whole to g001's names there, with its marks, and g001 stays where it
// was sent.
TEST_F(JournalStates, ASidecarLeftAloneTellsTheCardOverARenamesPhotoMovedOn) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    create("card", 2, {"dst"});
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    const std::string via0 = stem("card", 0) + ".改名中0", via1 = stem("card", 1) + ".改名中1";
    reached = fs::exists(stem("card", 1) + ".JPG") && fs::exists(stem("card", 1) + ".CR3") &&
              fs::exists(via0 + ".xmp") && fs::exists(via1 + ".NEF") && fs::exists(via1 + ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group &g0 = groups_[0], &g1 = groups_[1];
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card2"));
  const std::string moved_on = stem("dst", 1) + ".改名中1";
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("move_photos", moves_json({{stem("card2", 1) + ".改名中1.NEF", moved_on + ".NEF"}}));
  }
  Session s(data(), cache());
  s.call("remove_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g0, {stem("card2", 0), stem("card2", 0) + ".改名中0", stem("card2", 1)}), stem("card2", 1));
  EXPECT_EQ(sharpness_at(s.db(), photo(g0, "card2", 1)), 0.5);
  EXPECT_EQ(whole_at(g1, {stem("card2", 1) + ".改名中1", moved_on}), moved_on);
  EXPECT_TRUE(listed(s.db(), moved_on + ".NEF"));
}

// g004 (JPEG, RAW and sidecar) arrived in dst, on another file system, from
// the card when the program died, before the card's files could be looked
// for: the card is away at the start. The photographer swaps the names of
// g000 and g004 in dst, and that program dies too once g000 took g004's
// names with its marks, g004 whole under its temporary name; the rename
// waits for the card with the move. A folder check of dst meanwhile leaves
// g004's photo file out under its temporary name, but the RAW beside it,
// which no entry names, is still that photo's and no photo of its own: once
// the card is back the rename takes the whole group to g000's names, with
// its marks.
TEST_F(JournalStates, AFolderCheckKeepsTheRawOfARenamesPhotoThatWaits) {
  auto all_at = [](const Group& g, const std::string& at) {
    return std::all_of(g.files.begin(), g.files.end(), [&](const auto& f) { return fs::exists(at + f.suffix); });
  };
  // g000 moved to dst; g004's move killed at `card_kill`.
  auto to_dst = [&](long card_kill) {
    afresh();
    if (!on_another_volume("dst")) return false;
    create("card", 5, {"dst"});
    const Group &g0 = groups_[0], &g4 = groups_[4];
    Session(data(), cache()).call("move_photos", moves_json({{photo(g0, "card"), photo(g0, "dst")}}));
    killed(card_kill, "move_photos", moves_json({{photo(g4, "card"), photo(g4, "dst")}}));
    return true;
  };
  long card_kill = 0;
  for (long k = 2; k < 20 && !card_kill; ++k) {
    if (!to_dst(k)) GTEST_SKIP() << "no second file system";
    if (all_at(groups_[4], stem("dst", 4)) && journal_size() == 1) card_kill = k;
  }
  ASSERT_NE(card_kill, 0);
  bool reached = false;
  for (long kill_at = 2; kill_at < 30 && !reached; ++kill_at) {
    to_dst(card_kill);
    const Group &g0 = groups_[0], &g4 = groups_[4];
    fs::rename(folder("card"), folder("card.away"));
    { Session s(data(), cache()); }
    const std::string via4 = stem("dst", 4) + ".改名中1";
    killed(kill_at, "move_photos",
           moves_json({{photo(g0, "dst"), photo(g0, "dst", 4), stem("dst", 0) + ".改名中0.JPG"},
                       {photo(g4, "dst"), photo(g4, "dst", 0), via4 + ".JPG"}}));
    auto db = open_library_db(data() / "library.db");
    reached = all_at(g4, via4) && sharpness_at(*db, photo(g0, "dst", 4)) == 0.5;
  }
  ASSERT_TRUE(reached);
  const Group &g0 = groups_[0], &g4 = groups_[4];
  const std::string via4 = stem("dst", 4) + ".改名中1";
  {
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("dst").string()}});
    EXPECT_FALSE(listed(s.db(), via4 + ".CR3"));
  }
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g0, {stem("card", 0), stem("dst", 4)}), stem("dst", 4));
  EXPECT_EQ(whole_at(g4, {stem("card", 4), via4, stem("dst", 0)}), stem("dst", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g0, "dst", 4)), 0.5);
  EXPECT_EQ(sharpness_at(s.db(), photo(g4, "dst", 0)), 4.5);
}

// A rename of g000 (JPEG, RAW and sidecar) to h000 dies with its move to
// the temporary name journaled and no file gone yet; the card is away at the
// start, then added under another path, where the photographer moves the
// group on to k000 and a camera writes a RAW at g000's temporary RAW name.
// The card is back at its old path: the move's photo file is under neither
// of its names, so the group was taken on from there; the camera's RAW is
// not the move's and stays under its name, and the group stays at k000.
TEST_F(JournalStates, AMoveWhosePhotoIsUnderNeitherNameTakesNoOtherFileBack) {
  bool reached = false;
  std::string old, via;
  for (long kill_at = 1; kill_at < 10 && !reached; ++kill_at) {
    afresh();
    create("card", 1);
    old = stem("card", 0), via = old + ".改名中0";
    const std::string to = (folder("card") / "h000").string();
    killed(kill_at, "move_photos", moves_json({{old + ".JPG", to + ".JPG", via + ".JPG"}}));
    reached = journal_size() == 2 && std::all_of(groups_[0].files.begin(), groups_[0].files.end(),
                                                 [&](const auto& f) { return fs::exists(old + f.suffix); });
  }
  ASSERT_TRUE(reached);
  fs::rename(folder("card"), folder("card2"));
  { Session s(data(), cache()); }
  const std::string moved_on = (folder("card2") / "k000").string();
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("move_photos", moves_json({{stem("card2", 0) + ".JPG", moved_on + ".JPG"}}));
  }
  testing::write_file(stem("card2", 0) + ".改名中0.CR3", "a camera's RAW");
  fs::rename(folder("card2"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(testing::read_file(via + ".CR3"), "a camera's RAW");
  EXPECT_FALSE(fs::exists(old + ".CR3"));
  EXPECT_FALSE(fs::exists(via + ".JPG"));
  EXPECT_EQ(whole_at(groups_[0], {(folder("card") / "k000").string(), old}), (folder("card") / "k000").string());
}

// A rename on the card dies once g000, g001 and g002 took their new names,
// g003 still under its temporary name, and the start waits for the card,
// which is away. Back, the photo now at g003.jpg (g002, under its new name)
// is moved on to other before anything settled the rename, and that move
// dies too before any file went. That move took another photo from g003's
// old name, not g003's: the rename still gives g003 its new name, and every
// group ends under the next one's name with its marks.
TEST_F(JournalStates, AMoveOfAPhotoUnderItsNewNameLeavesTheStepWhoseOldNameItIs) {
  create("card", 4, {"other"});
  killed(after_groups(3, after_groups(4, 2) + 4), "move_photos", moves_json(shift_names("card")));
  ASSERT_EQ(temporary_names("card"), std::vector<std::string>{stem("card", 3) + ".改名中3.jpg"});
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card"));
  size_t journaled = journal_size();
  killed(1, "move_photos", moves_json({{photo(groups_[3], "card"), photo(groups_[3], "other")}}));
  ASSERT_EQ(journal_size(), journaled + 1);
  Session s(data(), cache());
  expect_names_shifted(s, "card");
}

// A group's JPEG and RAW reached dst when the program died, its sidecar
// not yet; the card was then mounted under another path and added there,
// and its old path taken out of the library. The sidecar left on the card
// tells the card at its new path: the group finishes in dst with its marks.
TEST_F(JournalStates, AFileNotMovedYetTellsItsCardAddedUnderAnotherPath) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(3, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".CR3") && fs::exists(stem("card", 0) + ".xmp"));
  fs::rename(folder("card"), folder("card2"));
  folder_commands({{"add_folder", "card2"}, {"remove_folder", "card"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("dst", 0)}), stem("dst", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// The same, but the card is away again (its new path not on disk) when its
// old path is taken out of the library, and comes back to its new path
// only later. The sidecar left on the card without its photo is a file no
// move of the photographer carries: it still tells the card, and the group
// finishes in dst with its marks.
TEST_F(JournalStates, ASidecarLeftWithoutItsPhotoTellsItsCardBackLaterUnderAnotherPath) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(3, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".CR3") && fs::exists(stem("card", 0) + ".xmp"));
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("card.away"), folder("card2"));
  folder_commands({{"add_folder", "card2"}});
  fs::rename(folder("card2"), folder("card.away"));
  folder_commands({{"remove_folder", "card"}});
  fs::rename(folder("card.away"), folder("card2"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("dst", 0)}), stem("dst", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// A move from the card to dst dies once the photo files arrived and before
// the sidecar left the card. dst comes back under another path, is added
// there, and is away again when its old path is taken out of the library:
// the folder holding the arrived files cannot be looked into then. Back on
// disk at its new path, it is looked into at the next start as it would
// have been at the leaving: the group ends whole in one place with its
// marks, and the start tells where.
TEST_F(JournalStates, AFolderAwayAsAnotherLeftIsLookedIntoWhenItIsBack) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(3, "move_photos", moves_json(move_all("card", "dst")));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".CR3") && fs::exists(stem("card", 0) + ".xmp"));
  fs::rename(folder("dst"), folder("dst2"));
  folder_commands({{"add_folder", "dst2"}});
  fs::rename(folder("dst2"), folder("dst.away"));
  folder_commands({{"remove_folder", "dst"}});
  fs::rename(folder("dst.away"), folder("dst2"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  std::optional<std::string> at = whole_at(g, {stem("card", 0), stem("dst2", 0)});
  ASSERT_TRUE(at);
  EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), 0.5);
  EXPECT_NE(texts(s.listing).find(folder("dst2").string()), std::string::npos) << texts(s.listing);
}

// A move of two groups from the card to dst dies once the first arrived
// and the second's photo file with it. The card and another library folder
// are away at the start, and the card is taken out of the library. Back on
// disk, before anything looked into it, that folder receives the first
// group from dst: a photo the card held once, under its own name and file,
// which tells nothing of the card. Added again at its path, the card gives
// the second group the rest of its files in dst, every group whole with its
// marks.
TEST_F(JournalStates, APhotoMovedIntoAFolderNotLookedIntoYetDoesNotTellTheCard) {
  create("card", 2, {"dst", "other"});
  const Group& split = groups_[0];
  const Group& moved = groups_[1];
  killed(5, "move_photos", moves_json({{photo(moved, "card"), photo(moved, "dst")},
                                       {photo(split, "card"), photo(split, "dst")}}));
  ASSERT_TRUE(fs::exists(photo(split, "dst")) && fs::exists(stem("card", 0) + ".CR3") &&
              fs::exists(photo(moved, "dst")));
  fs::rename(folder("card"), folder("card.away"));
  fs::rename(folder("other"), folder("other.away"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    fs::rename(folder("other.away"), folder("other"));
    s.call("move_photos", moves_json({{photo(moved, "dst"), photo(moved, "other")}}));
  }
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(split, {stem("card", 0), stem("dst", 0), stem("other", 0)}), stem("dst", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(split, "dst")), 0.5);
  EXPECT_EQ(whole_at(moved, {stem("card", 1), stem("dst", 1), stem("other", 1)}), stem("other", 1));
  EXPECT_EQ(sharpness_at(s.db(), photo(moved, "other")), 1.5);
}

// Two photos in dst swap names, and the program dies once the first is
// under its temporary name; a move of g000 from the card to dst was cut
// short before. dst and the card are away at the start, and the card is
// taken out of the library. dst back on disk, the photographer, from the
// listing as it was, renames the second photo, still at its old name: the
// move into dst settles the journal first, and the swap puts the first
// photo at that name. That photo is not the one picked: it is not
// renamed, the page is told, and the swap ends as asked.
TEST_F(JournalStates, APhotoThatTheJournalPutAtAPickedPathIsNotMovedInItsPlace) {
  create("card", 6, {"dst"});
  std::vector<const Group*> pair;
  for (size_t i = 1; i < groups_.size() && pair.size() < 2; ++i)
    if (pair.empty() || groups_[i].photo_suffix == pair.front()->photo_suffix) pair.push_back(&groups_[i]);
  ASSERT_EQ(pair.size(), 2u);
  const Group& a = *pair[0];
  const Group& b = *pair[1];
  {
    Session s(data(), cache());
    Json r = s.call("move_photos", moves_json({{photo(a, "card"), photo(a, "dst")}, {photo(b, "card"), photo(b, "dst")}}));
    ASSERT_EQ(r["moved"].size(), 2u) << r.dump();
  }
  const Group& g0 = groups_[0];
  bool split = false;
  for (long kill_at = 2; kill_at < 20 && !split; ++kill_at) {
    killed(kill_at, "move_photos", moves_json({{photo(g0, "card"), photo(g0, "dst")}}));
    size_t at_card = 0, at_dst = 0;
    for (const auto& f : g0.files) {
      at_card += fs::exists(stem("card", 0) + f.suffix);
      at_dst += fs::exists(stem("dst", 0) + f.suffix);
    }
    split = at_card > 0 && at_dst > 0;
    if (!split) {
      ASSERT_EQ(at_card, g0.files.size());
      Session s(data(), cache());
    }
  }
  ASSERT_TRUE(split);
  const std::string a_via = stem("dst", a.index) + ".改名中0" + a.photo_suffix;
  const std::string b_via = stem("dst", b.index) + ".改名中1" + b.photo_suffix;
  const std::vector<Move> swap = {{photo(a, "dst"), photo(b, "dst"), a_via}, {photo(b, "dst"), photo(a, "dst"), b_via}};
  bool half = false;
  for (long kill_at = 2; kill_at < 40 && !half; ++kill_at) {
    killed(kill_at, "move_photos", moves_json(swap));
    half = fs::exists(a_via) && fs::exists(photo(b, "dst"));
    ASSERT_TRUE(half || fs::exists(photo(a, "dst"))) << "the swap went past its first photo";
  }
  ASSERT_TRUE(half);
  fs::rename(folder("card"), folder("card.away"));
  card_out_while_dst_away("dst");
  // The page sends the move with no start in between, from the listing it
  // has.
  const std::string picked = photo(b, "dst");
  const std::string asked = stem("dst", 9) + b.photo_suffix;
  Json r;
  {
    auto db = open_library_db(data() / "library.db");
    auto inner = std::make_shared<Inner>();
    (void)refresh_library_roots(*inner, *db);
    AccountState account;
    Pending pending;
    testing::NoApp app;
    CommandContext ctx{*db, inner, account, pending, app};
    r = answer(run(ctx, "move_photos", moves_json({{picked, asked}})));
  }
  Session s(data(), cache());
  EXPECT_EQ(r["moved"].size(), 0u) << r.dump();
  ASSERT_EQ(r["failed"].size(), 1u) << r.dump();
  EXPECT_EQ(r["failed"][0]["path"], picked);
  EXPECT_FALSE(fs::exists(asked));
  EXPECT_EQ(whole_at(a, {stem("dst", b.index)}), stem("dst", b.index));
  EXPECT_EQ(whole_at(b, {stem("dst", a.index)}), stem("dst", a.index));
  EXPECT_EQ(sharpness_at(s.db(), photo(a, "dst", b.index)), a.index + 0.5);
}

// A move of g003 to dst dies before any file went; dst is away at the
// start, which finds the group whole on the card: the move has only its
// copies in dst to delete, should there be any. dst is taken out of the
// library; a camera writes a new photo at g003's name in it, and the
// photographer renames g003 on the card. Added again, dst keeps the new
// photo: it is no copy of the group's, and nothing brings it to the card.
TEST_F(JournalStates, AMoveLeftWithItsCopiesToDeleteTouchesNoOtherFile) {
  create("card", 4, {"dst"});
  const Group& g = groups_[3];
  killed(1, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("dst"), folder("dst.away"));
  std::string renamed = stem("card", 3) + "-heron" + g.photo_suffix;
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
    testing::write_file(folder("dst.away") / fs::path(photo(g, "dst")).filename(), "a new photo from the camera");
    s.call("move_photos", moves_json({{photo(g, "card"), renamed}}));
  }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(testing::read_file(photo(g, "dst")), "a new photo from the camera");
  EXPECT_FALSE(fs::exists(photo(g, "card")));
  EXPECT_EQ(testing::fnv1a(testing::read_file(renamed)), g.files[0].hash);
}

// A move of g003 to dst, on another file system, dies once its copy is
// whole there and before the card's file is deleted; dst is away at the
// start, which keeps g003 on the card. dst comes back under another path
// and is added there, and its old path taken out: the copy is known by its
// bytes and goes, and g003 stays on the card with its marks.
TEST_F(JournalStates, ACopyLeftInAFolderFoundUnderAnotherPathGoes) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 4, {"dst"});
    killed(kill_at, "move_photos", moves_json({{photo(groups_[3], "card"), photo(groups_[3], "dst")}}));
    reached = fs::exists(photo(groups_[3], "dst")) && fs::exists(photo(groups_[3], "card")) && move_temps("dst") == 0;
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[3];
  on_another_volume("dst.away");
  on_another_volume("dst2");
  fs::rename(folder("dst"), folder("dst.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("dst.away"), folder("dst2"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst2").string()}});
  s.call("remove_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_FALSE(fs::exists(photo(g, "dst2")));
  EXPECT_EQ(whole_at(g, {stem("card", 3)}), stem("card", 3));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 3.5);
}

// A move of g000 to dst, on another file system, dies with a copy of ours
// left at one end: the photo's copy in dst before the card's file was
// deleted, or, every file arrived, the sidecar still on the card. The end
// holding the copy is away at the start, which keeps the group at the other.
// Then that end is away and the copy's end back (at its path, or given a new
// one): a file can be told a copy only beside the group's own, so it waits.
// Once the group's end is back it goes, and g000 is whole with its marks.
TEST_F(JournalStates, ACopyWaitsForTheGroupItCopiesToBeSeen) {
  struct Case {
    bool arrived, relocated;
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    const std::string kept = c.arrived ? "dst" : "card", copy = c.arrived ? "card" : "dst";
    SCOPED_TRACE("group in " + kept + (c.relocated ? ", " + copy + " given a new path" : ""));
    auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
    bool reached = false;
    for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
      create("card", 1, {"dst"});
      killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
      reached = move_temps("dst") == 0 &&
                (c.arrived ? there("dst", ".JPG") && there("dst", ".CR3") && there("dst", ".xmp") && there("card", ".xmp")
                           : there("dst", ".JPG") && there("card", ".JPG") && !there("dst", ".CR3"));
    }
    ASSERT_TRUE(reached);
    const Group& g = groups_[0];
    const std::string back = c.relocated ? copy + "2" : copy;
    on_another_volume("dst.away");
    if (copy == "dst") on_another_volume("dst2");
    fs::rename(folder(copy), folder(copy + ".away"));
    { Session s(data(), cache()); }
    fs::rename(folder(kept), folder(kept + ".away"));
    fs::rename(folder(copy + ".away"), folder(back));
    {
      Session s(data(), cache());
      if (c.relocated) s.call("relocate_folder", Json{{"old", folder(copy).string()}, {"new", folder(back).string()}});
      EXPECT_EQ(journal_size(), 1u);
    }
    fs::rename(folder(kept + ".away"), folder(kept));
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(whole_at(g, {stem(kept, 0), stem(back, 0)}), stem(kept, 0));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, kept)), 0.5);
  }
}

// A group moves from the card, on another file system, to dst; the program
// dies while its RAW is copied (the JPEG arrived, the RAW's partial copy in
// dst). dst is away; the card is taken out of the library (the move kept
// aside for it), and dst is given a new path. dst's files, which have the
// card's names, do not pass for the card found there: added again, the card
// sends the rest of the group on, whole in dst with its marks.
TEST_F(JournalStates, ATargetGivenANewPathIsNotTakenForTheSourceKeptAside) {
  bool reached = kill_mid_raw_copy();
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    fs::rename(folder("dst.away"), folder("dst2"));
    s.call("relocate_folder", Json{{"old", folder("dst").string()}, {"new", folder("dst2").string()}});
    s.call("add_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst2"), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("dst2", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 0.5);
}

// Every file of g000 arrived in dst, on another file system, when the
// program died before deleting the sidecar on the card; the card was away
// at the start. Meanwhile the marks were written into the sidecar in dst.
// Back, the card's sidecar is the journaled file itself, which the move was
// to delete: it goes, though it is no longer a copy of the one in dst.
TEST_F(JournalStates, TheOriginalLeftAtTheSourceGoesThoughItsCopyChanged) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
    reached = there("dst", ".JPG") && there("dst", ".CR3") && there("dst", ".xmp") && there("card", ".xmp");
  }
  ASSERT_TRUE(reached);
  Group& g = groups_[0];
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  edit(g, stem("dst", 0), ".xmp", testing::read_file(stem("dst", 0) + ".xmp") + "<!-- marks -->");
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_FALSE(there("card", ".xmp"));
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("dst", 0));
}

// The same move cut short, the card away at the start, which lists the
// group in dst. Then dst is away too, the card is taken out of the library,
// and both come back under other paths: dst2 is added, then card2, and
// dst's old path is taken out. The sidecar left on the card without its
// photo tells card2 though dst is not at its own path either (dst never
// holds a sidecar so), and once dst's files are found in dst2 the sidecar
// on the card goes then and there: the group is whole in dst2 with its
// marks, nothing left to wait for the next start.
TEST_F(JournalStates, TheOriginalLeftAtTheSourceTellsItsCardWhileBothAreUnderOtherPaths) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
    reached = there("dst", ".JPG") && there("dst", ".CR3") && there("dst", ".xmp") && there("card", ".xmp") &&
              !there("card", ".JPG") && !there("card", ".CR3");
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  on_another_volume("dst.away");
  on_another_volume("dst2");
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("dst"), folder("dst.away"));
  folder_commands({{"remove_folder", "card"}});
  ASSERT_EQ(aside_size(), 1u);
  fs::rename(folder("dst.away"), folder("dst2"));
  fs::rename(folder("card.away"), folder("card2"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst2").string()}});
  s.call("add_folder", Json{{"path", folder("card2").string()}});
  s.call("remove_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("dst2", 0)}), stem("dst2", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 0.5);
}

// Five groups go from a card (exFAT through FUSE) to src, on another file
// system; the program dies once g000's JPEG arrived in src, its RAW and
// sidecar still on the card, and the card is full when the program starts
// again. The move goes back (the RAW never arrived), which the full card
// refuses: the start tells the batch with that one as not settled this
// time, not as waiting for a folder (the card is there), and tells why
// once, with what to do about a full disk; the folder checks that try it
// again say nothing more. With room made on the card, the next check puts
// g000 back, whole, with its marks.
TEST_F(JournalStates, AMoveAFullCardHoldsBackIsToldOnceWithItsCause) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  mounted("card", testing::VolumeKind::card);
  const auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    for (const auto& e : fs::directory_iterator(folder("card"))) fs::remove_all(e.path());
    fs::remove_all(folder("src"));
    fs::remove_all(data());
    groups_.clear();
    create("card", 5, {"src"});
    killed(kill_at, "move_photos", moves_json(move_all("card", "src")));
    reached = there("src", ".JPG") && !there("card", ".JPG") && there("card", ".CR3") && !there("src", ".CR3");
  }
  ASSERT_TRUE(reached) << "no kill point leaves g000's JPEG alone in src";
  testing::fill_disk(folder("card"));
  {
    Session s(data(), cache());
    const std::string said = texts(s.listing);
    EXPECT_NE(said.find("4 张留在原来的文件夹，1 张这次没能收尾"), std::string::npos) << said;
    EXPECT_EQ(said.find("接上"), std::string::npos) << said;
    ASSERT_EQ(s.listing["unsettled"].size(), 1u) << said;
    EXPECT_NE(s.listing["unsettled"][0].get<std::string>().find("磁盘满了，腾出空间后"), std::string::npos) << said;
    EXPECT_FALSE(s.listing.contains("waiting"));
    for (int check = 0; check < 2; ++check)
      for (const char* f : {"src", "card"}) {
        Json checked = s.call("rescan_folder", Json{{"path", folder(f).string()}});
        EXPECT_EQ(texts(checked), "") << "check " << check << " of " << f;
      }
    EXPECT_EQ(journal_size(), 1u);
    fs::remove(folder("card") / "filler");
    Json checked = s.call("rescan_folder", Json{{"path", folder("card").string()}});
    EXPECT_NE(texts(checked).find("1 张留在原来的文件夹"), std::string::npos) << texts(checked);
    EXPECT_EQ(journal_size(), 0u);
  }
  Session s(data(), cache());
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  expect_each_whole_at(s, [&](const Group& g) { return stem("card", g.index); });
}

// A move that cannot be settled (its photo file is held in dst, which the
// way back needs) stays, and the page is told what to do about it.
TEST_F(JournalStates, WhatCannotBeSettledSaysWhatTheUserCanDo) {
  create("card", 4, {"dst"});
  const Group& g = groups_[0];
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  testing::HeldFile held(photo(g, "dst"));
  if (!held.held()) GTEST_SKIP() << "no way to hold a file here";
  Session s(data(), cache());
  std::string said = texts(s.listing);
  EXPECT_NE(said.find("g000.JPG"), std::string::npos) << said;
  EXPECT_NE(said.find("改好后重新打开岚渡集"), std::string::npos) << said;
  EXPECT_EQ(journal_size(), 1u);
}

// Another program's file at a name of the group is another photo's: a move
// whose files all arrived finishes around a new file at its sidecar's old
// name, and a trash that took the photo and its RAW leaves a new file at the
// photo's old name; both are told, and the next check lists the new files.
TEST_F(JournalStates, ANewFileAtAJournaledNameIsLeftListedAndTold) {
  create("card", 4, {"dst"});
  Group& moved = groups_[0];
  Group& trashed = groups_[2];
  killed(4, "move_photos", moves_json({{photo(moved, "card"), photo(moved, "dst")}}));
  testing::write_file(stem("card", 0) + ".xmp", "another program's sidecar");
  ASSERT_EQ(journal_size(), 1u);
  {
    Session s(data(), cache());
    EXPECT_EQ(whole_at(moved, {stem("dst", 0)}), stem("dst", 0));
    for (const char* suffix : {".JPG", ".CR3"}) EXPECT_FALSE(fs::exists(stem("card", 0) + suffix));
    EXPECT_EQ(testing::read_file(stem("card", 0) + ".xmp"), "another program's sidecar");
    EXPECT_NE(texts(s.listing).find("\"g000.xmp\""), std::string::npos) << texts(s.listing);
  }
  // g002 is a JPEG with its sidecar: killed once the JPEG went.
  {
    // A private trash: the user's own must not fill up with test files.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
    killed(2, "trash_photos", Json{{"paths", Json::array({photo(trashed, "card")})}});
    testing::write_file(photo(trashed, "card"), "a new photo from the camera");
    Session s(data(), cache());
    EXPECT_FALSE(fs::exists(stem("card", 2) + ".jpg.xmp"));
    EXPECT_EQ(testing::read_file(photo(trashed, "card")), "a new photo from the camera");
    EXPECT_NE(texts(s.listing).find("\"g002.jpg\""), std::string::npos) << texts(s.listing);
    s.call("rescan_folder", Json{{"path", folder("card").string()}});
    EXPECT_TRUE(listed(s.db(), photo(trashed, "card")));
  }
}

// A move across volumes cut short with our copy left at one end while the
// other end is away: g000's files all arrived in dst with the sidecar still
// on the card, the card away; or only the JPEG copied to dst, dst away, and
// the group staying on the card. The folder of the group is then taken out
// of the library and added again at its path before the other comes back.
// It lists nothing yet when it is added, which tells of no later move: once
// the other folder is back, our copy there goes, and the group is whole
// there, listed by the folder check with its marks.
TEST_F(JournalStates, ACopyLeftAwayGoesAfterTheGroupsFolderIsAddedAgain) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  struct Case {
    std::string away, readded;
    bool arrived;
  };
  for (const Case& c : {Case{"card", "dst", true}, Case{"dst", "card", false}}) {
    SCOPED_TRACE(c.readded + " added again");
    bool reached = false;
    for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
      create("card", 1, {"dst"});
      killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
      reached = c.arrived ? there("dst", ".JPG") && there("dst", ".CR3") && there("dst", ".xmp") && there("card", ".xmp")
                          : there("dst", ".JPG") && there("card", ".JPG") && !there("dst", ".CR3");
    }
    ASSERT_TRUE(reached);
    const Group& g = groups_[0];
    if (c.away == "dst") on_another_volume("dst.away");
    fs::rename(folder(c.away), folder(c.away + ".away"));
    {
      Session s(data(), cache());
      s.call("remove_folder", Json{{"path", folder(c.readded).string()}});
      s.call("add_folder", Json{{"path", folder(c.readded).string()}});
    }
    fs::rename(folder(c.away + ".away"), folder(c.away));
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem(c.readded, 0));
    s.call("rescan_folder", Json{{"path", folder(c.readded).string()}});
    EXPECT_TRUE(listed(s.db(), photo(g, c.readded)));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, c.readded)), 0.5);
  }
}

// A trash of g000 cut short before any file went waits for the card, which
// is away. The card is back, and before any start the photographer moves
// g000 to dst; the program dies once its photo file moved. The later move
// settles the group: the trash is dropped, nothing of g000 goes to the
// trash, and the group is whole on the card with its marks.
TEST_F(JournalStates, ATrashOvertakenByALaterMoveLeavesTheGroupToIt) {
  create("card", 1, {"dst"});
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  const Group& g = groups_[0];
  killed(1, "trash_photos", Json{{"paths", Json::array({photo(g, "card")})}});
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(s.listing["waiting"][0]["photos"], 1);
  }
  fs::rename(folder("card.away"), folder("card"));
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_EQ(journal_size(), 2u);
  ASSERT_TRUE(fs::exists(photo(g, "dst")));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  fs::path trash = dir_.path() / "xdg" / "Trash" / "files";
  EXPECT_TRUE(!fs::exists(trash) || fs::is_empty(trash)) << "a file of g000 went to the trash";
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("card", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// A trash of eight groups dies once g004's JPEG and RAW went, its sidecar
// still there, and the sidecar is locked before the next start (where this
// machine can lock a file). The start finishes g004 but for its sidecar,
// which stays, and leaves the three groups none of whose files went: the
// page is told how many went to the trash and how many stayed, and which
// sidecar could not go, by name, with the cause. Nothing is split.
TEST_F(JournalStates, ATrashCutShortTellsHowManyWentAndWhichSidecarStayed) {
  create("card", 8);
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  Json paths = Json::array();
  for (const Group& g : groups_) paths.push_back(photo(g, "card"));
  // One point once the trash is journaled, then one after each file: the
  // four groups before g004 whole, then g004's JPEG and RAW.
  long kill_at = 1 + 2;
  for (int n = 0; n < 4; ++n) kill_at += static_cast<long>(groups_[n].files.size());
  killed(kill_at, "trash_photos", Json{{"paths", paths}});
  ASSERT_TRUE(!fs::exists(stem("card", 4) + ".JPG") && !fs::exists(stem("card", 4) + ".CR3") &&
              fs::exists(stem("card", 4) + ".xmp") && every_file_in(groups_[5], "card"))
      << "the kill did not land after g004's RAW";
  testing::HeldFile held(stem("card", 4) + ".xmp");
  Session s(data(), cache());
  const std::string said = texts(s.listing);
  EXPECT_NE(said.find("上次把照片移到回收站时中断了：5 张已经移到回收站，3 张留在原处"), std::string::npos) << said;
  EXPECT_EQ(journal_size(), 0u);
  for (const Group& g : groups_) {
    SCOPED_TRACE("group " + std::to_string(g.index));
    if (g.index < 4) EXPECT_TRUE(no_file_in(g, "card"));
    if (g.index > 4) EXPECT_TRUE(every_file_in(g, "card"));
    EXPECT_EQ(listed(s.db(), photo(g, "card")), g.index > 4);
  }
  EXPECT_EQ(fs::exists(stem("card", 4) + ".xmp"), held.held());
  if (held.held())
    EXPECT_NE(said.find("\"g004.xmp\"没能一起移走，留在原处：" + held.cause()), std::string::npos) << said;
}

// A move on one volume cut short once g000's photo file arrived in dst; dst
// is away, and another program rewrites that JPEG in place there. dst is
// taken out of the library, and comes back mounted at another path, where
// it is added. The JPEG there, edited or not, is the group's own by its
// inode: the move kept aside is found there, and the group goes back whole
// to the card, the edit kept, with its marks.
TEST_F(JournalStates, AnEditedFileTellsItsFolderFoundAtAnotherPath) {
  create("card", 1, {"dst"});
  Group& g = groups_[0];
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_TRUE(fs::exists(photo(g, "dst")) && !fs::exists(photo(g, "card")));
  fs::rename(folder("dst"), folder("dst.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(s.listing["waiting"][0]["folder"], folder("dst").string());
  }
  edit(g, stem("dst.away", 0), g.photo_suffix, "edited by another program");
  folder_commands({{"remove_folder", "dst"}});
  ASSERT_EQ(aside_size(), 1u);
  fs::rename(folder("dst.away"), folder("dst2"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst2").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("card", 0));
  EXPECT_TRUE(listed(s.db(), photo(g, "card")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// A move on one volume cut short once every file of g000 arrived in dst,
// the rows not followed yet. Both folders go away; the card is mounted at
// another path. dst is taken out of the library (the move kept aside, for
// dst), and the card is given its new path (更改位置). dst comes back on disk
// and is added again: the group arrived there, and its marks come with it
// from the card's new path.
TEST_F(JournalStates, MarksFollowAMoveKeptAsideWhenItsOldFolderIsRelocated) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(after_groups(1) - 1, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_EQ(journal_size(), 1u);
  ASSERT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("dst", 0));
  fs::rename(folder("dst"), folder("dst.away"));
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
    ASSERT_EQ(aside_size(), 1u);
    s.call("relocate_folder", Json{{"old", folder("card").string()}, {"new", folder("card2").string()}});
  }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("dst", 0)}), stem("dst", 0));
  EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// A folder kept aside when it was taken out is found again in the one other
// library folder that holds its files. The card, away under another path,
// is added there and its old path taken out; two states:
//  - a move from the card to dst (on another volume) went back after the
//    program died with g000's photo file copied but its source not deleted,
//    and dst is the folder away and found again: the copy left in it goes,
//    and the group stays whole on the card with its marks;
//  - a rename on the card died with g000 at its new name and g001 at its
//    temporary one, and the photographer moved g000 on to dst since: dst
//    holds g000's file too, by the name the rename gave it, but only the card
//    holds a temporary name of the rename, so the card is the folder: the
//    rename finishes there and g000 stays in dst. So it is when another
//    program edited g001's photo under its temporary name meanwhile: the
//    file keeps its inode, and is still the rename's.
TEST_F(JournalStates, AFolderTakenOutIsFoundAgainWhereItsOwnFilesAre) {
  {
    SCOPED_TRACE("a copy left in the target found again");
    bool reached = false;
    for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
      on_another_volume("dst2");
      create("card", 1, {"dst"});
      killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
      reached = fs::exists(stem("dst", 0) + ".JPG") && fs::exists(stem("card", 0) + ".JPG") &&
                !fs::exists(stem("dst", 0) + ".CR3");
    }
    ASSERT_TRUE(reached);
    const Group& g = groups_[0];
    fs::rename(folder("dst"), folder("dst2"));
    folder_commands({{"add_folder", "dst2"}, {"remove_folder", "dst"}});
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("card", 0));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
  }
  for (bool edited : {false, true}) {
    SCOPED_TRACE(std::string("a renamed photo moved on to another folder") +
                 (edited ? ", the other's photo edited under its temporary name" : ""));
    bool reached = false;
    std::string g0_new, g1_via;
    for (long kill_at = 2; kill_at < 60 && !reached; ++kill_at) {
      afresh();
      create("card", 2, {"dst"});
      std::vector<Move> moves = shift_names("card");
      g0_new = stem("card", 1);
      g1_via = stem("card", 1) + ".改名中1";
      killed(kill_at, "move_photos", moves_json(moves));
      auto whole = [&](const Group& g, const std::string& at) {
        return std::all_of(g.files.begin(), g.files.end(), [&](const auto& f) { return fs::exists(at + f.suffix); });
      };
      reached = whole(groups_[0], g0_new) && whole(groups_[1], g1_via);
    }
    ASSERT_TRUE(reached);
    if (edited) edit(groups_[1], g1_via, groups_[1].photo_suffix, "edited by another program");
    fs::rename(folder("card"), folder("card2"));
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      s.call("move_photos", moves_json({{stem("card2", 1) + groups_[0].photo_suffix, photo(groups_[0], "dst", 1)}}));
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card2").empty());
    EXPECT_EQ(whole_at(groups_[0], {stem("card2", 1), stem("dst", 1)}), stem("dst", 1));
    EXPECT_EQ(whole_at(groups_[1], {stem("card2", 0), stem("card2", 1) + ".改名中1"}), stem("card2", 0));
  }
}

// g000's photo file reached dst when the program died, its RAW and sidecar
// still on the card. The card is away and taken out of the library: the
// move is kept aside for it, its rows in dst. Then dst is mounted under
// another path, added there, and its old path taken out while the card is
// still away. Once the card is added again, the rest of the group goes on
// to dst's new place: whole there, with its marks, nothing left waiting.
TEST_F(JournalStates, AMoveKeptAsideFollowsItsTargetFoundElsewhereWhileItsSourceIsAway) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_EQ(journal_size(), 1u);
  ASSERT_TRUE(fs::exists(photo(g, "dst")) && fs::exists(stem("card", 0) + ".CR3")) << "the kill missed the state";
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    ASSERT_EQ(aside_size(), 1u);
    fs::rename(folder("dst"), folder("dst2"));
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
  }
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("dst2", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 0.5);
}

// Every file of g000 reached dst from the card, on another file system,
// when the program died before deleting the last one on the card. A start
// with the card away lists the group in dst; then dst is away and the card
// back. What is left on the card is a copy only next to the file it copies:
// nothing goes while dst cannot be looked into, and once it is back the copy
// goes, the group whole in dst with its marks.
TEST_F(JournalStates, ACopyLeftAtTheSourceWaitsUntilTheFileItCopiesIsSeen) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
    const Group& g = groups_[0];
    auto in = [&](const std::string& folder) {
      return [&, folder](const auto& f) { return fs::exists(stem(folder, 0) + f.suffix); };
    };
    bool all_in_dst = std::all_of(g.files.begin(), g.files.end(), in("dst"));
    bool some_on_card = std::any_of(g.files.begin(), g.files.end(), in("card"));
    reached = all_in_dst && some_on_card && move_temps("dst") == 0;
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  on_another_volume("card.away");
  fs::rename(folder("card"), folder("card.away"));
  { Session s(data(), cache()); }
  ASSERT_EQ(journal_size(), 1u);
  fs::rename(folder("dst"), folder("dst.away"));
  fs::rename(folder("card.away"), folder("card"));
  { Session s(data(), cache()); }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("dst", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// g001 and g005 (each a NEF and its sidecar) swap names on the card, and
// the program dies with both under their new names but the swap's entries
// not yet deleted; the card is away at the start. It is mounted under
// another path and added there, and the photographer swaps the two back:
// the program dies again with g005's photo whole under the temporary name
// g001.改名中0 (the name the first swap gave g001's photo) and g001's NEF
// under its own temporary name, its sidecar not yet. Then the card is back
// at its first path, its other path away, and taken out of the library.
// The first swap's entry for g001's photo is taken over by the second
// swap, which moved that very file on: it touches nothing, and the second
// swap finishes with each group whole and listed under the name it was
// asked for. (Marks set before stay with the first path's rows: the card
// was added under its other path as a folder of its own.)
TEST_F(JournalStates, AMoveWhosePhotoWasRenamedAgainUnderAnotherPathOfItsFolderTouchesNothing) {
  auto swap = [&](const std::string& in) {
    std::vector<Move> moves;
    const Group& a = groups_[1];
    const Group& b = groups_[5];
    moves.push_back({photo(a, in, 1), photo(a, in, 5), stem(in, 1) + ".改名中0" + a.photo_suffix});
    moves.push_back({photo(b, in, 5), photo(b, in, 1), stem(in, 5) + ".改名中1" + b.photo_suffix});
    return moves_json(moves);
  };
  auto whole = [&](const Group& g, const std::string& at) {
    return std::all_of(g.files.begin(), g.files.end(), [&](const auto& f) { return fs::exists(at + f.suffix); });
  };
  auto moved_on = [&] {
    auto db = open_library_db(data() / "library.db");
    Result<std::vector<JournaledMove>> rows = load_move_journal(*db);
    return std::any_of(rows->begin(), rows->end(), [](const JournaledMove& r) {
      return r.step == static_cast<int>(MoveStep::on) && r.entry.find("\"members\"") != std::string::npos;
    });
  };
  // The first swap: both photos under their new names, an entry of its
  // second step left with the rows followed.
  long first = 0;
  for (long kill_at = 2; kill_at < 40 && !first; ++kill_at) {
    afresh();
    create("card", 6);
    killed(kill_at, "move_photos", swap("card"));
    if (whole(groups_[1], stem("card", 5)) && whole(groups_[5], stem("card", 1)) && moved_on()) first = kill_at;
  }
  ASSERT_NE(first, 0) << "no kill point leaves the first swap's entries";
  // The second swap, on the card under its other path.
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    create("card", 6);
    killed(first, "move_photos", swap("card"));
    fs::rename(folder("card"), folder("card2"));
    folder_commands({{"add_folder", "card2"}});
    killed(kill_at, "move_photos", swap("card2"));
    reached = whole(groups_[5], stem("card2", 1) + ".改名中0") && fs::exists(stem("card2", 5) + ".改名中1.NEF") &&
              fs::exists(stem("card2", 5) + ".xmp");
  }
  ASSERT_TRUE(reached) << "no kill point leaves the second swap half done";
  fs::rename(folder("card2"), folder("card"));
  folder_commands({{"remove_folder", "card2"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  // Both groups have the same kinds of file: each is told by its bytes.
  for (int i : {1, 5}) {
    const Group& g = groups_[i];
    SCOPED_TRACE("group " + std::to_string(g.index));
    for (const auto& f : g.files) {
      std::string at = stem("card", i) + f.suffix;
      EXPECT_TRUE(fs::exists(at) && testing::fnv1a(testing::read_file(at)) == f.hash) << at << " is not the group's";
    }
    EXPECT_TRUE(listed(s.db(), photo(g, "card", i)));
  }
}

// A rename on the card dies once both groups are under their temporary
// names, each move's rows followed but its entry not deleted yet. The card
// comes back under another path and is added there; a camera writes a new
// photo at g000's old name, and the photographer moves g000 on from its
// temporary name. The card's old path is taken out: its entries are found
// again under the new path, where g000's move has nothing left at its new
// name. The new photo is not g000's and stays where it is; g000 stays where
// it was moved.
TEST_F(JournalStates, APhotoMovedOnFromItsNewNameInAFolderFoundAgainTakesNothingAlong) {
  bool reached = false;
  auto whole = [&](const Group& g, const std::string& at) {
    return std::all_of(g.files.begin(), g.files.end(), [&](const auto& f) { return fs::exists(at + f.suffix); });
  };
  for (long kill_at = 2; kill_at < 60 && !reached; ++kill_at) {
    afresh();
    create("card", 2);
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    reached = whole(groups_[0], stem("card", 0) + ".改名中0") && whole(groups_[1], stem("card", 1) + ".改名中1") &&
              journal_size() == 3;
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("card"), folder("card2"));
  { Session s(data(), cache()); }
  const std::string camera = photo(g, "card2");
  testing::write_file(camera, "a new photo from the camera");
  const std::string heron = stem("card2", 0) + "-heron" + g.photo_suffix;
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("move_photos", moves_json({{stem("card2", 0) + ".改名中0" + g.photo_suffix, heron}}));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(testing::read_file(camera), "a new photo from the camera");
  EXPECT_TRUE(listed(s.db(), camera));
  EXPECT_EQ(whole_at(g, {stem("card2", 0) + "-heron", stem("card2", 0) + ".改名中0"}), stem("card2", 0) + "-heron");
  EXPECT_NE(sharpness_at(s.db(), camera), 0.5);
  EXPECT_TRUE(whole_at(groups_[1], {stem("card2", 1), stem("card2", 1) + ".改名中1", stem("card2", 0)}).has_value());
}

// A group moves from the card, on another file system, to dst; the program
// dies while its RAW is copied (the JPEG arrived, the RAW's partial copy in
// dst). dst is away; the card, still on disk at its path, is taken out of
// the library. dst comes back under another path and is added there: its
// JPEG, under the card's name, is the one that arrived, not the card found
// there but dst, known by the move's partial copy, whose photo arrived: the
// move goes on there, the rest following once the card is back. The old
// path of dst is taken out, and the card is added again: the group is whole
// in dst2 with its marks, listed there and, once the card is checked,
// nowhere else.
TEST_F(JournalStates, AnArrivedFileDoesNotPassForItsSourceFolderStillOnDisk) {
  bool reached = kill_mid_raw_copy();
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  card_out_while_dst_away("dst2");
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    s.call("rescan_folder", Json{{"path", folder("dst2").string()}});
    for (const Photo& p : *load_photos_at(s.db(), {photo(g, "dst2")}))
      EXPECT_TRUE(!p.raw_path || fs::exists(*p.raw_path)) << *p.raw_path << " is listed, not on disk";
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
    s.call("add_folder", Json{{"path", folder("card").string()}});
  }
  expect_whole_in_dst2(g);
}

// The same move cut short (the JPEG arrived, the RAW on its way), dst away
// and the card taken out of the library while it stays on disk: dst comes
// back at its own path, and its folder check settles the move as far as
// the card allows. The JPEG's row follows it to dst with its marks, and
// lists no RAW that has not arrived: the RAW and sidecar stay on the card,
// out of the library. Added again, the card gives them up: the group is
// whole in dst, listed there with its RAW and marks.
TEST_F(JournalStates, ARowThatFollowsItsPhotoListsNoRawStillOnTheWay) {
  bool reached = kill_mid_raw_copy();
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  card_out_while_dst_away("dst");
  {
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("dst").string()}});
    std::vector<Photo> rows = *load_photos_at(s.db(), {photo(g, "dst")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].raw_path) << *rows[0].raw_path << " is listed, not on disk";
    EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
    Json checked = s.call("rescan_folder", Json{{"path", folder("dst").string()}});
    EXPECT_FALSE(checked["changed"].get<bool>());
  }
  folder_commands({{"add_folder", "card"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("dst", 0));
  std::vector<Photo> rows = *load_photos_at(s.db(), {photo(g, "dst")});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].raw_path && fs::exists(*rows[0].raw_path));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
  Json checked = s.call("rescan_folder", Json{{"path", folder("dst").string()}});
  EXPECT_FALSE(checked["changed"].get<bool>());
  EXPECT_FALSE(listed(s.db(), photo(g, "card")));
}

// As above, but the card is away as well when it is taken out: neither
// end's folder is on disk at its own path, and under the card's names a
// file in dst2 may be either end's (a file keeps its name as it moves).
// dst2 is not taken for the card: the library lists no RAW that is not on
// disk. Once the card is back, dst's old path taken out and the card added
// again, the group ends whole in dst2 with its marks.
TEST_F(JournalStates, AFolderFoundUnderAnotherPathIsNotTakenForAnAwaySourceWhileItsTargetIsAway) {
  bool reached = kill_mid_raw_copy();
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("dst"), folder("dst.away"));
  const fs::path card = folder("card"), card_away = card.string() + ".away";
  fs::rename(card, card_away);
  folder_commands({{"remove_folder", "card"}});
  fs::rename(folder("dst.away"), folder("dst2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    s.call("rescan_folder", Json{{"path", folder("dst2").string()}});
    for (const Photo& p : *load_photos_at(s.db(), {photo(g, "dst2")}))
      EXPECT_TRUE(!p.raw_path || fs::exists(*p.raw_path)) << *p.raw_path << " is listed, not on disk";
  }
  fs::rename(card_away, card);
  folder_commands({{"remove_folder", "dst"}, {"add_folder", "card"}});
  expect_whole_in_dst2(g);
}

// The same move cut short, dst and the card away, the card taken out; the
// card comes back under another path and is added there while dst is still
// away. Its files not moved yet, under their names and with nothing of
// ours beside them, tell the card: it is taken for the card, and once dst
// is back the group ends whole in one of them with its marks.
TEST_F(JournalStates, ASourceFoundUnderAnotherPathIsTakenForItWhileItsTargetIsAway) {
  bool reached = kill_mid_raw_copy();
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  const fs::path card = folder("card"), card_away = card.string() + ".away", card2 = card.string() + "2";
  fs::rename(folder("dst"), folder("dst.away"));
  fs::rename(card, card_away);
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", card.string()}});
  }
  fs::rename(card_away, card2);
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", card2.string()}});
  }
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst"), 0u);
  const std::string in_card2 = (card2 / fs::path(stem("card", 0)).filename()).string();
  std::optional<std::string> at = whole_at(g, {in_card2, stem("dst", 0)});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), 0.5);
}

// A move of g000 from the card, on another file system, to dst dies once
// its JPEG arrived, the rest still on the card with the JPEG itself. The
// card goes away and is taken out of the library (dst away by then or not);
// it comes back under another path and is added there while dst is away:
// its files bear the names dst gives them too, and could be dst's. Once dst
// is back at its own path they tell the card, and the group ends whole in
// one place with its marks.
TEST_F(JournalStates, ASourceAddedUnderAnotherPathWhileItsTargetIsAwayIsLookedIntoOnceItIsBack) {
  for (bool dst_away_first : {false, true}) {
    SCOPED_TRACE(dst_away_first ? "dst away as the card leaves" : "dst there as the card leaves");
    bool reached = false;
    for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
      afresh();
      if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
      create("card", 1, {"dst"});
      killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
      size_t on_card = 0;
      for (const auto& f : groups_[0].files) on_card += fs::exists(stem("card", 0) + f.suffix);
      reached = fs::exists(photo(groups_[0], "dst")) && !fs::exists(stem("dst", 0) + ".CR3") &&
                move_temps("dst") == 0 && on_card == groups_[0].files.size();
    }
    ASSERT_TRUE(reached);
    const Group& g = groups_[0];
    const fs::path card = folder("card"), card_away = card.string() + ".away", card2 = card.string() + "2";
    fs::rename(card, card_away);
    if (dst_away_first) fs::rename(folder("dst"), folder("dst.away"));
    {
      Session s(data(), cache());
      s.call("remove_folder", Json{{"path", card.string()}});
    }
    if (!dst_away_first) fs::rename(folder("dst"), folder("dst.away"));
    fs::rename(card_away, card2);
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", card2.string()}});
    }
    fs::rename(folder("dst.away"), folder("dst"));
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    const std::string in_card2 = (card2 / fs::path(stem("card", 0)).filename()).string();
    std::optional<std::string> at = whole_at(g, {in_card2, stem("dst", 0)});
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), 0.5);
  }
}

// A move of g000 from the card to dst, on another file system, dies before
// any file went. The card comes back under another path and is added
// there; the photographer marks g000 anew and moves it to dst again, and
// the program dies once its photo file arrived. The card's old path is
// taken out: the first move's source leaves, but the file at its new path
// is the second move's. The second settles the group, and the marks set
// last stay with it (the first is only kept aside for temporary files it
// may have left at the old path).
TEST_F(JournalStates, ALaterMoveToTheSameNewPathTakesOverFromAMoveCutShort) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("dst")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    const Group& g = groups_[0];
    killed(1, "move_photos", moves_json(move_all("card", "dst")));
    ASSERT_EQ(journal_size(), 1u);
    fs::rename(folder("card"), folder("card2"));
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      Json marks = Json::parse(R"({"favorite":false,"flag":null,"identification":null,"rating":5,"sharpness":7.5})");
      marks["path"] = photo(g, "card2");
      s.call("save_states", Json{{"states", Json::array({marks})}});
    }
    killed(kill_at, "move_photos", moves_json({{photo(g, "card2"), photo(g, "dst")}}));
    size_t at_dst = 0;
    for (const auto& f : g.files) at_dst += fs::exists(stem("dst", 0) + f.suffix);
    reached = fs::exists(photo(g, "dst")) && at_dst < g.files.size() && journal_size() == 2;
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  folder_commands({{"remove_folder", "card"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  std::optional<std::string> at = whole_at(g, {stem("card2", 0), stem("dst", 0)});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), 7.5);
}

// A camera writes a new RAW file at g000's stem on the card, so that the
// group's sidecar is shared with it: the move to dst copies the sidecar and
// leaves it for the other photo. The program dies once the JPEG and the RAW
// file arrived, before the sidecar's copy was made. The card is away at the
// next start: the copy can only be made from it, so the move waits rather
// than finish without it; once the card is back, the group is whole in dst
// with its marks, and the card keeps the camera's file and its sidecar.
TEST_F(JournalStates, ASharedSidecarsCopyWaitsForItsFolderAway) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  testing::write_file(stem("card", 0) + ".NEF", "a new photo of the camera");
  const std::string sidecar = testing::read_file(stem("card", 0) + ".xmp");
  killed(3, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".JPG") && fs::exists(stem("dst", 0) + ".CR3"));
  ASSERT_FALSE(fs::exists(stem("dst", 0) + ".xmp"));
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(s.listing["waiting"][0]["folder"], folder("card").string());
  }
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("dst", 0)}), stem("dst", 0));
  EXPECT_EQ(testing::read_file(stem("card", 0) + ".xmp"), sidecar);
  EXPECT_EQ(testing::read_file(stem("card", 0) + ".NEF"), "a new photo of the camera");
  EXPECT_FALSE(fs::exists(stem("card", 0) + ".JPG") || fs::exists(stem("card", 0) + ".CR3"));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// The same move cut short before the shared sidecar's copy was made; the
// card is away and the photographer takes it out of the library. The rows
// follow the photo to dst, where its JPEG and RAW file are, and the copy,
// which only the card can give, waits for it. Added again, at its path or at
// another, the card gives it: the group is whole in dst with its marks, and
// the card keeps the camera's file and its sidecar.
TEST_F(JournalStates, ASharedSidecarsCopyWaitsForItsFolderTakenOutToBeAddedAgain) {
  for (bool same_path : {true, false}) {
    SCOPED_TRACE(same_path ? "added again at its path" : "added at another path");
    afresh();
    create("card", 1, {"dst"});
    const Group& g = groups_[0];
    testing::write_file(stem("card", 0) + ".NEF", "a new photo of the camera");
    const std::string sidecar = testing::read_file(stem("card", 0) + ".xmp");
    killed(3, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
    ASSERT_TRUE(fs::exists(stem("dst", 0) + ".JPG") && fs::exists(stem("dst", 0) + ".CR3"));
    ASSERT_FALSE(fs::exists(stem("dst", 0) + ".xmp"));
    fs::rename(folder("card"), folder("card.away"));
    {
      Session s(data(), cache());
      Json removed = s.call("remove_folder", Json{{"path", folder("card").string()}});
      EXPECT_TRUE(removed["journal"]["waiting"].empty()) << removed.dump();
      EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
      EXPECT_EQ(aside_size(), 1u);
    }
    const std::string card = same_path ? "card" : "card2";
    fs::rename(folder("card.away"), folder(card));
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder(card).string()}});
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_EQ(move_temps("dst"), 0u);
    EXPECT_EQ(whole_at(g, {stem("dst", 0)}), stem("dst", 0));
    EXPECT_EQ(testing::read_file(stem(card, 0) + ".xmp"), sidecar);
    EXPECT_EQ(testing::read_file(stem(card, 0) + ".NEF"), "a new photo of the camera");
    EXPECT_FALSE(fs::exists(stem(card, 0) + ".JPG") || fs::exists(stem(card, 0) + ".CR3"));
    EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
  }
}

// The same move cut short while the shared sidecar was copied: its partial
// copy is in dst beside the JPEG and RAW file. The card is away; dst comes
// back under another path, added there, and its old path is taken out. The
// partial copy, which no move makes at a source, tells dst's new place,
// though the card would give it the same name: the move follows dst there
// and, once the card is back, the group is whole there with its marks.
TEST_F(JournalStates, ASharedSidecarsPartialCopyTellsItsTargetFoundElsewhere) {
  bool found = false;
  for (long kill_at = 3; kill_at < 10 && !found; ++kill_at) {
    afresh();
    create("card", 1, {"dst"});
    testing::write_file(stem("card", 0) + ".NEF", "a new photo of the camera");
    killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
    found = move_temps("dst") == 1 && fs::exists(stem("dst", 0) + ".CR3") && !fs::exists(stem("dst", 0) + ".xmp");
  }
  ASSERT_TRUE(found) << "no kill point leaves the sidecar's partial copy";
  const Group& g = groups_[0];
  const std::string sidecar = testing::read_file(stem("card", 0) + ".xmp");
  fs::rename(folder("card"), folder("card.away"));
  fs::rename(folder("dst"), folder("dst2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
    EXPECT_EQ(aside_size(), 0u);
    EXPECT_EQ(journal_size(), 1u);
  }
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst2"), 0u);
  EXPECT_EQ(whole_at(g, {stem("dst2", 0)}), stem("dst2", 0));
  EXPECT_EQ(testing::read_file(stem("card", 0) + ".xmp"), sidecar);
  EXPECT_EQ(testing::read_file(stem("card", 0) + ".NEF"), "a new photo of the camera");
  EXPECT_FALSE(fs::exists(stem("card", 0) + ".JPG") || fs::exists(stem("card", 0) + ".CR3"));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 0.5);
}

// g003, a JPEG alone, goes from the card, on another file system, to dst;
// the program dies once its copy arrived, before the card's file went. A
// start with the card away lists it in dst, our copy left on the card to
// delete. dst is taken out of the library and goes away; the card comes
// back under another path and is added there. It holds the very file moved
// under the name dst gives it too: it may be either end's folder, and is
// taken for neither. Both back at their paths, dst added again, the group
// is whole in dst with its marks, the card's file gone.
TEST_F(JournalStates, AFileLeftAtTheSourceAcrossVolumesDoesNotPassForItsTarget) {
  bool found = false;
  for (long kill_at = 2; kill_at < 12 && !found; ++kill_at) {
    afresh();
    if (!on_another_volume("card") || !on_another_volume("card.away") || !on_another_volume("card2"))
      GTEST_SKIP() << "no second file system";
    create("card", 4, {"dst"});
    killed(kill_at, "move_photos", moves_json({{photo(groups_[3], "card"), photo(groups_[3], "dst")}}));
    found = fs::exists(photo(groups_[3], "dst")) && fs::exists(photo(groups_[3], "card")) && move_temps("dst") == 0;
  }
  ASSERT_TRUE(found) << "no kill point leaves the copy and the card's file";
  const Group& g = groups_[3];
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
  }
  fs::rename(folder("dst"), folder("dst.away"));
  fs::rename(folder("card.away"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    EXPECT_TRUE(fs::exists(photo(g, "card2")));
  }
  fs::rename(folder("card2"), folder("card"));
  fs::rename(folder("dst.away"), folder("dst"));
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 3), stem("dst", 3)}), stem("dst", 3));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 3.5);
}

// g000 goes from the card, on another file system, to dst; the program dies
// once its JPEG is there and before its RAW left. The card is away at the
// start; then dst is away too, and comes back under another path, which the
// photographer adds before taking the old one out. The folder added holds
// the photo file under its new name and not the rest of the group: it is
// dst, found there, and the move waits for the card in it. Back, the card
// gets its JPEG again, the group whole there with its marks.
TEST_F(JournalStates, AFolderHoldingTheFirstFilesThatArrivedIsTheTargetWhileTheSourceIsAway) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
    reached = there("dst", ".JPG") && !there("card", ".JPG") && there("card", ".CR3") && !there("dst", ".CR3") &&
              move_temps("dst") == 0;
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  const fs::path card_away = folder("card").string() + ".away";
  fs::rename(folder("card"), card_away);
  { Session s(data(), cache()); }
  fs::rename(folder("dst"), folder("dst2"));
  folder_commands({{"add_folder", "dst2"}, {"remove_folder", "dst"}});
  fs::rename(card_away, folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("card", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// g000 goes from the card, on another file system, to dst; the program dies
// once its JPEG and RAW arrived and before its sidecar left. With dst away,
// another program edits the JPEG there; dst comes back under another path,
// the card is taken out and goes away, and dst's new path is added. It
// holds the RAW under the name both ends give it without the sidecar after
// it: the first files that arrived, not the card's, so it is not taken for
// the card. Once dst's old path is taken out and the card added again, the
// group is whole in dst2 with its marks and the JPEG as edited, and the
// photographer is told that it arrived there.
TEST_F(JournalStates, AFolderHoldingAnyFirstFilesThatArrivedIsNotTakenForTheSource) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
    reached = there("dst", ".JPG") && there("dst", ".CR3") && !there("dst", ".xmp") && !there("card", ".JPG") &&
              !there("card", ".CR3") && there("card", ".xmp") && move_temps("dst") == 0;
  }
  ASSERT_TRUE(reached);
  Group& g = groups_[0];
  const fs::path dst_away = folder("dst").string() + ".away", card_away = folder("card").string() + ".away";
  fs::rename(folder("dst"), dst_away);
  edit(g, (dst_away / "g000").string(), ".JPG", "a JPEG another program wrote");
  fs::rename(dst_away, folder("dst2"));
  std::string told;
  {
    Session s(data(), cache());
    told += texts(s.listing) + texts(s.call("remove_folder", Json{{"path", folder("card").string()}}));
  }
  fs::rename(folder("card"), card_away);
  {
    Session s(data(), cache());
    told += texts(s.listing) + texts(s.call("add_folder", Json{{"path", folder("dst2").string()}}));
  }
  {
    Session s(data(), cache());
    told += texts(s.listing) + texts(s.call("remove_folder", Json{{"path", folder("dst").string()}}));
  }
  fs::rename(card_away, folder("card"));
  {
    Session s(data(), cache());
    told += texts(s.listing) + texts(s.call("add_folder", Json{{"path", folder("card").string()}}));
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("dst2", 0));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst2")), 0.5);
  EXPECT_EQ(told, "上次往\"" + folder("dst2").string() + "\"移动照片时中断了：1 张已经移过去\n");
}

// g001 and g005 go from the card to dst on one volume; the program dies
// once both files of g001 arrived, before its rows followed. With dst away,
// the photographer swaps the names of g003 and g007 on the card, and the
// program dies before a file was renamed. The card goes away too and is
// taken out; dst comes back under another path and is added there. It holds
// g001's files under the names that both ends give them, with their inodes:
// they may have arrived as well as stayed, so it is not taken for the card,
// and no row of the card follows it there. Once the card is back and added
// again, the rename ends there with the marks, and g001 is whole in dst2.
TEST_F(JournalStates, AFolderHoldingAMovesVeryFilesUnderNamesBothEndsGiveIsNotTakenForTheSource) {
  create("card", 8, {"dst"});
  const Group &g1 = groups_[1], &g3 = groups_[3], &g5 = groups_[5], &g7 = groups_[7];
  killed(3, "move_photos",
         moves_json({{photo(g1, "card"), photo(g1, "dst")}, {photo(g5, "card"), photo(g5, "dst")}}));
  ASSERT_TRUE(fs::exists(stem("dst", 1) + ".NEF") && fs::exists(stem("dst", 1) + ".xmp"));
  ASSERT_EQ(journal_size(), 2u);
  fs::rename(folder("dst"), folder("dst.away"));
  { Session s(data(), cache()); }
  killed(1, "move_photos",
         moves_json({{photo(g3, "card"), photo(g3, "card", 7), stem("card", 3) + ".改名中0.jpg"},
                     {photo(g7, "card"), photo(g7, "card", 3), stem("card", 7) + ".改名中1.jpg"}}));
  ASSERT_TRUE(fs::exists(photo(g3, "card")) && fs::exists(photo(g7, "card")));
  fs::rename(folder("card"), folder("card.away"));
  fs::rename(folder("dst.away"), folder("dst2"));
  folder_commands({{"remove_folder", "card"}});
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    for (const Group* g : {&g3, &g7})
      EXPECT_FALSE(listed(s.db(), photo(*g, "dst2")) || sharpness_at(s.db(), photo(*g, "dst2"))) << "not on disk";
  }
  fs::rename(folder("card.away"), folder("card"));
  folder_commands({{"add_folder", "card"}});
  Session s(data(), cache());
  EXPECT_TRUE(temporary_names("card").empty());
  EXPECT_EQ(whole_at(g3, {stem("card", 7)}), stem("card", 7));
  EXPECT_EQ(whole_at(g7, {stem("card", 3)}), stem("card", 3));
  EXPECT_EQ(sharpness_at(s.db(), photo(g3, "card", 7)), 3.5);
  EXPECT_EQ(sharpness_at(s.db(), photo(g7, "card", 3)), 7.5);
  EXPECT_EQ(whole_at(g1, {stem("card", 1), stem("dst2", 1)}), stem("dst2", 1));
  EXPECT_EQ(whole_at(g5, {stem("card", 5), stem("dst2", 5)}), stem("card", 5));
  EXPECT_EQ(sharpness_at(s.db(), photo(g5, "card")), 5.5);
}

// A group (JPEG + RAW + sidecar) moves from the card to dst on one volume;
// the program dies once its JPEG arrived, the RAW and sidecar still on the
// card. A camera then writes a new RAW at the group's new name in dst, and
// dst goes away and is taken out of the library; it is back on disk at the
// next start. The RAW cannot follow the photo there, and nothing is moved
// while dst is out of the library. Added again, dst gives the photo back to
// the card, where the group is whole with its marks; the camera's file
// stays in dst as it was.
TEST_F(JournalStates, APhotoWhoseRawCannotFollowItIntoAFolderTakenOutGoesBackWhenTheFolderIsAdded) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".JPG"));
  ASSERT_TRUE(fs::exists(stem("card", 0) + ".CR3"));
  testing::write_file(stem("dst", 0) + ".CR3", "a new RAW from the camera");
  fs::rename(folder("dst"), folder("dst.away"));
  folder_commands({{"remove_folder", "dst"}});
  fs::rename(folder("dst.away"), folder("dst"));
  {
    Session s(data(), cache());
    EXPECT_TRUE(fs::exists(stem("dst", 0) + ".JPG"));
    EXPECT_TRUE(fs::exists(stem("card", 0) + ".CR3"));
    EXPECT_EQ(aside_size(), 1u);
  }
  Session s(data(), cache());
  Json added = s.call("add_folder", Json{{"path", folder("dst").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_NE(texts(added).find("留在原来的文件夹"), std::string::npos) << texts(added);
  EXPECT_EQ(testing::read_file(stem("dst", 0) + ".CR3"), "a new RAW from the camera");
  fs::remove(stem("dst", 0) + ".CR3");
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("card", 0));
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  EXPECT_TRUE(listed(s.db(), photo(g, "card")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// The same with the card taken out: the program dies once the JPEG arrived
// in dst, the card goes away and is taken out of the library, and the
// photo's rows follow it to dst. A camera then writes a new RAW at the
// group's new name in dst. Added again, the card takes the photo back: the
// RAW cannot follow it, and the group is whole on the card with its marks;
// the camera's file stays in dst as it was.
TEST_F(JournalStates, APhotoWhoseRawCannotFollowItFromAFolderTakenOutGoesBackWhenTheFolderIsAdded) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".JPG"));
  ASSERT_TRUE(fs::exists(stem("card", 0) + ".CR3"));
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
  }
  testing::write_file(stem("dst", 0) + ".CR3", "a new RAW from the camera");
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  Json added = s.call("add_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_NE(texts(added).find("留在原来的文件夹"), std::string::npos) << texts(added);
  EXPECT_EQ(testing::read_file(stem("dst", 0) + ".CR3"), "a new RAW from the camera");
  fs::remove(stem("dst", 0) + ".CR3");
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("card", 0));
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  EXPECT_TRUE(listed(s.db(), photo(g, "card")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// A group moves from the card, on another file system, to dst; the program
// dies once the JPEG's copy is in dst, before the card's JPEG is deleted.
// dst is away at the start: the group stayed whole on the card, and only
// our copy may be left in dst. The card goes away, dst is taken out of the
// library and added again under another path, the card still away: the
// copy of the photo file without the rest of the group beside it tells
// dst's folder, not the card's. Once the card is back, the copy goes and
// the group is whole on the card with its marks.
TEST_F(JournalStates, APhotosCopyLeftByAMoveThatWentBackTellsItsFolderFoundAgain) {
  auto there = [&](const std::string& in, const std::string& suffix) { return fs::exists(stem(in, 0) + suffix); };
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
    create("card", 1, {"dst"});
    killed(kill_at, "move_photos", moves_json({{photo(groups_[0], "card"), photo(groups_[0], "dst")}}));
    reached = there("dst", ".JPG") && there("card", ".JPG") && move_temps("dst") == 0;
  }
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  fs::rename(folder("dst"), folder("dst.away"));
  { Session s(data(), cache()); }
  on_another_volume("card.away");
  fs::rename(folder("card"), folder("card.away"));
  folder_commands({{"remove_folder", "dst"}});
  fs::rename(folder("dst.away"), folder("dst2"));
  folder_commands({{"add_folder", "dst2"}});
  EXPECT_EQ(aside_size(), 0u);
  fs::rename(folder("card.away"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0)}), stem("card", 0));
  s.call("rescan_folder", Json{{"path", folder("card").string()}});
  EXPECT_TRUE(listed(s.db(), photo(g, "card")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// A group (JPEG + RAW + sidecar) moves from the card to dst; the program
// dies once its JPEG arrived, and dst is away at the next start. Back on
// disk, dst is taken out of the library, which the program dies in too,
// right after the photo's rows followed it out of the library: dst is still
// a library folder, listing nothing of the photo. That tells of no later
// move: the next start brings the rest of the group to dst, where it is
// whole with its marks.
TEST_F(JournalStates, AMoveWhoseRowsFollowedItIntoAFolderThatDidNotLeaveGoesOn) {
  create("card", 1, {"dst"});
  const Group& g = groups_[0];
  killed(2, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
  ASSERT_TRUE(fs::exists(stem("dst", 0) + ".JPG"));
  ASSERT_TRUE(fs::exists(stem("card", 0) + ".CR3"));
  fs::rename(folder("dst"), folder("dst.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("dst.away"), folder("dst"));
  killed(1, "remove_folder", Json{{"path", folder("dst").string()}});
  {
    auto db = open_library_db(data() / "library.db");
    ASSERT_EQ(load_move_journal(*db)->size(), 1u);
    ASSERT_FALSE(listed(*db, photo(g, "card")));
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g, {stem("card", 0), stem("dst", 0)}), stem("dst", 0));
  s.call("rescan_folder", Json{{"path", folder("dst").string()}});
  EXPECT_TRUE(listed(s.db(), photo(g, "dst")));
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "dst")), 0.5);
}

// A group moves from the card to dst, on another file system; the program
// dies while the JPEG is copied, and dst is away at the next start (it is
// on disk under another path): the group stayed whole on the card, and only
// our partial copy is left in dst. The card is taken out of the library,
// then dst; the card goes under another path too. dst added under its new
// path holds the partial copy under a name both ends share: the card was
// looked into when the group was found whole there, and its temporary files
// went then, so the copy is dst's, and goes. The card added under its new
// path settles the rest: nothing waits, and the group is whole there.
TEST_F(JournalStates, APartialCopyLeftOnceTheGroupWasFoundWholeTellsTheOtherEnd) {
  if (!kill_mid_copy("dst")) GTEST_SKIP() << "no second file system, or no kill point mid-copy";
  const Group& g = groups_[0];
  on_another_volume("dst2");
  fs::rename(folder("dst"), folder("dst2"));
  {
    Session s(data(), cache());
    ASSERT_EQ(whole_at(g, {stem("card", 0)}), stem("card", 0));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
  }
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("dst2").string()}});
    EXPECT_EQ(move_temps("dst2"), 0u);
  }
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card2").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst2"), 0u);
  EXPECT_EQ(whole_at(g, {stem("card2", 0), stem("dst2", 0)}), stem("card2", 0));
  s.call("rescan_folder", Json{{"path", folder("card2").string()}});
  EXPECT_TRUE(listed(s.db(), photo(g, "card2")));
}

// A rename over two folders dies in its second step just as a photo of
// folder a took its new name, before its rows followed. Both folders go
// away, and a is taken out while b still is: a's steps go aside as an entry
// of their own, newer than the move they began. Added again, a finishes the
// rename with every group whole under its new name with its marks, and so
// does b once it is back.
TEST_F(JournalStates, ARenamesOwnMoveLeftWithItsStepsSetAsideIsNotTakenOverByThem) {
  std::vector<Move> moves;
  auto marks_of = [](const Group& g) { return g.side == 0 ? g.index + 0.5 : 100 + g.index + 0.5; };
  auto in = [](const Group& g) { return std::string(g.side == 0 ? "a" : "b"); };
  // A move of the rename, in a, whose photo file took its new name.
  auto arrived_in_a = [&] {
    auto db = open_library_db(data() / "library.db");
    for (const JournaledMove& row : *load_move_journal(*db)) {
      Result<JournalEntry> e = read_journal_entry(row.id, row.step, row.entry);
      const auto* m = e ? std::get_if<GroupMove>(&*e) : nullptr;
      if (m && m->step == MoveStep::moving && path_lies_inside(m->from, folder("a").string()) &&
          fs::exists(m->photo.path) && !fs::exists(m->members[0].source))
        return true;
    }
    return false;
  };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    create("a", 2, {"b"});
    std::mt19937_64 rng(99);
    testing::GroupRows rows;
    for (int i = 0; i < 2; ++i) {
      groups_.push_back(testing::make_group(i, stem("b", i), folder("b").string(), {3000, 800, 200}, rng, rows));
      groups_.back().side = 1;
      rows.states.back().sharpness = 100 + i + 0.5;
    }
    {
      Session s(data(), cache());
      s.call("rescan_folder", Json{{"path", folder("b").string()}});
      mark(s, rows.states);
    }
    moves.clear();
    for (size_t i = 0; i < groups_.size(); ++i) {
      const Group& g = groups_[i];
      std::string via = stem(in(g), g.index) + ".改名中" + std::to_string(i) + g.photo_suffix;
      moves.push_back({photo(g, in(g)), photo(g, in(g), (g.index + 1) % 2), via});
    }
    killed(kill_at, "move_photos", moves_json(moves));
    reached = arrived_in_a();
  }
  ASSERT_TRUE(reached) << "no kill point leaves a photo of a at its new name before its rows";
  fs::rename(folder("a"), folder("a.away"));
  fs::rename(folder("b"), folder("b.away"));
  folder_commands({{"remove_folder", "a"}});
  fs::rename(folder("a.away"), folder("a"));
  auto expect_shifted = [&](Session& s, int side) {
    for (const Group& g : groups_) {
      if (g.side != side) continue;
      SCOPED_TRACE(in(g) + "'s group " + std::to_string(g.index));
      std::string to = stem(in(g), (g.index + 1) % 2);
      EXPECT_EQ(whole_at(g, {to}), to);
      EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), marks_of(g));
    }
  };
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("a").string()}});
    EXPECT_TRUE(temporary_names("a").empty());
    expect_shifted(s, 0);
  }
  fs::rename(folder("b.away"), folder("b"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("b").empty());
  expect_shifted(s, 0);
  expect_shifted(s, 1);
}


// A rename of two photos cut short in its second step, once g000 took its
// new name and its rows followed, its move still journaled. A camera then
// writes a new photo under g000's temporary name on the card; the card
// comes back under another path, is added there, and the photographer
// trashes g000 from its new name there. Back at its first path, the card
// shows g000's move nothing at its new name, and under its old name a file
// that is not the photo it moved: the move is left, and the camera's file
// stays where it was written, whole.
TEST_F(JournalStates, AFileWrittenUnderANameAMoveLeftIsNotTakenForItsPhotoGoneOnSince) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  const std::string camera = "a photo the camera wrote later";
  std::string via, renamed;
  // g000's move of the second step, its rows followed, still journaled.
  auto arrived = [&] {
    auto db = open_library_db(data() / "library.db");
    for (const JournaledMove& row : *load_move_journal(*db)) {
      Result<JournalEntry> e = read_journal_entry(row.id, row.step, row.entry);
      const auto* m = e ? std::get_if<GroupMove>(&*e) : nullptr;
      if (m && m->step == MoveStep::on && m->from == via && fs::exists(renamed) && !fs::exists(via)) return true;
    }
    return false;
  };
  bool reached = false;
  for (long kill_at = 2; kill_at < 30 && !reached; ++kill_at) {
    afresh();
    create("card", 2);
    via = shift_names("card")[0].via.value();
    renamed = photo(groups_[0], "card", 1);
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    reached = arrived();
  }
  ASSERT_TRUE(reached) << "no kill point leaves g000 at its new name with its move journaled";
  testing::write_file(via, camera);
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("trash_photos", Json{{"paths", Json::array({photo(groups_[0], "card2", 1)})}});
  }
  fs::rename(folder("card2"), folder("card"));
  Session s(data(), cache());
  EXPECT_EQ(testing::read_file(via), camera);
  EXPECT_FALSE(fs::exists(renamed)) << "the camera's file took g000's new name";
  const Group& g1 = groups_[1];
  EXPECT_EQ(whole_at(g1, {stem("card", 0), stem("card", 1)}), stem("card", 0));
}

// A rename of three photos cut short in its second step, g000's files at
// its new name, the others under their temporary names. The card comes
// back under another path and is added there, listing those temporary
// names; the photographer moves g000 on from there to dst. With the card
// away again, its old path is taken out: dst, which holds g000's files
// under the names the rename gave them, is not taken for the card while
// the card, listed under its other path, is away. Once it is back, every
// photo of the rename takes its new name there, none left under a
// temporary one.
TEST_F(JournalStates, AFolderHoldingPhotosMovedFromTheCardIsNotTakenForItWhileItIsAway) {
  std::string via1;
  // g000's own move in the rename, its files all at its new name, its rows
  // not.
  auto arrived = [&] {
    auto db = open_library_db(data() / "library.db");
    for (const JournaledMove& row : *load_move_journal(*db)) {
      Result<JournalEntry> e = read_journal_entry(row.id, row.step, row.entry);
      const auto* m = e ? std::get_if<GroupMove>(&*e) : nullptr;
      if (m && m->step == MoveStep::moving && m->photo.path == photo(groups_[0], "card", 1) && fs::exists(via1) &&
          std::all_of(m->members.begin(), m->members.end(),
                      [](const FileGroupMember& f) { return fs::exists(f.target) && !fs::exists(f.source); }))
        return true;
    }
    return false;
  };
  bool reached = false;
  for (long kill_at = 2; kill_at < 40 && !reached; ++kill_at) {
    afresh();
    create("card", 3, {"dst"});
    via1 = shift_names("card")[1].via.value();
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    reached = arrived();
  }
  ASSERT_TRUE(reached) << "no kill point leaves g000 at its new name before its rows, g001 at its temporary one";
  const Group& g0 = groups_[0];
  fs::rename(folder("card"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{photo(g0, "card2", 1), photo(g0, "dst", 1)}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
  }
  fs::rename(folder("card2"), folder("card2.away"));
  folder_commands({{"remove_folder", "card"}});
  fs::rename(folder("card2.away"), folder("card2"));
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_TRUE(whole_at(g0, {stem("card2", 1), stem("dst", 1)}));
  for (const Group& g : groups_) {
    if (g.index == 0) continue;
    SCOPED_TRACE("group " + std::to_string(g.index));
    std::string to = stem("card2", (g.index + 1) % 3);
    if (whole_at(g, {to}) != to) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
}
// A rename cut short in its second step, one photo's sidecar still under
// its temporary name after the photo took its new name. The card was away
// at the start; back at its path, the photographer moves g000, already
// under its new name, on to dst, and then takes the card out while it is
// on disk. dst holds g000's files under names of the rename, but the card
// still holds the rest at its own path: it is not taken for the card, and
// the rename goes on there once the card is added again.
TEST_F(JournalStates, AFolderTakenOutOnDiskIsNotFoundWhereAPhotoWasMovedOnFromIt) {
  create("card", 4, {"dst"});
  // The first kill point in the second step after g000 arrived whole under
  // its new name, its rows following, while a later group still bears its
  // temporary name.
  auto whole_under = [&](const Group& g, const std::string& at) {
    return std::all_of(g.files.begin(), g.files.end(), [&](const auto& f) { return fs::exists(at + f.suffix); });
  };
  bool found = false;
  for (long kill_at = after_groups(4, 2) + 2; kill_at < after_groups(4, 2) + 1 + after_groups(4) && !found; ++kill_at) {
    afresh();
    create("card", 4, {"dst"});
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    auto db = open_library_db(data() / "library.db");
    found = whole_under(groups_[0], stem("card", 1)) && listed(*db, photo(groups_[0], "card", 1)) &&
            !temporary_names("card").empty();
  }
  ASSERT_TRUE(found) << "no kill point leaves the rename so";
  fs::rename(folder("card"), folder("card.away"));
  {
    Session s(data(), cache());
    EXPECT_EQ(s.listing["waiting"][0]["folder"], folder("card").string());
    fs::rename(folder("card.away"), folder("card"));
    s.call("move_photos", moves_json({{photo(groups_[0], "card", 1), photo(groups_[0], "dst", 1)}}));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  s.call("add_folder", Json{{"path", folder("card").string()}});
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card").empty());
  EXPECT_EQ(whole_at(groups_[0], {stem("card", 1), stem("dst", 1)}), stem("dst", 1));
  EXPECT_EQ(sharpness_at(s.db(), photo(groups_[0], "dst", 1)), 0.5);
  for (size_t i = 1; i < groups_.size(); ++i) {
    SCOPED_TRACE("group " + std::to_string(i));
    std::string to = stem("card", (groups_[i].index + 1) % 4);
    if (whole_at(groups_[i], {to}) != to) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + groups_[i].photo_suffix), groups_[i].index + 0.5);
  }
}

// A group moves from the card, on another file system, to dst; the program
// dies while its RAW is copied (the JPEG arrived). Another program writes
// a file of its own under the RAW's name in dst, and the card, away, is
// taken out of the library. The RAW cannot follow the JPEG: the move waits
// for the card, untouched, and once the card is added again the group goes
// back to it, whole with its marks; the other program's file stays.
TEST_F(JournalStates, AGroupWhoseRawCannotFollowWaitsForItsSourceTakenOut) {
  bool reached = kill_mid_raw_copy();
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  const Group& g = groups_[0];
  const std::string theirs = stem("dst", 0) + ".CR3";
  testing::write_file(theirs, "another program's file");
  const fs::path card = folder("card"), card_away = card.string() + ".away";
  fs::rename(card, card_away);
  {
    Session s(data(), cache());
    s.call("remove_folder", Json{{"path", card.string()}});
  }
  fs::rename(card_away, card);
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", card.string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst"), 0u);
  EXPECT_EQ(testing::read_file(theirs), "another program's file");
  EXPECT_FALSE(fs::exists(photo(g, "dst")));
  EXPECT_FALSE(fs::exists(stem("dst", 0) + ".xmp"));
  for (const auto& f : g.files)
    EXPECT_EQ(testing::fnv1a(testing::read_file(stem("card", 0) + f.suffix)), f.hash) << f.suffix << " is not on the card";
  EXPECT_EQ(sharpness_at(s.db(), photo(g, "card")), 0.5);
}

// Two groups move from the card, on another file system, to dst; the
// program dies while the first one's RAW is copied (its JPEG arrived), the
// second not begun. dst is away at the next start, which finds the second
// group whole at the card: only copies of ours may be left in dst. dst is
// back with none there, and the card comes back under another path and is
// added there; the photographer moves the second group on from it to other,
// and takes the card's old path out of the library. The second move waits
// for nothing, so the card is found as the folder that holds the first
// group's files, and that move settles: each group ends whole in one place.
TEST_F(JournalStates, AMoveWithNoCopyLeftAtItsNewPlaceWaitsForNothing) {
  bool reached = kill_mid_raw_copy(2, {"dst", "other"});
  if (far_.empty()) GTEST_SKIP() << "no second file system";
  ASSERT_TRUE(reached);
  fs::rename(folder("dst"), folder("dst.away"));
  { Session s(data(), cache()); }
  fs::rename(folder("dst.away"), folder("dst"));
  ASSERT_TRUE(on_another_volume("card2"));
  fs::rename(folder("card"), folder("card2"));
  const Group &g0 = groups_[0], &g1 = groups_[1];
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("move_photos", moves_json({{photo(g1, "card2"), photo(g1, "other")}}));
    s.call("remove_folder", Json{{"path", folder("card").string()}});
  }
  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(move_temps("dst"), 0u);
  EXPECT_TRUE(whole_at(g0, {stem("card2", 0), stem("dst", 0)}));
  EXPECT_EQ(whole_at(g1, {stem("card2", 1), stem("dst", 1), stem("other", 1)}), stem("other", 1));
}

// g000 (JPEG, RAW, sidecar) and g001 (NEF, sidecar) swap names; the program
// dies once g001 is under its temporary name and g000's JPEG and RAW are
// under theirs, its sidecar not yet. A camera then writes NEFs at both stems.
// The start puts g000 back and renames it on from its old stem, where the
// camera's NEF now shares the sidecar: g000 lands whole under g001 and a copy
// of its sidecar stays at g000 for that NEF; g001 stays under its temporary
// name, both its names taken. Trashed, g000 leaves its sidecar to the NEF at
// its new stem too: every copy stays, and no camera file is touched.
TEST_F(JournalStates, ASidecarSharedWithANefWrittenSinceStaysAtBothStems) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  auto cut_short = [&] {
    const Group& g0 = groups_[0];
    const Group& g1 = groups_[1];
    return std::vector<Move>{{photo(g1, "card"), photo(g1, "card", 0), stem("card", 1) + ".改名中0" + g1.photo_suffix},
                             {photo(g0, "card"), photo(g0, "card", 1), stem("card", 0) + ".改名中1" + g0.photo_suffix}};
  };
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    create("card", 2);
    killed(kill_at, "move_photos", moves_json(cut_short()));
    reached = fs::exists(stem("card", 0) + ".改名中1.CR3") && fs::exists(stem("card", 0) + ".xmp");
  }
  ASSERT_TRUE(reached);
  const Group& g0 = groups_[0];
  const Group& g1 = groups_[1];
  const std::map<std::string, std::string> camera{{stem("card", 0) + ".NEF", "camera at the new name"},
                                                  {stem("card", 1) + ".NEF", "camera at the old name"}};
  for (const auto& [path, bytes] : camera) testing::write_file(path, bytes);
  uint64_t sidecar = 0;
  for (const auto& f : g0.files)
    if (f.suffix == ".xmp") sidecar = f.hash;

  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(whole_at(g1, {stem("card", 1) + ".改名中0"}), stem("card", 1) + ".改名中0");
  ASSERT_EQ(whole_at(g0, {stem("card", 1), stem("card", 0) + ".改名中1"}), stem("card", 1));
  EXPECT_EQ(testing::fnv1a(testing::read_file(stem("card", 0) + ".xmp")), sidecar);
  EXPECT_EQ(sharpness_at(s.db(), photo(g0, "card", 1)), 0.5);

  s.call("trash_photos", Json{{"paths", Json::array({photo(g0, "card", 1)})}});
  EXPECT_FALSE(fs::exists(photo(g0, "card", 1)));
  EXPECT_FALSE(fs::exists(stem("card", 1) + ".CR3"));
  for (int n : {0, 1}) EXPECT_EQ(testing::fnv1a(testing::read_file(stem("card", n) + ".xmp")), sidecar) << n;
  for (const auto& [path, bytes] : camera) EXPECT_EQ(testing::read_file(path), bytes);
}

// A group (RAW + sidecar, marked) moves from the card to dst on another file
// system, and the program dies at each point of it in turn. Both folders go
// away; the card is taken out of the library, and dst comes back under
// another path, where it is added (its sidecar touched by another program
// meanwhile, or not), its old path then taken out. Files under the names
// both ends give them in dst2 are copies made on dst's volume, never the
// card's files, which do not leave the card's volume: dst2 is dst, not the
// card. Once the card is back at its path and added, the group is whole
// with its marks in dst2 when its RAW had arrived there, told as arrived,
// and on the card otherwise, told as stayed.
TEST_F(JournalStates, FilesOnTheTargetsVolumeDoNotTellTheCardThatLeftTheLibrary) {
  for (bool touched : {false, true}) {
    for (long kill_at = 2; kill_at < 16; ++kill_at) {
      SCOPED_TRACE(std::string(touched ? "sidecar touched, " : "") + "killed at " + std::to_string(kill_at));
      afresh();
      if (!on_another_volume("card")) GTEST_SKIP() << "no second file system";
      create("card", 2, {"dst"});
      const Group& g = groups_[1];
      killed(kill_at, "move_photos", moves_json({{photo(g, "card"), photo(g, "dst")}}));
      if (journal_size() != 1) continue;
      const bool arrived = fs::exists(photo(g, "dst"));
      const fs::path card_away = folder("card").string() + ".away";
      fs::rename(folder("card"), card_away);
      fs::rename(folder("dst"), folder("dst.away"));
      std::string told;
      {
        Session s(data(), cache());
        told += texts(s.listing);
        told += texts(s.call("remove_folder", Json{{"path", folder("card").string()}}));
      }
      fs::rename(folder("dst.away"), folder("dst2"));
      const std::string sidecar = stem("dst2", 1) + ".xmp";
      if (touched && fs::exists(sidecar))
        fs::last_write_time(sidecar, fs::last_write_time(sidecar) + std::chrono::seconds(60));
      {
        Session s(data(), cache());
        told += texts(s.listing);
        told += texts(s.call("add_folder", Json{{"path", folder("dst2").string()}}));
        told += texts(s.call("remove_folder", Json{{"path", folder("dst").string()}}));
      }
      fs::rename(card_away, folder("card"));
      {
        Session s(data(), cache());
        told += texts(s.listing);
        told += texts(s.call("add_folder", Json{{"path", folder("card").string()}}));
      }
      Session s(data(), cache());
      told += texts(s.listing);
      EXPECT_EQ(journal_size() + aside_size(), 0u);
      const std::string end = stem(arrived ? "dst2" : "card", 1);
      if (whole_at(g, {stem("card", 1), stem("dst2", 1)}) != end) continue;
      s.call("rescan_folder", Json{{"path", folder("dst2").string()}});
      s.call("rescan_folder", Json{{"path", folder("card").string()}});
      EXPECT_EQ(sharpness_at(s.db(), end + g.photo_suffix), 1.5);
      EXPECT_NE(told.find(arrived ? "已经移过去" : "留在原来的文件夹"), std::string::npos) << told;
    }
  }
}

// A group moves from the card to dst, on another file system, and the
// program dies once every file arrived, before the rows followed. dst is
// then away, comes back under another path and is added there; the user
// moves the photo, listed in dst2, on to sorted (the move runs to its end,
// or dies once its files arrived and is finished by the next start), and
// dst is taken out. The photo's copy that the first move made, moved on
// from the name it gave it, took that move over: the page is told that its
// photo reached its folder (by the path it has now), the group stays whole
// in sorted and is listed there, and nothing is left journaled or aside.
// (The photo was moved as dst2's listing had it.)
TEST_F(JournalStates, AMoveWhosePhotoTheUserTookOnFromItsCopyIsTold) {
  for (bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "the user's move cut short" : "the user's move run to its end");
    std::string told;
    if (!moved_on_from_dst2(cut_short, told)) {
      if (far_.empty()) GTEST_SKIP() << "no second file system";
      return;
    }
    const Group& g = groups_[0];
    {
      Session s(data(), cache());
      told += texts(s.listing);
      told += texts(s.call("remove_folder", Json{{"path", folder("dst").string()}}));
    }
    Session s(data(), cache());
    told += texts(s.listing);
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    EXPECT_NE(told.find("上次往\"" + folder("dst2").string() + "\"移动照片时中断了：1 张已经移过去"), std::string::npos)
        << told;
    ASSERT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0), stem("sorted", 0)}), stem("sorted", 0));
    EXPECT_TRUE(listed(s.db(), photo(g, "sorted")));
  }
}

// As above, but the card is away while the user moves the photo on from
// dst2: what may be left of the group on the card cannot be looked into, so
// the first move is not taken over and waits for the card. Its photo had
// arrived all the same, and the next start tells so, once, under dst, the
// folder it was sent to: the start that finishes the user's move cut short
// once its files arrived, or, the move run to its end, the start after it,
// which never meets the two moves together (the user's move marked the
// first one as it ended). Once the card is back and dst is taken out, the
// group is whole in sorted and listed there, nothing is left journaled or
// aside, and the first move never passes for one to sorted.
TEST_F(JournalStates, AMoveWhosePhotoTheUserTookOnWhileItsCardWasAwayIsTold) {
  for (bool cut_short : {true, false}) {
    SCOPED_TRACE(cut_short ? "the user's move cut short" : "the user's move run to its end");
    std::string told;
    if (!moved_on_from_dst2(cut_short, told, true)) {
      if (far_.empty()) GTEST_SKIP() << "no second file system";
      return;
    }
    const Group& g = groups_[0];
    {
      Session s(data(), cache());
      told += texts(s.listing);
    }
    const std::string at_dst = "上次往\"" + folder("dst").string() + "\"移动照片时中断了：1 张已经移过去";
    const std::string at_sorted = "上次往\"" + folder("sorted").string() + "\"移动照片时中断了：1 张已经移过去";
    EXPECT_NE(told.find(at_dst), std::string::npos) << told;
    fs::rename(folder("card.away"), folder("card"));
    {
      Session s(data(), cache());
      told += texts(s.listing);
      told += texts(s.call("remove_folder", Json{{"path", folder("dst").string()}}));
    }
    Session s(data(), cache());
    told += texts(s.listing);
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    ASSERT_EQ(whole_at(g, {stem("card", 0), stem("dst2", 0), stem("sorted", 0)}), stem("sorted", 0));
    EXPECT_TRUE(listed(s.db(), photo(g, "sorted")));
    EXPECT_EQ(told.find(at_dst), told.rfind(at_dst)) << told;
    // The user's own move cut short is told once under sorted; the first
    // move never is.
    EXPECT_EQ(told.find(at_sorted), told.rfind(at_sorted)) << "the first move passed for one to sorted: " << told;
    if (!cut_short) {
      EXPECT_EQ(told.find(at_sorted), std::string::npos) << told;
    }
  }
}

// A library folder on a disk mounted at a fixed mount point: while the disk
// is not mounted, the mount point stands empty on its parent's file system.
// That is the folder away, not emptied: the folder check drops nothing,
// nothing moves into it, and everything is there once the disk is back.
TEST_F(JournalStates, ADisksEmptyMountPointIsTheFolderAwayNotEmptied) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  testing::Volume& disk = mounted("disk", testing::VolumeKind::disk, "FOTOS");
  create("disk", 3, {"dst"});
  const Group& moved_out = groups_[2];
  {
    Session s(data(), cache());
    Json r = s.call("move_photos", moves_json({{photo(moved_out, "disk"), photo(moved_out, "dst")}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
  }
  disk.unmount();
  ASSERT_TRUE(fs::is_directory(folder("disk")) && fs::is_empty(folder("disk")));
  {
    Session s(data(), cache());
    for (const Json& f : s.listing["folders"])
      if (f["path"] == folder("disk").string()) EXPECT_TRUE(f["missing"].get<bool>()) << f.dump();
    Json checked = s.call("rescan_folder", Json{{"path", folder("disk").string()}});
    EXPECT_TRUE(checked["missing"].get<bool>()) << checked.dump();
    Json r = s.call("move_photos", moves_json({{photo(moved_out, "dst"), photo(moved_out, "disk")}}));
    EXPECT_EQ(r["moved"].size(), 0u) << r.dump();
    EXPECT_TRUE(fs::is_empty(folder("disk"))) << "nothing is written onto the parent's file system";
    for (const Group& g : groups_) {
      const std::string at = g.index == moved_out.index ? "dst" : "disk";
      EXPECT_TRUE(listed(s.db(), photo(g, at)));
      EXPECT_EQ(sharpness_at(s.db(), photo(g, at)), g.index + 0.5);
    }
  }
  disk.mount(folder("disk"));
  Session s(data(), cache());
  Json checked = s.call("rescan_folder", Json{{"path", folder("disk").string()}});
  EXPECT_FALSE(checked["missing"].get<bool>());
  EXPECT_FALSE(checked["changed"].get<bool>()) << "nothing changed on the disk";
  expect_each_whole_at(s, [&](const Group& g) { return stem(g.index == moved_out.index ? "dst" : "disk", g.index); });
}

// A move of three groups from card A to the disk is cut short while a RAW
// is copied. The next card of the camera goes in: the same label, so the
// same mount path, and the camera reuses its numbers (files under the
// groups' names, other bytes; or RAW files only). That card is not card A:
// nothing is moved off it, written onto it or deleted from it, no group is
// paired with its files, and the move waits, told so, until card A is back
// (at its path, or at another one the folder is relocated to): then every
// group is whole with its marks.
TEST_F(JournalStates, AnotherCardAtTheCardsPathIsNeverTakenForIt) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  struct Case {
    const char* what;
    bool raws_only;
    bool back_elsewhere;
  };
  for (const Case c : {Case{"card B holds every name, card A comes back at its path", false, false},
                       Case{"card B holds RAW files only, card A comes back at its path", true, false},
                       Case{"card B holds every name, card A comes back elsewhere", false, true}}) {
    SCOPED_TRACE(c.what);
    bool reached = false;
    for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
      afresh();
      mounted("card", testing::VolumeKind::card, "NIKON");
      create("card", 3, {"dst"}, {1 << 21, 1000, 200});
      killed(kill_at, "move_photos", moves_json(move_all("card", "dst")));
      reached = fs::exists(stem("dst", 0) + ".JPG") && move_temps("dst") == 1 && journal_size() == 3;
    }
    ASSERT_TRUE(reached) << "no kill point leaves a RAW half copied";
    const fs::path mount_point = folder("card");
    volumes_["card"]->unmount();
    testing::Volume card_b(testing::VolumeKind::card, "NIKON");
    card_b.mount(mount_point);
    std::map<std::string, std::string> b_files;
    for (const Group& g : groups_)
      for (const auto& f : g.files)
        if (!c.raws_only || f.suffix == g.raw_suffix || (f.suffix == g.photo_suffix && g.photo_suffix == ".NEF")) {
          std::string name = fs::path(stem("card", g.index) + f.suffix).filename().string();
          b_files[name] = "card B's own " + name + std::string(3000, 'b');
          testing::write_file(mount_point / name, b_files[name]);
        }
    const std::set<std::string> dst_before = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(folder("dst"))) names.insert(e.path().filename().string());
      return names;
    }();
    {
      Session s(data(), cache());
      s.call("rescan_folder", Json{{"path", mount_point.string()}});
      bool told_other = false;
      for (const Json& w : s.listing.value("waiting", Json::array()))
        told_other = told_other || (w["folder"] == mount_point.string() && w.value("otherVolume", false));
      EXPECT_TRUE(told_other) << s.listing.dump();
    }
    // Card B is as the camera left it, and nothing of it reached the disk.
    std::set<std::string> on_b;
    for (const auto& e : fs::directory_iterator(mount_point)) on_b.insert(e.path().filename().string());
    EXPECT_EQ(on_b.size(), b_files.size());
    for (const auto& [name, bytes] : b_files) EXPECT_EQ(testing::read_file(mount_point / name), bytes) << name;
    // (Our own partial copy of card A's RAW may go: card A keeps its file.)
    for (const auto& e : fs::directory_iterator(folder("dst"))) {
      EXPECT_TRUE(dst_before.count(e.path().filename().string())) << e.path();
      for (const auto& [name, bytes] : b_files) EXPECT_NE(testing::read_file(e.path()), bytes) << e.path();
    }
    EXPECT_EQ(journal_size(), 3u);

    card_b.unmount();
    fs::path back_at = mount_point;
    if (c.back_elsewhere) back_at = dir_ / "NIKON1";
    volumes_["card"]->mount(back_at);
    Session s(data(), cache());
    if (c.back_elsewhere) {
      far_["card"] = back_at;
      s.call("relocate_folder", Json{{"old", mount_point.string()}, {"new", back_at.string()}});
    } else {
      s.call("rescan_folder", Json{{"path", mount_point.string()}});
    }
    EXPECT_EQ(journal_size(), 0u);
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      std::optional<std::string> at = whole_at(g, {stem("card", g.index), stem("dst", g.index)});
      if (!at) continue;
      EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
    }
    EXPECT_EQ(move_temps("dst"), 0u);
  }
}

// A move into, a move out of and a rename on a disk mounted at a fixed mount
// point, each cut short; the disk is not mounted at the next start, its
// mount point standing empty. The disk is away: its entries wait, nothing
// is told as settled, nothing is split or left under a temporary name for
// good; once the disk is mounted again everything settles, every group
// whole with its marks.
TEST_F(JournalStates, WhatWaitsForADiskWaitsWhileItsMountPointStandsEmpty) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  struct Case {
    const char* what;
    std::function<void()> cut_short;  // leaves entries journaled
    std::function<void(Session&)> settled;
  };
  const Case cases[] = {
      {"a move onto the disk",
       [&] {
         create("card", 3, {"disk"}, {1 << 21, 1000, 200});
         killed(after_groups(1) + 2, "move_photos", moves_json(move_all("card", "disk")));
       },
       [&](Session& s) { expect_whole_in_either(s, "card", "disk"); }},
      {"a move off the disk",
       [&] {
         create("disk", 3, {"card"}, {1 << 21, 1000, 200});
         killed(after_groups(1) + 2, "move_photos", moves_json(move_all("disk", "card")));
       },
       [&](Session& s) { expect_whole_in_either(s, "disk", "card"); }},
      {"a rename on the disk",
       [&] {
         create("disk", 6, {"card"});
         killed(after_groups(3, 2), "move_photos", moves_json(shift_names("disk")));
       },
       [&](Session& s) { expect_names_shifted(s, "disk"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    afresh();
    testing::Volume& disk = mounted("disk", testing::VolumeKind::disk, "FOTOS");
    c.cut_short();
    ASSERT_GT(journal_size(), 0u);
    disk.unmount();
    {
      Session s(data(), cache());
      s.call("rescan_folder", Json{{"path", folder("disk").string()}});
      s.call("rescan_folder", Json{{"path", folder("card").string()}});
      // Nothing is told as arrived while the disk cannot be looked into.
      EXPECT_EQ(texts(s.listing).find("已经移过去"), std::string::npos) << texts(s.listing);
      EXPECT_EQ(texts(s.listing).find("已经改好名字"), std::string::npos) << texts(s.listing);
    }
    EXPECT_GT(journal_size(), 0u);
    EXPECT_TRUE(fs::is_empty(folder("disk"))) << "nothing written onto the parent's file system";
    disk.mount(folder("disk"));
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("disk").string()}});
    EXPECT_EQ(journal_size(), 0u);
    c.settled(s);
  }
}

// --- On a card and on a disk ----------------------------------------------------

// A memory card (exFAT through FUSE: each letter-case spelling of a name has
// an inode number of its own, and times are kept to the second) and an
// external disk, which the cases below run on alike.
constexpr testing::VolumeKind kCardAndDisk[] = {testing::VolumeKind::card, testing::VolumeKind::disk};

std::string kind_name(testing::VolumeKind kind) { return kind == testing::VolumeKind::card ? "on a card" : "on a disk"; }

// The regular files directly in `folder` (a disk's root holds lost+found,
// a trash on a volume its own folder).
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  return out;
}

// Spells the file of `g` in `folder` that ends in `suffix` as `respelled`,
// through another name: a card takes a change of letter case alone for no
// change at all.
void respell(Group& g, const std::string& stem_path, const std::string& suffix, const std::string& respelled) {
  fs::rename(stem_path + suffix, stem_path + ".respelled");
  fs::rename(stem_path + ".respelled", stem_path + respelled);
  for (auto& f : g.files)
    if (f.suffix == suffix) f.suffix = respelled;
}

bool lists(const fs::path& folder, const std::string& name) {
  std::vector<std::string> names = files_in(folder);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Five groups move from the card to a disk and back, each whole: its
// sidecar goes with it (none left behind, so none in the way on the way
// back), its marks too. A sidecar spelled "XMP" keeps its spelling.
TEST_F(JournalStates, GroupsMoveWholeWithTheirSidecarsOffAVolumeAndBack) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (testing::VolumeKind kind : kCardAndDisk) {
    SCOPED_TRACE(kind_name(kind));
    afresh();
    mounted("card", kind, "NIKON");
    mounted("dst", testing::VolumeKind::disk, "FOTOS");
    create("card", 5, {"dst"});
    respell(groups_[1], stem("card", 1), ".xmp", ".XMP");
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("card").string()}});
    EXPECT_EQ(load_folder_photos(s.db(), std::nullopt)->size(), groups_.size()) << "a photo listed twice";
    for (const auto& [from, to] : {std::pair{"card", "dst"}, std::pair{"dst", "card"}}) {
      SCOPED_TRACE(std::string(from) + " to " + to);
      Json r = s.call("move_photos", moves_json(move_all(from, to)));
      EXPECT_EQ(r["moved"].size(), groups_.size()) << r.dump();
      EXPECT_TRUE(r["failed"].empty()) << r.dump();
      EXPECT_EQ(files_in(folder(from)), std::vector<std::string>{}) << "left behind in " << from;
      EXPECT_TRUE(lists(folder(to), "g001.XMP"));
      expect_each_whole_at(s, [&](const Group& g) { return stem(to, g.index); });
      for (const Group& g : groups_) EXPECT_EQ(rating_at(s.db(), photo(g, to)), g.index % 5 + 1);
      s.call("rescan_folder", Json{{"path", folder(to).string()}});
      EXPECT_EQ(load_folder_photos(s.db(), std::nullopt)->size(), groups_.size()) << "a photo listed twice";
    }
    EXPECT_EQ(journal_size() + aside_size(), 0u);
  }
}

// Renamed on the card, each group takes its sidecar along to the new name,
// in its own spelling: no old sidecar stays beside the new one. Trashed
// there, a photo's sidecar goes to the trash with it.
TEST_F(JournalStates, ARenameOrATrashOnAVolumeTakesTheSidecarAlong) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  for (testing::VolumeKind kind : kCardAndDisk) {
    SCOPED_TRACE(kind_name(kind));
    afresh();
    mounted("card", kind, "NIKON");
    create("card", 6);
    respell(groups_[1], stem("card", 1), ".xmp", ".XMP");
    // g000 to g003, one of each kind, are renamed; g004 (JPEG, RAW and
    // sidecar) and g005 (RAW and sidecar) go to the trash.
    const std::vector<Group> renamed_groups(groups_.begin(), groups_.begin() + 4);
    auto renamed = [&](const Group& g) { return (folder("card") / ("r" + std::to_string(g.index))).string(); };
    Session s(data(), cache());
    std::vector<Move> moves;
    for (const Group& g : renamed_groups) moves.push_back({photo(g, "card"), renamed(g) + g.photo_suffix});
    Json r = s.call("move_photos", moves_json(moves));
    EXPECT_EQ(r["moved"].size(), moves.size()) << r.dump();
    size_t kept = 0;
    for (const Group& g : renamed_groups) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      EXPECT_EQ(whole_at(g, {stem("card", g.index), renamed(g)}), renamed(g));
      EXPECT_EQ(sharpness_at(s.db(), renamed(g) + g.photo_suffix), g.index + 0.5);
      kept += g.files.size();
    }
    EXPECT_TRUE(lists(folder("card"), "r1.XMP"));
    Json t = s.call("trash_photos", Json{{"paths", Json::array({photo(groups_[4], "card"), photo(groups_[5], "card")})}});
    EXPECT_EQ(t["photos"].size(), 2u) << t.dump();
    EXPECT_TRUE(t["kept"].empty()) << t.dump();
    EXPECT_EQ(files_in(folder("card")).size(), kept) << "a trashed photo's file left on the card";
    EXPECT_EQ(journal_size() + aside_size(), 0u);
  }
}

// The rename dialog shifts the names of many photos on the card, each
// through a temporary name: run to its end, or killed part-way (halfway to
// the temporary names, once all are there, halfway on to the new names)
// and settled at the next start. No temporary name is left, and each photo
// is whole under its new name with its marks.
TEST_F(JournalStates, AShiftedRenameOnAVolumeEndsUnderTheNewNames) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  constexpr int kCount = 100;
  enum class Cut { none, first_step, between, second_step };
  for (testing::VolumeKind kind : kCardAndDisk)
    for (Cut cut : {Cut::none, Cut::first_step, Cut::between, Cut::second_step}) {
      SCOPED_TRACE(kind_name(kind) + ", cut " + std::to_string(static_cast<int>(cut)));
      afresh();
      mounted("card", kind, "NIKON");
      create("card", kCount);
      const std::vector<Move> moves = shift_names("card");
      if (cut == Cut::none) {
        Session s(data(), cache());
        Json r = s.call("move_photos", moves_json(moves));
        EXPECT_EQ(r["moved"].size(), groups_.size()) << r.dump().substr(0, 500);
        EXPECT_TRUE(r["failed"].empty()) << r.dump().substr(0, 500);
        expect_names_shifted(s, "card");
        continue;
      }
      // In the second step each photo's move is journaled on its own: its
      // new name is the next photo's old one.
      long second = after_groups(groups_.size(), 2) + 1;
      for (size_t i = 0; i < groups_.size() / 2; ++i) second += static_cast<long>(groups_[i].files.size()) + 2;
      const long kill_at = cut == Cut::first_step ? after_groups(groups_.size() / 2, 2) + 1
                           : cut == Cut::between  ? after_groups(groups_.size(), 2) + 1
                                                  : second;
      killed(kill_at, "move_photos", moves_json(moves));
      const size_t temporary = temporary_names("card").size();
      ASSERT_GT(temporary, 0u) << "the kill did not land part-way";
      Session s(data(), cache());
      expect_names_shifted(s, "card");
      EXPECT_EQ(texts(s.listing), "") << "nothing failed";
    }
}

// A shifted rename on the card gives each photo of a burst the next one's
// name in the other letter case (g001.NEF becomes "g000.nef"): the kernel,
// asked for that spelling while g000.NEF still held it, goes on answering
// for the file for a second after it went to its temporary name, though
// the card lists no such name. Run to its end, or killed in its first step
// and carried on by the next start, every photo takes its new name whole,
// with its marks; no temporary name is left and nothing is told.
TEST_F(JournalStates, AShiftedRenameOnACardTakesANameJustLeftInAnotherSpelling) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  constexpr int kCount = 4;
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "killed in its first step" : "run to its end");
    afresh();
    mounted("card", testing::VolumeKind::card, "NIKON");
    create_burst("card", kCount);
    std::vector<Move> moves = shift_names("card");
    auto new_stem = [&](const Group& g) { return stem("card", (g.index + 1) % kCount); };
    for (size_t i = 0; i < moves.size(); ++i) moves[i].to = new_stem(groups_[i]) + ".nef";
    if (cut) {
      killed(after_groups(groups_.size() / 2, 2) + 1, "move_photos", moves_json(moves));
      ASSERT_FALSE(temporary_names("card").empty()) << "the kill did not land part-way";
    }
    Session s(data(), cache());
    if (!cut) {
      Json r = s.call("move_photos", moves_json(moves));
      EXPECT_EQ(r["moved"].size(), groups_.size()) << r.dump();
      EXPECT_TRUE(r["failed"].empty()) << r.dump();
    } else {
      EXPECT_EQ(texts(s.listing), "") << "nothing failed";
    }
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card").empty());
    for (const Group& g : groups_) {
      SCOPED_TRACE("group " + std::to_string(g.index));
      const std::string to = new_stem(g);
      EXPECT_TRUE(lists(folder("card"), fs::path(to + ".nef").filename().string()));
      EXPECT_TRUE(lists(folder("card"), fs::path(to + ".xmp").filename().string()));
      for (const auto& f : g.files) {
        const std::string suffix = f.suffix == ".NEF" ? ".nef" : f.suffix;
        EXPECT_EQ(testing::fnv1a(testing::read_file(to + suffix)), f.hash) << to + suffix;
      }
      EXPECT_EQ(sharpness_at(s.db(), to + ".nef"), g.index + 0.5);
    }
  }
}

// Photos moved from a disk onto the card keep the card's coarser times as
// their own: the folder check after finds nothing changed and reads no
// photo again; nor after they move back to the disk.
TEST_F(JournalStates, PhotosMovedOntoAVolumeAreNotChangedForItsCheck) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (testing::VolumeKind kind : kCardAndDisk) {
    SCOPED_TRACE(kind_name(kind));
    afresh();
    mounted("disk", testing::VolumeKind::disk, "FOTOS");
    mounted("card", kind, "NIKON");
    create("disk", 8, {"card"});
    for (const auto& [from, to] : {std::pair{"disk", "card"}, std::pair{"card", "disk"}}) {
      SCOPED_TRACE(std::string(from) + " to " + to);
      {
        Session s(data(), cache());
        Json r = s.call("move_photos", moves_json(move_all(from, to)));
        EXPECT_EQ(r["moved"].size(), groups_.size()) << r.dump();
      }
      Session s(data(), cache());
      for (const char* name : {from, to}) {
        Json checked = s.call("rescan_folder", Json{{"path", folder(name).string()}});
        EXPECT_FALSE(checked["changed"].get<bool>()) << name << " told as changed";
      }
      expect_each_whole_at(s, [&](const Group& g) { return stem(to, g.index); });
    }
  }
}

// A group moved onto a card too full for its RAW file comes back whole to
// the disk, its JPEG from the card: with the time it had, not the card's
// whole second, so the folder check after finds nothing changed.
TEST_F(JournalStates, AGroupPutBackFromAFullCardIsNotChangedForItsCheck) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  mounted("disk", testing::VolumeKind::disk, "FOTOS");
  mounted("card", testing::VolumeKind::card, "NIKON", 8ull << 20);
  create("disk", 1, {"card"}, {12 << 20, 1 << 20, 200});
  Session s(data(), cache());
  Json r = s.call("move_photos", moves_json(move_all("disk", "card")));
  ASSERT_EQ(r["failed"].size(), 1u) << r.dump();
  EXPECT_EQ(files_in(folder("card")), std::vector<std::string>{});
  expect_each_whole_at(s, [&](const Group& g) { return stem("disk", g.index); });
  Json checked = s.call("rescan_folder", Json{{"path", folder("disk").string()}});
  EXPECT_FALSE(checked["changed"].get<bool>()) << "told as changed";
}

// What a crash cut short on the card (a move off it or onto it, a rename, a
// shifted rename through temporary names, a trash) is settled at the next
// start, at every kill point, after the card was pulled out and put back:
// in the same reader, where its files are numbered anew in the order they
// are looked up (the old numbers now another file's), or in another. Each
// group is whole at one of its places with its marks, or wholly in the
// trash; nothing is left journaled, and no temporary file or name.
TEST_F(JournalStates, WhatACrashCutShortOnACardIsSettledWholeOnceItIsBack) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  enum class Op { off, onto, rename, shift, trash };
  const std::map<Op, std::string> ops = {{Op::off, "a move off it"},  {Op::onto, "a move onto it"},
                                         {Op::rename, "a rename"},    {Op::shift, "a shifted rename"},
                                         {Op::trash, "a trash"}};
  testing::Volume& card = mounted("card", testing::VolumeKind::card, "NIKON");
  mounted("dst", testing::VolumeKind::disk, "FOTOS");
  auto renamed = [&](const Group& g) { return (folder("card") / ("r" + std::to_string(g.index))).string(); };
  for (const auto& [op, op_name] : ops) {
    long passed = 0;
    for (long kill_at = 1; passed == kill_at - 1; ++kill_at) {
      using Reader = testing::Volume::Reader;
      const Reader reader = kill_at % 2 ? Reader::same : Reader::another;
      SCOPED_TRACE(op_name + " killed at " + std::to_string(kill_at) +
                   (reader == Reader::same ? ", the card back in the same reader" : ", the card back in another"));
      // The volumes are made once, and emptied for each round.
      groups_.clear();
      fs::remove_all(data());
      fs::remove_all(cache());
      for (const char* volume : {"card", "dst"}) {
        std::vector<fs::path> there;
        for (const auto& e : fs::directory_iterator(folder(volume)))
          if (e.path().filename() != "lost+found") there.push_back(e.path());
        for (const fs::path& p : there) fs::remove_all(p);
      }
      const std::string home = op == Op::onto ? "dst" : "card", other = op == Op::onto ? "card" : "dst";
      create(home, 2, {other});
      std::vector<Move> moves = op == Op::shift ? shift_names("card") : move_all(home, other);
      if (op == Op::rename)
        for (size_t i = 0; i < moves.size(); ++i) moves[i].to = renamed(groups_[i]) + groups_[i].photo_suffix;
      const Json args = op == Op::trash ? Json{{"paths", Json::array({photo(groups_[0], "card"), photo(groups_[1], "card")})}}
                                        : moves_json(moves);
      passed = testing::run_killed(kill_at, [&] { run_alone(op == Op::trash ? "trash_photos" : "move_photos", args); });
      card.unmount();
      card.mount(folder("card"), reader);
      // Its files looked up in another order: on a card each takes a number
      // another one had.
      std::vector<fs::path> names;
      for (const auto& e : fs::directory_iterator(folder("card"))) names.push_back(e.path());
      std::sort(names.rbegin(), names.rend());
      for (const fs::path& name : names) (void)fs::status(name);

      Session s(data(), cache());
      EXPECT_EQ(journal_size() + aside_size(), 0u);
      EXPECT_EQ(move_temps("card") + move_temps("dst"), 0u);
      EXPECT_TRUE(temporary_names("card").empty());
      for (const char* name : {"card", "dst"}) {
        Json checked = s.call("rescan_folder", Json{{"path", folder(name).string()}});
        EXPECT_FALSE(checked["changed"].get<bool>()) << name << " told as changed";
      }
      if (op == Op::shift) {
        expect_names_shifted(s, "card");
        continue;
      }
      for (const Group& g : groups_) {
        SCOPED_TRACE("group " + std::to_string(g.index));
        const std::string before = stem(home, g.index);
        if (op == Op::trash) {
          if (no_file_in(g, "card")) {
            EXPECT_FALSE(listed(s.db(), before + g.photo_suffix));
            continue;
          }
        }
        std::vector<std::string> stems = {before};
        if (op == Op::off || op == Op::onto) stems.push_back(stem(other, g.index));
        if (op == Op::rename) stems.push_back(renamed(g));
        std::optional<std::string> at = whole_at(g, stems);
        if (!at) continue;
        EXPECT_TRUE(listed(s.db(), *at + g.photo_suffix));
        EXPECT_EQ(sharpness_at(s.db(), *at + g.photo_suffix), g.index + 0.5);
      }
    }
  }
}

// A batch of g002 (JPEG and sidecar) and g001 (RAW and sidecar) from the
// card to dst, on one volume, cut short once g002's JPEG arrived. With the
// card away a camera writes a new g002.jpg on it; the card comes back as
// card2 and is added, dst is taken out, and the photographer moves g001,
// whose move never began, on from card2 to sorted. That move takes over the
// one kept aside for dst: sorted, holding g001's very files, is no second
// folder holding the batch's files as the card's old path is taken out, and
// card2 is the card. Once dst is added again g002 is whole there; the
// camera's file stays.
TEST_F(JournalStates, APhotoMovedOnFromACardFoundAgainTakesOverItsMoveKeptAside) {
  const std::string camera = "a photo the camera wrote later";
  bool reached = false;
  for (long kill_at = 2; kill_at < 12 && !reached; ++kill_at) {
    afresh();
    create("card", 3, {"dst", "sorted"});
    killed(kill_at, "move_photos",
           moves_json({{photo(groups_[2], "card"), photo(groups_[2], "dst")},
                       {photo(groups_[1], "card"), photo(groups_[1], "dst")}}));
    reached = fs::exists(photo(groups_[2], "dst")) && fs::exists(stem("card", 2) + ".jpg.xmp") &&
              every_file_in(groups_[1], "card") && journal_size() == 2;
  }
  ASSERT_TRUE(reached) << "no kill point leaves g002's JPEG arrived and its sidecar on the card";
  fs::rename(folder("card"), folder("card.away"));
  testing::write_file(folder("card.away") / "g002.jpg", camera);
  fs::rename(folder("card.away"), folder("card2"));
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    s.call("remove_folder", Json{{"path", folder("dst").string()}});
    Json r = s.call("move_photos", moves_json({{photo(groups_[1], "card2"), photo(groups_[1], "sorted")}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
  }
  folder_commands({{"remove_folder", "card"}, {"add_folder", "dst"}});
  Session s(data(), cache());
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_EQ(whole_at(groups_[2], {stem("dst", 2)}), stem("dst", 2));
  EXPECT_FALSE(fs::exists(stem("card2", 2) + ".jpg.xmp")) << "g002's sidecar stayed on the card";
  EXPECT_TRUE(listed(s.db(), photo(groups_[2], "dst")));
  EXPECT_EQ(whole_at(groups_[1], {stem("card2", 1), stem("sorted", 1)}), stem("sorted", 1));
  EXPECT_EQ(testing::read_file(folder("card2") / "g002.jpg"), camera);
}

// Three photos take each other's names on the card, and the program dies
// once g000 took its temporary name, the others still under their old
// names. The card comes back under another path and is added there; the
// photographer moves g000, listed under its temporary name, on to dst within
// its volume, and takes the card's old path out. dst holds g000 under its
// temporary name, the card the others under their old names, each the very
// file renamed: dst is not the card for the whole rename, which is found
// apart. g000 gets its new name in dst, the others theirs on the card, each
// with its marks; nothing is listed where its file is not, and nothing is
// told as missed.
TEST_F(JournalStates, ARenamesPhotosStillUnderTheirOldNamesOnTheCardAreRenamedThere) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    create("card", 3, {"dst"});
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    reached = under_temporary_name(groups_[0], "card") && no_file_in(groups_[0], "card") && every_file_in(groups_[1], "card") &&
              every_file_in(groups_[2], "card");
  }
  ASSERT_TRUE(reached) << "no kill point leaves g000 alone under its temporary name";
  const std::string via = via_name(0);
  fs::rename(folder("card"), folder("card2"));
  std::string told;
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{(folder("card2") / via).string(), (folder("dst") / via).string()}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    told = texts(s.call("remove_folder", Json{{"path", folder("card").string()}}));
  }
  Session s(data(), cache());
  told += texts(s.listing);
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_TRUE(temporary_names("dst").empty());
  expect_each_whole_at(s, [&](const Group& g) { return g.index == 0 ? stem("dst", 1) : stem("card2", (g.index + 1) % 3); });
  for (const StoredPhoto& row : *load_folder_photos(s.db(), std::nullopt))
    EXPECT_TRUE(fs::exists(row.photo.path)) << row.photo.path << " is listed, not on disk";
  EXPECT_EQ(told.find("没能改成新名字"), std::string::npos) << told;
}

// Two photos take each other's names on the card, and the program dies once
// g001's files took its temporary name, before its rows followed. The card
// comes back under another path and is added there; g001, listed under its
// temporary name, is moved on to dst within its volume: through the page, or
// in a file manager (nothing listed there for it yet). As the card's old path
// is taken out, the rename is found apart: g001's rows and marks, kept at its
// old name, go to the name it is under in dst, where it then gets its new
// name with its marks; nothing is listed under its old name there.
TEST_F(JournalStates, APhotoMovedOnBeforeItsRowsFollowedItsTemporaryNameKeepsItsMarks) {
  for (bool by_page : {true, false}) {
    SCOPED_TRACE(by_page ? "moved through the page" : "moved in a file manager");
    afresh();
    create("card", 2, {"dst"});
    killed(after_groups(2, 2) - 1, "move_photos", moves_json(shift_names("card")));
    ASSERT_EQ(journal_size(), 3u);
    const Group& g1 = groups_[1];
    ASSERT_TRUE(fs::exists(folder("card") / via_name(1)));
    fs::rename(folder("card"), folder("card2"));
    {
      Session s(data(), cache());
      s.call("add_folder", Json{{"path", folder("card2").string()}});
      const fs::path from = folder("card2") / via_name(1), to = folder("dst") / via_name(1);
      if (by_page) {
        Json r = s.call("move_photos", moves_json({{from.string(), to.string()}}));
        ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
      } else {
        for (const auto& f : g1.files) {
          const std::string name = fs::path(stem("card", 1)).filename().string() + ".改名中1" + f.suffix;
          fs::rename(folder("card2") / name, folder("dst") / name);
        }
      }
      s.call("remove_folder", Json{{"path", folder("card").string()}});
    }
    folder_commands({{"rescan_folder", "card2"}, {"rescan_folder", "dst"}});
    Session s(data(), cache());
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_EQ(aside_size(), 0u);
    EXPECT_TRUE(temporary_names("card2").empty());
    EXPECT_TRUE(temporary_names("dst").empty());
    expect_each_whole_at(s, [&](const Group& g) { return g.index == 1 ? stem("dst", 0) : stem("card2", 1); });
    for (const StoredPhoto& row : *load_folder_photos(s.db(), std::nullopt))
      EXPECT_TRUE(fs::exists(row.photo.path)) << row.photo.path << " is listed, not on disk";
  }
}

// The same rename cut short; on the card, back under another path and added
// there, the photographer moves g001, still under its old name, on to dst,
// and takes the card's old path out. That move took g001 out of the rename:
// it keeps its name in dst, and the rename, found on the card by g000 under
// its temporary name, renames the others there with their marks.
TEST_F(JournalStates, APhotoMovedOnUnderItsOldNameFromTheCardUnderAnotherPathIsNotRenamed) {
  bool reached = false;
  for (long kill_at = 2; kill_at < 20 && !reached; ++kill_at) {
    afresh();
    create("card", 3, {"dst"});
    killed(kill_at, "move_photos", moves_json(shift_names("card")));
    reached = under_temporary_name(groups_[0], "card") && every_file_in(groups_[1], "card") && every_file_in(groups_[2], "card");
  }
  ASSERT_TRUE(reached) << "no kill point leaves g000 alone under its temporary name";
  const Group& g1 = groups_[1];
  fs::rename(folder("card"), folder("card2"));
  std::string told;
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("card2").string()}});
    Json r = s.call("move_photos", moves_json({{photo(g1, "card2"), photo(g1, "dst")}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
    told = texts(s.call("remove_folder", Json{{"path", folder("card").string()}}));
  }
  Session s(data(), cache());
  told += texts(s.listing);
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(aside_size(), 0u);
  EXPECT_TRUE(temporary_names("card2").empty());
  EXPECT_EQ(whole_at(g1, {stem("dst", 1), stem("dst", 2)}), stem("dst", 1)) << "the photo moved on was renamed";
  EXPECT_TRUE(listed(s.db(), photo(g1, "dst")));
  for (const Group& g : groups_) {
    if (g.index == 1) continue;
    SCOPED_TRACE("group " + std::to_string(g.index));
    const std::string to = g.index == 0 ? stem("card2", 1) : stem("card2", 0);
    if (whole_at(g, {to}) != to) continue;
    EXPECT_EQ(sharpness_at(s.db(), to + g.photo_suffix), g.index + 0.5);
  }
  for (const StoredPhoto& row : *load_folder_photos(s.db(), std::nullopt))
    EXPECT_TRUE(fs::exists(row.photo.path)) << row.photo.path << " is listed, not on disk";
}

// Two photos on a card take each other's names, and the program dies at each
// point of the rename; then another program touches g000's photo file where
// it is (its time a minute on). The card keeps no inode to tell the file by,
// so the start cannot tell it from another file under that name: g000 stays
// whole where it is, listed there with its marks, and the start names it
// unless it reached its new name.
TEST_F(JournalStates, ARenamesPhotoTouchedOnACardSinceIsLeftWhereItIsAndTold) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  // (exfat-fuse keeps a time only when both are given.)
  auto touch = [](const std::string& path) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    const timespec times[2] = {{0, UTIME_NOW}, {st.st_mtim.tv_sec + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  long passed = 0;
  for (long kill_at = 1; passed == kill_at - 1; ++kill_at) {
    SCOPED_TRACE("killed at " + std::to_string(kill_at));
    afresh();
    mounted("card", testing::VolumeKind::card, "NIKON");
    create("card", 2);
    const std::vector<Move> swap = shift_names("card");
    passed = testing::run_killed(kill_at, [&] { run_alone("move_photos", moves_json(swap)); });
    const Group& g = groups_[0];
    const std::string old_stem = stem("card", 0), via_stem = stem("card", 0) + ".改名中0", new_stem = stem("card", 1);
    for (const std::string& at : {old_stem, via_stem, new_stem})
      if (fs::exists(at + g.photo_suffix)) touch(at + g.photo_suffix);

    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    // (g001 may hold g000's old name by now: g000's files are told by their
    // bytes.)
    std::vector<std::string> at;
    for (const std::string& where : {old_stem, via_stem, new_stem})
      for (const auto& f : g.files)
        if (fs::exists(where + f.suffix) && testing::fnv1a(testing::read_file(where + f.suffix)) == f.hash) at.push_back(where);
    ASSERT_EQ(at.size(), g.files.size()) << "g000 is not whole";
    ASSERT_TRUE(std::all_of(at.begin(), at.end(), [&](const std::string& a) { return a == at[0]; })) << "g000 is split";
    EXPECT_TRUE(listed(s.db(), at[0] + g.photo_suffix));
    EXPECT_EQ(sharpness_at(s.db(), at[0] + g.photo_suffix), 0.5);
    if (at[0] != new_stem) {
      const std::string name = "\"" + fs::path(at[0] + g.photo_suffix).filename().string() + "\"";
      EXPECT_NE(texts(s.listing).find(name), std::string::npos) << "g000 left at " << at[0] << " untold: " << texts(s.listing);
    }
  }
}

// A card through FUSE still answers for a spelling looked up before (g001.cr3
// while a camera's g001.CR3 was there) for a moment after that file went.
// Two photos take each other's names on the card: right after such a file
// left g001's stem, live or at the start that settles the rename cut short
// before any photo moved. g001's sidecar goes with its RAW file, not copied
// for a RAW file that is not there: none is left at its old name, and g000
// takes that name whole.
TEST_F(JournalStates, ARawFileGoneFromACardsStemDoesNotHoldItsSidecarBack) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "settled at the start" : "live");
    afresh();
    mounted("card", testing::VolumeKind::card, "NIKON");
    create("card", 2);
    // Looked up under the other spelling while the camera's file is there,
    // then gone: the name answers for a moment.
    auto camera_file_gone = [&] {
      testing::write_file(stem("card", 1) + ".CR3", "a camera's file, taken away again");
      ASSERT_TRUE(fs::exists(stem("card", 1) + ".cr3"));
      fs::remove(stem("card", 1) + ".CR3");
    };
    std::string told;
    if (cut_short) {
      killed(1, "move_photos", moves_json(shift_names("card")));
      camera_file_gone();
      Session s(data(), cache());
      told = texts(s.listing);
    } else {
      Session s(data(), cache());
      camera_file_gone();
      Json r = s.call("move_photos", moves_json(shift_names("card")));
      EXPECT_EQ(r["moved"].size(), 2u) << r.dump();
    }
    EXPECT_EQ(journal_size(), 0u);
    EXPECT_TRUE(temporary_names("card").empty());
    EXPECT_EQ(whole_at(groups_[0], {stem("card", 1)}), stem("card", 1));
    EXPECT_EQ(whole_at(groups_[1], {stem("card", 0)}), stem("card", 0));
    EXPECT_EQ(files_in(folder("card")).size(), groups_[0].files.size() + groups_[1].files.size());
    EXPECT_EQ(told, "");
  }
}

// On a disk, which keeps letter case apart: g001 (NEF + xmp) and g005
// (nef + XMP) take each other's names; the program dies once the rename is
// journaled, and a camera writes g005.NEF, g001's new name. At the start
// g005 takes g001's stem; g001 cannot go back beside it, for its .xmp would
// stand beside g005's .XMP, and both photos would read whichever one the
// program picks: it stays whole under its temporary name, and the page is
// told. A move of the user onto that stem is refused the same way.
TEST_F(JournalStates, ASidecarIsNotPutBesideItsOtherSpellingOnADisk) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  mounted("disk", testing::VolumeKind::disk, "FOTOS");
  create("disk", 6);
  Group& g1 = groups_[1];
  Group& g5 = groups_[5];
  respell(g5, stem("disk", 5), ".NEF", ".nef");
  respell(g5, stem("disk", 5), ".xmp", ".XMP");
  g5.photo_suffix = ".nef";
  {
    Session s(data(), cache());
    s.call("rescan_folder", Json{{"path", folder("disk").string()}});
  }
  const std::string via1 = stem("disk", 1) + ".改名中0", via5 = stem("disk", 5) + ".改名中1";
  killed(1, "move_photos",
         moves_json({{photo(g1, "disk"), photo(g1, "disk", 5), via1 + ".NEF"}, {photo(g5, "disk"), photo(g5, "disk", 1), via5 + ".nef"}}));
  testing::write_file(stem("disk", 5) + ".NEF", "a camera's new photo");

  Session s(data(), cache());
  const std::string told = texts(s.listing);
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(whole_at(g5, {stem("disk", 1)}), stem("disk", 1));
  EXPECT_EQ(whole_at(g1, {stem("disk", 1), via1}), via1);
  EXPECT_FALSE(fs::exists(stem("disk", 1) + ".xmp"));
  EXPECT_NE(told.find("\"g001.改名中0.NEF\""), std::string::npos) << told;
  EXPECT_EQ(testing::read_file(stem("disk", 5) + ".NEF"), "a camera's new photo");

  Json r = s.call("move_photos", moves_json({{via1 + ".NEF", photo(g1, "disk")}}));
  EXPECT_TRUE(r["moved"].empty()) << r.dump();
  EXPECT_NE(r.dump().find("已经有同名文件 g001.XMP"), std::string::npos) << r.dump();
  EXPECT_EQ(whole_at(g1, {stem("disk", 1), via1}), via1);
}

// On a card, which keeps no inode numbers, only size and time tell a file
// a trash journaled; another program that changes one at its name after the
// trash was cut short leaves the start to tell whether it went. A trash of
// g000 and g001 dies before anything went, and g000's JPEG is edited where
// it is: it is the photo, never trashed, and its group stays whole with its
// row (the trash holds no file of it). A trash of g000 dies once its photo
// files went, and its sidecar is touched where it was left: the trash holds
// the photo the user trashed, and the sidecar follows it there.
TEST_F(JournalStates, AFileChangedOnACardAfterATrashWasCutShortKeepsItsGroupWhole) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (dir_.path() / "xdg").c_str(), 1), 0);
  auto there = [&](const std::string& suffix) { return lists(folder("card"), fs::path(stem("card", 0) + suffix).filename().string()); };
  for (bool photo_went : {false, true}) {
    SCOPED_TRACE(photo_went ? "its sidecar touched after its photo went" : "its JPEG edited before it went");
    bool reached = false;
    for (long kill_at = 1; kill_at < 10 && !reached; ++kill_at) {
      afresh();
      mounted("card", testing::VolumeKind::card, "NIKON");
      create("card", 2, {});
      killed(kill_at, "trash_photos", Json{{"paths", Json::array({photo(groups_[0], "card"), photo(groups_[1], "card")})}});
      reached = photo_went ? !there(".JPG") && !there(".CR3") && there(".xmp") : there(".JPG") && there(".xmp");
    }
    ASSERT_TRUE(reached);
    Group& g = groups_[0];
    const std::string sidecar = stem("card", 0) + ".xmp";
    if (photo_went)
      fs::last_write_time(sidecar, fs::last_write_time(sidecar) + std::chrono::seconds(60));
    else
      edit(g, stem("card", 0), ".JPG", testing::read_file(photo(g, "card")) + "edited");
    Session s(data(), cache());
    EXPECT_EQ(journal_size() + aside_size(), 0u);
    for (const auto& f : g.files) EXPECT_EQ(there(f.suffix), !photo_went) << f.suffix;
    EXPECT_EQ(listed(s.db(), photo(g, "card")), !photo_went);
    if (!photo_went) {
      EXPECT_EQ(rating_at(s.db(), photo(g, "card")), 1);
      EXPECT_NE(texts(s.listing).find("留在原处"), std::string::npos) << texts(s.listing);
    }
  }
}

// A photo on the card given its own name in the other letter case
// (g001.NEF becomes G001.NEF through its temporary name), its sidecar spelled
// "XMP", in a folder last changed a minute before: exFAT leaves a folder's
// time as it was through a rename, so a listing of the folder kept from
// before the first step does not show the sidecar under its temporary name.
// Run to its end, or killed between its steps and carried on by the next
// start, the sidecar keeps its spelling under the new stem, the photo its
// marks.
TEST_F(JournalStates, ACaseRenameOnACardKeepsTheSidecarsSpellingInAFolderChangedLongAgo) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "killed between its steps" : "run to its end");
    afresh();
    mounted("card", testing::VolumeKind::card, "NIKON");
    create("card", 2);
    Group& g1 = groups_[1];
    respell(g1, stem("card", 1), ".xmp", ".XMP");
    {
      Session s(data(), cache());
      s.call("rescan_folder", Json{{"path", folder("card").string()}});
    }
    fs::last_write_time(folder("card"), fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const std::string renamed = (folder("card") / "G001").string();
    const Json moves = moves_json({{photo(g1, "card"), renamed + ".NEF", stem("card", 1) + ".改名中0.NEF"}});
    if (cut) {
      killed(after_groups(1, 2) + 1, "move_photos", moves);
      ASSERT_FALSE(temporary_names("card").empty()) << "the kill did not land between the steps";
    } else {
      Session s(data(), cache());
      Json r = s.call("move_photos", moves);
      EXPECT_EQ(r["moved"].size(), 1u) << r.dump();
    }
    Session s(data(), cache());
    EXPECT_TRUE(lists(folder("card"), "G001.NEF"));
    EXPECT_TRUE(lists(folder("card"), "G001.XMP")) << "the sidecar took the other spelling";
    EXPECT_TRUE(temporary_names("card").empty());
    EXPECT_EQ(files_in(folder("card")).size(), groups_[0].files.size() + g1.files.size());
    EXPECT_EQ(sharpness_at(s.db(), renamed + ".NEF"), 1.5);
    EXPECT_EQ(texts(s.listing), "") << "nothing failed";
    EXPECT_EQ(journal_size() + aside_size(), 0u);
  }
}

// g000 moves from curlew to plover on one card, and the program dies once
// its files arrived and its rows followed. The card comes back under another
// path, where plover is added; a camera writes a new g000 photo in curlew
// there, and the photographer renames g000 in plover to g001. Back at its
// own path, the card holds no g000 in plover and the camera's file at
// g000's old name in curlew: on a card, which numbers its files anew at
// every mount, only its size and time tell it is not the photo, which went
// on from plover. The move is done; the camera's file stays where it is.
TEST_F(JournalStates, ACamerasFileAtACardPhotosOldNameStaysOnceThePhotoWentOn) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  const std::string camera = "a photo the camera wrote later";
  testing::Volume* card = nullptr;
  bool reached = false;
  for (long kill_at = 2; kill_at < 12 && !reached; ++kill_at) {
    afresh();
    card = &mounted("card", testing::VolumeKind::card, "NIKON");
    far_["curlew"] = card->dir() / "curlew";
    far_["plover"] = card->dir() / "plover";
    create("curlew", 1, {"plover"});
    killed(kill_at, "move_photos", moves_json(move_all("curlew", "plover")));
    auto db = open_library_db(data() / "library.db");
    const auto journal = load_move_journal(*db);
    reached = every_file_in(groups_[0], "plover") && no_file_in(groups_[0], "curlew") && journal->size() == 1 &&
              journal->front().step == static_cast<int>(MoveStep::on);
  }
  ASSERT_TRUE(reached) << "no kill point leaves g000 arrived in plover with its rows followed";
  const Group& g = groups_[0];
  const fs::path home = card->dir();
  card->unmount();
  fs::remove(home);
  card->mount(dir_ / "mnt-card2");
  far_["curlew2"] = card->dir() / "curlew";
  far_["plover2"] = card->dir() / "plover";
  {
    Session s(data(), cache());
    s.call("add_folder", Json{{"path", folder("plover2").string()}});
    testing::write_file(photo(g, "curlew2"), camera);
    Json r = s.call("move_photos", moves_json({{photo(g, "plover2"), photo(g, "plover2", 1),
                                                stem("plover2", 0) + ".改名中0" + g.photo_suffix}}));
    ASSERT_EQ(r["moved"].size(), 1u) << r.dump();
  }
  card->unmount();
  fs::remove(card->dir());
  card->mount(home);

  Session s(data(), cache());
  EXPECT_EQ(journal_size() + aside_size(), 0u);
  EXPECT_EQ(testing::read_file(photo(g, "curlew")), camera);
  EXPECT_FALSE(fs::exists(photo(g, "plover"))) << "the camera's file was moved to plover";
  EXPECT_EQ(whole_at(g, {stem("plover", 1)}), stem("plover", 1));
}

}  // namespace
}  // namespace tarnfeld
