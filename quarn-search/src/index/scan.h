// The workspace scan: the "quarn-scan" thread that walks a picker's folder,
// commits the new file table and runs the passes that follow the commit.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/log/src/log.h"
#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/file_picker.h"
#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// Folders left out of a scan outside git, matched at any depth below the base.
inline constexpr std::string_view kDefaultIgnoredDirs[] = {
    "node_modules",  "__pycache__",          "venv",           ".venv",          "target/debug",
    "target/release", "target/rust-analyzer", "target/criterion", "bin/Debug",    "bin/Release",
    "Program Files", "Program Files (x86)",  "AppData/Local",  "AppData/Roaming",
};

// Ownership of a picker's one running scan. Held by a job from the moment it
// is prepared until its thread has finished; released on destruction.
class ScanClaim {
 public:
  ScanClaim() = default;
  // Claims with a compare-and-swap; an empty claim when a scan holds it.
  static ScanClaim try_take(const SharedFlag& flag);
  // For a picker nobody else can see yet.
  static ScanClaim take_fresh(const SharedFlag& flag);
  ScanClaim(ScanClaim&& other) noexcept : flag_(std::move(other.flag_)) { other.flag_.reset(); }
  ScanClaim& operator=(ScanClaim&& other) noexcept;
  ~ScanClaim() { release(); }
  explicit operator bool() const { return flag_ != nullptr; }
  void release();

 private:
  explicit ScanClaim(SharedFlag flag) : flag_(std::move(flag)) {}
  SharedFlag flag_;
};

// Everything a scan thread needs, so that it runs without the picker lock.
struct ScanJob {
  std::optional<logging::Span> span;
  std::filesystem::path base_path;
  bool warmup = false;
  bool content_indexing = false;
  bool watch = false;
  bool auto_budget = false;
  bool initial_scan = false;
  bool follow_links = false;
  bool allow_filesystem_root = false;
  bool allow_home_dir = false;
  SharedFrecency frecency;
  SharedPicker picker;
  ScanSignals signals;
  std::shared_ptr<std::atomic<std::size_t>> scanned_files_count;
  EngineMode mode = EngineMode::Neovim;
  ScanStatusReader status_reader;
  WatcherStarter start_watcher;
  ScanClaim claim;
};

ScanJob make_scan_job(const FilePicker& picker, const SharedPicker& handle, const SharedFrecency& frecency,
                      bool auto_budget, bool initial_scan, ScanClaim claim);

// Sets is_scanning and starts "quarn-scan" running the job inside its span.
// The thread runs on its own.
void spawn_scan_thread(ScanJob job);

// A rescan job, nothing while a scan or its post-scan passes run, or
// FilePickerMissing.
std::expected<std::optional<ScanJob>, Error> prepare_rescan(const SharedPicker& handle,
                                                            const SharedFrecency& frecency);

void scan_thread_main(ScanJob job);

// Leaves a rescan to the scan that holds the picker's claim: sets
// rescan_pending, which that scan reads after it lets the claim go. As it may
// have let go before the flag was set, tries once more to start it here.
void defer_rescan(const SharedPicker& handle, const SharedFrecency& frecency, const SharedFlag& rescan_pending);

// The canonical working folder of the repository holding `base`, if any.
std::optional<std::filesystem::path> discover_git_workdir(const std::filesystem::path& base);

// Walks the base folder and builds its complete file table.
std::expected<FileSync, Error> walk_filesystem(const std::filesystem::path& base,
                                               const std::optional<std::filesystem::path>& git_workdir,
                                               std::atomic<std::size_t>& scanned_files_count,
                                               const SharedFrecency& frecency, EngineMode mode, bool follow_links,
                                               walk::FolderObserver* observer = nullptr);

// True when the part of `path` below `base` contains a default ignored folder
// name (a plain substring test). A path outside the base is tested whole.
bool is_default_ignored_dir(const std::filesystem::path& path, const std::filesystem::path& base);

// A view of the committed table for the passes after the commit, read
// without the picker lock. Only one exists per picker at a time; dropping it
// clears post_scan_busy.
struct PostScanSnapshot {
  std::filesystem::path base_path;
  StableVec<FileItem> files;
  StableVec<DirItem> dirs;
  std::shared_ptr<ContentCacheBudget> content_cache_budget;
  SharedFlag cancelled;
  std::shared_ptr<const ChunkStore> chunked_paths;
  std::size_t base_count = 0;
  std::size_t indexable_count = 0;

  PostScanSnapshot() = default;
  PostScanSnapshot(PostScanSnapshot&&) = default;
  PostScanSnapshot& operator=(PostScanSnapshot&&) = delete;
  ~PostScanSnapshot() {
    if (post_scan_busy) post_scan_busy->store(false);
  }

  SharedFlag post_scan_busy;
};

std::optional<PostScanSnapshot> post_scan_snapshot(const FilePicker& picker);

// Raises a folder's frecency to `score` by atomic maximum.
inline void raise_dir_frecency(DirItem& dir, std::int32_t score) {
  std::int32_t seen = dir.frecency.load(std::memory_order_relaxed);
  while (seen < score && !dir.frecency.compare_exchange_weak(seen, score, std::memory_order_relaxed)) {
  }
}

// Gives each base item its status from the map unless one was written or
// taken away since the table was committed (the map is older than that),
// recomputes frecency when a store is installed, and raises each folder's
// score to its files' best.
void apply_git_status_and_frecency(const GitStatusMap& statuses, const SharedFrecency& frecency, EngineMode mode,
                                   const PostScanSnapshot& snapshot);

}  // namespace quarn
