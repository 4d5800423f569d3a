// The scan thread: repository discovery, the commit of the new table, and
// the passes after it (binary check, git statuses), one scan at a time.
#include "quarn-search/src/index/scan.h"

#include <algorithm>
#include <future>

#include "platform/text/src/utf8.h"
#include "platform/walk/src/repository.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/base/memory_release.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/index/content_index.h"
#include "quarn-search/src/index/parallel_sort.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {

namespace {

constexpr std::string_view kScanTarget = "quarn_search::scan";
constexpr std::string_view kPickerTarget = "quarn_search::file_picker";

// The statuses read beside the walk. The thread is never joined: a scan
// that stops waiting leaves it to finish on its own.
class StatusThread {
 public:
  StatusThread(ScanStatusReader reader, std::filesystem::path workdir) {
    std::promise<std::optional<GitStatusMap>> promise;
    result_ = promise.get_future();
    std::thread([reader = std::move(reader), workdir = std::move(workdir), promise = std::move(promise)]() mutable {
      std::optional<GitStatusMap> statuses;
      try {
        statuses = reader(workdir);
      } catch (const std::exception& e) {
        logging::error(kScanTarget, "git status thread failed", {{"e", e.what()}});
      } catch (...) {
        logging::error(kScanTarget, "git status thread failed");
      }
      promise.set_value(std::move(statuses));
    }).detach();
  }

  // The statuses, or none when the read gave none or `give_up` held first.
  std::optional<GitStatusMap> wait(const std::function<bool()>& give_up) {
    while (result_.wait_for(kStatusPoll) != std::future_status::ready) {
      if (give_up()) return std::nullopt;
    }
    return result_.get();
  }

 private:
  static constexpr std::chrono::milliseconds kStatusPoll{10};
  std::future<std::optional<GitStatusMap>> result_;
};

}  // namespace

ScanClaim ScanClaim::try_take(const SharedFlag& flag) {
  bool expected = false;
  if (!flag->compare_exchange_strong(expected, true)) return ScanClaim();
  return ScanClaim(flag);
}

ScanClaim ScanClaim::take_fresh(const SharedFlag& flag) {
  flag->store(true);
  return ScanClaim(flag);
}

ScanClaim& ScanClaim::operator=(ScanClaim&& other) noexcept {
  if (this != &other) {
    release();
    flag_ = std::move(other.flag_);
    other.flag_.reset();
  }
  return *this;
}

void ScanClaim::release() {
  if (flag_) flag_->store(false);
  flag_.reset();
}

ScanJob make_scan_job(const FilePicker& picker, const SharedPicker& handle, const SharedFrecency& frecency,
                      bool auto_budget, bool initial_scan, ScanClaim claim) {
  ScanJob job;
  job.span = picker.span;
  job.base_path = picker.base_path;
  job.warmup = picker.warmup;
  job.content_indexing = picker.content_indexing;
  job.watch = picker.watch;
  job.auto_budget = auto_budget;
  job.initial_scan = initial_scan;
  job.follow_links = picker.follow_links;
  job.allow_filesystem_root = picker.allow_filesystem_root;
  job.allow_home_dir = picker.allow_home_dir;
  job.frecency = frecency;
  job.picker = handle;
  job.signals = picker.signals;
  job.scanned_files_count = picker.scanned_files_count;
  job.mode = picker.mode;
  job.status_reader = picker.status_reader;
  job.start_watcher = picker.start_watcher;
  job.claim = std::move(claim);
  return job;
}

void spawn_scan_thread(ScanJob job) {
  job.signals.is_scanning->store(true);
  try {
    std::thread thread([job = std::move(job)]() mutable {
      set_current_thread_name("quarn-scan");
      mark_picker_thread();
      std::optional<logging::Span> span = job.span;
      std::optional<logging::Span::Entered> entered;
      if (span) entered.emplace(*span);
      // A scan that fails part-way still ends as a scan: waiters are let go
      // and the claim is released with the job.
      const ScanSignals signals = job.signals;
      const bool initial = job.initial_scan;
      auto finish_failed = [&] {
        signals.is_scanning->store(false);
        if (initial) signals.initial_scan_done->store(true);
      };
      try {
        scan_thread_main(std::move(job));
      } catch (const std::exception& e) {
        logging::error(kScanTarget, "scan thread failed", {{"e", e.what()}});
        finish_failed();
      } catch (...) {
        logging::error(kScanTarget, "scan thread failed");
        finish_failed();
      }
    });
    thread.detach();
  } catch (const std::system_error&) {
    fatal_error("failed to spawn quarn-scan thread");
  }
}

