// How long the GTK main loop stalls while a 50 MB command result reaches the
// page. Ours: the page's fetch to app://localhost/ipc/, answered from memory
// through the scheme. Reference: the same JSON pushed into the page as one
// script (what a script-message reply does). A 1 ms timer on the main loop
// records the longest gap between its ticks during each transfer.
//
// Needs a display: without DISPLAY it runs itself under xvfb-run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/config.h"
#include "core/pool.h"
#include "shell/internal.h"
#include "shell/page_assets.h"

namespace tarnfeld {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kResultBytes = 50u << 20;

std::string big_json() {
  std::string out = "[";
  out.reserve(kResultBytes + 512);
  for (size_t i = 0; out.size() < kResultBytes; ++i) {
    if (i) out += ',';
    out += R"({"path":"/photos/2026/birds/IMG_)" + std::to_string(100000 + i) +
           R"(.CR3","rawPath":null,"sizeBytes":)" + std::to_string(25000000 + i) +
           R"(,"modifiedMs":1765000000000,"camera":"Canon EOS R5","lens":"RF100-500mm F4.5-7.1 L IS USM","width":8192,"height":5464})";
  }
  out += "]";
  return out;
}

struct Bench {
  shell::App* app = nullptr;
  std::string payload;
  Clock::time_point last_tick, phase_start;
  double longest_ms = 0;
  bool measuring = false;
  size_t phase = 0;
  // Stalls and times per kind of transfer, one entry per round.
  std::vector<double> ours_stall, ours_total, up_stall, up_total, ref_stall, ref_total;
};

Bench bench;

gboolean on_tick(gpointer) {
  auto now = Clock::now();
  if (bench.measuring) {
    double gap = std::chrono::duration<double, std::milli>(now - bench.last_tick).count();
    if (gap > bench.longest_ms) bench.longest_ms = gap;
  }
  bench.last_tick = now;
  return G_SOURCE_CONTINUE;
}

void start_phase() {
  bench.longest_ms = 0;
  bench.last_tick = bench.phase_start = Clock::now();
  bench.measuring = true;
}

double end_phase() {
  bench.measuring = false;
  on_tick(nullptr);
  return std::chrono::duration<double, std::milli>(Clock::now() - bench.phase_start).count();
}

void run_ours() {
  start_phase();
  const char* script =
      "window.__TARNFELD_IPC__.invoke('big').then((r) => window.__TARNFELD_IPC__.invoke('done', {n: r.length}))";
  webkit_web_view_evaluate_javascript(bench.app->parts().view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The other direction: a 50 MB argument (a large save_states) sent by the page.
void run_upload() {
  start_phase();
  const char* script =
      "window.__TARNFELD_IPC__.invoke('sink', {data: 'x'.repeat(50 * 1024 * 1024)})"
      ".then(() => window.__TARNFELD_IPC__.invoke('done', {}))";
  webkit_web_view_evaluate_javascript(bench.app->parts().view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void run_reference() {
  start_phase();
  std::string script = "window.__big = " + bench.payload +
                       ";\nwindow.__TARNFELD_IPC__.invoke('done', {n: window.__big.length});";
  webkit_web_view_evaluate_javascript(bench.app->parts().view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The rounds, in order: the machine is shared, so each of our transfers runs
// three times and the median is reported; the reference is slow (~30 s).
void (*const kRounds[])() = {run_ours, run_ours, run_ours, run_upload, run_upload, run_upload, run_reference};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report() {
  std::printf("result_mb: %.1f\n", static_cast<double>(bench.payload.size()) / (1 << 20));
  std::printf("ours_longest_main_loop_stall_ms: %.1f\n", median(bench.ours_stall));
  std::printf("ours_total_ms: %.1f\n", median(bench.ours_total));
  std::printf("upload_50mb_longest_main_loop_stall_ms: %.1f\n", median(bench.up_stall));
  std::printf("upload_50mb_total_ms: %.1f\n", median(bench.up_total));
  std::printf("reference_longest_main_loop_stall_ms: %.1f\n", median(bench.ref_stall));
  std::printf("reference_total_ms: %.1f\n", median(bench.ref_total));
  std::printf("ratio: %.3f\n", median(bench.ours_stall) / std::max(median(bench.ref_stall), 0.001));
  std::fflush(stdout);
  std::_Exit(0);
}

void phase_done() {
  double total = end_phase();
  auto kind = kRounds[bench.phase];
  auto& stalls = kind == run_ours ? bench.ours_stall : kind == run_upload ? bench.up_stall : bench.ref_stall;
  auto& totals = kind == run_ours ? bench.ours_total : kind == run_upload ? bench.up_total : bench.ref_total;
  std::fprintf(stderr, "round %zu: stall %.1f ms, total %.1f ms\n", bench.phase, bench.longest_ms, total);
  stalls.push_back(bench.longest_ms);
  totals.push_back(total);
  if (++bench.phase == std::size(kRounds)) return report();
  g_timeout_add(300, [](gpointer) -> gboolean {
    kRounds[bench.phase]();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

bool handle(const StateRegistry&, AppHandle&, std::string_view name, std::string, Responder respond) {
  if (name == "big") {
    // The result is built on a worker, as a command task does.
    runtime_pool().submit([respond] { respond(Reply::success(bench.payload)); });
    return true;
  }
  if (name == "sink") {
    runtime_pool().submit([respond] { respond(Reply::null_success()); });
    return true;
  }
  if (name == "done") {
    respond(Reply::null_success());
    phase_done();
    return true;
  }
  return false;
}

}  // namespace
}  // namespace tarnfeld

int main(int argc, char** argv) {
  using namespace tarnfeld;
  if (!std::getenv("DISPLAY")) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), argv[0]};
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  bench.payload = big_json();
  auto config = build_app_context(page_assets(), icon_assets());
  if (!config) return 1;
  char dir_template[] = "/tmp/tarnfeld-bench-ipc-XXXXXX";
  std::string home = mkdtemp(dir_template);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);

  shell::Builder builder;
  builder.setup([](shell::App& app) {
    bench.app = &app;
    g_timeout_add(1, on_tick, nullptr);
    g_signal_connect(app.parts().view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) {
                         g_timeout_add(500, [](gpointer) -> gboolean { run_ours(); return G_SOURCE_REMOVE; }, nullptr);
                       }
                     }),
                     nullptr);
    return Status{};
  });
  builder.invoke_handler(handle);
  auto app = builder.build(std::move(*config), argc, argv);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}
