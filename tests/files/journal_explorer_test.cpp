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
//   1. no bytes of a photo, RAW or sidecar lost, no file of another program
//      moved or changed;
//   2. every group whole under one stem in one folder, unless part of it lies
//      in a folder that is away or out of the library or waits for one, or
//      other files hold its names at every place its last command gave it;
//   3. the marks set last with the photo wherever it is listed as itself
//      (unless its folder came back under another path, or a relocation
//      found its file rewritten);
//   4. with no folder away, a clean start leaves the journal empty and no
//      temporary name in the library but other programs' files and a group
//      that a rename left there because both its names were taken;
//   5. no group moved, renamed or trashed that the user did not ask for;
//   6. after the folder check, every photo on disk listed once and nothing
//      listed without its file (a group waiting for a folder may be hidden);
//   7. once the journal is empty and no folder away, every photo that a
//      command cut short left where the user did not ask named in what a
//      start or folder command told, and a cut-short move's target folder
//      named in a told line;
//   8. on real volumes, nothing moved off, written onto or changed on card B,
//      no file of card B anywhere else, and nothing written into the disk's
//      mount point while the disk is not mounted there.
// At the end every folder comes back into the library and every check runs
// once more without the exceptions of folders away or out of the library.
//
// On real volumes (RealVolumes, where the machine can mount) the folders lie
// on card A (two folders on an exFAT image through FUSE), at the fixed mount
// point of a disk (ext4, the mount point itself a library folder) and on the
// test's own file system. A card taken out is unmounted and its mount point
// goes; put back, it is mounted again at its path or another, with a new
// device number, new inode numbers and its whole-second times. Card B, the
// next card of the same camera (the same label, so the same mount point, and
// files under the names of card A's photos with other bytes), goes in while
// card A is out, and out again. A disk taken out leaves its mount point
// standing empty. The groups there include a burst of RAW files of one size
// and one time, and sidecars and photos spelled in either letter case
// (DSC_0090.NEF with DSC_0090.xmp, .nef with .XMP, .JPG with .JPG.xmp);
// renames now and then give photos their own names in the other case.
//
// Every run of the program is a child process (fixtures/program_child.h);
// this process only reads the disk and the database. A failure prints the
// seed and the action list, one line per action with its kill point, which
// replays by itself.
//
//   TARNFELD_EXPLORE_SEQUENCES=N      sequences each of the four bounded runs plays (25;
//                                     each of the two on real volumes: 6)
//   TARNFELD_KILL_SEED=N              gives the bounded runs other sequences than their own
//   TARNFELD_EXPLORE_SEED=N           replays the sequence of seed N
//   TARNFELD_EXPLORE_REPLAY=FILE      replays an action list (as printed)
//   TARNFELD_EXPLORE_SHRINK=1         shrinks what a replay finds to its shortest list
//   TARNFELD_EXPLORE_MINUTES=M        explores new seeds for M minutes, shrinking
//                                     the first failures of each kind
//   TARNFELD_EXPLORE_SKIP=7,...       leaves checks out (to look past a known one)
//   TARNFELD_EXPLORE_OUT=FILE         appends the failing (shrunk) lists there
//   TARNFELD_EXPLORE_TRACE=1          prints each action and the program's answers
//   TARNFELD_EXPLORE_VERBOSE=1        keeps the program's stderr
//   TARNFELD_EXPLORE_VOLUMES=1        plays new seeds (TARNFELD_EXPLORE_SEED, the long
//                                     run) on real volumes
//   TARNFELD_EXPLORE_RAW_SIDECARS=0   on real volumes, gives new seeds' RAW files no
//                                     sidecar (to look past what a card's letter-case
//                                     spellings do to them); a list keeps it on its
//                                     first line
//   TARNFELD_NO_MOUNTS=1              pretends the machine cannot mount
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "fixtures/journal_explorer.h"
#include "fixtures/kill_run.h"
#include "fixtures/support.h"
#include "fixtures/volumes.h"

namespace tarnfeld {
namespace {

using testing::Action;
using testing::Failure;
using testing::JournalExplorer;
using testing::Script;
using testing::Volumes;

struct Played {
  std::optional<Failure> failure;
  Script script;  // the actions begun, the failing one last
  std::string failures;
};

// TARNFELD_EXPLORE_RAW_SIDECARS=0: new sequences on real volumes give RAW
// files no sidecar.
bool raw_sidecars() {
  const char* v = std::getenv("TARNFELD_EXPLORE_RAW_SIDECARS");
  return !v || std::string(v) != "0";
}

Played play(uint64_t seed, Volumes volumes, const std::vector<Action>* actions, int count,
            bool with_raw_sidecars = raw_sidecars()) {
  JournalExplorer explorer(seed, volumes, with_raw_sidecars);
  Played out;
  out.failure = explorer.run(actions, count);
  out.script = {seed, volumes, explorer.done(), with_raw_sidecars || volumes != Volumes::real};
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
      Played tried = play(best.script.seed, best.script.volumes, &fewer, 0, best.script.raw_sidecars);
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
         p.failures + "Actions (TARNFELD_EXPLORE_REPLAY=<a file of the lines from \"seed\" on> replays them):\n" +
         testing::script_text(p.script);
}

void write_out(const std::string& text) {
  if (const char* out = std::getenv("TARNFELD_EXPLORE_OUT")) {
    std::ofstream file(out, std::ios::app);
    file << text << "\n";
  }
}

bool second_volume_there() { return ::access("/dev/shm", W_OK) == 0; }
Volumes shm_or_one() { return second_volume_there() ? Volumes::shm : Volumes::one; }

// TARNFELD_EXPLORE_VOLUMES=1: the seeds and the long run play on real
// volumes (a card through FUSE, a disk at its fixed mount point).
bool real_volumes_asked() {
  const char* v = std::getenv("TARNFELD_EXPLORE_VOLUMES");
  return v && *v && std::string(v) != "0";
}

bool variables_ask() {
  return std::getenv("TARNFELD_EXPLORE_REPLAY") || std::getenv("TARNFELD_EXPLORE_SEED") ||
         std::getenv("TARNFELD_EXPLORE_MINUTES");
}

// Whether the list that TARNFELD_EXPLORE_REPLAY names plays on real volumes.
bool replay_on_real_volumes() {
  const char* file = std::getenv("TARNFELD_EXPLORE_REPLAY");
  return file && testing::read_script(testing::read_file(file)).volumes == Volumes::real;
}

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

// How many actions the sequence of a seed draws: 15 to 50.
int actions_of(uint64_t seed) { return 15 + static_cast<int>(std::mt19937_64(seed)() % 36); }

Played shrunk(const Played& p, int minutes) {
  return p.failure ? shrink(p, std::chrono::steady_clock::now() + std::chrono::minutes(minutes)) : p;
}

// A failure's kind, for the long run's tally: its check and the words of
// its first line without paths, numbers and the group's kind.
std::string kind_of(const Played& p) {
  std::string line = p.failures.substr(0, p.failures.find('\n'));
  for (size_t open; (open = line.find(" (")) != std::string::npos;) {
    size_t close = line.find(')', open);
    line.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }
  std::istringstream first(line);
  std::string out = "check " + std::to_string(p.failure->check) + ":";
  first.ignore(32, ':');
  for (std::string word; first >> word;)
    if (word.find_first_of("/0123456789()") == std::string::npos) out += " " + word;
  return out;
}

// The long run: new seeds until the time is up, every failure counted by
// its kind and the first three of each kind shrunk and printed.
void explore(long minutes, Volumes volumes) {
  const auto began = std::chrono::steady_clock::now();
  uint64_t base = testing::kill_seed();
  std::map<std::string, int> kinds;
  long played = 0, failed = 0;
  for (uint64_t seed = base; std::chrono::steady_clock::now() < began + std::chrono::minutes(minutes); ++seed) {
    Played p = play(seed, volumes, nullptr, actions_of(seed));
    ++played;
    if (!p.failure) continue;
    ++failed;
    std::string kind = kind_of(p);
    std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), kind.c_str());
    if (++kinds[kind] > 3) continue;
    std::string text = report(shrunk(p, 5));
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    write_out(text);
  }
  long seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  std::printf("%ld sequences played, %ld failed, in %ld s\n", played, failed, seconds);
  std::string tally;
  for (const auto& [kind, n] : kinds) tally += "  " + std::to_string(n) + " x " + kind + "\n";
  if (failed > 0) ADD_FAILURE() << failed << " of " << played << " sequences failed:\n" << tally;
}

