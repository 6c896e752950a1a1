// A randomized explorer of the move journal. From a seed it plays what a
// photographer does through the page's commands (moves within a volume and
// across two, renames through temporary names, trashes, folder removals,
// relocations and additions, new marks, the folder check) and what the world
// does meanwhile (a card that goes away and comes back at its path or
// another, a camera that writes a new photo at a name a group just left or
// is to take, another program that touches or edits a file), killing each
// file-changing command and some starts at a random kill point. After every
// clean start and every folder command it checks what the photographer then
// finds on disk and in the listing:
//
//   1. no bytes of a photo, RAW or sidecar lost, no foreign file changed;
//   2. every group whole under one stem in one folder, unless part of it lies
//      in a folder that is away or out of the library;
//   3. the marks set last with the photo wherever it is listed;
//   4. with no folder away, a clean start leaves the journal empty and no
//      temporary name in the library;
//   5. no group moved, renamed or trashed that the user did not ask for;
//   6. after the folder check, every photo on disk listed once and nothing
//      listed without its file;
//   7. every outcome the user did not ask for told in the start's or the
//      folder command's words.
//
// Every run of the program is a child process (fixtures/program_child.h);
// this process only reads the disk and the database. A failure prints the
// seed and the action list, one line per action with its kill point, which
// replays by itself.
//
//   TARNFELD_EXPLORE_SEED=N           replays the sequence of seed N
//   TARNFELD_EXPLORE_REPLAY=FILE      replays an action list (as printed)
//   TARNFELD_EXPLORE_SEQUENCES=N      how many sequences the bounded run plays
//   TARNFELD_EXPLORE_MINUTES=M        explores new seeds for M minutes, and
//                                     shrinks each failure to its shortest list
//   TARNFELD_EXPLORE_SKIP=7,...       leaves checks out (to look past a known one)
//   TARNFELD_EXPLORE_OUT=FILE         writes the failing (shrunk) lists there
//   TARNFELD_EXPLORE_VERBOSE=1        keeps the program's stderr
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/journal.h"
#include "db/photo.h"
#include "fixtures/kill_groups.h"
#include "fixtures/kill_run.h"
#include "fixtures/program_child.h"
#include "fixtures/support.h"
#include "library/library.h"

