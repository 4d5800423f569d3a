// Writing git statuses into a picker's table: the whole-repository refresh,
// the refresh job the watcher starts, and the queue that runs them in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/git/shared_repository.h"
#include "quarn-search/src/index/shared.h"

namespace quarn {

// How long a refresh waits for another git process to let go of the index.
inline constexpr std::chrono::milliseconds kIndexLockWait{500};
inline constexpr std::chrono::milliseconds kIndexLockPoll{10};

// Writes each status of the map into the item with that path; with a
// frecency store installed, recomputes the item's two scores from it. Then
// raises the item's folder to the item's access score. Files missing from
// the map keep their status; a poisoned frecency lock writes nothing. The
// caller holds the picker's write lock, and frees the map after releasing
// it: a whole repository's map takes a while to free.
Result<> update_git_statuses(FilePicker& picker, const GitStatusMap& statuses, const SharedFrecency& frecency);

// Re-reads every status of the picker's repository (clean files included)
// and applies them; returns how many were read. Waits up to 500 ms for a
// held .git/index.lock first. No lock is held while libgit2 runs.
Result<std::size_t> refresh_git_status(const SharedPicker& picker, const SharedFrecency& frecency);

// Who asked for a job; its failures are logged in that one's words.
enum class GitJobSource : std::uint8_t { Batch, NewFolder };

// What one batch of file-system changes (or one new folder's files) asks
// git for.
struct GitRefreshJob {
  // Absolute paths of the files the batch created or modified.
  std::vector<std::filesystem::path> changed_paths;
  std::optional<std::filesystem::path> git_workdir;
  SharedFrecency frecency;
  SharedPicker picker;
  // The batch touched the repository's index or HEAD.
  bool full_refresh = false;
  GitJobSource source = GitJobSource::Batch;
  // The picker's kept handle for the path query; none: the job opens one.
  std::shared_ptr<SharedRepository> repository;
};

// Runs one job on the calling thread: the full refresh when asked for, then
// the statuses of the changed paths. Failures are logged. The full refresh
// reads through a handle of its own, so that the picker's stays free for
// the batches meanwhile.
void async_git_rescan_job(GitRefreshJob job);

// Runs the git jobs of one picker one at a time, in the order they came, on
// a pool: an earlier refresh can never land after a later one. A job that
// waits behind a running one is merged into the waiting job of its kind
// (picker, repository and who asked), so at most one of each kind waits,
// however long a refresh runs. The watcher keeps one queue per picker, with
// the picker's repository handle, which every job submitted without one
// gets; dropping the queue lets queued jobs finish.
class GitRefreshQueue {
 public:
  using Runner = std::function<void(GitRefreshJob)>;

  // A merged job whose distinct paths outnumber `path_limit` becomes a full
  // refresh without paths, and later paths merged into it are dropped: for
  // a runner that would refresh the whole repository for so many paths
  // anyway, the list is only memory.
  explicit GitRefreshQueue(ThreadPool& pool = background_pool(), Runner run = async_git_rescan_job,
                           std::shared_ptr<SharedRepository> repository = nullptr,
                           std::size_t path_limit = SIZE_MAX);

  void submit(GitRefreshJob job);
  // No job is waiting or running.
  bool idle() const;
  // What waits behind the running job: the jobs, the paths they keep, and
  // whether one of them refreshes everything.
  struct Backlog {
    std::size_t jobs = 0;
    std::size_t paths = 0;
    bool full_refresh = false;
  };
  Backlog backlog() const;
  // The picker's repository handle; null outside a repository. It changes
  // when the repository holding the picker's folder does.
  std::shared_ptr<SharedRepository> repository() const;
  void set_repository(std::shared_ptr<SharedRepository> repository);

 private:
  struct Waiting {
    GitRefreshJob job;
    // Paths were appended by a merge: sorted and made distinct once, when
    // the job is taken, not at every merge.
    bool merged = false;
    // The length of the list when it was last made distinct.
    std::size_t distinct = 0;
    // The paths outgrew the limit: the job refreshes everything.
    bool covers_all = false;
  };
  struct State {
    mutable std::mutex mutex;  // guards pending and running
    std::deque<Waiting> pending;
    bool running = false;
    Runner run;
    std::size_t path_limit = SIZE_MAX;
  };
  static void merge(State& state, Waiting& waiting, GitRefreshJob job);
  static void drain(const std::shared_ptr<State>& state);

  ThreadPool& pool_;
  std::shared_ptr<State> state_;
  mutable std::mutex repository_mutex_;  // guards repository_
  std::shared_ptr<SharedRepository> repository_;
};

}  // namespace quarn
