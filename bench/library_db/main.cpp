// The `library` listing at 100,000 photos and 30,000 marked photos: the
// folder list, the stored photo texts and every state, written out as one
// result with the stored JSON texts spliced. The reference is a bare
// "SELECT path, meta FROM photo" over the same rows, in the same run.
//
// Usage: bench_library_db [photos] [states] [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/db.h"
#include "fixtures/library_db.h"
#include "fixtures/support.h"

using namespace tarnfeld;
using Clock = std::chrono::steady_clock;

namespace {

// Both loops in `fill` use this count, so photo and state numbers map to the same folders.
constexpr int kFolders = 10;

// `photos` should be a multiple of kFolders, since the division drops the remainder, and `states`
// should not exceed it, or marks would name photos that were never stored.
void fill(Db& db, int photos, int states) {
  int per_folder = photos / kFolders;
  for (int f = 0; f < kFolders; ++f) {
    std::string root = "/Volumes/鸟类/2024/trip-" + std::to_string(f);
    std::vector<ScannedPhoto> items;
    items.reserve(per_folder);
    for (int i = 0; i < per_folder; ++i)
      items.push_back({testing::sample_photo(root, f * per_folder + i), "8000000:1700000000000"});
    if (!replace_folder_photos(db, root, items).ok()) std::abort();
    testing::exec_sql(db, "INSERT INTO folder VALUES ('" + root + "', " + std::to_string(f) + ")");
  }
  std::vector<PhotoState> marks;
  for (int i = 0; i < states; ++i) {
    int f = i % kFolders;
    PhotoState s;
    // States are dealt round the folders with the same root and index formula as the photos above.
    // With 100,000 photos, state 25 goes to folder 5 as photo 5 * 10000 + 25 / 10 = 50002, the
    // third one stored there.
    s.path = testing::sample_photo("/Volumes/鸟类/2024/trip-" + std::to_string(f), f * per_folder + i / kFolders).path;
    s.rating = static_cast<uint8_t>(i % 6);
    if (i % 4 == 0) s.flag = "pick";
    s.favorite = i % 7 == 0;
    s.sharpness = 0.1 + (i % 100) / 100.0;
    // Every third state carries the large identification JSON, so 30,000 states hold 10,000 of
    // them and the rest stay small.
    if (i % 3 == 0)
      s.identification = Identification{
          "ai", Json{{"latin", "Pica serica"}, {"cn", "喜鹊"}, {"clade", "鸟类"}},
          Json::parse(R"({"model":"zepri-v3","abstain":false,"rankLevel":"species","confidence":0.93,)"
                      R"("size":[1600,1067],"boxes":[{"box":[100,120,900,800],"conf":0.97}],)"
                      R"("top":[{"latin":"Pica serica","cn":"喜鹊","clade":"鸟类","score":0.93,"taxonId":5001,"cnCatalog":true}]})")};
    marks.push_back(std::move(s));
  }
  if (!store_states(db, marks).ok()) std::abort();
}

// The listing as the `library` command builds it.
std::string library_result(Db& db) {
  std::vector<std::string> folders;
  {
    // The inner block releases the connection lock before the calls below, which take the Db
    // itself and not this connection.
    auto lock = lock_conn(db);
    folders = std::move(*list_folders(lock->conn()));
  }
  JsonWriter w;
  w.begin_object().key("folders").begin_array();
  for (const auto& f : folders) w.begin_object().key("path").value(f).key("missing").value(false).end_object();
  w.end_array().key("photos");
  // The key "photos" has just been written and still lacks its value, so this call has to come
  // directly after it.
  if (!write_photo_metas(db, w).ok()) std::abort();
  auto states = load_states(db);
  if (!states.ok()) std::abort();
  w.key("states").begin_array();
  for (const auto& s : *states) write_stored_state(w, s);
  w.end_array().end_object();
  return w.take();
}

// Copies both columns of each row into strings, so the reference pays for stepping and copying but
// not for any JSON work.
size_t bare_select(Db& db) {
  auto lock = lock_conn(db);
  auto stmt = lock->conn().prepare("SELECT path, meta FROM photo");
  std::vector<std::pair<std::string, std::string>> rows;
  while (*stmt->step()) rows.emplace_back(*stmt->text(0), *stmt->text(1));
  return rows.size();
}

// Whatever `work` creates and drops is timed too, including freeing the result string or the row
// vector.
double seconds_of(auto&& work) {
  auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Resident memory figures of this process from /proc, in bytes.
long proc_status_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  // The field name includes its colon and must start the line. atol skips the padding after it and
  // stops at the unit, so "VmRSS:   1234 kB" gives 1234, in kB; -1 means no line matched.
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

// Writing 5 to clear_refs makes Linux lower the peak resident size (VmHWM) to the current one, so
// a later reading leaves out peaks from earlier work.
bool reset_peak_rss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  int photos = argc > 1 ? std::atoi(argv[1]) : 100000;
  int states = argc > 2 ? std::atoi(argv[2]) : 30000;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  // Declared before `db`, so it is destroyed after it and the directory outlives the open
  // database.
  testing::TempDir tmp;
  auto db = testing::open_test_db(tmp.path());
  fill(*db, photos, states);

  // Warm the page cache and both code paths once.
  size_t result_size = library_result(*db).size();
  bare_select(*db);

  // The fastest round counts. The two measurements alternate, so a slow spell on the machine tends
  // to touch both; `rounds` must be at least 1 to replace these start values.
  double ours = 1e9, reference = 1e9;
  for (int r = 0; r < rounds; ++r) {
    reference = std::min(reference, seconds_of([&] { bare_select(*db); }));
    ours = std::min(ours, seconds_of([&] { result_size = library_result(*db).size(); }));
  }

  // Where the time goes, for the record.
  double metas_s = 1e9, states_s = 1e9;
  // These two parts don't add up to the whole listing, which also reads the folders and writes the
  // loaded states.
  for (int r = 0; r < rounds; ++r) {
    metas_s = std::min(metas_s, seconds_of([&] {
      JsonWriter w;
      (void)write_photo_metas(*db, w);
    }));
    states_s = std::min(states_s, seconds_of([&] { (void)load_states(*db); }));
  }

  long peak_delta = -1;
  if (reset_peak_rss()) {
    // The baseline is read after the reset and before the build. A baseline of 100,000 kB and a
    // peak of 160,000 kB give 60,000 * 1024 = 61,440,000 bytes, working memory included.
    long before = proc_status_kb("VmRSS:");
    { std::string held = library_result(*db); }
    peak_delta = (proc_status_kb("VmHWM:") - before) * 1024;
  }

  std::printf("photos: %d\n", photos);
  std::printf("states: %d\n", states);
  std::printf("result_bytes: %zu\n", result_size);
  std::printf("library_ms: %.1f\n", ours * 1e3);
  std::printf("bare_select_ms: %.1f\n", reference * 1e3);
  std::printf("write_photo_metas_ms: %.1f\n", metas_s * 1e3);
  std::printf("load_states_ms: %.1f\n", states_s * 1e3);
  // A negative value means that no peak was measured, so both memory lines are left out.
  if (peak_delta >= 0) {
    std::printf("peak_memory_bytes: %ld\n", peak_delta);
    std::printf("memory_ratio: %.2f\n", static_cast<double>(peak_delta) / static_cast<double>(result_size));
  }
  std::printf("ratio: %.2f\n", ours / reference);
  return 0;
}