namespace tarnfeld {
namespace {

namespace fs = std::filesystem;
using testing::ChildAnswer;

constexpr const char* kRenameMark = "改名中";
constexpr const char* kMoveTempMark = ".tfd-move-";

// ---------------------------------------------------------------------------
// Actions, as lines of text that replay by themselves.

// One action of the photographer or of the world. Groups and folders are
// named by number; what they stand for is looked up when the action runs, and
// an action that no longer applies (after earlier ones were dropped) does
// nothing.
struct Action {
  int id = 0;  // seeds the bytes and marks it makes
  std::string verb;
  std::vector<int> groups;
  int dir = -1;
  int arg = 0;  // a rename's shift, a file's index in its group
  std::string how;
  long kill = 0;  // the kill point of the command or start (0: none)
};

std::string action_line(const Action& a) {
  std::ostringstream out;
  out << '#' << a.id << ' ' << a.verb;
  if (!a.groups.empty()) {
    out << " g=";
    for (size_t i = 0; i < a.groups.size(); ++i) out << (i ? "," : "") << a.groups[i];
  }
  if (a.dir >= 0) out << " dir=" << a.dir;
  if (a.arg) out << " arg=" << a.arg;
  if (!a.how.empty()) out << " how=" << a.how;
  if (a.kill) out << " kill=" << a.kill;
  return out.str();
}

std::optional<Action> parse_action(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  Action a;
  if (!(in >> word) || word[0] != '#') return std::nullopt;
  a.id = std::stoi(word.substr(1));
  if (!(in >> a.verb)) return std::nullopt;
  while (in >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "g") {
      std::istringstream list(value);
      for (std::string n; std::getline(list, n, ',');) a.groups.push_back(std::stoi(n));
    } else if (key == "dir") {
      a.dir = std::stoi(value);
    } else if (key == "arg") {
      a.arg = std::stoi(value);
    } else if (key == "how") {
      a.how = value;
    } else if (key == "kill") {
      a.kill = std::stol(value);
    }
  }
  return a;
}

// A sequence to replay: the seed that lays out the library, whether a folder
// lies on a second file system, and the actions.
struct Script {
  uint64_t seed = 0;
  bool two_volumes = false;
  std::vector<Action> actions;
};

std::string script_text(const Script& s) {
  std::string out = "seed " + std::to_string(s.seed) + " volumes " + (s.two_volumes ? "2" : "1") + "\n";
  for (const Action& a : s.actions) out += action_line(a) + "\n";
  return out;
}

Script read_script(const std::string& text) {
  Script s;
  std::istringstream in(text);
  std::string line, word;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    if (!(words >> word)) continue;
    if (word == "seed") {
      int volumes = 1;
      words >> s.seed >> word >> volumes;
      s.two_volumes = volumes == 2;
    } else if (auto a = parse_action(line)) {
      s.actions.push_back(*a);
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// The model: where each group and foreign file may be.

// Where a group lies: the stem of its files in a folder (a directory of the
// test, by number), or the trash (dir -1).
struct Place {
  int dir = -1;
  std::string stem;
  auto operator<=>(const Place&) const = default;
};

struct Member {
  std::string suffix;  // after the stem: ".JPG", ".CR3", ".xmp", ".jpg.xmp"
  uint64_t hash;       // of the bytes it holds now
  size_t low, high;    // the sizes a file of its kind has
};

struct GroupModel {
  int index = 0;
  std::string kind;
  std::vector<Member> members;  // the photo file first
  int marks_version = 0;        // of the marks set last
  bool promised = true;         // false once its folder came back under another path
  std::set<Place> places;       // where it may be: one place unless a command was cut short
  bool unsettled = false;       // a command on it was cut short and not yet settled
  int last_op = -1;             // the last command that asked something of it
  std::set<Place> kept_names;   // temporary names it may keep (check 4)
};

double sharpness_of(int group, int version) { return group * 1000.0 + version + 0.5; }

// A directory of the test that holds photos: a library folder, or one that
// went away or left the library.
struct Dir {
  std::string name;
  fs::path parent, park;
  fs::path path;         // where it is now
  fs::path before_park;  // where it was before it went away
  bool parked = false;
  bool second_volume = false;
  std::vector<std::string> lib_paths;  // the library folders that name it, oldest first
  std::string present_as;              // the library folder it was last listed under
};

struct Foreign {
  int dir;
  std::string name;
  uint64_t hash;
};

// One group's part of a command: from, through and to which place, and the
// folders by which the journal knows those (a relocation takes them along).
struct OpItem {
  int group;
  Place from, via, to;
  bool has_via = false;
  std::string from_folder, to_folder;
};

// A file-changing command of the photographer.
struct Op {
  int id = 0;
  std::string kind;         // "move", "rename" or "trash"
  std::string target_name;  // a move's target folder by its file name
  std::vector<OpItem> items;
  std::vector<std::string> told, unsettled;  // what was said since it was cut short
};

struct Failure {
  int check = 0;  // 0: the program or the test itself
  std::string text;
};

// Thrown to end a sequence at its first failing check.
struct Stopped {};

// ---------------------------------------------------------------------------
// What the disk and the database hold.

struct FileAt {
  int dir;  // -1: the trash
  std::string name;
};

struct DiskView {
  std::map<uint64_t, std::vector<FileAt>> by_hash;
  std::map<std::pair<int, std::string>, uint64_t> by_name;
};

struct LibraryView {
  std::vector<std::string> folders;
  std::map<std::string, Photo> rows;
  std::map<std::string, double> marks;  // sharpness by path
  size_t journal = 0;
  bool is_folder(const std::string& p) const { return std::find(folders.begin(), folders.end(), p) != folders.end(); }
};

// Where each file of a group is found by its bytes.
struct Whereabouts {
  std::vector<std::vector<FileAt>> at;  // per member, every file that holds its bytes
  std::optional<Place> whole;           // every member once, all under one stem in one place
};

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
bool holds(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

std::string random_bytes(std::mt19937_64& rng, size_t low, size_t high) {
  std::string bytes(std::uniform_int_distribution<size_t>(low, high)(rng), '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

std::string skipped_checks() {
  const char* env = std::getenv("TARNFELD_EXPLORE_SKIP");
  return env ? std::string(",") + env + "," : "";
}

// ---------------------------------------------------------------------------

class Explorer {
 public:
  Explorer(uint64_t seed, bool two_volumes) : seed_(seed), two_volumes_(two_volumes), rng_(seed) {}
  ~Explorer() {
    child_.quit();
    std::error_code ec;
    if (!shm_root_.empty()) fs::remove_all(shm_root_, ec);
  }

  // Plays `script`, or `count` actions drawn from the seed, then brings
  // every folder back and checks once more. Returns the first failure.
  std::optional<Failure> run(const std::vector<Action>* script, int count) {
    try {
      create();
      if (script) {
        for (const Action& a : *script) perform(a);
      } else {
        for (int i = 0; i < count; ++i) perform(draw(i));
      }
      finish();
    } catch (const Stopped&) {
    }
    child_.quit();
    if (failures_.empty()) return std::nullopt;
    return failures_.front();
  }

  // The actions begun, the failing one last.
  const std::vector<Action>& done() const { return done_; }
  std::string failures_text() const {
    std::string out;
    for (const Failure& f : failures_) out += "  check " + std::to_string(f.check) + ": " + f.text + "\n";
    return out;
  }

 private:
  // --- The library at the start ---------------------------------------------

  void create() {
    fs::create_directories(root_ / "xdg");
    // The trash of this sequence; GIO reads it in each program's child.
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    for (const char* name : {"A", "B", "C"}) add_dir(name, root_.path(), false);
    if (two_volumes_) {
      std::string pattern = "/dev/shm/tarnfeld-explore-XXXXXX";
      if (::mkdtemp(pattern.data())) {
        shm_root_ = pattern;
        add_dir("S", shm_root_, true);
      }
    }
    int count = std::uniform_int_distribution<int>(10, 30)(rng_);
    testing::GroupRows unused;
    for (int i = 0; i < count; ++i) {
      int d = static_cast<int>(rng_() % dirs_.size());
      char stem[16];
      std::snprintf(stem, sizeof stem, "g%03d", i);
      testing::Group g = testing::make_group(i, (dirs_[d].path / stem).string(), dirs_[d].path.string(),
                                             {2000, 1000, 200}, rng_, unused);
      GroupModel m;
      m.index = i;
      m.kind = g.raw_suffix ? "RAW+JPEG+sidecar" : g.files.size() == 1 ? "JPEG alone" : g.photo_suffix == ".NEF" ? "RAW+sidecar" : "JPEG+sidecar";
      for (const auto& f : g.files) {
        bool raw = f.suffix == ".CR3" || f.suffix == ".NEF";
        bool sidecar = ends_with(f.suffix, ".xmp") || f.suffix == ".xmp";
        m.members.push_back({f.suffix, f.hash, raw ? 2000u : sidecar ? 200u : 1000u, raw ? 3000u : sidecar ? 800u : 4000u});
      }
      m.places = {Place{d, stem}};
      groups_.push_back(std::move(m));
    }
    ensure_running();
    for (Dir& d : dirs_) must_answer(call("add_folder", Json{{"path", d.path.string()}}, 0), "add_folder");
    Json states = Json::array();
    for (const GroupModel& g : groups_) states.push_back(state_json(g, photo_path(*g.places.begin(), g)));
    must_answer(call("save_states", Json{{"states", states}}, 0), "save_states");
    for (Dir& d : dirs_) d.lib_paths = {d.path.string()}, d.present_as = d.path.string();
    check_all(When{});
  }

  void add_dir(const std::string& name, const fs::path& parent, bool second_volume) {
    Dir d;
    d.name = name;
    d.parent = parent;
    d.park = parent / "park";
    d.path = parent / name;
    d.second_volume = second_volume;
    fs::create_directories(d.path);
    fs::create_directories(d.park);
    dirs_.push_back(d);
  }

  Json state_json(const GroupModel& g, const std::string& path) const {
    PhotoState s;
    s.path = path;
    s.rating = static_cast<uint8_t>(1 + (g.index + g.marks_version) % 5);
    s.sharpness = sharpness_of(g.index, g.marks_version);
    return Json::parse(photo_state_json(s));
  }

  // --- Paths ----------------------------------------------------------------

  std::string path_in(const Place& p, const std::string& suffix) const {
    return (dirs_[p.dir].path / (p.stem + suffix)).string();
  }
  std::string photo_path(const Place& p, const GroupModel& g) const { return path_in(p, g.members[0].suffix); }
  static std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

  std::optional<int> dir_at(const std::string& folder) const {
    for (size_t i = 0; i < dirs_.size(); ++i)
      if (dirs_[i].path == fs::path(folder)) return static_cast<int>(i);
    return std::nullopt;
  }

  std::string where(const FileAt& f) const {
    if (f.dir < 0) return "the trash (" + f.name + ")";
    const Dir& d = dirs_[f.dir];
    return d.name + (d.parked ? " (away)" : "") + " " + (d.path / f.name).string();
  }
  std::string describe(const Place& p) const {
    if (p.dir < 0) return "the trash";
    return dirs_[p.dir].name + ":" + p.stem;
  }
  std::string group_name(const GroupModel& g) const {
    return "group " + std::to_string(g.index) + " (" + g.kind + ")";
  }

  // --- Views of the disk and the library -----------------------------------

  DiskView look() const {
    DiskView v;
    auto add = [&](int dir, const fs::path& folder) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        uint64_t hash = testing::fnv1a(testing::read_file(e.path()));
        std::string name = e.path().filename().string();
        v.by_hash[hash].push_back({dir, name});
        v.by_name[{dir, name}] = hash;
      }
    };
    for (size_t i = 0; i < dirs_.size(); ++i) add(static_cast<int>(i), dirs_[i].path);
    add(-1, root_ / "xdg" / "Trash" / "files");
    return v;
  }

  LibraryView library() {
    LibraryView v;
    auto db = open_library_db(data() / "library.db");
    auto folders = load_folders(*db);
    auto rows = load_folder_photos(*db, std::nullopt);
    auto states = load_states(*db);
    auto journal = load_move_journal(*db);
    if (!folders || !rows || !states || !journal) {
      fail(0, "the library cannot be read");
      throw Stopped{};
    }
    v.folders = *folders;
    for (auto& r : *rows) v.rows[r.photo.path] = r.photo;
    for (auto& s : *states) v.marks[s.path] = s.sharpness.value_or(-1);
    v.journal = journal->size();
    return v;
  }

  Whereabouts find(const GroupModel& g, const DiskView& disk) const {
    Whereabouts w;
    std::set<Place> places;
    bool once = true;
    for (const Member& m : g.members) {
      auto it = disk.by_hash.find(m.hash);
      w.at.push_back(it == disk.by_hash.end() ? std::vector<FileAt>{} : it->second);
      if (w.at.back().size() != 1) {
        once = false;
        continue;
      }
      std::optional<Place> p = place_of(w.at.back()[0], m.suffix);
      if (!p) once = false;
      else places.insert(*p);
    }
    if (once && places.size() == 1) w.whole = *places.begin();
    return w;
  }

  // The place a file stands for as member `suffix` of a group; none for a
  // name that is not the member's (a move's temporary copy).
  static std::optional<Place> place_of(const FileAt& f, const std::string& suffix) {
    if (f.dir < 0) return Place{};
    if (holds(f.name, kMoveTempMark) || !ends_with(f.name, suffix)) return std::nullopt;
    return Place{f.dir, f.name.substr(0, f.name.size() - suffix.size())};
  }

  bool in_library(const Dir& d, const LibraryView& lib) const { return lib.is_folder(d.path.string()); }
  bool in_library(int dir, const LibraryView& lib) const { return dir >= 0 && in_library(dirs_[dir], lib); }

  // Library folders whose directory is not there.
  std::vector<std::string> away(const LibraryView& lib) const {
    std::vector<std::string> out;
    for (const std::string& f : lib.folders)
      if (!is_existing_directory(f)) out.push_back(f);
    return out;
  }

  // A group that a command cut short has left waiting for a library folder
  // that is away.
  bool waits(const GroupModel& g, const LibraryView& lib) const {
    for (const Op& op : killed_)
      for (const OpItem& item : op.items) {
        if (item.group != g.index) continue;
        for (const std::string* f : {&item.from_folder, &item.to_folder})
          if (lib.is_folder(*f) && !is_existing_directory(*f)) return true;
      }
    return false;
  }

  // The paths by which the journal knows a waiting group's files.
  std::set<std::string> waiting_paths(const LibraryView& lib) const {
    std::set<std::string> out;
    for (const Op& op : killed_)
      for (const OpItem& item : op.items) {
        if (!waits(groups_[item.group], lib)) continue;
        for (const Member& m : groups_[item.group].members) {
          out.insert(item.from_folder + "/" + item.from.stem + m.suffix);
          out.insert(item.from_folder + "/" + item.via.stem + m.suffix);
          out.insert(item.to_folder + "/" + item.to.stem + m.suffix);
        }
      }
    return out;
  }

  // Whether the library lists the group at `p` as the photo it is: its
  // photo file with its own companion. (A group whose stem another group
  // shares in the folder, under other extensions, is listed paired with the
  // other's RAW file, and a command on that photo takes the other's files.)
  bool listed_as_itself(const GroupModel& g, const Place& p, const LibraryView& lib) const {
    auto row = lib.rows.find(photo_path(p, g));
    if (row == lib.rows.end()) return false;
    std::optional<std::string> companion;
    if (g.members.size() > 1 && g.members[1].suffix == ".CR3") companion = path_in(p, ".CR3");
    return row->second.raw_path == companion;
  }

  // The listed groups, whole in a library folder, by where they are.
  std::map<int, Place> listed(const DiskView& disk, const LibraryView& lib) const {
    std::map<int, Place> out;
    for (const GroupModel& g : groups_) {
      Whereabouts w = find(g, disk);
      if (w.whole && in_library(w.whole->dir, lib) && listed_as_itself(g, *w.whole, lib)) out[g.index] = *w.whole;
    }
    return out;
  }

  // --- The program ----------------------------------------------------------

  fs::path data() const { return root_ / "data"; }

  void ensure_running() {
    if (!child_.running()) start(0);
  }

  // A start, killed after `kill` points when set; a killed start is followed
  // by a clean one at once.
  void start(long kill) {
    child_.quit();
    std::optional<ChildAnswer> first;
    if (kill > 0) first = child_.start(kill);
    expect_no_crash("the start");
    if (!first) first = child_.start(0);
    expect_no_crash("the start");
    if (!first || !first->ok) {
      fail(0, "the program did not start: " + (first ? first->json.dump() : std::string("killed")));
      throw Stopped{};
    }
    trace("  start" + std::string(kill > 0 ? " (after a killed one)" : "") + " -> " + brief(first->json));
    listen(first->json);
    check_all(When{.after_start = true});
  }

  std::optional<ChildAnswer> call(std::string_view name, const Json& args, long kill) {
    ensure_running();
    std::optional<ChildAnswer> a = child_.call(name, args, kill);
    expect_no_crash(std::string(name));
    trace("  " + std::string(name) + " " + args.dump() + "\n    -> " +
          (a ? (a->ok ? "" : "failed: ") + brief(a->json) + " (" + std::to_string(a->kill_points) + " kill points)"
             : std::string("killed")));
    return a;
  }

  // An answer without its listings, a moved photo by its path.
  static std::string brief(Json answer) {
    if (!answer.is_object()) return answer.dump();
    answer.erase("photos");
    answer.erase("states");
    if (answer.contains("moved") && answer["moved"].is_array())
      for (Json& m : answer["moved"])
        if (m.contains("photo")) m["photo"] = m["photo"]["path"];
    return answer.dump();
  }

  static void trace(const std::string& line) {
    if (std::getenv("TARNFELD_EXPLORE_TRACE")) std::printf("%s\n", line.c_str());
  }

  void expect_no_crash(const std::string& what) {
    if (child_.crashed()) {
      fail(0, "the program crashed in " + what);
      throw Stopped{};
    }
  }

  void must_answer(const std::optional<ChildAnswer>& a, const std::string& what) {
    if (!a || !a->ok) {
      fail(0, what + " failed: " + (a ? a->json.dump() : std::string("killed")));
      throw Stopped{};
    }
  }

  // What a start or a folder command told, kept for each command cut short.
  void listen(const Json& words) {
    if (!words.is_object()) return;
    for (Op& op : killed_) {
      for (const char* key : {"told", "unsettled"}) {
        auto it = words.find(key);
        if (it == words.end() || !it->is_array()) continue;
        for (const Json& line : *it)
          if (line.is_string()) (std::string(key) == "told" ? op.told : op.unsettled).push_back(line.get<std::string>());
      }
    }
  }

  // A folder command of the page, its answer checked like a start's.
  std::optional<ChildAnswer> folder_command(std::string_view name, const Json& args, long kill, bool last_scan = false) {
    std::optional<ChildAnswer> a = call(name, args, kill);
    if (!a) just_killed_ = true;
    if (a && a->ok && a->json.is_object() && a->json.contains("journal")) listen(a->json["journal"]);
    follow_folders();
    check_all(When{.all_scanned = last_scan});
    return a;
  }

  // The library folders each directory is known by, as the database has them.
  void follow_folders() {
    LibraryView lib = library();
    for (Dir& d : dirs_) {
      std::erase_if(d.lib_paths, [&](const std::string& p) { return !lib.is_folder(p); });
      if (lib.is_folder(d.path.string()) &&
          std::find(d.lib_paths.begin(), d.lib_paths.end(), d.path.string()) == d.lib_paths.end())
        d.lib_paths.push_back(d.path.string());
    }
  }

  // --- The photographer ------------------------------------------------------

  void perform(const Action& a) {
    done_.push_back(a);
    trace(action_line(a));
    if (a.verb == "start") start(a.kill);
    else if (a.verb == "quit") child_.quit();
    else if (a.verb == "move") move(a);
    else if (a.verb == "rename") rename(a);
    else if (a.verb == "trash") trash(a);
    else if (a.verb == "marks") marks(a);
    else if (a.verb == "rescan") rescan(a.kill);
    else if (a.verb == "remove") remove(a);
    else if (a.verb == "relocate") relocate(a);
    else if (a.verb == "add") add(a);
    else if (a.verb == "park") park(a);
    else if (a.verb == "return") bring_back(a);
    else if (a.verb == "foreign") foreign(a);
    else if (a.verb == "touch" || a.verb == "edit") change(a);
  }

  Op new_op(const std::string& kind) {
    Op op;
    op.id = next_op_++;
    op.kind = kind;
    return op;
  }

  // One group's part of a command; the journal knows its places by the
  // folders' paths now.
  OpItem item(int group, const Place& from, const Place& to, bool has_via) const {
    OpItem i;
    i.group = group;
    i.from = from;
    i.to = to;
    i.has_via = has_via;
    i.from_folder = dirs_[from.dir].path.string();
    i.to_folder = to.dir < 0 ? i.from_folder : dirs_[to.dir].path.string();
    return i;
  }

  // Moves the groups, each under its own name, to the folder.
  void move(const Action& a) {
    if (a.dir < 0 || a.dir >= static_cast<int>(dirs_.size())) return;
    LibraryView lib = library();
    if (!in_library(a.dir, lib)) return;
    std::map<int, Place> shown = listed(look(), lib);
    Op op = new_op("move");
    op.target_name = dirs_[a.dir].path.filename().string();
    Json moves = Json::array();
    for (int g : a.groups) {
      auto it = shown.find(g);
      if (it == shown.end() || it->second.dir == a.dir) continue;
      const Place& from = it->second;
      Place to{a.dir, from.stem};
      moves.push_back(Json{{"from", photo_path(from, groups_[g])}, {"to", photo_path(to, groups_[g])}});
      op.items.push_back(item(g, from, to, false));
    }
    if (!op.items.empty()) run_op(op, Json{{"moves", moves}}, a.kill);
  }

  // Renames the groups as the rename dialog does when new names meet
  // current ones: in each of (at most) two folders every group takes the
  // name of the one `arg` places on, a group alone a new name; every move
  // goes through its temporary name "STEM.改名中N.ext".
  void rename(const Action& a) {
    LibraryView lib = library();
    std::map<int, Place> shown = listed(look(), lib);
    std::map<int, std::vector<std::pair<std::string, int>>> by_dir;  // dir → (stem, group)
    std::vector<int> dirs;
    for (int g : a.groups) {
      auto it = shown.find(g);
      if (it == shown.end()) continue;
      int d = it->second.dir;
      if (!by_dir.contains(d)) {
        if (dirs.size() == 2) continue;
        dirs.push_back(d);
      }
      by_dir[d].push_back({it->second.stem, g});
    }
    Op op = new_op("rename");
    size_t shifted = 0;
    for (int d : dirs) {
      auto& list = by_dir[d];
      std::sort(list.begin(), list.end());
      std::vector<std::pair<std::string, int>> shifting, alone;
      for (const auto& e : list) (holds(e.first, kRenameMark) ? alone : shifting).push_back(e);
      if (shifting.size() == 1) alone.push_back(shifting[0]), shifting.clear();
      size_t n = shifting.size();
      shifted += n;
      for (size_t i = 0; i < n; ++i) {
        const std::string& to = shifting[(i + 1 + static_cast<size_t>(a.arg) % (n - 1)) % n].first;
        op.items.push_back(item(shifting[i].second, Place{d, shifting[i].first}, Place{d, to}, true));
      }
      for (const auto& [stem, g] : alone) {
        std::string to = "n" + std::to_string(a.id) + "-" + std::to_string(g);
        op.items.push_back(item(g, Place{d, stem}, Place{d, to}, true));
      }
    }
    if (op.items.empty()) return;
    // New names that meet none of the current ones need no temporary names.
    bool meet = shifted > 0;
    Json moves = Json::array();
    for (size_t i = 0; i < op.items.size(); ++i) {
      OpItem& item = op.items[i];
      const GroupModel& g = groups_[item.group];
      Json m{{"from", photo_path(item.from, g)}, {"to", photo_path(item.to, g)}};
      item.has_via = meet;
      item.via = item.from;
      if (meet) {
        item.via.stem += std::string(".") + kRenameMark + std::to_string(i);
        m["via"] = photo_path(item.via, g);
      }
      moves.push_back(m);
    }
    run_op(op, Json{{"moves", moves}}, a.kill);
  }

  void trash(const Action& a) {
    LibraryView lib = library();
    std::map<int, Place> shown = listed(look(), lib);
    Op op = new_op("trash");
    Json paths = Json::array();
    for (int g : a.groups) {
      auto it = shown.find(g);
      if (it == shown.end()) continue;
      paths.push_back(photo_path(it->second, groups_[g]));
      op.items.push_back(item(g, it->second, Place{}, false));
    }
    if (!op.items.empty()) run_op(op, Json{{"paths", paths}}, a.kill);
  }

  // Runs a file-changing command and follows it in the model: a command
  // that ran to its end put each group where its answer says; one cut short
  // leaves each group anywhere between its old place and its new one until
  // a start settles it.
  void run_op(Op& op, const Json& args, long kill) {
    std::optional<ChildAnswer> a = call(op.kind == "trash" ? "trash_photos" : "move_photos", args, kill);
    last_op_ = op;
    if (op.kind == "rename") renames_.insert(renames_.end(), op.items.begin(), op.items.end());
    for (const OpItem& item : op.items) {
      GroupModel& g = groups_[item.group];
      g.last_op = op.id;
      if (op.kind == "move") g.kept_names.insert(item.to);
      if (a && a->ok) {
        Place end = ended_at(op, item, a->json);
        if (item.has_via && end == item.via) g.kept_names.insert(end);
        if (g.unsettled) g.places.insert(end);
        else g.places = {end};
        continue;
      }
      g.places.insert(item.from);
      g.places.insert(item.to);
      if (item.has_via) g.places.insert(item.via);
      g.unsettled = true;
    }
    if (!a) killed_.push_back(op), just_killed_ = true;
  }

  // Where the answer of a command that ran to its end says a group is.
  Place ended_at(const Op& op, const OpItem& item, const Json& answer) const {
    std::string from = photo_path(item.from, groups_[item.group]);
    if (op.kind == "trash") {
      for (const Json& p : answer["photos"])
        if (p == from) return Place{};
      return item.from;
    }
    for (const Json& m : answer["moved"]) {
      if (m["from"] != from) continue;
      std::string path = m["photo"]["path"].get<std::string>();
      std::optional<int> d = dir_at(fs::path(path).parent_path().string());
      std::string name = file_name(path), suffix = groups_[item.group].members[0].suffix;
      if (d && ends_with(name, suffix)) return Place{*d, name.substr(0, name.size() - suffix.size())};
    }
    return item.from;
  }

  void marks(const Action& a) {
    LibraryView lib = library();
    std::map<int, Place> shown = listed(look(), lib);
    Json states = Json::array();
    std::vector<int> marked;
    for (int g : a.groups) {
      auto it = shown.find(g);
      if (it == shown.end()) continue;
      GroupModel next = groups_[g];
      ++next.marks_version;
      states.push_back(state_json(next, photo_path(it->second, next)));
      marked.push_back(g);
    }
    if (marked.empty()) return;
    must_answer(call("save_states", Json{{"states", states}}, 0), "save_states");
    for (int g : marked) ++groups_[g].marks_version, groups_[g].promised = true;
  }

  // The page's folder check: every library folder that is there, rescanned.
  void rescan(long kill) {
    ensure_running();
    std::vector<std::string> present;
    for (const std::string& f : library().folders)
      if (is_existing_directory(f)) present.push_back(f);
    for (size_t i = 0; i < present.size(); ++i) {
      if (!folder_command("rescan_folder", Json{{"path", present[i]}}, kill, i + 1 == present.size())) return;
    }
  }

  void remove(const Action& a) {
    if (a.dir < 0 || a.dir >= static_cast<int>(dirs_.size()) || dirs_[a.dir].lib_paths.empty()) return;
    folder_command("remove_folder", Json{{"path", dirs_[a.dir].lib_paths.front()}}, a.kill);
  }

  // Points the library folder that is away at the place its directory has
  // come back to.
  void relocate(const Action& a) {
    if (a.dir < 0 || a.dir >= static_cast<int>(dirs_.size())) return;
    Dir& d = dirs_[a.dir];
    LibraryView lib = library();
    if (d.parked || in_library(d, lib)) return;
    auto old = std::find_if(d.lib_paths.begin(), d.lib_paths.end(), [](const std::string& p) { return !is_existing_directory(p); });
    if (old == d.lib_paths.end()) return;
    std::string from = *old, to = d.path.string();
    std::optional<ChildAnswer> answer = folder_command_quietly("relocate_folder", Json{{"old", from}, {"new", to}}, a.kill);
    if (answer && answer->ok) {
      // The journal follows the folder, and so do the marks.
      for (Op& op : killed_)
        for (OpItem& item : op.items)
          for (std::string* f : {&item.from_folder, &item.to_folder})
            if (*f == from) *f = to;
      d.present_as = to;
    }
    follow_folders();
    check_all(When{});
  }

  // The same as folder_command, checked by the caller once the model has
  // followed.
  std::optional<ChildAnswer> folder_command_quietly(std::string_view name, const Json& args, long kill) {
    std::optional<ChildAnswer> a = call(name, args, kill);
    if (!a) just_killed_ = true;
    if (a && a->ok && a->json.is_object() && a->json.contains("journal")) listen(a->json["journal"]);
    return a;
  }

  void add(const Action& a) {
    if (a.dir < 0 || a.dir >= static_cast<int>(dirs_.size())) return;
    const Dir& d = dirs_[a.dir];
    if (d.parked || in_library(d, library())) return;
    folder_command("add_folder", Json{{"path", d.path.string()}}, a.kill);
  }

  // --- The world ---------------------------------------------------------------

  // The card goes away: its directory is renamed to a place outside the
  // library.
  void park(const Action& a) {
    if (a.dir < 0 || a.dir >= static_cast<int>(dirs_.size()) || dirs_[a.dir].parked) return;
    Dir& d = dirs_[a.dir];
    fs::path to = d.park / (d.name + "-" + std::to_string(++renamed_));
    d.before_park = d.path;
    fs::rename(d.path, to);
    d.path = to;
    d.parked = true;
  }

  // The card comes back: at the first library folder that names it (else
  // where it was), or at a new path.
  void bring_back(const Action& a) {
    if (a.dir < 0 || a.dir >= static_cast<int>(dirs_.size()) || !dirs_[a.dir].parked) return;
    Dir& d = dirs_[a.dir];
    fs::path to;
    if (a.how == "same") {
      for (const std::string& p : d.lib_paths)
        if (to.empty() && !fs::exists(p) && fs::path(p).parent_path() == d.parent) to = p;
      if (to.empty() && !fs::exists(d.before_park)) to = d.before_park;
    }
    if (to.empty()) to = d.parent / (d.name + "-" + std::to_string(++renamed_));
    fs::rename(d.path, to);
    d.path = to;
    d.parked = false;
  }

  // A camera that reuses numbers writes a new photo at an old name, a new
  // name or a temporary name of a group of the last command.
  void foreign(const Action& a) {
    if (a.groups.empty()) return;
    auto item = std::find_if(last_op_.items.begin(), last_op_.items.end(),
                             [&](const OpItem& i) { return i.group == a.groups[0]; });
    if (item == last_op_.items.end()) return;
    const Place& p = a.how == "old" ? item->from : a.how == "temp" ? item->via : item->to;
    if (p.dir < 0 || (a.how == "temp" && !item->has_via)) return;
    const GroupModel& g = groups_[item->group];
    std::string name = p.stem + g.members[static_cast<size_t>(a.arg) % g.members.size()].suffix;
    fs::path path = dirs_[p.dir].path / name;
    if (fs::exists(path)) return;
    std::mt19937_64 rng(seed_ ^ (static_cast<uint64_t>(a.id) * 0x9E3779B97F4A7C15ull));
    std::string bytes = random_bytes(rng, 100, 199);
    testing::write_file(path, bytes);
    foreign_.push_back({p.dir, name, testing::fnv1a(bytes)});
  }

  // Another program touches (the time a minute on) or edits (new bytes) one
  // file of a group, where it is.
  void change(const Action& a) {
    if (a.groups.empty()) return;
    GroupModel& g = groups_[a.groups[0]];
    Member& m = g.members[static_cast<size_t>(a.arg) % g.members.size()];
    Whereabouts w = find(g, look());
    const std::vector<FileAt>& at = w.at[static_cast<size_t>(a.arg) % g.members.size()];
    if (at.size() != 1 || at[0].dir < 0) return;
    fs::path path = dirs_[at[0].dir].path / at[0].name;
    if (a.verb == "touch") {
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(60));
      return;
    }
    std::mt19937_64 rng(seed_ ^ (static_cast<uint64_t>(a.id) * 0x9E3779B97F4A7C15ull));
    std::string bytes = random_bytes(rng, m.low, m.high);
    testing::write_file(path, bytes);
    m.hash = testing::fnv1a(bytes);
  }

  // --- The end of a sequence ----------------------------------------------------

  // Every folder back at a library folder that names it, every other folder
  // that names it removed, every directory out of the library added again;
  // then a clean start and the folder check, and every check without
  // exception.
  void finish() {
    child_.quit();
    for (size_t i = 0; i < dirs_.size(); ++i) {
      Dir& d = dirs_[i];
      if (!d.parked) continue;
      Action home;
      home.dir = static_cast<int>(i);
      home.how = "same";
      bring_back(home);
    }
    for (Dir& d : dirs_) {
      LibraryView lib = library();
      if (in_library(d, lib)) continue;
      for (const std::string& p : d.lib_paths) {
        if (fs::exists(p)) continue;
        fs::rename(d.path, p);
        d.path = p;
        break;
      }
    }
    for (size_t i = 0; i < dirs_.size(); ++i) {
      Dir& d = dirs_[i];
      for (const std::string& p : std::vector<std::string>(d.lib_paths))
        if (p != d.path.string()) folder_command("remove_folder", Json{{"path", p}}, 0);
      if (!in_library(d, library())) folder_command("add_folder", Json{{"path", d.path.string()}}, 0);
    }
    final_ = true;
    start(0);
    rescan(0);
  }

  // --- Checks -------------------------------------------------------------------

  struct When {
    bool after_start = false;
    bool all_scanned = false;
  };

  void fail(int check, const std::string& text) {
    if (skipped_checks().find("," + std::to_string(check) + ",") != std::string::npos) return;
    failures_.push_back({check, text});
  }

  void check_all(When when) {
    DiskView disk = look();
    LibraryView lib = library();
    check_model(lib);
    note_folders_back(disk, lib);
    bool none_away = away(lib).empty();
    for (GroupModel& g : groups_) {
      Whereabouts w = find(g, disk);
      note_kept(g, w, disk, lib);
      check_bytes(g, w);
      check_whole(g, w, lib);
      check_marks(g, w, lib);
      check_asked(g, w);
    }
    check_foreign(disk);
    if (when.after_start && none_away) check_settled(disk, lib);
    if (when.all_scanned) check_listed(disk, lib);
    if (none_away && lib.journal == 0) settle(disk);
    if (!failures_.empty()) throw Stopped{};
  }

  // The model's library folders are the database's.
  void check_model(const LibraryView& lib) {
    std::set<std::string> mine, theirs(lib.folders.begin(), lib.folders.end());
    for (const Dir& d : dirs_) mine.insert(d.lib_paths.begin(), d.lib_paths.end());
    if (mine != theirs) fail(0, "the test lost track of the library folders");
  }

  // A folder listed again under another library folder than before: its
  // photos' marks stay with the old paths, so they are no longer promised.
  void note_folders_back(const DiskView& disk, const LibraryView& lib) {
    for (size_t i = 0; i < dirs_.size(); ++i) {
      Dir& d = dirs_[i];
      if (!in_library(d, lib) || d.path.string() == d.present_as) continue;
      d.present_as = d.path.string();
      for (GroupModel& g : groups_) {
        bool here = std::any_of(g.places.begin(), g.places.end(), [&](const Place& p) { return p.dir == static_cast<int>(i); });
        for (const auto& at : find(g, disk).at)
          for (const FileAt& f : at) here = here || f.dir == static_cast<int>(i);
        if (here) g.promised = false;
      }
    }
  }

  // 1. Every file of every group holds its latest bytes somewhere.
  void check_bytes(const GroupModel& g, const Whereabouts& w) {
    for (size_t i = 0; i < g.members.size(); ++i)
      if (w.at[i].empty())
        fail(1, group_name(g) + ": its file " + g.members[i].suffix + " is lost (last at " + describe(*g.places.begin()) + ")");
  }

  // 2. Every group whole under one stem in one folder, unless part of it
  // lies in a folder that is away or out of the library, or it waits for a
  // library folder that is away.
  void check_whole(const GroupModel& g, const Whereabouts& w, const LibraryView& lib) {
    if (w.whole) return;
    bool excused = false;
    std::string files;
    for (size_t i = 0; i < g.members.size(); ++i)
      for (const FileAt& f : w.at[i]) {
        files += "\n      " + g.members[i].suffix + " at " + where(f);
        if (f.dir >= 0 && !in_library(f.dir, lib)) excused = true;
      }
    if (!final_ && (excused || waits(g, lib))) return;
    fail(2, group_name(g) + " is not whole in one place:" + files);
  }

  // 3. Where a group's photo is listed, its marks are the last ones set.
  void check_marks(const GroupModel& g, const Whereabouts& w, const LibraryView& lib) {
    if (!g.promised || !w.whole || w.whole->dir < 0 || !in_library(w.whole->dir, lib)) return;
    if (!listed_as_itself(g, *w.whole, lib)) return;
    std::string path = photo_path(*w.whole, g);
    auto it = lib.marks.find(path);
    double want = sharpness_of(g.index, g.marks_version);
    if (it != lib.marks.end() && it->second == want) return;
    std::string found = "no marks";
    if (it != lib.marks.end() && it->second >= 0) {
      int s = static_cast<int>(it->second);
      found = "the marks of group " + std::to_string(s / 1000) + " version " + std::to_string(s % 1000);
    }
    fail(3, group_name(g) + ": " + path + " is listed with " + found + ", not its marks version " +
                std::to_string(g.marks_version));
  }

  // 5. No group found where the user did not send it.
  void check_asked(const GroupModel& g, const Whereabouts& w) {
    for (size_t i = 0; i < g.members.size(); ++i)
      for (const FileAt& f : w.at[i]) {
        std::optional<Place> p = place_of(f, g.members[i].suffix);
        if (!p || g.places.contains(*p)) continue;
        std::string asked;
        for (const Place& q : g.places) asked += " " + describe(q);
        fail(5, group_name(g) + ": its file " + g.members[i].suffix + " is at " + where(f) +
                    ", where nobody asked it to go (it may be at:" + asked + ")");
      }
  }

  // 1 and 5 for the files of other programs: each keeps its name and bytes.
  void check_foreign(const DiskView& disk) {
    for (const Foreign& f : foreign_) {
      auto it = disk.by_name.find({f.dir, f.name});
      if (it != disk.by_name.end() && it->second == f.hash) continue;
      std::string now = " is gone";
      if (auto moved = disk.by_hash.find(f.hash); moved != disk.by_hash.end()) now = ", not asked to, is now at " + where(moved->second[0]);
      fail(1, "another program's file " + (dirs_[f.dir].path / f.name).string() + now);
    }
  }

  // 4. With every library folder there, a clean start leaves the journal
  // empty and no temporary name in the library but those of other programs'
  // files and those a group may keep.
  void check_settled(const DiskView& disk, const LibraryView& lib) {
    if (lib.journal > 0) fail(4, std::to_string(lib.journal) + " journal entries are left after a clean start");
    for (const auto& [at, hash] : disk.by_name) {
      const auto& [dir, name] = at;
      if (dir < 0 || !in_library(dir, lib) || (!holds(name, kRenameMark) && !holds(name, kMoveTempMark))) continue;
      bool theirs = std::any_of(foreign_.begin(), foreign_.end(), [&](const Foreign& f) { return f.dir == dir && f.name == name; });
      if (theirs || may_keep(FileAt{dir, name}, hash)) continue;
      fail(4, "a temporary name is left: " + (dirs_[dir].path / name).string() + owner(hash));
    }
  }

  // A group keeps a name with the rename's mark where the user asked for it
  // (a photo moved on under that name), or where a rename left it (note_kept).
  bool may_keep(const FileAt& f, uint64_t hash) const {
    for (const GroupModel& g : groups_)
      for (const Member& m : g.members) {
        if (m.hash != hash) continue;
        std::optional<Place> p = place_of(f, m.suffix);
        return p && g.kept_names.contains(*p);
      }
    return false;
  }

  // A rename leaves a group under its temporary name when its old and new
  // names both hold other files by then: told, it is the user's to rename
  // from there on, whatever becomes of those names later.
  void note_kept(GroupModel& g, const Whereabouts& w, const DiskView& disk, const LibraryView& lib) {
    if (!w.whole || w.whole->dir < 0 || waits(g, lib)) return;
    auto taken = [&](const Place& q) {
      return std::any_of(g.members.begin(), g.members.end(),
                         [&](const Member& n) { return disk.by_name.contains({q.dir, q.stem + n.suffix}); });
    };
    for (const OpItem& item : renames_)
      if (item.group == g.index && item.via == *w.whole && taken(item.from) && taken(item.to)) g.kept_names.insert(item.via);
  }

  std::string owner(uint64_t hash) const {
    for (const GroupModel& g : groups_)
      for (const Member& m : g.members)
        if (m.hash == hash) return " (" + group_name(g) + ", its " + m.suffix + ")";
    return "";
  }

  // 6. After the folder check every photo file of a library folder that is
  // there is listed once, and nothing listed lacks its file; a group waiting
  // for a folder that is away may be hidden.
  void check_listed(const DiskView& disk, const LibraryView& lib) {
    std::map<std::string, int> listed_times;
    for (const auto& [path, row] : lib.rows) {
      ++listed_times[path];
      if (row.raw_path) ++listed_times[*row.raw_path];
    }
    std::set<std::string> excused = waiting_paths(lib);
    std::set<uint64_t> waiting_bytes;
    for (const GroupModel& g : groups_)
      if (waits(g, lib))
        for (const Member& m : g.members) waiting_bytes.insert(m.hash);
    for (const auto& [at, hash] : disk.by_name) {
      const auto& [dir, name] = at;
      if (dir < 0 || !in_library(dir, lib) || !is_photo_path(name)) continue;
      std::string path = (dirs_[dir].path / name).string();
      int times = listed_times[path];
      if (times == 1 || (times == 0 && !final_ && waiting_bytes.contains(hash))) continue;
      fail(6, path + " is listed " + std::to_string(times) + " times" + owner(hash));
    }
    for (const auto& [path, row] : lib.rows) {
      std::string folder = fs::path(path).parent_path().string();
      if (!is_existing_directory(folder)) continue;
      for (const std::string* p : {&path, row.raw_path ? &*row.raw_path : nullptr}) {
        if (!p || fs::exists(*p) || (!final_ && excused.contains(*p))) continue;
        fail(6, "the listing shows " + *p + ", which is not on disk");
      }
    }
  }

  // 7. Once nothing waits and the journal is empty, every command cut short
  // is settled: what it left where the user did not ask is told, and a move
  // batch's outcome is told with its target folder. Each group's place is
  // then known again.
  void settle(const DiskView& disk) {
    for (const Op& op : killed_) check_told(op, disk);
    killed_.clear();
    for (GroupModel& g : groups_) {
      Whereabouts w = find(g, disk);
      if (!g.unsettled || !w.whole) continue;
      g.places = {*w.whole};
      g.unsettled = false;
    }
  }

  void check_told(const Op& op, const DiskView& disk) {
    if (op.kind == "trash") return;
    auto said = [&](const std::string& name, bool told_only) {
      auto in = [&](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return holds(l, name.c_str()); });
      };
      return in(op.told) || (!told_only && in(op.unsettled));
    };
    if (op.kind == "move") {
      std::string now = dirs_[op.items[0].to.dir].path.filename().string();
      if (!said(op.target_name, true) && !said(now, true))
        fail(7, "a move to " + op.target_name + " was cut short and settled, but no told line names " + op.target_name);
    }
    for (const OpItem& item : op.items) {
      const GroupModel& g = groups_[item.group];
      if (g.last_op != op.id) continue;
      Whereabouts w = find(g, disk);
      bool asked = w.whole && (*w.whole == item.to || (op.kind == "move" && *w.whole == item.from));
      if (asked) continue;
      std::vector<std::string> names{g.members[0].suffix};
      names.clear();
      for (const Place* p : {&item.from, &item.to, &item.via}) names.push_back(p->stem + g.members[0].suffix);
      if (w.whole && w.whole->dir >= 0) names.push_back(w.whole->stem + g.members[0].suffix);
      if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return said(n, false); })) continue;
      fail(7, group_name(g) + " was left " + (w.whole ? "at " + describe(*w.whole) : std::string("split")) + " by the " +
                  op.kind + " to " + describe(item.to) + " that a crash cut short, and no start or folder command said so (" +
                  names[0] + ")");
    }
  }

  // --- Drawing the next action ------------------------------------------------

  Action draw(int id);

  uint64_t seed_;
  bool two_volumes_;
  std::mt19937_64 rng_;
  testing::TempDir root_;
  fs::path shm_root_;
  testing::ProgramChild child_{root_ / "data", root_ / "cache"};
  std::vector<Dir> dirs_;
  std::vector<GroupModel> groups_;
  std::vector<Foreign> foreign_;
  std::vector<Op> killed_;       // commands cut short, not yet settled
  std::vector<OpItem> renames_;  // every group's every rename
  Op last_op_;
  int next_op_ = 0;
  int renamed_ = 0;  // numbers the places folders go to
  bool final_ = false;
  std::vector<Action> done_;
  std::vector<Failure> failures_;
  // What the drawing has lined up after a kill: world actions, then a start.
  bool just_killed_ = false;
  int world_after_kill_ = 0;
  bool start_after_kill_ = false;
  bool scan_after_start_ = false;
};