// What the variables ask for: one list or one seed replayed (and shrunk
// with TARNFELD_EXPLORE_SHRINK), or a long run.
void run_asked(Volumes volumes) {
  if (long minutes = env_number("TARNFELD_EXPLORE_MINUTES", 0); minutes > 0) return explore(minutes, volumes);
  Played p;
  if (const char* file = std::getenv("TARNFELD_EXPLORE_REPLAY")) {
    Script s = testing::read_script(testing::read_file(file));
    if (s.volumes == Volumes::shm && !second_volume_there()) GTEST_SKIP() << "the list needs /dev/shm";
    p = play(s.seed, s.volumes, &s.actions, 0, s.raw_sidecars);
  } else {
    uint64_t seed = std::strtoull(std::getenv("TARNFELD_EXPLORE_SEED"), nullptr, 10);
    p = play(seed, volumes, nullptr, actions_of(seed));
  }
  if (std::getenv("TARNFELD_EXPLORE_SHRINK")) p = shrunk(p, 10);
  if (p.failure) ADD_FAILURE() << report(p);
}

// Sequences the long runs found, shrunk: each once left a group split, a
// photo under a temporary name or a file where nobody asked it to go. They
// replay at every run.
constexpr const char* kFoundSequences[] = {
    // Two photos swapping names cut short, a camera writing NEFs at both
    // stems of one of them, and the other trashed under its new name: its
    // sidecar stays for the NEF at each stem.
    "seed 1061000778 volumes 2\n"
    "#7 rename g=8,1 arg=2 kill=7\n#8 foreign g=1 how=old\n#9 foreign g=1 how=target\n#26 trash g=8 kill=7\n",
    // A batch cut short while its source and another folder were away; the
    // source taken out, the other folder back on disk, and a photo of the
    // batch moved into it before anything looked into it.
    "seed 1042000717 volumes 2\n"
    "#10 move g=19,12,6,4,11 dir=2 kill=11\n#11 park dir=1\n#12 park dir=0\n#15 remove dir=0\n"
    "#20 return dir=1 how=same\n#21 move g=12,21 dir=1 kill=4\n",
    // A rename cut short in its second step on a card away at the start;
    // back at its path, a photo under its new name moved on to another
    // folder, and the card taken out while on disk.
    "seed 1001000096 volumes 2\n"
    "#14 rename g=3,10,4 kill=22\n#15 park dir=1\n#39 start\n#41 return dir=1 how=same\n#42 move g=4 dir=2\n"
    "#43 remove dir=1 kill=34\n",
    // A move waiting for its target while the photographer renamed its
    // photo on the card, that rename cut short in its second step.
    "seed 910000571 volumes 2\n"
    "#9 move g=20,7,12,5,8,18 dir=2 kill=5\n#10 park dir=1\n#16 rescan\n#17 return dir=1 how=same\n"
    "#18 park dir=2\n#20 rename g=8,5,12 arg=2 kill=23\n#23 rescan\n",
    // A photo moved on under the temporary name of a rename that waits for
    // its card, which came back under another path.
    "seed 930001473 volumes 2\n"
    "#5 rename g=6,3,9,2,10,11,0 arg=2 kill=23\n#6 park dir=0\n#22 return dir=0 how=new\n#34 add dir=0\n"
    "#35 move g=8,0,12 dir=1\n",
    // Renames cut short on a card that came back under another path, whose
    // photos the photographer then moved on, another program writing at a
    // name they left.
    "seed 910000116 volumes 2\n"
    "#4 move g=18,14,7,28,21,29 dir=3 kill=57\n#14 rename g=0,5,21 arg=2 kill=12\n#15 park dir=3\n"
    "#20 return dir=3 how=new\n#25 foreign g=0 arg=1 how=old\n#26 add dir=3 kill=14\n#35 rename g=0,26,4,18 arg=1 kill=16\n",
    "seed 910000407 volumes 2\n"
    "#0 move g=4,1,7,2,12,10 dir=3 kill=28\n#15 rename g=7,4,6 arg=1 kill=21\n#16 park dir=3\n"
    "#33 return dir=3 how=new\n#38 add dir=3\n#42 move g=7,4,6 dir=0 kill=22\n",
    "seed 910000563 volumes 2\n"
    "#20 rename g=13,3,8,1,2 arg=1 kill=12\n#22 park dir=3\n#25 return dir=3 how=new\n#30 add dir=3\n"
    "#37 move g=8,2,3 dir=1\n",
    "seed 910000871 volumes 2\n"
    "#4 rename g=5,3,9,11,4,6 arg=3 kill=12\n#6 park dir=3\n#10 return dir=3 how=new\n#17 add dir=3\n"
    "#28 move g=13,11,5 dir=0 kill=31\n",
    // Moves of groups whose sidecar another photo shares, cut short, their
    // folders away, taken out and back under another path.
    "seed 910000273 volumes 2\n"
    "#1 rename g=12,3,16,2,14\n#2 rename g=1,2 arg=2 kill=21\n#6 rename g=2,20,5,9,14 arg=4 kill=32\n"
    "#8 foreign g=5 arg=1 how=old\n#12 rename g=5,14,20,2\n#14 rename g=2,5,20,14 arg=3 kill=1\n"
    "#21 move g=14,2,20 dir=0 kill=11\n#22 park dir=0\n#33 remove dir=0\n#36 remove dir=2\n#41 return dir=0 how=new\n",
    "seed 910000275 volumes 2\n"
    "#11 move g=9,1,8,5 dir=1 kill=18\n#19 rename g=8,5 arg=3 kill=7\n#21 foreign g=5 arg=1 how=old\n"
    "#24 move g=8,9,13,1,5 dir=2 kill=3\n#25 park dir=1\n#27 start\n",
    // A photo moved on under a rename's temporary name to another folder,
    // and a move of it from there cut short, before the rename's old path
    // was taken out.
    "seed 961001603 volumes 2\n"
    "#4 rename g=1,7,10 arg=2 kill=9\n#6 park dir=2\n#9 return dir=2 how=new\n#24 add dir=2\n"
    "#25 move g=2,7,4,6,1 dir=1\n#31 move g=9,12,6,0,2,1 dir=2 kill=16\n#39 rename g=9,12,10,6 arg=3 kill=21\n",
    // A move across volumes cut short after its first files arrived, the
    // photo edited in the target while away, the target back under another
    // path and the source taken out and away before it was added.
    "seed 961001862 volumes 2\n"
    "#5 move g=7,8,5,10,3 dir=3 kill=49\n#19 move g=8 dir=2 kill=9\n#20 park dir=2\n#23 edit g=8\n"
    "#30 return dir=2 how=new\n#32 remove dir=3\n#33 park dir=3\n#39 add dir=2 kill=8\n",
    // A rename cut short on a card that came back under another path, one
    // of its photos renamed again there, cut short, before the card came
    // back at its first path.
    "seed 974001052 volumes 2\n"
    "#13 rename g=7,11,18 arg=2 kill=14\n#14 park dir=3\n#18 return dir=3 how=new\n#21 add dir=3\n"
    "#22 move g=18,7 dir=1 kill=10\n#24 rename g=18,1,12,0,20,11 arg=4 kill=13\n#26 park dir=3\n",
    // A move whose photo arrived in a folder then taken out while away, a
    // camera having written another RAW at the group's new name there.
    "seed 960001687 volumes 2\n"
    "#17 move g=8,15,13,10,1,11 dir=0 kill=2\n#18 foreign g=8 arg=1 how=target\n#19 park dir=0\n#24 remove dir=0\n",
    // A move across volumes that went back, its photo's copy left in a
    // folder taken out while away and added again under another path.
    "seed 962001179 volumes 2\n"
    "#6 move g=10,8 dir=2 kill=7\n#7 park dir=2\n#8 start kill=2\n#11 park dir=3\n#13 remove dir=2\n"
    "#14 return dir=2 how=new\n#24 add dir=2 kill=17\n",
    // A folder taken out of the library, killed once the rows of a move cut
    // short had followed its photo there.
    "seed 975000326 volumes 2\n"
    "#1 move g=7,1,6,9 dir=0 kill=23\n#3 park dir=0\n#8 rename g=4,3\n#9 return dir=0 how=same\n"
    "#12 remove dir=0 kill=1\n",
    // A move across volumes that went back, its partial copy left in its
    // target, both its folders taken out and added again under other paths.
    "seed 974001152 volumes 2\n"
    "#2 move g=6,3 dir=3 kill=3\n#3 park dir=3\n#7 return dir=3 how=new\n#8 remove dir=0 kill=8\n#18 remove dir=3\n"
    "#23 park dir=0\n#24 return dir=0 how=new\n#29 add dir=3\n",
    // A rename waiting for its card, which came back under another path,
    // whose photo the photographer moved on from there before the card's
    // old path was taken out.
    "seed 960000247 volumes 2\n"
    "#0 move g=2,6,8 dir=3 kill=24\n#9 rename g=4,2,6,3,5 arg=1 kill=6\n#11 park dir=1\n"
    "#32 return dir=1 how=new\n#37 add dir=1\n#38 move g=5,4 dir=2 kill=7\n",
    "seed 973000387 volumes 2\n"
    "#0 rename g=10,21,8,16,9,17 arg=1 kill=10\n#2 park dir=3\n#30 return dir=3 how=new\n#32 add dir=3\n"
    "#38 rename g=12,20,19,9 arg=1 kill=17\n#46 move g=17,12 dir=1 kill=20\n",
    // A rename cut short once a photo took its temporary name, another
    // program then writing at the name it left and at its RAW's temporary
    // name.
    "seed 961000037 volumes 2\n"
    "#0 rename g=8,16,7 arg=1 kill=14\n#1 park dir=0\n#16 rename g=16,8 arg=2 kill=3\n"
    "#17 foreign g=8 arg=1 how=temp\n#18 foreign g=16 how=target\n",
    // Renames cut short on a card that came back under another path, one of
    // whose photos the photographer moved on under its temporary name
    // within the volume before the card's old path was taken out (a camera
    // having written at a name one of them was to take, or two of them
    // renamed again meanwhile).
    "seed 961001173 volumes 2\n"
    "#2 rename g=17,3,15,2,10,18 kill=17\n#3 park dir=1\n#4 foreign g=3 how=target\n#12 return dir=1 how=new\n"
    "#18 add dir=1\n#24 move g=2,9,29 dir=2 kill=7\n",
    "seed 961001173 volumes 2\n"
    "#2 rename g=17,3,15,2,10,18 kill=17\n#3 park dir=1\n#12 return dir=1 how=new\n#18 add dir=1\n"
    "#22 rename g=13,10,17 arg=1 kill=28\n#24 move g=2,9,29 dir=2 kill=7\n",
    "seed 974000973 volumes 2\n"
    "#12 rename g=13,20 arg=4 kill=9\n#13 park dir=0\n#19 return dir=0 how=new\n#33 add dir=0 kill=30\n"
    "#42 move g=13,12,21,16 dir=2 kill=38\n",
    // A rename over two folders cut short as a photo took its new name, both
    // folders away and one taken out while the other still was.
    "seed 980001583 volumes 2\n"
    "#19 move g=7 dir=3 kill=6\n#22 rename g=7,16,22,3 arg=2 kill=16\n#23 park dir=3\n#24 park dir=1\n"
    "#27 remove dir=3 kill=6\n",
    // A rename cut short on a card added under another path, the photo that
    // kept its old name counted in the line of that path, the card then put
    // back at its first path.
    "seed 980001145 volumes 2\n"
    "#0 rename g=10,7,15 arg=1 kill=14\n#2 park dir=0\n#10 return dir=0 how=new\n#12 add dir=0\n"
    "#13 rename g=15,10,7 arg=2 kill=6\n#22 park dir=0\n",
    // Moves cut short once the photo arrived, its sidecar left on a card
    // that came back under another path; the card's old path taken out
    // while other photos of it were moved on to a third folder.
    "seed 962000812 volumes 2\n"
    "#0 move g=6,16,10,3,8 dir=2\n#3 move g=14,13,8 dir=0 kill=2\n#17 park dir=2\n#22 return dir=2 how=new\n"
    "#31 add dir=2\n#43 move g=13,10,8 dir=1 kill=14\n",
    "seed 971000013 volumes 2\n"
    "#3 move g=0,24 dir=2 kill=3\n#4 park dir=2\n#23 move g=23 dir=3 kill=4\n#25 park dir=3\n"
    "#32 return dir=3 how=new\n#36 park dir=0\n#37 add dir=3\n#40 return dir=0 how=new\n#45 add dir=0\n",
    // A move whose photo arrived, its sidecar left on a card added under
    // another path, away again when its old path was taken out.
    "seed 980000183 volumes 2\n"
    "#0 move g=0,9,1 dir=0 kill=3\n#1 park dir=2\n#5 return dir=2 how=new\n#6 add dir=2 kill=10\n#15 park dir=2\n"
    "#29 remove dir=2\n",
    // A rename cut short with a photo part way to its temporary name, other
    // files then written at that name and at the one it left.
    "seed 971000804 volumes 2\n"
    "#21 move g=13 dir=3 kill=11\n#31 rename g=13,8 arg=4 kill=3\n#32 foreign g=8 arg=1 how=temp\n"
    "#33 foreign g=8 arg=2 how=old\n",
    // A rename over two folders cut short on its first file, both folders
    // away, one taken out and added again while the other still is away.
    "seed 961000915 volumes 2\n"
    "#4 move g=15,6,13,2 dir=0 kill=15\n#13 rename g=6,1,13,3,4 arg=2 kill=3\n#14 park dir=1\n#15 park dir=0\n"
    "#36 remove dir=0 kill=5\n",
    // A photo moved on under the temporary name of a rename that waited
    // for its card, the move cut short with a copy in a folder then away.
    "seed 961001385 volumes 2\n"
    "#5 rename g=17,13,9,1,24,19 kill=23\n#6 park dir=3\n#17 start kill=48\n#23 return dir=3 how=same\n"
    "#24 move g=14,1,10,24 dir=2 kill=13\n#26 park dir=2\n#27 start\n",
    // Names swapped back, cut short on the first file, another program
    // writing at the old name and at the temporary name of the rest.
    "seed 960001113 volumes 2\n"
    "#13 rename g=12,6 arg=1 kill=5\n#30 rename g=6,12 kill=3\n#33 foreign g=12 arg=1 how=temp\n"
    "#35 foreign g=12 arg=2 how=old\n",
    // A move across volumes whose photo arrived, its sidecar left on a card
    // taken out while away; the card and the new place both came back under
    // other paths, added before the new place's old path was taken out.
    "seed 961000791 volumes 2\n"
    "#7 move g=6 dir=3 kill=8\n#8 park dir=0\n#9 start\n#12 park dir=3\n#23 remove dir=0\n"
    "#32 return dir=3 how=new\n#43 return dir=0 how=new\n#45 add dir=3 kill=27\n",
    // A rename cut short on a card that came back under another path; one
    // photo renamed again there, another program writing at the temporary
    // name it left, two others moved on under theirs before the card's old
    // path was taken out.
    "seed 962001222 volumes 2\n"
    "#2 rename g=17,13,3,2,6,10,1,4,18 arg=3 kill=13\n#3 park dir=0\n#11 return dir=0 how=new\n"
    "#12 add dir=0 kill=33\n#14 rename g=9,3 kill=8\n#17 foreign g=3 how=old\n#21 move g=2,6,13,17 dir=1 kill=6\n",
    // A move cut short once its photo arrived, its target back under
    // another path and added, then away again as its old path was taken
    // out.
    "seed 960000342 volumes 2\n"
    "#16 move g=2 dir=0 kill=2\n#18 park dir=0\n#22 return dir=0 how=new\n#24 add dir=0\n#26 park dir=0\n"
    "#33 remove dir=0\n",
    // A rename cut short once a photo took its new name, another program
    // writing at the temporary name it left; the card added under another
    // path, the photo trashed there, the card then back at its first path.
    "seed 985001985 volumes 2\n"
    "#16 rename g=18,15,23,1,20,9 arg=3 kill=30\n#17 foreign g=9 arg=1 how=temp\n#18 park dir=1\n"
    "#20 return dir=1 how=new\n#22 add dir=1\n#24 trash g=9,20\n#31 park dir=1\n",
    // A rename cut short on a card added under another path, whose photos
    // the photographer moved on from there, the card away again when its
    // old path was taken out.
    "seed 963001552 volumes 2\n"
    "#3 rename g=9,0,7 arg=4 kill=16\n#5 park dir=2\n#21 return dir=2 how=new\n#24 add dir=2 kill=10\n"
    "#29 move g=4,0,9,7 dir=1 kill=8\n#34 park dir=2\n#35 remove dir=2\n",
    "seed 963001552 volumes 2\n"
    "#3 rename g=9,0,7 arg=4 kill=16\n#5 park dir=2\n#21 return dir=2 how=new\n#24 add dir=2 kill=10\n"
    "#29 move g=4,0,9,7 dir=1 kill=8\n#31 start kill=16\n#34 park dir=2\n#35 remove dir=2\n",
    // A move cut short while it copied a sidecar shared with a camera's
    // file, both its folders away, the target added under another path.
    "seed 985000812 volumes 2\n"
    "#0 park dir=2\n#1 return dir=2 how=new\n#6 add dir=2\n#12 rename g=9,14,12,3,13,15 arg=2 kill=25\n"
    "#14 foreign g=9 how=old\n#16 rename g=14,9,12 arg=2 kill=18\n#24 move g=9,12,14,7 dir=1 kill=8\n"
    "#25 park dir=1\n#26 park dir=2\n#30 return dir=1 how=new\n#33 add dir=1\n",
    // A move across volumes cut short before the card's file went, the card
    // then added under another path while the target was out of the library.
    "seed 985001456 volumes 2\n"
    "#7 move g=7 dir=1 kill=4\n#9 park dir=3\n#12 remove dir=1\n#34 return dir=3 how=new\n#35 park dir=1\n"
    "#36 quit\n#37 add dir=3\n#39 park dir=3\n",
    // A trash cut short on a card added under another path, the sidecar it
    // left there edited by another program, the card then back at its
    // first path.
    "seed 1001000108 volumes 2\n"
    "#15 park dir=2\n#19 return dir=2 how=new\n#20 add dir=2\n#29 move g=18,16,11,0 dir=2\n"
    "#31 trash g=5,13,18 kill=2\n#32 edit g=18 arg=1\n#33 park dir=2\n",
    // A rename cut short before a photo left its old name, the card then
    // added under another path, the photo moved on there and a camera's RAW
    // written at its temporary name, and the card back at its own path.
    "seed 1001000289 volumes 2\n"
    "#2 rename g=2,1,8 arg=4 kill=30\n#6 rename g=1,2,8 arg=3\n#7 rename g=8,1,2 arg=3 kill=7\n#8 park dir=0\n"
    "#29 return dir=0 how=new\n#31 foreign g=8 arg=1 how=temp\n#33 add dir=0\n#36 rename g=1,2,8 kill=26\n"
    "#37 park dir=0\n",
    // A rename cut short on a card added again under another path, one photo
    // moved on under its temporary name, another put back there by a move
    // across volumes cut short.
    "seed 1002000163 volumes 2\n"
    "#0 move g=9,3,5 dir=3 kill=29\n#14 rename g=7,5,8,12 kill=16\n#15 park dir=2\n#23 return dir=2 how=new\n"
    "#27 add dir=2\n#40 move g=19,22,8,13 dir=1\n#44 move g=13,4,19,25,21,12 dir=3 kill=52\n",
    // A move across volumes cut short once every file arrived, before the
    // rows followed; the card away, the arrived JPEG edited, and the card
    // taken out of the library.
    "seed 1024002011 volumes 2\n"
    "#9 move g=0,5 dir=2 kill=13\n#10 park dir=3\n#11 edit g=0\n#15 remove dir=3\n#17 rescan\n",
    // A move cut short with its target away and the source found under
    // another path, the relocation to there cut short in turn after the
    // journal followed.
    "seed 1013001062 volumes 2\n"
    "#1 rename g=8,2,0 arg=1 kill=28\n#2 park dir=3\n#6 move g=6,5,7,14,15 dir=0 kill=11\n#8 park dir=0\n"
    "#14 park dir=1\n#21 return dir=1 how=new\n#26 relocate dir=1 kill=5\n#36 rescan\n",
    // A move across volumes cut short once its photo arrived; its source
    // taken out while away, and added under another path while the target
    // was away too, the target back at its path afterwards.
    "seed 1015000509 volumes 2\n"
    "#1 move g=2 dir=0 kill=4\n#3 park dir=3\n#9 remove dir=3\n#25 park dir=0\n#37 return dir=3 how=new\n"
    "#40 add dir=3 kill=33\n",
    "seed 1026001880 volumes 2\n"
    "#25 move g=1 dir=3 kill=4\n#26 park dir=0\n#29 park dir=3\n#38 return dir=0 how=new\n#39 remove dir=0\n"
    "#40 add dir=0 kill=29\n",
    // A rename cut short on a card away at the start; back, a photo moved on
    // under its temporary name to a folder on another volume, cut short, and
    // that folder away and taken out while it waits.
    "seed 1025000646 volumes 2\n"
    "#3 park dir=3\n#6 rename g=0,12,10,9,2,1,5 arg=4 kill=29\n#8 park dir=0\n#23 return dir=3 how=new\n"
    "#36 add dir=3\n#37 return dir=0 how=same\n#41 move g=3,11,5 dir=3 kill=17\n#42 park dir=3\n",
    // A rename cut short once its move of a photo on to the new name was
    // journaled; the card added under another path, that photo moved on
    // under its temporary name within its volume, and the old path taken out.
    "seed 1011000287 volumes 2\n"
    "#24 rename g=14,10,20,7,17 kill=25\n#26 park dir=0\n#29 return dir=0 how=new\n#32 add dir=0\n"
    "#46 move g=7,10 dir=1 kill=6\n",
    // A rename cut short on a card added under another path, its photos
    // moved on under their temporary names within their volume and across
    // volumes, and the old path taken out.
    "seed 1015000654 volumes 2\n"
    "#10 rename g=19,2,1,8,9,7,20 arg=4 kill=17\n#12 park dir=0\n#17 return dir=0 how=new\n#19 add dir=0\n"
    "#23 move g=2,17 dir=1\n#27 move g=19,25,18,8,17,5 dir=3 kill=44\n",
    // Photos moved on under the temporary names of a rename that waited for
    // its card, the move cut short and put back, the rename going on; the
    // move's target taken out of the library before it was looked at.
    "seed 1022001768 volumes 2\n"
    "#4 park dir=2\n#8 rename g=3,5 arg=4 kill=7\n#9 park dir=1\n#10 start\n#12 return dir=1 how=same\n"
    "#13 move g=2,6,3,5 dir=0 kill=3\n#18 remove dir=0\n",
    // A rename cut short on a card added again under another path, one
    // photo moved on under its temporary name and another under its old one
    // to another volume, the rest renamed again on the card, and the card's
    // old path taken out.
    "seed 1013001471 volumes 2\n"
    "#6 move g=6,4,2,8,0,10 dir=2 kill=22\n#15 rename g=1,4,3,6,2,7 arg=3 kill=14\n#16 park dir=2\n"
    "#23 return dir=2 how=new\n#27 add dir=2\n#30 move g=9,7,5,2 dir=3\n#33 rename g=4,6,3,1 arg=2 kill=35\n",
    // A move across volumes cut short once a photo file arrived, its card
    // away and taken out of the library, and another program writing at
    // the new name of the group's RAW before the card is added again.
    "seed 1023001553 volumes 2\n"
    "#16 move g=3,11,7,0,6 dir=3 kill=28\n#36 move g=1,0,3,7,8,11 dir=1 kill=13\n#37 park dir=3\n#41 remove dir=3\n"
    "#44 foreign g=0 arg=1 how=target\n",
    // A batch across volumes cut short, its target away at a start, which
    // found a move not begun whole at the card with only copies of ours to
    // delete, none there; the card added under another path, a photo moved
    // on from there, and the card's old path taken out.
    "seed 1022000280 volumes 2\n"
    "#2 move g=4,16,17,15,3,6 dir=3 kill=5\n#3 park dir=3\n#4 start kill=26\n#9 park dir=0\n"
    "#32 return dir=0 how=new\n#33 add dir=0 kill=32\n#35 move g=15 dir=1 kill=4\n",
    "seed 1014000222 volumes 2\n"
    "#6 move g=4,3,2,15,0,10 dir=2 kill=30\n#7 park dir=3\n#17 start kill=16\n#36 park dir=2\n"
    "#40 return dir=2 how=new\n#42 add dir=2\n#43 move g=9,2,6,8 dir=0 kill=7\n",
    // A move across volumes cut short after its JPEG arrived, another
    // program's file then written under its RAW's new name, and its source
    // taken out of the library.
    "seed 1011000721 volumes 2\n"
    "#6 move g=20,11 dir=3 kill=6\n#7 park dir=2\n#13 foreign g=20 arg=1 how=target\n#22 remove dir=2 kill=1\n",
    "seed 1011002682 volumes 2\n"
    "#13 move g=16,1 dir=1 kill=6\n#14 foreign g=16 arg=1 how=target\n#15 park dir=1\n#17 remove dir=3\n",
    // A rename cut short once a photo file took its new name, a camera then
    // writing at the temporary name it left and at the RAW's new name.
    "seed 1021000160 volumes 2\n"
    "#22 rename g=9,24,7 arg=3 kill=21\n#24 foreign g=24 arg=2 how=temp\n#28 foreign g=24 arg=1 how=target\n",
    // A move cut short once its JPEG arrived, both folders away; the source
    // taken out and added under another path while the target is still
    // away: the move waits there for the target, its rows with it.
    "seed 1043000300 volumes 2\n"
    "#3 move g=10,7 dir=1 kill=2\n#4 park dir=2\n#6 return dir=2 how=new\n#17 park dir=1\n#23 remove dir=2\n"
    "#24 add dir=2\n#25 rescan\n",
    // A photo under a rename's temporary name moved on across volumes, the
    // move cut short and put back, and the file touched by another program
    // before the start: the rename still gives it its new name.
    "seed 1043000595 volumes 2\n"
    "#8 move g=17,8 dir=1 kill=17\n#17 move g=17,15,1 dir=3 kill=14\n#25 rename g=15,13,1 arg=4 kill=18\n"
    "#26 park dir=1\n#32 start kill=17\n#34 return dir=1 how=same\n#36 move g=1 dir=3 kill=6\n#38 touch g=1\n",
    // The same on a card added under another path, the photo edited there
    // before it was moved on, and the card's old path taken out.
    "seed 1031000107 volumes 2\n"
    "#4 move g=14,4,18 dir=3 kill=32\n#8 rename g=0,1 kill=8\n#13 rename g=0,4,7,10,18,1 arg=1 kill=31\n"
    "#18 rename g=7,5,0,14,10,6 arg=1 kill=7\n#20 park dir=3\n#24 edit g=5\n#26 return dir=3 how=new\n#28 add dir=3\n"
    "#41 move g=4,5,6 dir=2 kill=20\n",
    // A batch across volumes cut short once a photo file arrived, its card
    // added under another path, a photo of the batch not begun moved on
    // from there (touched by another program meanwhile), and the card's old
    // path taken out.
    "seed 1023002284 volumes 2\n"
    "#1 move g=12,4,8,17,7,0 dir=2 kill=6\n#3 park dir=3\n#6 return dir=3 how=new\n#34 add dir=3\n"
    "#36 move g=6,5,0 dir=0\n",
    "seed 1031003440 volumes 2\n"
    "#0 move g=15,12,22,25,1 dir=3 kill=12\n#1 park dir=1\n#2 touch g=22\n#5 return dir=1 how=new\n#6 add dir=1\n"
    "#22 move g=11,22,18,25,24 dir=2 kill=21\n",
    // A rename cut short once a photo arrived under its new name, its card
    // added under another path, another photo moved on under its temporary
    // name, and the card's old path taken out.
    "seed 1011000287 volumes 2\n"
    "#9 move g=14,15,10,6,3,9 dir=0 kill=10\n#14 rename g=6,3,9,10,14 arg=4 kill=21\n"
    "#24 rename g=14,10,20,7,17 kill=25\n#26 park dir=0\n#29 return dir=0 how=new\n#32 add dir=0\n"
    "#46 move g=7,10 dir=1 kill=6\n",
    // A move across volumes cut short while copying, both its folders away,
    // taken out and added again under other paths.
    "seed 1014001714 volumes 2\n"
    "#0 move g=14,19,9,1 dir=2 kill=7\n#1 park dir=3\n#2 park dir=2\n#8 return dir=3 how=new\n#13 remove dir=2\n"
    "#15 remove dir=3 kill=5\n#16 return dir=2 how=new\n",
    // A swap rename cut short behind a move that waits for its card away,
    // then a folder check of the folder where the rename waits.
    "seed 1014002256 volumes 2\n"
    "#14 move g=8,10,9 dir=3 kill=19\n#15 park dir=1\n#18 rename g=4,8 arg=4 kill=16\n#21 rescan\n",
    // A rename cut short while a photo went on from its temporary name, its
    // sidecar left there; the card added under another path, another photo
    // moved on from it under its temporary name, and the old path taken out.
    "seed 1015000183 volumes 2\n"
    "#12 rename g=1,4,7 arg=3 kill=19\n#13 park dir=1\n#16 return dir=1 how=new\n#19 add dir=1\n#24 move g=7 dir=2\n",
    // A rename cut short on a card away at the start, added under another
    // path, a photo there renamed again from its temporary name, cut short,
    // and another program's file written under the name asked last; the
    // card's old path then taken out.
    "seed 1043001489 volumes 2\n"
    "#0 rename g=0,7,5 arg=4 kill=5\n#11 move g=5,6 dir=0 kill=15\n#14 move g=4,8,0 dir=0 kill=44\n"
    "#17 rename g=6,9,0,4 arg=4 kill=24\n#18 park dir=0\n#33 return dir=0 how=new\n#36 add dir=0\n"
    "#37 rename g=2,6,4,3 arg=2 kill=4\n#38 foreign g=6 how=target\n",
    // A rename cut short once a photo arrived under its new name, its
    // sidecar left under the temporary name; the card added under another
    // path and a photo without a sidecar renamed there through that name.
    "seed 1043001497 volumes 2\n"
    "#4 rename g=17,7,4,13,18 arg=3 kill=40\n#7 rename g=10,19,9,18 arg=3 kill=27\n#8 park dir=0\n"
    "#11 return dir=0 how=new\n#28 add dir=0\n#42 rename g=6,10,19,9 arg=4 kill=9\n",
    // A rename cut short once two photos and their rows arrived under their
    // new names; the card added under another path, one of those and two
    // photos under their temporary names moved on from it, and the card's
    // old path taken out.
    "seed 1065000676 volumes 2\n"
    "#13 rename g=10,23,26,29,16 kill=26\n#14 park dir=0\n#20 return dir=0 how=new\n#21 add dir=0 kill=4\n"
    "#29 move g=26,10,23,16,29 dir=1 kill=8\n",
    // A move across volumes cut short with its photo arrived and its
    // sidecar still at the source; the target back under another path, the
    // photo edited there by another program, added there and its old path
    // taken out.
    "seed 1066000343 volumes 2\n"
    "#0 move g=25 dir=1 kill=6\n#1 park dir=3\n#13 start kill=4\n#26 park dir=1\n#34 edit g=25\n"
    "#42 return dir=1 how=new\n#49 add dir=1\n",
    // A rename cut short, its card taken away, another folder taken out
    // meanwhile; the card back, and a rename into it cut short in the
    // settling it runs first, before it journaled anything of its own.
    "seed 1063002135 volumes 2\n"
    "#2 rename g=1,8 kill=7\n#3 park dir=3\n#20 rename g=9,2 arg=2 kill=2\n#21 park dir=1\n#42 remove dir=1\n"
    "#46 return dir=3 how=same\n#47 rename g=5,1 arg=4 kill=9\n",
    "seed 1063005204 volumes 2\n"
    "#5 park dir=0\n#24 move g=12 dir=3 kill=7\n#25 park dir=2\n#31 remove dir=2\n"
    "#32 rename g=5,22,16 arg=1 kill=19\n#34 park dir=3\n#35 start kill=8\n#36 return dir=0 how=same\n"
    "#37 rename g=21,3 arg=1 kill=2\n",
    // A rename cut short, its card away at the next start; the card back,
    // three of its photos moved off it to the end under their old names,
    // and moved back by a move cut short.
    "seed 1061006493 volumes 2\n"
    "#23 rename g=6,7,0,8,3,9,4 arg=4 kill=2\n#25 park dir=3\n#26 start\n#30 return dir=3 how=same\n"
    "#31 move g=0,6,7,4,3 dir=2 kill=38\n#33 move g=0,5,4,6,3,7 dir=3 kill=52\n",
    // A rename cut short with its photos under their temporary names; the
    // card back under another path, given that path by a relocation that
    // died once the journal had followed it, then back at its old path and
    // listed there; both photos moved on under those names to another
    // volume, and the path the journal waited for taken out.
    "seed 1062003101 volumes 2\n"
    "#8 rename g=2,20 arg=4 kill=8\n#9 park dir=3\n#13 return dir=3 how=new\n#15 relocate dir=3 kill=4\n"
    "#16 park dir=3\n#20 return dir=3 how=same\n#27 rescan\n#32 move g=2,20 dir=2 kill=21\n",
    // A move across volumes cut short with its photo arrived and its
    // sidecar still at the source; the photo touched there, the target back
    // under another path and added, a camera writing at the name the photo
    // left, and the target's old path taken out.
    "seed 1061003954 volumes 2\n"
    "#1 move g=8,2,7,5 dir=3 kill=18\n#2 touch g=2\n#3 park dir=3\n#6 return dir=3 how=new\n#11 add dir=3 kill=5\n"
    "#12 foreign g=2 arg=1 how=old\n",
    // A move cut short once its RAW arrived, its sidecar edited at the
    // source by another program; the source taken out, and a start with
    // the target away.
    "seed 1061003350 volumes 2\n"
    "#0 move g=1 dir=0 kill=2\n#2 park dir=0\n#3 start kill=1\n#5 edit g=1 arg=1\n#6 return dir=0 how=same\n"
    "#7 remove dir=2\n#10 park dir=0\n#11 start kill=13\n",
    // A swap cut short on a card that came back under another path; one
    // photo moved on under its temporary name, the card unplugged again and
    // its old path taken out.
    "seed 1063003292 volumes 2\n"
    "#4 rename g=3,22 arg=4 kill=9\n#5 park dir=1\n#13 return dir=1 how=new\n#16 add dir=1 kill=4\n"
    "#21 move g=15,8,9,22,10 dir=2 kill=30\n#23 park dir=1\n#27 remove dir=1\n",
    // A move across volumes cut short once its first group was copied;
    // both ends away, the target back under another path and added there,
    // and the source taken out.
    "seed 1063003085 volumes 2\n"
    "#8 move g=21,24,17 dir=3 kill=8\n#9 park dir=3\n#24 park dir=2\n#29 return dir=3 how=new\n#30 add dir=3\n"
    "#33 remove dir=2 kill=14\n#37 rescan\n",
    // Renames cut short in a folder away as the source of a move into it
    // was taken out; back at its path, a photo renamed there from the
    // listing before anything looked into the folder.
    "seed 1061002645 volumes 2\n"
    "#9 rename g=7,22,4,10 arg=3 kill=23\n#13 move g=7,8,20,22,13 dir=2 kill=45\n#16 park dir=3\n"
    "#20 rename g=1,3,20,22,18 kill=31\n#35 rename g=3,1,22,20 arg=2 kill=4\n#37 park dir=2\n"
    "#40 remove dir=3 kill=42\n#41 return dir=2 how=same\n#42 rename g=3,1,22,18,8,20\n",
    // A move across volumes cut short with every file copied, its sidecar
    // still at the source too; both folders away, the source taken out, the
    // target back under another path, touched there, added, and its old
    // path taken out.
    "seed 1066000665 volumes 2\n"
    "#11 move g=1 dir=0 kill=8\n#12 park dir=3\n#13 park dir=0\n#22 remove dir=3\n#27 return dir=0 how=new\n"
    "#28 touch g=1\n#30 add dir=0\n",
    // Two photos swapping names cut short on a card that came back under
    // another path; one of them moved on from it under its temporary name,
    // that move cut short, both folders unplugged, and both of the card's
    // paths taken out.
    "seed 1063003292 volumes 2\n"
    "#4 rename g=3,22 arg=4 kill=9\n#5 park dir=1\n#8 move g=18,9,2,13 dir=3 kill=39\n#10 move g=5,12,8 dir=3 kill=42\n"
    "#13 return dir=1 how=new\n#16 add dir=1 kill=4\n#21 move g=15,8,9,22,10 dir=2 kill=30\n#22 park dir=2\n"
    "#23 park dir=1\n#27 remove dir=1\n#29 remove dir=1\n",
    // A move across volumes cut short once its files arrived, its target
    // away and added back under another path; the photo moved on from there
    // (cut short too, its source on disk), and the target's old path taken
    // out.
    "seed 1061001709 volumes 2\n"
    "#15 move g=5 dir=3 kill=9\n#16 park dir=3\n#32 return dir=3 how=new\n#35 add dir=3 kill=32\n"
    "#36 move g=5 dir=2 kill=10\n",
    // The same with the move's source away while the photo moves on, so
    // that what is left of the group there cannot be looked into.
    "seed 1061001709 volumes 2\n"
    "#15 move g=5 dir=3 kill=9\n#16 park dir=3\n#25 park dir=0\n#32 return dir=3 how=new\n"
    "#35 add dir=3 kill=32\n#36 move g=5 dir=2 kill=10\n#38 start kill=11\n",
    // A batch cut short once a JPEG arrived, a camera writing at its old
    // name on the card; the card added under another path, the target taken
    // out, a photo of the batch not begun moved on from the card, and the
    // card's old path taken out.
    "seed 7320000770 volumes 2\n"
    "#0 move g=10,6,9,7,3 dir=1 kill=5\n#1 park dir=0\n#2 foreign g=6 arg=1 how=old\n#5 return dir=0 how=new\n"
    "#19 add dir=0\n#29 remove dir=1\n#31 move g=2,1,9,3 dir=2 kill=27\n",
    // A rename cut short once one photo took its temporary name; the card
    // added under another path, that photo moved on from there under its
    // temporary name, another photo of the rename still under its old name
    // on the card, and the card's old path taken out.
    "seed 7320001860 volumes 2\n"
    "#3 rename g=1,23,5,6 kill=4\n#5 park dir=0\n#14 return dir=0 how=new\n#15 add dir=0\n"
    "#27 move g=5,1 dir=2 kill=3\n#31 move g=13,6,1,8,3 dir=2 kill=26\n",
    // On a card, two photos swapping names cut short once one JPEG took its
    // temporary name, and that JPEG touched: the start puts it back and
    // must name it, left under its old name.
    "seed 7420000020 volumes real\n"
    "#25 rename g=2,7 kill=3\n#26 touch g=2\n",
    // The same before any file of the rename moved, its photo touched.
    "seed 7410000089 volumes real\n"
    "#0 move g=3,27,9,4,11 dir=3 kill=15\n#11 rename g=4,6,7,15 arg=1 kill=2\n#12 touch g=4\n",
    // A rename on a card cut short with a JPEG under its temporary name,
    // edited there: it stays under that name, named.
    "seed 7420000129 volumes real\n"
    "#31 rename g=4,0,14,8,7 arg=3 kill=25\n#33 edit g=8\n",
    // Renames cut short, the card added under another path, a photo renamed on from its temporary name there cut
    // short, and the card back at its old path.
    "seed 7320002326 volumes 2\n"
    "#4 rename g=6,19,7 arg=1 kill=13\n#15 rename g=8,7,19,6 arg=2 kill=30\n#16 rename g=8,7,19,6 kill=28\n"
    "#18 rename g=6,8,19,7 arg=4 kill=23\n#20 park dir=0\n#23 return dir=0 how=new\n#24 add dir=0\n"
    "#27 rename g=6,19 arg=3 kill=2\n#28 park dir=0\n",
    // On the disk, a NEF and a .nef with its .XMP swapping names cut short,
    // a camera writing at the NEF's new name: the .XMP's copy stays for the
    // camera's file, and the NEF stays under its temporary name, told.
    "seed 7410000008 volumes real\n"
    "#29 rename g=10,1 arg=1 kill=1\n#30 foreign g=1 arg=1 how=target\n",
    // Two shifted renames of a burst on the card cut short, a RAW file
    // renamed off a stem a moment before another photo's rename leaves it.
    "seed 7410000009 volumes real\n"
    "#12 rename g=19,4,11,18,9 arg=2 kill=29\n#17 rename g=15,9,19,4,11,18 arg=3 kill=29\n",
    // The same with a RAW+JPEG group on the other card.
    "seed 7420000005 volumes real\n"
    "#11 rename g=20,24,19,13 arg=3 kill=5\n#16 rename g=24,13,20,19 arg=3 kill=35\n",
    // A move across volumes cut short with a JPEG arrived and its RAW still
    // to come; the target away, the source taken out, the target back at
    // its path: the JPEG's row there names no RAW until it arrives.
    "seed 7430000010 volumes 2\n"
    "#19 move g=24,9,12,8,10,15 dir=1 kill=31\n#20 park dir=1\n#27 remove dir=3\n#30 return dir=1 how=same\n"
    "#34 rescan\n",
    // A shifted rename on the card cut short in its second step: a burst's
    // RAW takes the name that a .nef left for its temporary one an instant
    // before, which the kernel still answered for in the other spelling.
    "seed 7410000024 volumes real\n"
    "#23 rename g=12,11,15,4,17,1 arg=3 kill=29\n",
    // Photos renamed to their names in the other letter case on the card,
    // right after a rename there: a RAW file just renamed away still
    // answered under another spelling, as a second RAW of the stem and as
    // the new name of the sidecar.
    "seed 7410000039 volumes real\n"
    "#38 rename g=21,12,26,8\n#39 rename g=21,22,8,26,16,17,5,6 how=case kill=50\n",
    "seed 7420000036 volumes real\n"
    "#13 rename g=9,8,3,0,5,7 arg=3 kill=48\n#14 rename g=3,0,7,9 how=case\n",
    // A trash on the card cut short, then a file of it changed where it is:
    // a JPEG edited before it went keeps its sidecar; a sidecar touched
    // after its RAW went follows it to the trash.
    "seed 7520000000 volumes real\n"
    "#9 trash g=11,7 kill=1\n#10 edit g=11\n",
    "seed 7520000045 volumes real\n"
    "#6 trash g=3,17,6 kill=3\n#7 touch g=17 arg=1\n",
    // Photos on the card that came back under another path renamed to their
    // names in the other letter case, seconds after the folder last changed:
    // a listing kept from before the rename's first step gave the .XMP
    // sidecar the .xmp spelling (found on a busy machine, where it took long
    // enough; the list did not shrink, as a shorter one plays too soon).
    "seed 7530000009 volumes real\n"
    "#0 rename g=27,4,13,26,20,1 arg=3 kill=48\n#2 rename g=27,13 arg=4 kill=18\n#3 start\n#4 park dir=1\n"
    "#5 move g=2,21,19 dir=0\n#6 move g=10,3,8,15 dir=0 kill=28\n#8 other dir=1 how=in\n#10 rescan\n"
    "#15 start kill=4\n#23 return dir=3 how=same\n#26 add dir=3\n#29 rename g=6,16,25,5 how=case kill=23\n",
    // A move between the card's folders cut short once its rows followed;
    // the card back under another path, a camera's new file at a photo's old
    // name and that photo renamed on: the camera's file is not the photo.
    "seed 7510000035 volumes real\n"
    "#10 move g=17,6,5,20 dir=1 kill=13\n#11 park dir=1\n#15 return dir=1 how=new\n#20 add dir=1\n"
    "#22 foreign g=17 arg=1 how=old\n#23 rename g=17,10,5,4,15,6 arg=1 kill=5\n#26 start\n",
};

