// The export batch and the `export_photos` command.
#include "export/export.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/oserror.h"
#include "core/pool.h"
#include "core/state.h"
#include "export/export_names.h"
#include "export/export_temps.h"
#include "library/library.h"

namespace tarnfeld {

namespace {

// One item that passed the path guard, with its planned output path.
struct Prepared {
  const ExportItem* item;
  std::string output_path;
};

// What the workers of one export share while it runs.
struct Batch {
  const std::vector<Prepared>& prepared;
  const ExportOptions& options;
  Channel& progress;
  // Invariant: no thread ever holds both mutexes.
  std::mutex written_mu;
  std::vector<std::pair<size_t, std::string>> written;
  std::mutex failed_mu;
  std::vector<FailedPath> failed;
  std::atomic<uint64_t> done{0};
};

void send_progress(Channel& progress, uint64_t done, uint64_t total) {
  JsonWriter w;
  w.begin_object().key("done").value(done).key("total").value(total).end_object();
  try {
    progress.send(w.take());
  } catch (...) {
    // A page that went away does not stop the export.
  }
}

// Exports one item and records it. The done counter grows after the entry
// is recorded, so a message saying k means k items are in the lists.
void export_item(Batch& batch, size_t index) {
  const Prepared& p = batch.prepared[index];
  Status status = [&]() -> Status {
    try {
      return export_one_photo(*p.item, p.output_path, batch.options);
    } catch (const std::exception& e) {
      return fail("导出失败：" + std::string(e.what()));
    }
  }();
  if (status) {
    std::lock_guard lock(batch.written_mu);
    batch.written.emplace_back(index, p.output_path);
  } else {
    std::lock_guard lock(batch.failed_mu);
    batch.failed.push_back(FailedPath{p.item->path, status.error()});
  }
  uint64_t done = batch.done.fetch_add(1) + 1;
  send_progress(batch.progress, done, batch.prepared.size());
}

// One worker's contiguous range, in ascending order. A cancel skips every
// item not yet begun; the item in hand is finished and recorded.
void run_range(Batch& batch, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (export_cancel_flag.load()) continue;
    export_item(batch, i);
  }
}

Status run_export_batch(Batch& batch) {
  size_t n = batch.prepared.size();
  size_t workers = export_pool_size(online_processors());
  try {
    ThreadPool pool("export-", workers);
    for (size_t w = 0; w < workers; ++w) {
      size_t begin = n * w / workers, end = n * (w + 1) / workers;
      if (begin < end) pool.submit([&batch, begin, end] { run_range(batch, begin, end); });
    }
    // The pool's destructor waits for every range to finish.
  } catch (const std::system_error& e) {
    return fail(os_error_text(e.code()));
  }
  return {};
}

// The temporary files that an export killed part-way left in the folders
// this export writes into; those folders are remembered for the next start
// before anything is written there. Each is taken by its resolved path, so
// that the remembering and the sweeps open it without a link; a sub-folder
// that is a link out of the export folder is neither remembered nor looked
// into, as it is not written into either.
void remove_abandoned_temps(const std::vector<Prepared>& prepared, const std::string& export_folder,
                            const std::filesystem::path& record) {
  const std::optional<std::string> root = resolved_path(export_folder);
  if (!root) return;
  std::set<std::string> folders;
  for (const Prepared& p : prepared) {
    std::optional<std::string> folder = resolved_path(std::filesystem::path(p.output_path).parent_path().string());
    if (folder && path_lies_inside(*folder, *root)) folders.insert(std::move(*folder));
  }
  if (!record.empty()) remember_export_folders(record, {folders.begin(), folders.end()});
  for (const std::string& folder : folders) remove_abandoned_export_temps(folder);
}

Reply read_failure(const std::string& key, const std::string& reason) {
  return Reply::failure(invalid_args(key, "export_photos", reason));
}

}  // namespace

size_t export_pool_size(size_t logical_processors) {
  if (logical_processors == 0) return 2;
  if (logical_processors == 1) return 1;
  if (logical_processors < 8) return logical_processors / 2;
  return 4;
}

std::string export_result_json(const ExportResult& result) {
  JsonWriter w;
  w.begin_object().key("written").begin_array();
  for (const std::string& path : result.written) w.value(path);
  w.end_array().key("failed");
  write_failed_paths(w, result.failed);
  w.key("cancelled").value(result.cancelled).key("renamed").value(result.renamed).end_object();
  return w.take();
}

Result<ExportResult> export_photos(const Inner& state, const std::vector<ExportItem>& items,
                                   const ExportOptions& options, Channel& progress,
                                   const std::filesystem::path& folders_record) {
  std::vector<const ExportItem*> kept;
  for (const ExportItem& item : items)
    if (is_inside_library(state, item.path)) kept.push_back(&item);
  export_cancel_flag.exchange(false);
  if (Status s = check_export_options(options); !s) return std::move(s).take_error();

  // Every name is settled before any worker starts, so names never depend
  // on timing and the workers never coordinate on them.
  ExportResult result;
  std::vector<Prepared> prepared;
  prepared.reserve(kept.size());
  PlannedSet planned;
  for (const ExportItem* item : kept) {
    PlannedPath path = plan_output_path(options.folder, item->target, planned);
    result.renamed += path.numbered ? 1 : 0;
    prepared.push_back(Prepared{item, std::move(path.path)});
  }

  remove_abandoned_temps(prepared, options.folder, folders_record);

  Batch batch{prepared, options, progress, {}, {}, {}, {}, {}};
  if (Status s = run_export_batch(batch); !s) return std::move(s).take_error();

  std::stable_sort(batch.written.begin(), batch.written.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [index, path] : batch.written) result.written.push_back(std::move(path));
  result.failed = std::move(batch.failed);
  result.cancelled = export_cancel_flag.load();
  return result;
}

Reply export_photos_command(CommandContext& ctx, const Json& args) {
  // Read in the order items, options, progress; the first fault is reported.
  auto missing = [](const char* key) {
    return Reply::failure(std::string("command export_photos missing required key ") + key);
  };
  auto items_arg = args.find("items");
  if (items_arg == args.end()) return missing("items");
  Result<std::vector<ExportItem>> items = read_export_items(*items_arg);
  if (!items) return read_failure("items", items.error());
  auto options_arg = args.find("options");
  if (options_arg == args.end()) return missing("options");
  Result<ExportOptions> options = read_export_options(*options_arg);
  if (!options) return read_failure("options", options.error());
  auto progress_arg = args.find("progress");
  if (progress_arg == args.end()) return missing("progress");
  Result<ChannelPtr> progress = ctx.app.open_channel(*progress_arg);
  if (!progress) return read_failure("progress", progress.error());

  std::filesystem::path record;
  if (ctx.db.data_dir) record = *ctx.db.data_dir / kExportFoldersFile;
  Result<ExportResult> result = export_photos(*ctx.state, *items, *options, **progress, record);
  if (!result) return Reply::failure(result.error());
  return Reply::success(export_result_json(*result));
}

}  // namespace tarnfeld