// --- Drawing the next action ----------------------------------------------------

// Draws the next action from what the library looks like now: mostly the
// photographer's commands on listed groups, sometimes the world's doings;
// after a command cut short, up to two doings of the world and then a start
// (itself killed half the time), and mostly the folder check after it.
Action Explorer::draw(int id) {
  auto pick = [&](size_t n) { return static_cast<int>(rng_() % std::max<size_t>(n, 1)); };
  auto chance = [&](int percent) { return pick(100) < percent; };
  auto files_of = [&](const std::vector<int>& gs) {
    long n = 0;
    for (int g : gs) n += static_cast<long>(groups_[g].members.size());
    return n;
  };
  auto unsettled_points = [&] {
    long n = 2;
    for (const GroupModel& g : groups_)
      if (g.unsettled) n += static_cast<long>(g.members.size()) + 2;
    return n;
  };
  // A command killed at a point drawn over about all of its points, and now
  // and then not at all.
  auto op_kill = [&](long points) { return chance(15) ? 0 : 1 + pick(static_cast<size_t>(points + points / 4 + 1)); };
  auto folder_kill = [&] { return chance(25) ? 1 + pick(static_cast<size_t>(unsettled_points())) : 0; };
  auto some = [&](std::vector<int> from, size_t most) {
    std::shuffle(from.begin(), from.end(), rng_);
    from.resize(std::min(from.size(), 1 + static_cast<size_t>(pick(most))));
    return from;
  };

  Action a;
  a.id = id;
  if (just_killed_) {
    just_killed_ = false;
    world_after_kill_ = pick(3);
    start_after_kill_ = true;
  }
  DiskView disk = look();
  LibraryView lib = library();
  std::map<int, Place> shown = listed(disk, lib);
  std::vector<int> shown_groups;
  for (const auto& [g, p] : shown) shown_groups.push_back(g);

  auto world = [&](Action& w) -> bool {
    int what = pick(10);
    if (what < 5 && !last_op_.items.empty()) {
      const OpItem& item = last_op_.items[static_cast<size_t>(pick(last_op_.items.size()))];
      w.verb = "foreign";
      w.groups = {item.group};
      w.how = item.has_via && chance(40) ? "temp" : chance(50) ? "old" : "target";
      w.arg = pick(groups_[item.group].members.size());
      return true;
    }
    if (what < 7) {
      std::vector<int> here;
      for (size_t d = 0; d < dirs_.size(); ++d)
        if (!dirs_[d].parked) here.push_back(static_cast<int>(d));
      if (here.empty()) return false;
      w.verb = "park";
      w.dir = here[static_cast<size_t>(pick(here.size()))];
      return true;
    }
    int g = !last_op_.items.empty() && chance(60) ? last_op_.items[static_cast<size_t>(pick(last_op_.items.size()))].group
                                                 : pick(groups_.size());
    w.verb = chance(50) ? "touch" : "edit";
    w.groups = {g};
    w.arg = pick(groups_[g].members.size());
    return true;
  };

  if (world_after_kill_ > 0) {
    --world_after_kill_;
    if (world(a)) return a;
  }
  if (start_after_kill_) {
    start_after_kill_ = false;
    a.verb = "start";
    if (chance(50)) a.kill = 1 + pick(static_cast<size_t>(unsettled_points()));
    scan_after_start_ = chance(60);
    return a;
  }
  if (scan_after_start_) {
    scan_after_start_ = false;
    a.verb = "rescan";
    a.kill = folder_kill();
    return a;
  }

  std::vector<int> present, parked;
  for (size_t d = 0; d < dirs_.size(); ++d) {
    if (in_library(dirs_[d], lib)) present.push_back(static_cast<int>(d));
    if (dirs_[d].parked) parked.push_back(static_cast<int>(d));
  }
  auto move = [&](Action& m) {
    if (shown.empty() || present.size() < 2) return false;
    m.dir = present[static_cast<size_t>(pick(present.size()))];
    std::vector<int> from;
    for (int g : shown_groups)
      if (shown[g].dir != m.dir) from.push_back(g);
    if (from.empty()) return false;
    m.verb = "move";
    m.groups = some(from, 6);
    long points = 1;
    for (int g : m.groups)
      points += 1 + files_of({g}) * (dirs_[shown[g].dir].second_volume != dirs_[m.dir].second_volume ? 4 : 1);
    m.kill = op_kill(points);
    return true;
  };
  auto rename = [&](Action& r) {
    if (shown.empty()) return false;
    std::map<int, std::vector<int>> by_dir;
    for (int g : shown_groups) by_dir[shown[g].dir].push_back(g);
    auto it = std::next(by_dir.begin(), pick(by_dir.size()));
    r.verb = "rename";
    r.groups = some(it->second, 6);
    if (r.groups.size() < 2 && it->second.size() >= 2) r.groups = some(it->second, 6);
    if (by_dir.size() > 1 && chance(30)) {
      auto other = std::next(by_dir.begin(), pick(by_dir.size()));
      if (other != it)
        for (int g : some(other->second, 3)) r.groups.push_back(g);
    }
    r.arg = pick(5);
    r.kill = op_kill(4 + 2 * (files_of(r.groups) + static_cast<long>(r.groups.size())));
    return true;
  };
  auto trash = [&](Action& t) {
    size_t gone = 0;
    for (const GroupModel& g : groups_) gone += g.places == std::set<Place>{Place{}};
    if (shown.empty() || gone * 3 >= groups_.size()) return false;
    t.verb = "trash";
    t.groups = some(shown_groups, 3);
    t.kill = op_kill(2 + files_of(t.groups));
    return true;
  };
  auto marks = [&](Action& m) {
    if (shown.empty()) return false;
    m.verb = "marks";
    m.groups = some(shown_groups, 5);
    return true;
  };
  auto rescan = [&](Action& r) {
    r.verb = "rescan";
    r.kill = folder_kill();
    return true;
  };
  auto quit = [&](Action& q) {
    q.verb = child_.running() ? "quit" : "start";
    return true;
  };
  auto restart = [&](Action& r) {
    r.verb = "start";
    return true;
  };
  auto folder = [&](Action& f, const char* verb, auto fits) {
    std::vector<int> dirs;
    for (size_t d = 0; d < dirs_.size(); ++d)
      if (fits(dirs_[d])) dirs.push_back(static_cast<int>(d));
    if (dirs.empty()) return false;
    f.verb = verb;
    f.dir = dirs[static_cast<size_t>(pick(dirs.size()))];
    if (f.verb != "park") f.kill = folder_kill();
    return true;
  };
  auto remove = [&](Action& f) { return folder(f, "remove", [](const Dir& d) { return !d.lib_paths.empty(); }); };
  auto relocate = [&](Action& f) {
    return folder(f, "relocate", [&](const Dir& d) {
      return !d.parked && !in_library(d, lib) &&
             std::any_of(d.lib_paths.begin(), d.lib_paths.end(), [](const std::string& p) { return !is_existing_directory(p); });
    });
  };
  auto add = [&](Action& f) { return folder(f, "add", [&](const Dir& d) { return !d.parked && !in_library(d, lib); }); };
  auto park = [&](Action& f) { return parked.size() < 2 && folder(f, "park", [](const Dir& d) { return !d.parked; }); };
  auto back = [&](Action& f) {
    if (parked.empty()) return false;
    f.verb = "return";
    f.dir = parked[static_cast<size_t>(pick(parked.size()))];
    f.how = chance(70) ? "same" : "new";
    return true;
  };

  std::vector<std::pair<int, std::function<bool(Action&)>>> choices{
      {14, move}, {12, rename}, {3, trash},  {6, marks},    {7, rescan}, {4, quit},  {3, restart}, {2, remove},
      {4, relocate}, {4, add},  {4, park},   {6, back},     {9, world}};
  int total = 0;
  for (const auto& c : choices) total += c.first;
  for (int tries = 0; tries < 20; ++tries) {
    int at = pick(static_cast<size_t>(total));
    for (auto& [weight, make] : choices) {
      if ((at -= weight) >= 0) continue;
      Action drawn;
      drawn.id = id;
      if (make(drawn)) return drawn;
      break;
    }
  }
  a.verb = "rescan";
  return a;
}