std::expected<std::optional<ScanJob>, Error> prepare_rescan(const SharedPicker& handle,
                                                            const SharedFrecency& frecency) {
  PickerReadGuard guard = handle.read();
  if (!guard->has_value()) return std::unexpected(Error::file_picker_missing());
  const FilePicker& picker = **guard;
  if (picker.signals.is_scanning->load() || picker.signals.post_scan_busy->load()) return std::nullopt;
  ScanClaim claim = ScanClaim::try_take(picker.signals.scan_claimed);
  if (!claim) return std::nullopt;
  return make_scan_job(picker, handle, frecency, !picker.budget_given, /*initial_scan=*/false, std::move(claim));
}

namespace {

// The handle may have received a new picker since the job was made; the
// job's results belong to its own picker only. Each picker has its own flags.
bool holds_job_picker(const std::optional<FilePicker>& slot, const ScanJob& job) {
  return slot.has_value() && slot->signals.scan_claimed == job.signals.scan_claimed;
}

// With content indexing, the index takes the indexable run and the binary
// check the rest; without it, the binary check takes every base item.
void run_content_steps(const ScanJob& job, const PostScanSnapshot& snapshot) {
  if (snapshot.base_count == 0) return;
  std::span<FileItem> base_items(&snapshot.files.mutable_at(0), snapshot.base_count);
  const std::string_view base = snapshot.base_path.native();
  const ChunkStore& arena = *snapshot.chunked_paths;
  if (!job.content_indexing) {
    sniff_large_files_binary(base_items, base, arena);
    return;
  }
  const std::size_t k = std::min(snapshot.indexable_count, snapshot.base_count);
  BigramFilter filter = build_bigram_index(base_items.first(k), base, arena);
  {
    PickerWriteGuard guard = job.picker.write();
    if (holds_job_picker(*guard, job) && (*guard)->sync_data.files.shares_buffer_with(snapshot.files)) {
      install_bigram_index(**guard, std::move(filter));
    }
  }
  if (!snapshot.cancelled->load()) sniff_large_files_binary(base_items.subspan(k), base, arena);
}

// A scan's hold on the picker's watcher: batches that arrive while the scan
// walks and commits are kept, and applied to the new table on release. A
// watcher this scan started is only released once installed: one that is
// dropped on the way applies nothing of what it kept.
class WatcherHold {
 public:
  WatcherHold() = default;
  WatcherHold(std::shared_ptr<PickerWatcher> watcher, bool started_here)
      : watcher_(std::move(watcher)), started_here_(started_here) {}
  WatcherHold(const WatcherHold&) = delete;
  WatcherHold& operator=(const WatcherHold&) = delete;
  ~WatcherHold() {
    if (started_here_) forget();
    release();
  }
  void release() {
    if (watcher_) std::exchange(watcher_, nullptr)->release();
  }
  // For a watcher that is dropped: what it kept goes with it.
  void forget() { watcher_.reset(); }

