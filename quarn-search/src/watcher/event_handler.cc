// Applying a planned batch: removals, additions and refreshes under one
// write lock, then the rescan, access, git and new-folder steps after it.
#include "quarn-search/src/watcher/event_handler.h"

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/src/watcher/access_tracking.h"
#include "quarn-search/src/watcher/rescan.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

std::string path_debug(const std::filesystem::path& path) {
  return text::debug_quoted(text::to_valid_utf8(path.native()));
}

// Outcome of apply_to_table. picker_missing means nothing was applied. overflow_count counts the
// table entries past base_count once the batch is in. add_failed is set only when an append was
// refused for a file that still exists.
struct Applied {
  std::vector<std::filesystem::path> files_updated;
  std::size_t overflow_count = 0;
  bool add_failed = false;
  bool picker_missing = false;
  TableFull full;
};

// Updates the file when the table holds it, else appends it. Only an append
// the table refuses is a failure; a file gone since it was classified is
// marked removed, or left out when the table never held it, and its remove
// follows in a later batch.
std::optional<std::size_t> create_or_modify(FilePicker& picker, const std::filesystem::path& path, bool binary,
                                            bool& add_failed, TableFull& full) {
  logging::Span span("handle_create_or_modify", {{"path", text::to_valid_utf8(path.native())}});
  auto entered = span.enter();
  // A found index at or past base_count lies in the appended part of the table, and that is what
  // the third argument tells handle_file_modify.
  if (auto found = find_file_index(picker.sync_data, path, picker.base_path)) {
    return handle_file_modify(picker, path, *found >= picker.sync_data.base_count, *found, binary);
  }
  auto added = add_new_file(picker, path, binary, &full);
  std::error_code ec;
  // An append that fails because the file has vanished is not a failure. Only a refused append of
  // an existing file sets add_failed, which later forces a rescan and holds back the git job.
  if (!added && std::filesystem::exists(path, ec)) add_failed = true;
  return added;
}

// Takes the picker write lock once for all removals and additions. Binary probing is done before
// the lock so the lock covers only table work.
Applied apply_to_table(const WatcherContext& ctx, const SharedPicker& handle, const BatchPlan& plan) {
  Applied out;
  logging::debug(kTarget, fmt::format("Applying file index changes: {} to remove, {} dirs to remove, {} to add/modify",
                                      plan.files_to_remove.size(), plan.dirs_to_remove.size(),
                                      plan.files_to_add.size()));
  // Files are read for the binary test before the lock, so a slow or huge
  // file never holds up searches.
  std::vector<std::filesystem::path> paths(plan.files_to_add.begin(), plan.files_to_add.end());
  const std::vector<bool> binary = probe_binary(paths);
  PickerWriteGuard guard = handle.write();
  // The picker may be gone, or replaced by one with another identity since the watcher started.
  // Either way nothing is applied, and the caller skips the rescan, access tracking and git steps.
  if (!guard->has_value() || picker_identity(**guard) != ctx.picker_identity) {
    guard.unlock();
    logging::error(kTarget, "File picker not initialized");
    out.picker_missing = true;
    return out;
  }
  FilePicker& picker = **guard;
  // Folder removals come first, then file removals, then additions and updates.
  for (const std::filesystem::path& dir : plan.dirs_to_remove) {
    std::size_t removed = remove_directory(picker, dir);
    logging::debug(kTarget, fmt::format("remove_all_files_in_dir({}) -> {} files", path_debug(dir), removed));
  }
  for (std::string_view path : plan.files_to_remove) {
    auto found = find_file_index(picker.sync_data, std::filesystem::path(path), picker.base_path);
    if (found) mark_file_removed(picker, *found);
    logging::debug(kTarget, fmt::format("remove_file_by_path({}) -> {}", path_debug(std::filesystem::path(path)),
                                        found ? "true" : "false"));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (create_or_modify(picker, paths[i], binary[i], out.add_failed, out.full)) {
      out.files_updated.push_back(std::move(paths[i]));
    }
  }
  // For example, 10,500 files with base_count 10,000 gives 500. That stays under kOverflowLimit,
  // so no rescan follows.
  out.overflow_count = picker.sync_data.files.size() - picker.sync_data.base_count;
  return out;
}

// Each new folder goes through the channel to the owner thread. A failed send is only logged, and
// that folder is not followed.
void send_new_dirs(const WatcherContext& ctx, const std::vector<std::filesystem::path>& dirs) {
  for (const std::filesystem::path& dir : dirs) {
    if (!ctx.folder_sender.send(dir)) {
      logging::warn(kTarget, "Failed to send directory update error", {{"e", "SendError { .. }"}});
    }
  }
}

void rescan_now(const WatcherContext& ctx, const SharedPicker& handle) {
  rescan_for_watcher(handle, ctx.frecency, *ctx.admission, ctx.base_path);
}