TEST(JournalExplorer, FoundSequencesKeepEveryGroupWholeAndTold) {
  bool two = second_volume_there();
  for (const char* text : kFoundSequences) {
    Script s = testing::read_script(text);
    if (s.volumes == Volumes::shm && !two) continue;
    if (s.volumes == Volumes::real && !testing::why_cannot_mount().empty()) continue;
    Played p = play(s.seed, s.volumes, &s.actions, 0, s.raw_sidecars);
    EXPECT_FALSE(p.failure) << report(p);
  }
}

// Four of these run side by side under ctest, each its own sequences from a
// seed of its own (TARNFELD_EXPLORE_SEQUENCES each, 25 by default); the
// first answers the variables that ask for a replay or a long run.
constexpr uint64_t kBoundedSeed = 20261217;
class RandomSequences : public ::testing::TestWithParam<int> {};

TEST_P(RandomSequences, KeepEveryGroupWholeAndTold) {
  if (variables_ask()) {
    if (GetParam() != 0) GTEST_SKIP() << "the first runs what the variables ask for";
    if (replay_on_real_volumes() || (!std::getenv("TARNFELD_EXPLORE_REPLAY") && real_volumes_asked()))
      GTEST_SKIP() << "RealVolumes runs what the variables ask for on real volumes";
    return run_asked(shm_or_one());
  }
  // The same sequences at every run, unless TARNFELD_KILL_SEED asks for
  // others: a run that fails must fail again for whoever looks at it. New
  // sequences are the long run's work (TARNFELD_EXPLORE_MINUTES).
  uint64_t base = std::getenv("TARNFELD_KILL_SEED") ? testing::kill_seed()
                                                    : kBoundedSeed + 1000 * static_cast<uint64_t>(GetParam());
  long sequences = env_number("TARNFELD_EXPLORE_SEQUENCES", 25);
  for (long k = 0; k < sequences; ++k) {
    uint64_t seed = base + static_cast<uint64_t>(k);
    Played p = play(seed, shm_or_one(), nullptr, actions_of(seed));
    if (!p.failure) continue;
    Played small = shrunk(p, 1);
    write_out(testing::script_text(small.script));
    FAIL() << report(small) << "\nThe sequence before shrinking:\n" << testing::script_text(p.script);
  }
}

