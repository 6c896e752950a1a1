#include "app/app.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/account_state.h"
#include "app/config.h"
#include "app/router.h"
#include "core/oserror.h"
#include "core/pool.h"
#include "core/state.h"
#include "db/db.h"
#include "export/export_temps.h"
#include "files/recovery.h"
#include "library/library.h"
#include "pictures/thumb_scheme.h"
#include "shell/page_assets.h"
#include "shell/shell.h"


namespace tarnfeld {

namespace {

// Moves, renames and trashes that a crash cut short are settled before the
// page can ask for anything. Whatever goes wrong here is reported and the
// start goes on: the entries left stay for the next start. What waits and
// what went wrong are returned, for the page to tell once.
Recovery settle_interrupted_moves(Db& db) {
  if (db.open_error) return {};
  Result<Recovery> recovery = recover_moves(db);
  if (!recovery) {
    Recovery failed;
    failed.problems.push_back("上次中断的移动或删除没能收尾，下次启动再试：" + recovery.error());
    recovery = std::move(failed);
  }
  if (recovery->settled > 0) std::fprintf(stderr, "上次中断的移动或删除已经收尾（%zu 条记录）\n", recovery->settled);
  for (const std::string& problem : recovery->problems) std::fprintf(stderr, "%s\n", problem.c_str());
  for (const std::string& told : recovery->told) std::fprintf(stderr, "%s\n", told.c_str());
  for (const JournalWait& wait : recovery->waits) std::fprintf(stderr, "%s\n", journal_wait_text(wait).c_str());
  return std::move(*recovery);
}

Recovery place_database(StateRegistry& states, const std::filesystem::path& data_dir) {
  std::shared_ptr<Db> db = open_library_db(data_dir / "library.db");
  Recovery recovery = settle_interrupted_moves(*db);
  states.manage(std::move(db));
  return recovery;
}

void place_account(StateRegistry& states, const std::filesystem::path& data_dir) {
  auto account = std::make_shared<AccountState>();
  account->session_file = data_dir / "account.json";
  account->session = read_saved_login(account->session_file);
  states.manage(std::move(account));
}

Result<std::filesystem::path> prepare_thumbs_dir(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  // The old cache layout is dropped at every start; a failure to delete it
  // costs only disk space.
  std::filesystem::remove_all(cache_dir / "thumbs", ec);
  auto thumbs = cache_dir / "thumbs2";
  std::filesystem::create_directories(thumbs, ec);
  if (ec) return fail(os_error_text(ec));
  return thumbs;
}

// Runs `build_app_context` on a thread of its own with an 8 MiB stack and
// hands the result back when the thread ends.
AppConfig build_config_on_big_stack() {
  struct Job {
    std::optional<Result<AppConfig>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->result.emplace(build_app_context(page_assets(), icon_assets()));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "waiting for the configuration thread failed: %s\n", std::strerror(rc));
    std::abort();
  }
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "building the application configuration failed: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(*job.result).value();
}

}  // namespace

size_t thumb_thread_count(size_t processors) {
  if (processors == 0) return 2;
  return std::clamp<size_t>(processors - 1, 2, 8);
}

Status setup_app(StateRegistry& states, const AppEnvironment& env) {
  auto data_dir = env.data_dir();
  if (!data_dir) return fail(data_dir.error());
  Recovery recovery = place_database(states, *data_dir);
  place_account(states, *data_dir);

  auto cache_dir = env.cache_dir();
  if (!cache_dir) return fail(cache_dir.error());
  auto thumbs = prepare_thumbs_dir(*cache_dir);
  if (!thumbs) return fail(thumbs.error());

  auto inner = std::make_shared<Inner>();
  inner->thumbs_dir = *thumbs;
  inner->thumb_pool = std::make_unique<ThreadPool>("thumb-", thumb_thread_count(env.processors));
  // What the settling told waits in the database for the first listing.
  inner->journal_waits = recovery.waits;
  inner->start_waits = std::move(recovery.waits);
  // What exports killed part-way left behind goes now, off the start's path:
  // a folder on a slow share must not hold the window back.
  inner->thumb_pool->submit([record = *data_dir / kExportFoldersFile] { sweep_remembered_export_folders(record); });
  // The page's first call is for the library: its rows are read while the
  // window and the page start.
  read_listing_ahead(*inner, states.state<Db>());
  states.manage(std::move(inner));
  return {};
}

int run(int argc, char** argv) {
  set_launch_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));

  shell::Builder builder;
  builder.plugin(shell::opener_plugin())
      .plugin(shell::dialog_plugin())
      .plugin(shell::updater_plugin())
      .manage(std::make_shared<Pending>())
      .setup([](shell::App& app) {
        AppEnvironment env{[&app] { return app.data_dir(); }, [&app] { return app.cache_dir(); },
                           online_processors()};
        return setup_app(app.states(), env);
      })
      .register_async_uri_scheme("thumb", serve_thumb_request)
      .invoke_handler(route_command);

  AppConfig config = build_config_on_big_stack();
  auto app = builder.build(std::move(config), argc, argv);
  if (!app) {
    std::fprintf(stderr, "error while running the application: %s\n", app.error().c_str());
    std::abort();
  }
  const int code = (*app)->run();
  // The window is gone, after the page saved its last marks (also when a
  // signal closed it): the library is moved into its own file and closed.
  if (std::shared_ptr<Db> db = (*app)->states().try_state<Db>()) {
    if (!close_library_db(*db)) std::fprintf(stderr, "图库数据库还在忙，没有等它关闭；下次启动会接着用\n");
  }
  return code;
}

}  // namespace tarnfeld