// Order of work: check for a repository move, plan the batch under a repository lease, apply under
// the write lock, then possibly rescan, then track Ai accesses, then queue a git refresh, and last
// send the new folders.
void apply_events(WatcherContext& ctx, const std::vector<fswatch::Event>& events) {
  // If the picker has been dropped or replaced, the whole batch is ignored.
  std::optional<SharedPicker> handle = upgrade_picker(ctx);
  if (!handle) return;
  logging::Span span("fs_events", {{"git_workdir", ctx.git_workdir ? path_debug(*ctx.git_workdir) : "None"},
                                   {"mode", engine_mode_name(ctx.mode)}});
  auto entered = span.enter();

  // follow_repository runs only when the events may move the repository. If both are true, the
  // batch is not planned and a full rescan takes its place.
  if (may_move_repository(events, ctx.base_path, ctx.git_dirs) && follow_repository(ctx)) {
    rescan_now(ctx, *handle);
    return;
  }

  // The picker's repository handle, held while the batch is classified and
  // let go before any picker lock.
  const std::shared_ptr<SharedRepository> shared = ctx.git_queue->repository();
  std::optional<SharedRepository::Lease> repo;
  if (shared) repo.emplace(shared->lease());
  // With no repository lease, git_dir stays empty. is_git_metadata and is_in_git_dirs then answer
  // false, so only ".git" components mark git paths.
  BatchEnv env{ctx.base_path, nullptr, {}, {}, {}, ctx.admission.get()};
  std::optional<std::filesystem::path> job_workdir;
  if (repo && *repo) {
    env.repo = repo->get();
    env.git_dir = canonical_or_given(env.repo->git_dir());
    env.common_dir = canonical_or_given(env.repo->common_dir());
    env.head_ref = read_head_ref(env.git_dir);
    // The job targets the work tree, or the git folder itself for a repository without a work
    // tree.
    job_workdir = env.repo->workdir() ? ctx.git_workdir : env.repo->git_dir();
  }
  // Recorded while the lease is held, because the lease is released before any picker lock and
  // env.repo is not used after that.
  const bool in_repository = env.repo != nullptr;
  BatchPlan plan = plan_batch(events, env);
  repo.reset();
  if (plan.rescan) {
    logging::info(kTarget, "Triggering full rescan", {{"affected_paths_count", plan.affected_paths_count}});
    // The scan finds the repository afresh; what it finds is followed from
    // here on too, also one made above the base, where nothing is watched.
    follow_repository(ctx);
    rescan_now(ctx, *handle);
    return;
  }

  logging::info(kTarget, fmt::format("Event processing summary: {} to remove, {} dirs to remove, {} to add/modify, "
                                     "{} new dirs",
                                     plan.files_to_remove.size(), plan.dirs_to_remove.size(), plan.files_to_add.size(),
                                     plan.new_dirs.size()));
  // New folders alone do not touch the table; they only reach the channel at the end.
  const bool table_changes =
      !plan.files_to_remove.empty() || !plan.dirs_to_remove.empty() || !plan.files_to_add.empty();
  if (!table_changes && !plan.git_metadata_changed) {
    logging::debug(kTarget, "No file index changes to apply");
  } else {
    Applied applied;
    // When only git metadata changed, applied stays default. picker_missing is false and
    // files_updated is empty, so the git job below still goes out as a full refresh.
    if (table_changes) applied = apply_to_table(ctx, *handle, plan);
    log_table_full(applied.full);
    if (!applied.picker_missing) {
      logging::info(kTarget, "File index changes applied",
                    {{"files_updated", applied.files_updated.size()}, {"overflow_count", applied.overflow_count}});
      // This rescan runs after the batch was applied.
      if (applied.overflow_count > kOverflowLimit || applied.add_failed) {
        logging::info(kTarget, "Watcher faced limit of index overflow. Triggering rescan");
        rescan_now(ctx, *handle);
      }
      if (ctx.mode == EngineMode::Ai) track_ai_accesses(ctx.frecency, *handle, ctx.picker_identity, plan.files_to_add);
      // A failed add skips the git job, since the rescan above replaces the table.
      if (in_repository && !applied.add_failed && (plan.git_metadata_changed || !applied.files_updated.empty())) {
        GitRefreshJob job;
        job.changed_paths = std::move(applied.files_updated);
        job.git_workdir = std::move(job_workdir);
        job.repository = shared;
        job.frecency = ctx.frecency;
        job.picker = *handle;
        job.full_refresh = plan.git_metadata_changed;
        ctx.git_queue->submit(std::move(job));
      }
    }
  }
  // Reached on every path that does not rescan, including when the picker was missing during
  // apply.
  send_new_dirs(ctx, plan.new_dirs);
}

}  // namespace

// Above kMaxPathQuery changed paths, per-path status queries give way to one full refresh. For
// example, with a limit of 100 and 150 paths, the list is cleared and full_refresh is set.
void run_watcher_git_job(GitRefreshJob job) {
  if (job.changed_paths.size() > kMaxPathQuery) {
    job.changed_paths.clear();
    job.full_refresh = true;
  }
  async_git_rescan_job(std::move(job));
}

// Without a work directory, the queue holds no repository. apply_events then gets no lease, leaves
// env.repo null and never submits git jobs.
std::shared_ptr<GitRefreshQueue> make_watcher_git_queue(const std::optional<std::filesystem::path>& git_workdir) {
  std::shared_ptr<SharedRepository> repository;
  if (git_workdir) repository = std::make_shared<SharedRepository>(*git_workdir);
  return std::make_shared<GitRefreshQueue>(background_pool(), run_watcher_git_job, std::move(repository),
                                           kMaxPathQuery);
}

// Upgrades the weak handle, then checks under a read lock that the picker still exists and has the
// same identity. The read guard is released on return.
std::optional<SharedPicker> upgrade_picker(const WatcherContext& ctx) {
  std::optional<SharedPicker> handle = SharedPicker::upgrade(ctx.picker);
  if (!handle) return std::nullopt;
  PickerReadGuard guard = handle->read();
  if (!guard->has_value() || picker_identity(**guard) != ctx.picker_identity) return std::nullopt;
  return handle;
}

// A watcher error is only logged. The batch is dropped without a rescan.
void handle_debounced_events(WatcherContext& ctx, fswatch::DebounceResult result) {
  if (!result) {
    logging::error(kTarget, fmt::format("File watcher errors: {}", fswatch::debug_form(result.error())));
    return;
  }
  apply_events(ctx, *result);
}

}  // namespace quarn