 private:
  std::shared_ptr<PickerWatcher> watcher_;
  bool started_here_ = false;
};

// The first scan starts the watcher before it walks, held, so that every
// change from then on reaches the table it commits.
std::shared_ptr<PickerWatcher> start_watcher_before_walk(const ScanJob& job,
                                                         const std::optional<std::filesystem::path>& workdir) {
  if (!job.initial_scan || !job.watch || !job.start_watcher) return nullptr;
  WatcherStartArgs args{job.base_path, workdir, job.mode, job.allow_filesystem_root, job.allow_home_dir,
                        job.span ? &*job.span : nullptr, /*register_with_walk=*/true};
  auto started = job.start_watcher(job.picker, job.frecency, args);
  if (!started) {
    // Said once: the picker never tries again, so this folder is not followed.
    logging::error(kScanTarget, "failed to initialize background watcher",
                   {{"e", started.error().debug()}, {"base_path", text::to_valid_utf8(job.base_path.native())}});
    return nullptr;
  }
  return std::move(*started);
}

// Steps between the start and the final bookkeeping. Returns true when a
// rescan asked for during this scan should follow it.
bool run_scan(ScanJob& job) {
  job.signals.is_scanning->store(true);
  job.scanned_files_count->store(0);
  auto cancelled = [&] { return job.signals.cancelled->load(); };

  std::optional<std::filesystem::path> workdir = discover_git_workdir(job.base_path);

  // The first scan's new watcher, held once by its start; a rescan holds
  // the watcher the picker already has.
  std::shared_ptr<PickerWatcher> new_watcher = start_watcher_before_walk(job, workdir);
  std::shared_ptr<PickerWatcher> held = new_watcher;
  if (!job.initial_scan) {
    {
      PickerReadGuard guard = job.picker.read();
      if (holds_job_picker(*guard, job)) held = (*guard)->background_watcher;
    }
    if (held) held->hold();
  }
  WatcherHold hold(std::move(held), new_watcher != nullptr);

  std::optional<StatusThread> status_thread;
  if (workdir) {
    if (job.status_reader) {
      try {
        status_thread.emplace(job.status_reader, *workdir);
      } catch (const std::system_error&) {
        fatal_error("failed to spawn thread");
      }
    }
  }

  walk::FolderObserver* observer = new_watcher ? new_watcher->tree_observer() : nullptr;
  auto walked = walk_filesystem(job.base_path, workdir, *job.scanned_files_count, job.frecency, job.mode,
                                job.follow_links, observer);
  if (!walked) {
    logging::error(kScanTarget, "scan walk failed", {{"e", walked.error().debug()}});
    return false;
  }

  // Commit. The old table is released after the lock.
  std::optional<FileSync> old_table;
  std::size_t table_files = 0;  // the larger of the old and the new table
  {
    PickerWriteGuard guard = job.picker.write();
    if (!holds_job_picker(*guard, job)) {
      guard.unlock();
      logging::error(kScanTarget, "failed to install scan results into picker");
      return false;
    }
    if (cancelled()) {
      guard.unlock();
      logging::info(kScanTarget, "scan cancelled between walk and commit, discarding");
      return false;
    }
    FilePicker& picker = **guard;
    std::size_t found = walked->files.size();
    table_files = std::max(found, picker.sync_data.files.size());
    old_table.emplace(std::exchange(picker.sync_data, std::move(*walked)));
    if (job.content_indexing) start_bigram_overlay(picker.sync_data);
    picker.content_cache_budget->reset_counters();
    if (job.auto_budget && !picker.budget_given) set_content_budget(picker, auto_content_budget(found));
  }
  old_table.reset();

  job.signals.is_scanning->store(false);

  // The table is searchable; the watches the walk set up are recorded now.
  if (new_watcher) {
    if (auto registered = new_watcher->finish_registration(); !registered) {
      logging::error(kScanTarget, "failed to initialize background watcher",
                     {{"e", registered.error().debug()}, {"base_path", text::to_valid_utf8(job.base_path.native())}});
      hold.forget();
      new_watcher.reset();
    }
  }
  if (new_watcher) {
    bool installed = false;
    if (!cancelled()) {
      PickerWriteGuard guard = job.picker.write();
      if (holds_job_picker(*guard, job)) {
        (*guard)->background_watcher = new_watcher;
        installed = true;
      }
    }
    if (!installed) hold.forget();
    new_watcher.reset();
  }
  // Changes made since the walk began reach the committed table now, not
  // after the passes below: the status read alone can take many seconds. A
  // rescan one of them asks for sets rescan_pending, as this job still
  // holds the claim, and ends the wait for statuses.
  hold.release();

  if (!job.initial_scan && !cancelled()) {
    PickerReadGuard guard = job.picker.read();
    if (holds_job_picker(*guard, job) && (*guard)->background_watcher) {
      logging::Span span("rescubscribe_watcher_post_scan");
      auto entered = span.enter();
      PickerWatcher& watcher = *(*guard)->background_watcher;
      for_each_dir(**guard, [&watcher](std::filesystem::path folder) { watcher.send_folder(std::move(folder)); });
    }
  }

  std::optional<PostScanSnapshot> snapshot;
  if (!cancelled()) {
    PickerReadGuard guard = job.picker.read();
    if (holds_job_picker(*guard, job)) {
      if (auto taken = post_scan_snapshot(**guard)) snapshot.emplace(std::move(*taken));
    }
  }

  if (!cancelled() && snapshot) {
    logging::Span span("run_post_scan", {{"warmup", job.warmup}, {"indexing", job.content_indexing}});
    auto entered = span.enter();
    if (!snapshot->chunked_paths) {
      logging::error(kScanTarget, "Failed to run post scan: arena is invalid");
    } else if (!cancelled()) {
      run_content_steps(job, *snapshot);
    }
  }

  // A rescan asked for meanwhile replaces this table; its own read follows.
  if (!cancelled() && status_thread && snapshot) {
    auto superseded = [&] { return cancelled() || job.signals.rescan_pending->load(); };
    if (std::optional<GitStatusMap> statuses = status_thread->wait(superseded)) {
      apply_git_status_and_frecency(*statuses, job.frecency, job.mode, *snapshot);
    }
  }
  snapshot.reset();
  // The old table, the walk's buffers and the statuses are freed by now.
  release_freed_memory_after(table_files);

  if (cancelled()) return false;
  return job.signals.rescan_pending->exchange(false);
}

}  // namespace

