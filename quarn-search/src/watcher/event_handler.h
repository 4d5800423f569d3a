// The debouncer's handler: applies one batch to the picker's table under its
// write lock, asks git for the touched files and hands new folders on.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fswatch/src/debouncer.h"
#include "quarn-search/src/git/git_refresh.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/watcher/batch_plan.h"
#include "quarn-search/src/watcher/folder_channel.h"
#include "quarn-search/src/watcher/git_follow.h"

namespace quarn {

// Above this many paths one refresh of the whole repository is cheaper than
// a path query: libgit2 matches every entry against every listed path.
inline constexpr std::size_t kMaxPathQuery = 256;

// What the handler owns; it is used by one thread at a time.
struct WatcherContext {
  FolderChannel::Sender folder_sender;
  std::optional<std::filesystem::path> git_workdir;  // canonical
  SharedFrecency frecency;
  std::weak_ptr<PickerCell> picker;
  // The picker the watcher belongs to: a handle that received another one
  // since is not ours to change.
  const void* picker_identity = nullptr;
  EngineMode mode = EngineMode::Neovim;
  std::filesystem::path base_path;  // canonical
  // The picker's git jobs, run one at a time in the order they came, and
  // its repository handle.
  std::shared_ptr<GitRefreshQueue> git_queue;
  // The repository that holds the base, as last found, and the watches on
  // its folders; both follow it when it changes.
  std::optional<GitDirs> git_dirs;
  std::shared_ptr<GitDirWatches> git_watches;
  // What a scan would index, shared with the owner thread; it follows the
  // repository too.
  std::shared_ptr<PathAdmission> admission;
};

// The identity WatcherContext::picker_identity compares with.
inline const void* picker_identity(const FilePicker& picker) { return picker.signals.scan_claimed.get(); }

// The runner of the watcher's git queue: a job with too many paths becomes
// a refresh of the whole repository, then it runs as async_git_rescan_job.
void run_watcher_git_job(GitRefreshJob job);

// A queue on the background pool with that runner, holding the picker's
// repository handle when there is a working folder.
std::shared_ptr<GitRefreshQueue> make_watcher_git_queue(const std::optional<std::filesystem::path>& git_workdir);

// The handle, while it still holds the context's picker; a batch for a
// picker that is gone or replaced is dropped.
std::optional<SharedPicker> upgrade_picker(const WatcherContext& ctx);

// One debouncer result: errors are logged, events are planned and applied.
void handle_debounced_events(WatcherContext& ctx, fswatch::DebounceResult result);

}  // namespace quarn