INSTANTIATE_TEST_SUITE_P(JournalExplorer, RandomSequences, ::testing::Range(0, 4));


// The bounded runs on real volumes: card A (exFAT through FUSE) with two
// folders, the disk (ext4) whose mount point is a library folder, and a
// folder on the test's own file system; card A is pulled and put back at
// its path or another (new device and inode numbers, whole-second times),
// card B of the same camera goes in at its path meanwhile, and the disk's
// mount point stands empty while it is out. Two of these run side by side,
// each a few sequences (TARNFELD_EXPLORE_SEQUENCES sets how many).
constexpr uint64_t kBoundedVolumesSeed = 20270301;
class RealVolumes : public ::testing::TestWithParam<int> {};

TEST_P(RealVolumes, KeepEveryGroupWholeAndTold) {
  TARNFELD_SKIP_WITHOUT_MOUNTS();
  if (variables_ask()) {
    if (GetParam() != 0) GTEST_SKIP() << "the first runs what the variables ask for";
    if (std::getenv("TARNFELD_EXPLORE_REPLAY") ? !replay_on_real_volumes() : !real_volumes_asked())
      GTEST_SKIP() << "RandomSequences runs what the variables ask for (TARNFELD_EXPLORE_VOLUMES=1 for real volumes)";
    return run_asked(Volumes::real);
  }
  uint64_t base = std::getenv("TARNFELD_KILL_SEED") ? testing::kill_seed()
                                                    : kBoundedVolumesSeed + 1000 * static_cast<uint64_t>(GetParam());
  long sequences = env_number("TARNFELD_EXPLORE_SEQUENCES", 6);
  for (long k = 0; k < sequences; ++k) {
    uint64_t seed = base + static_cast<uint64_t>(k);
    Played p = play(seed, Volumes::real, nullptr, actions_of(seed), true);
    if (!p.failure) continue;
    Played small = shrunk(p, 1);
    write_out(testing::script_text(small.script));
    FAIL() << report(small) << "\nThe sequence before shrinking:\n" << testing::script_text(p.script);
  }
}

INSTANTIATE_TEST_SUITE_P(JournalExplorer, RealVolumes, ::testing::Range(0, 2));

}  // namespace
}  // namespace tarnfeld