void scan_thread_main(ScanJob job) {
  bool rescan = run_scan(job);

  // Finish this scan's bookkeeping before a follow-up scan may start, so
  // that clearing is_scanning here can never hide the next scan.
  job.signals.is_scanning->store(false);
  if (job.initial_scan) job.signals.initial_scan_done->store(true);
  job.claim.release();
  // A request made after the check above but before the release found the
  // claim taken and only set the flag: take it up here, or it is lost.
  if (!job.signals.cancelled->load() && job.signals.rescan_pending->exchange(false)) rescan = true;
  if (!rescan) return;
  {
    // A pending rescan belongs to this job's picker, not to a replacement.
    PickerReadGuard guard = job.picker.read();
    if (!holds_job_picker(*guard, job)) return;
  }

  auto next = prepare_rescan(job.picker, job.frecency);
  if (!next) {
    logging::error(kScanTarget, "Failed to reschedule deferred rescan", {{"e", next.error().debug()}});
  } else if (!next->has_value()) {
    // Another scan claimed the picker meanwhile; the request goes to it, so
    // the change that asked for it is not lost.
    logging::warn(kScanTarget, "Post scan was re-triggered, ignoring");
    defer_rescan(job.picker, job.frecency, job.signals.rescan_pending);
  } else {
    logging::info(kScanTarget, "Rescheduling deferred rescan after current scan finished");
    spawn_scan_thread(std::move(**next));
  }
}

void defer_rescan(const SharedPicker& handle, const SharedFrecency& frecency, const SharedFlag& rescan_pending) {
  rescan_pending->store(true);
  auto again = prepare_rescan(handle, frecency);
  if (!again || !again->has_value()) return;
  // Taken up by someone else meanwhile: the job is dropped with its claim.
  if (!rescan_pending->exchange(false)) return;
  logging::info(kScanTarget, "Rescheduling deferred rescan after current scan finished");
  spawn_scan_thread(std::move(**again));
}

