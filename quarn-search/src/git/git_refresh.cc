// Status application and refresh jobs. libgit2 runs before any picker lock
// is taken; the write lock is held only while statuses are written.
#include "quarn-search/src/git/git_refresh.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/base/memory_release.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/git/git_dirs.h"
#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/git/path_status.h"
#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/src/table/file_lookup.h"

namespace quarn {

namespace {

constexpr std::string_view kPickerTarget = "quarn_search::file_picker";
constexpr std::string_view kSharedTarget = "quarn_search::shared";
constexpr std::string_view kWatcherTarget = "quarn_search::background_watcher";

// Above this many statuses one pass over the table beats a lookup per
// status. Such maps come from whole-repository reads, whose keys are
// canonical and so equal the table's own absolute paths.
constexpr std::size_t kTablePassThreshold = 64;

std::string display(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

void raise_dir_frecency(const FileSync& sync, const FileItem& item) {
  if (item.parent_dir >= sync.dirs.size()) return;
  std::int32_t access = item.access_frecency.load(std::memory_order_relaxed);
  std::atomic<std::int32_t>& score = sync.dirs.mutable_at(item.parent_dir).frecency;
  std::int32_t seen = score.load(std::memory_order_relaxed);
  while (seen < access && !score.compare_exchange_weak(seen, access, std::memory_order_relaxed)) {
  }
}

// The store, base and mode the scores of an item are computed with; no
// store leaves the scores as they are.
struct FrecencyPass {
  const FrecencyTracker* store = nullptr;
  std::string_view base;
  bool ai = false;
};

// The item takes its new status and, with a store, both scores computed
// from it; its folder is raised to its access score either way.
void apply_status(const FileSync& sync, FileItem& item, std::uint32_t status, const FrecencyPass& pass) {
  item.set_git_status(status);
  const ChunkStore* paths = pass.store != nullptr ? sync.store_for(item) : nullptr;
  if (paths != nullptr) update_item_frecency(item, *pass.store, *paths, pass.base, pass.ai);
  raise_dir_frecency(sync, item);
}

void apply_by_lookup(FilePicker& picker, const GitStatusMap& statuses, const FrecencyPass& pass) {
  FileSync& sync = picker.sync_data;
  for (const auto& [path, status] : statuses) {
    auto index = find_file_index(sync, path, picker.base_path);
    if (index && *index < sync.files.size()) {
      apply_status(sync, sync.files.mutable_at(*index), status, pass);
    } else {
      logging::debug(kPickerTarget, "Git status for path not in index, skipping", {{"path", path}});
    }
  }
}

void apply_by_table_pass(FilePicker& picker, const GitStatusMap& statuses, const FrecencyPass& pass) {
  const FileSync& sync = picker.sync_data;
  const std::string_view base = picker.base_path.native();
  const std::size_t end = sync.files.size();
  // Only atomics change, so blocks of the table can be written at once;
  // the write lock is held for a shorter while.
  constexpr std::size_t kBlock = 4096;
  background_pool().parallel_for(0, (end + kBlock - 1) / kBlock, [&](std::size_t block) {
    PathBuffer buf;
    const std::size_t stop = std::min(end, (block + 1) * kBlock);
    for (std::size_t i = block * kBlock; i < stop; ++i) {
      FileItem& item = sync.files.mutable_at(i);
      const ChunkStore* store = sync.store_for(item);
      if (store == nullptr) continue;
      // A path too long for the buffer has no key: cut, it would name another file.
      auto path = whole_absolute_path(item.path, *store, base, buf);
      if (!path) continue;
      auto found = statuses.find(*path);
      if (found != statuses.end()) apply_status(sync, item, found->second, pass);
    }
  });
  if (!logging::enabled(logging::Level::Debug)) return;
  for (const auto& [path, status] : statuses) {
    auto index = find_file_index(sync, path, picker.base_path);
    if (!index || *index >= sync.files.size()) {
      logging::debug(kPickerTarget, "Git status for path not in index, skipping", {{"path", path}});
    }
  }
}

// Waits while another git process holds the index, up to the limit. The
// lock is in the work tree's own git folder, which ".git" may only name.
void wait_for_index_lock(const std::filesystem::path& workdir) {
  std::error_code ec;
  if (!std::filesystem::exists(workdir / ".git", ec)) return;
  std::optional<GitDirs> dirs = git_dirs_at(workdir);
  const std::filesystem::path lock = (dirs ? dirs->git_dir : workdir / ".git") / "index.lock";
  if (!std::filesystem::exists(lock, ec)) return;
  const auto start = std::chrono::steady_clock::now();
  while (std::filesystem::exists(lock, ec)) {
    if (std::chrono::steady_clock::now() - start >= kIndexLockWait) {
      logging::warn(kSharedTarget,
                    fmt::format("Proceeding with git status refresh despite lingering .git/index.lock at {} — "
                                "will retry once it clears",
                                display(lock)));
      return;
    }
    std::this_thread::sleep_for(kIndexLockPoll);
  }
}

// The statuses of the paths through the picker's handle, which is let go
// before the caller takes the picker's lock; none when it cannot be opened.
std::optional<Result<GitStatusMap>> query_paths(SharedRepository& shared,
                                                const std::vector<std::filesystem::path>& paths) {
  SharedRepository::Lease repo = shared.lease();
  if (!repo) return std::nullopt;
  return git_status_for_paths(*repo.get(), paths, repo.index_sides());
}

bool same_picker(const SharedPicker& a, const SharedPicker& b) { return &a.cell() == &b.cell(); }

// Below this many paths a merged list waits to be made distinct until its
// job is taken.
constexpr std::size_t kMinSortedMerge = 1024;

void sort_distinct(std::vector<std::filesystem::path>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// Writes a whole repository's statuses under the write lock. The map is a
// parameter, so that it is freed after the lock is let go.
Result<std::size_t> apply_refresh(const SharedPicker& picker, const SharedFrecency& frecency,
                                  std::optional<GitStatusMap> statuses) {
  PickerWriteGuard guard = picker.write();
  if (!guard->has_value()) return std::unexpected(Error::file_picker_missing());
  if (!statuses) return 0;
  if (auto applied = update_git_statuses(**guard, *statuses, frecency); !applied) {
    return std::unexpected(applied.error());
  }
  return statuses->size();
}

}  // namespace

Result<> update_git_statuses(FilePicker& picker, const GitStatusMap& statuses, const SharedFrecency& frecency) {
  logging::debug(kPickerTarget, "Updating git status", {{"statuses_count", statuses.size()}});
  // Held until every status is written: the picker's lock is already held,
  // and this lock is only ever taken inside it.
  auto store = shared_frecency_read(frecency);
  if (!store) return std::unexpected(store.error());
  const FrecencyPass pass{(**store).get(), picker.base_path.native(), picker.mode == EngineMode::Ai};
  if (statuses.size() > kTablePassThreshold) {
    apply_by_table_pass(picker, statuses, pass);
  } else {
    apply_by_lookup(picker, statuses, pass);
  }
  return {};
}

Result<std::size_t> refresh_git_status(const SharedPicker& picker, const SharedFrecency& frecency) {
  std::optional<std::filesystem::path> workdir;
  {
    PickerReadGuard guard = picker.read();
    if (!guard->has_value()) return std::unexpected(Error::file_picker_missing());
    workdir = (*guard)->sync_data.git_workdir;
  }
  logging::debug(kSharedTarget, "Refreshing git status for picker",
                 {{"git_root", workdir ? "Some(" + text::debug_quoted(display(*workdir)) + ")" : std::string("None")}});
  if (workdir) wait_for_index_lock(*workdir);

  Result<std::size_t> applied =
      apply_refresh(picker, frecency, read_all_statuses(workdir, default_status_options()));
  // The map, freed by now, held a string per file of the repository.
  if (applied) release_freed_memory_after(*applied);
  return applied;
}

void async_git_rescan_job(GitRefreshJob job) {
  if (!job.git_workdir) return;
  if (!job.repository) job.repository = std::make_shared<SharedRepository>(*job.git_workdir);
  if (!job.repository->lease()) {
    logging::error(kWatcherTarget, "Failed to open git repo for async status update");
    return;
  }
  if (job.full_refresh) {
    logging::info(kWatcherTarget, "Async: triggering full git rescan");
    if (auto refreshed = refresh_git_status(job.picker, job.frecency); !refreshed) {
      logging::error(kWatcherTarget, fmt::format("Failed to refresh git status: {}", refreshed.error().debug()));
    }
  }
  if (job.changed_paths.empty()) return;
  const bool new_folder = job.source == GitJobSource::NewFolder;
  std::optional<Result<GitStatusMap>> queried = query_paths(*job.repository, job.changed_paths);
  if (!queried) {
    logging::error(kWatcherTarget, "Failed to open git repo for async status update");
    return;
  }
  Result<GitStatusMap>& statuses = *queried;
  if (!statuses) {
    if (new_folder) {
      logging::error(kWatcherTarget, "inject_existing_files: git status query failed",
                     {{"e", statuses.error().debug()}});
    } else {
      logging::error(kWatcherTarget, fmt::format("Failed to query git status: {}", statuses.error().debug()));
    }
    return;
  }
  PickerWriteGuard guard = job.picker.write();
  if (!guard->has_value()) return;
  auto applied = update_git_statuses(**guard, *statuses, job.frecency);
  if (applied) {
    if (!new_folder) logging::info(kWatcherTarget, "Async: git statuses updated");
  } else if (new_folder) {
    logging::error(kWatcherTarget,
                   fmt::format("inject_existing_files: failed to update git statuses: {}", applied.error().message()));
  } else {
    logging::error(kWatcherTarget, fmt::format("Failed to update git statuses: {}", applied.error().debug()));
  }
}

GitRefreshQueue::GitRefreshQueue(ThreadPool& pool, Runner run, std::shared_ptr<SharedRepository> repository,
                                 std::size_t path_limit)
    : pool_(pool), state_(std::make_shared<State>()), repository_(std::move(repository)) {
  state_->run = std::move(run);
  state_->path_limit = path_limit;
}

std::shared_ptr<SharedRepository> GitRefreshQueue::repository() const {
  std::lock_guard lock(repository_mutex_);
  return repository_;
}

void GitRefreshQueue::set_repository(std::shared_ptr<SharedRepository> repository) {
  std::lock_guard lock(repository_mutex_);
  repository_ = std::move(repository);
}

void GitRefreshQueue::merge(State& state, Waiting& waiting, GitRefreshJob job) {
  // Neither has started, so running the union once gives what running both
  // in order would.
  GitRefreshJob& into = waiting.job;
  into.full_refresh = into.full_refresh || job.full_refresh;
  into.frecency = std::move(job.frecency);
  if (waiting.covers_all) return;
  std::vector<std::filesystem::path>& paths = into.changed_paths;
  paths.insert(paths.end(), std::make_move_iterator(job.changed_paths.begin()),
               std::make_move_iterator(job.changed_paths.end()));
  waiting.merged = true;
  // Made distinct when the list outgrows the limit or doubles since it last
  // was: the sorts stay proportional to the paths merged, on the whole.
  const std::size_t doubled = std::max<std::size_t>(2 * waiting.distinct, kMinSortedMerge);
  if (paths.size() <= state.path_limit && paths.size() <= doubled) return;
  sort_distinct(paths);
  waiting.distinct = paths.size();
  waiting.merged = false;
  if (paths.size() <= state.path_limit) return;
  into.full_refresh = true;
  std::vector<std::filesystem::path>().swap(paths);
  waiting.covers_all = true;
}

void GitRefreshQueue::submit(GitRefreshJob job) {
  if (!job.repository) job.repository = repository();
  {
    std::lock_guard lock(state_->mutex);
    std::deque<Waiting>& pending = state_->pending;
    auto same_kind = [&](const Waiting& w) {
      return same_picker(w.job.picker, job.picker) && w.job.git_workdir == job.git_workdir &&
             w.job.source == job.source && w.job.repository == job.repository;
    };
    // Into the latest waiting job of its kind, also behind jobs of another
    // kind: a batch's and a new folder's jobs alternate, and a queue that
    // only merged with its last job would grow while a refresh runs. That
    // job has not started, so every read it makes still follows this one's
    // submission, and reads apply in the order they are made.
    auto waiting = std::find_if(pending.rbegin(), pending.rend(), same_kind);
    if (waiting != pending.rend()) {
      merge(*state_, *waiting, std::move(job));
    } else {
      pending.push_back(Waiting{std::move(job)});
    }
    if (state_->running) return;
    state_->running = true;
  }
  pool_.spawn([state = state_] { drain(state); });
}

bool GitRefreshQueue::idle() const {
  std::lock_guard lock(state_->mutex);
  return !state_->running && state_->pending.empty();
}

GitRefreshQueue::Backlog GitRefreshQueue::backlog() const {
  std::lock_guard lock(state_->mutex);
  Backlog out;
  for (const Waiting& w : state_->pending) {
    ++out.jobs;
    out.paths += w.job.changed_paths.size();
    out.full_refresh = out.full_refresh || w.job.full_refresh;
  }
  return out;
}

void GitRefreshQueue::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    Waiting waiting;
    {
      std::lock_guard lock(state->mutex);
      if (state->pending.empty()) {
        state->running = false;
        return;
      }
      waiting = std::move(state->pending.front());
      state->pending.pop_front();
    }
    GitRefreshJob job = std::move(waiting.job);
    if (waiting.merged) sort_distinct(job.changed_paths);
    try {
      state->run(std::move(job));
    } catch (const std::exception& e) {
      logging::error(kWatcherTarget, "git refresh job failed", {{"e", e.what()}});
    } catch (...) {
      logging::error(kWatcherTarget, "git refresh job failed");
    }
  }
}

}  // namespace quarn
