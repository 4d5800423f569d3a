// The background watcher of one picker: the debouncer over a recursive
// watch of the base, the batch handler, and the owner thread for new folders.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fswatch/src/debouncer.h"
#include "platform/log/src/log.h"
#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/watcher/event_handler.h"
#include "quarn-search/src/watcher/folder_channel.h"

namespace quarn {

// Debounce timeout and tick of the watcher's debouncer.
inline constexpr std::chrono::milliseconds kDebounceTimeout{50};
inline constexpr std::chrono::milliseconds kDebounceTick{25};
// Shown in the start message only: the base is always one recursive watch.
inline constexpr std::size_t kWatchThresholdShown = 4096;

// Where batches go: applied one at a time, or kept while a scan holds the
// watcher and applied, in order, by the release that ends the last hold.
class BatchGate {
 public:
  explicit BatchGate(WatcherContext ctx) : ctx_(std::move(ctx)) {}
  void deliver(fswatch::DebounceResult result);
  void hold();
  void release();
  // Batches kept by the holds now in force.
  std::size_t held_batches();

 private:
  std::mutex mutex_;  // guards everything below; held while a batch is applied
  WatcherContext ctx_;
  int holds_ = 0;
  std::vector<std::vector<fswatch::Event>> held_;
};

class WalkRegistration;

class BackgroundWatcher final : public PickerWatcher {
 public:
  BackgroundWatcher() = default;
  // Stops the watcher (stop_background_watcher).
  ~BackgroundWatcher() override;
  BackgroundWatcher(const BackgroundWatcher&) = delete;
  BackgroundWatcher& operator=(const BackgroundWatcher&) = delete;

  void hold() override { gate->hold(); }
  void release() override { gate->release(); }
  void send_folder(std::filesystem::path folder) override;
  walk::FolderObserver* tree_observer() override;
  std::expected<void, Error> finish_registration() override;

  std::optional<FolderChannel::Sender> folder_sender;  // none once stopped
  std::unique_ptr<fswatch::Debouncer> debouncer;
  std::thread owner_thread;
  std::shared_ptr<BatchGate> gate;
  std::shared_ptr<GitDirWatches> git_watches;
  // The picker's git jobs and its repository handle.
  std::shared_ptr<GitRefreshQueue> git_queue;
  bool stopped = false;
  std::filesystem::path base_path;
  // Set from the start until the first scan's walk has registered the tree.
  std::unique_ptr<WalkRegistration> registration;
};

// Watches `base_path` and starts the owner thread. The watcher comes back
// held once (see PickerWatcher): batches wait until the caller releases it.
// Refuses the file-system root and the home folder unless allowed. With
// `register_with_walk`, the base's folders are registered by the caller's
// walk (tree_observer), and the watch is complete once finish_registration
// has returned.
Result<std::shared_ptr<BackgroundWatcher>> start_background_watcher(
    const std::filesystem::path& base_path, const std::optional<std::filesystem::path>& git_workdir,
    const SharedPicker& picker, const SharedFrecency& frecency, EngineMode mode, bool allow_filesystem_root,
    bool allow_home_dir, const logging::Span* parent_span, bool register_with_walk = false);

// Ends the watches and the debouncer; the owner thread drains its channel
// and ends by itself. Idempotent.
void stop_background_watcher(BackgroundWatcher& watcher);

// The seam a picker's options carry (FilePickerOptions::start_watcher).
WatcherStarter background_watcher_starter();

}  // namespace quarn