// --- Runs ---------------------------------------------------------------------

struct Played {
  std::optional<Failure> failure;
  Script script;  // the actions begun, the failing one last
  std::string failures;
};

Played play(uint64_t seed, bool two_volumes, const std::vector<Action>* actions, int count) {
  Explorer explorer(seed, two_volumes);
  Played out;
  out.failure = explorer.run(actions, count);
  out.script = {seed, two_volumes, explorer.done()};
  out.failures = explorer.failures_text();
  return out;
}

// Drops actions one at a time while the sequence still fails the same
// check, until no single action can go: the shortest list that shows the
// state. Stops early at `deadline`.
Played shrink(const Played& failed, std::chrono::steady_clock::time_point deadline) {
  Played best = failed;
  for (bool changed = true; changed && std::chrono::steady_clock::now() < deadline;) {
    changed = false;
    for (size_t i = best.script.actions.size(); i-- > 0 && std::chrono::steady_clock::now() < deadline;) {
      std::vector<Action> fewer = best.script.actions;
      fewer.erase(fewer.begin() + static_cast<long>(i));
      Played tried = play(best.script.seed, best.script.two_volumes, &fewer, 0);
      if (!tried.failure || tried.failure->check != failed.failure->check) continue;
      best = tried;
      changed = true;
      i = std::min(i, best.script.actions.size());
    }
  }
  return best;
}