std::optional<std::filesystem::path> discover_git_workdir(const std::filesystem::path& base) {
  // The walker's detector, so that the scan and the walk agree on what is a
  // repository: a ".git" that git would not open makes none.
  std::optional<std::filesystem::path> workdir;
  if (auto repo = walk::discover_repository(base.string())) workdir = std::filesystem::path(repo->work_tree);
  if (workdir) {
    auto canonical = canonicalize_path(*workdir);
    if (canonical) {
      logging::debug(kPickerTarget, fmt::format("Git repository found at: {}", canonical->string()));
      return *canonical;
    }
  }
  logging::warn(kPickerTarget, fmt::format("No git repository found for path: {}", base.string()));
  return std::nullopt;
}

bool is_default_ignored_dir(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::string text;
  if (auto rest = strip_base(path, base)) {
    text = std::move(*rest);
  } else {
    text = path.native();
  }
  if (!text::is_valid_utf8(text)) text.clear();
  std::replace(text.begin(), text.end(), '/', kSeparator);
  for (std::string_view name : kDefaultIgnoredDirs) {
    std::string native(name);
    for (char& c : native) {
      if (c == '/') c = kSeparator;
    }
    if (text.find(native) != std::string::npos) return true;
  }
  return false;
}

std::optional<PostScanSnapshot> post_scan_snapshot(const FilePicker& picker) {
  bool expected = false;
  if (!picker.signals.post_scan_busy->compare_exchange_strong(expected, true)) {
    logging::error(kPickerTarget, "Can not acquire post scan unsafe snapshot, someone already acquired it");
    return std::nullopt;
  }
  std::optional<PostScanSnapshot> snapshot(std::in_place);
  snapshot->post_scan_busy = picker.signals.post_scan_busy;
  snapshot->base_path = picker.base_path;
  snapshot->files = picker.sync_data.files;
  snapshot->dirs = picker.sync_data.dirs;
  snapshot->content_cache_budget = picker.content_cache_budget;
  snapshot->cancelled = picker.signals.cancelled;
  snapshot->chunked_paths = picker.sync_data.chunked_paths;
  snapshot->base_count = picker.sync_data.base_count;
  snapshot->indexable_count = picker.sync_data.indexable_count;
  return snapshot;
}

void apply_git_status_and_frecency(const GitStatusMap& statuses, const SharedFrecency& frecency, EngineMode mode,
                                   const PostScanSnapshot& snapshot) {
  logging::Span span("apply_git_status_and_frecency",
                     {{"file_count", snapshot.base_count}, {"dirty_count", statuses.size()}});
  auto entered = span.enter();
  // Held for the whole pass; a poisoned lock counts as no store.
  auto guard = shared_frecency_read(frecency);
  const FrecencyTracker* store = guard && **guard ? (**guard).get() : nullptr;
  const bool ai = mode == EngineMode::Ai;

  const std::size_t dir_count = snapshot.dirs.size();
  for (std::size_t d = 0; d < dir_count; ++d) snapshot.dirs.mutable_at(d).frecency.store(0);
  if (!snapshot.chunked_paths) return;

  const ChunkStore& arena = *snapshot.chunked_paths;
  const std::string_view base = snapshot.base_path.native();
  const std::size_t count = snapshot.base_count;
  constexpr std::size_t kBlock = 1024;
  parallel_for_all(0, (count + kBlock - 1) / kBlock, [&](std::size_t block) {
    PathBuffer buf;
    std::size_t end = std::min(count, (block + 1) * kBlock);
    for (std::size_t i = block * kBlock; i < end; ++i) {
      if (snapshot.cancelled->load(std::memory_order_relaxed)) return;
      FileItem& item = snapshot.files.mutable_at(i);
      // A path too long for the buffer has no key: cut, it would name another file.
      if (auto path = whole_absolute_path(item.path, arena, base, buf)) {
        auto found = statuses.find(*path);
        // The read began before the walk: a status the watcher's jobs wrote
        // since the commit, or a removal, is newer and stays.
        if (found != statuses.end()) item.offer_git_status(found->second);
      }
      if (store) update_item_frecency(item, *store, arena, base, ai);
      std::int16_t access = item.access_frecency.load(std::memory_order_relaxed);
      if (access > 0 && item.parent_dir < dir_count) raise_dir_frecency(snapshot.dirs.mutable_at(item.parent_dir), access);
    }
  });
}

}  // namespace quarn