std::string report(const Played& p) {
  return "seed " + std::to_string(p.script.seed) + " fails check " + std::to_string(p.failure->check) + ":\n" +
         p.failures + "Actions (TARNFELD_EXPLORE_REPLAY=<file with these lines> replays them):\n" +
         script_text(p.script);
}

void write_out(const std::string& text) {
  if (const char* out = std::getenv("TARNFELD_EXPLORE_OUT")) {
    std::ofstream file(out, std::ios::app);
    file << text << "\n";
  }
}

bool second_volume_there() { return ::access("/dev/shm", W_OK) == 0; }

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

constexpr int kActions = 30;

// A failure's kind, for the long run's tally: its check and the words of
// its first line without paths and numbers.
std::string kind_of(const Played& p) {
  std::istringstream first(p.failures.substr(0, p.failures.find('\n')));
  std::string out = "check " + std::to_string(p.failure->check) + ":";
  first.ignore(32, ':');
  for (std::string word; first >> word;)
    if (word.find_first_of("/0123456789") == std::string::npos) out += " " + word;
  return out;
}

TEST(JournalExplorer, RandomSequencesKeepEveryGroupWholeAndTold) {
  bool two = second_volume_there();
  if (const char* file = std::getenv("TARNFELD_EXPLORE_REPLAY")) {
    Script s = read_script(testing::read_file(file));
    if (s.two_volumes && !two) GTEST_SKIP() << "the list needs /dev/shm";
    Played p = play(s.seed, s.two_volumes, &s.actions, 0);
    if (p.failure && std::getenv("TARNFELD_EXPLORE_SHRINK")) p = shrink(p, std::chrono::steady_clock::now() + std::chrono::minutes(10));
    if (p.failure) ADD_FAILURE() << report(p);
    return;
  }
  if (const char* seed = std::getenv("TARNFELD_EXPLORE_SEED")) {
    Played p = play(std::strtoull(seed, nullptr, 10), two, nullptr, kActions);
    if (p.failure && std::getenv("TARNFELD_EXPLORE_SHRINK")) p = shrink(p, std::chrono::steady_clock::now() + std::chrono::minutes(10));
    if (p.failure) ADD_FAILURE() << report(p);
    return;
  }
  const long minutes = env_number("TARNFELD_EXPLORE_MINUTES", 0);
  const auto began = std::chrono::steady_clock::now();
  const auto end = began + std::chrono::minutes(minutes);
  uint64_t base = testing::kill_seed();
  std::map<std::string, int> kinds;
  long sequences = minutes > 0 ? LONG_MAX : env_number("TARNFELD_EXPLORE_SEQUENCES", 12);
  long played = 0, failed = 0;
  for (long k = 0; k < sequences; ++k) {
    if (minutes > 0 && std::chrono::steady_clock::now() >= end) break;
    uint64_t seed = base + static_cast<uint64_t>(k);
    std::mt19937_64 length(seed);
    int count = minutes > 0 ? std::uniform_int_distribution<int>(15, 60)(length) : kActions;
    Played p = play(seed, two, nullptr, count);
    ++played;
    if (!p.failure) continue;
    ++failed;
    if (minutes == 0) {
      ADD_FAILURE() << report(p);
      write_out(script_text(p.script));
      break;
    }
    // The long run goes on, shrinking each kind of failure the first few
    // times it is met.
    std::string kind = kind_of(p);
    std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), kind.c_str());
    if (++kinds[kind] > 2) continue;
    Played small = shrink(p, std::chrono::steady_clock::now() + std::chrono::minutes(5));
    std::string text = report(small);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    write_out(text);
  }
  std::printf("%ld sequences played, %ld failed, in %lld s\n", played, failed,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()));
  if (minutes > 0 && failed > 0) {
    std::string tally;
    for (const auto& [kind, n] : kinds) tally += "  " + std::to_string(n) + " x " + kind + "\n";
    ADD_FAILURE() << failed << " of " << played << " sequences failed:\n" << tally;
  }
}

}  // namespace
}  // namespace tarnfeld
