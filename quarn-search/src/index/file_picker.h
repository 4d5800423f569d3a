// The file picker: the index of one folder with its options, content budget
// and the shared flags that coordinate its scan thread and its readers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/src/log.h"
#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/scan_hooks.h"
#include "quarn-search/src/table/file_sync.h"

namespace quarn {

class SharedPicker;
struct SharedFrecency;

enum class EngineMode : std::uint8_t { Neovim = 0, Ai = 1 };

// "Neovim" or "Ai".
std::string_view engine_mode_name(EngineMode mode);

// Limits for reading file contents. The two counters are reset whenever a
// scan commits a new table.
struct ContentCacheBudget {
  std::uint64_t max_files = 10000;
  std::uint64_t max_bytes = 268435456;
  std::uint64_t max_file_size = 10485760;
  std::atomic<std::uint64_t> cached_files{0};
  std::atomic<std::uint64_t> cached_bytes{0};

  ContentCacheBudget() = default;
  ContentCacheBudget(std::uint64_t files, std::uint64_t bytes, std::uint64_t file_size)
      : max_files(files), max_bytes(bytes), max_file_size(file_size) {}
  ContentCacheBudget(const ContentCacheBudget& other) { *this = other; }
  ContentCacheBudget& operator=(const ContentCacheBudget& other) {
    max_files = other.max_files;
    max_bytes = other.max_bytes;
    max_file_size = other.max_file_size;
    cached_files.store(other.cached_files.load());
    cached_bytes.store(other.cached_bytes.load());
    return *this;
  }
  void reset_counters() {
    cached_files.store(0);
    cached_bytes.store(0);
  }
};

// The budget installed after a scan that found `file_count` files, when the
// options gave none.
ContentCacheBudget auto_content_budget(std::size_t file_count);

struct FilePickerOptions {
  std::optional<ContentCacheBudget> content_cache_budget;
  std::string base_path = ".";
  bool warmup = false;
  bool content_indexing = false;
  EngineMode mode = EngineMode::Neovim;
  bool watch = true;
  bool follow_links = false;
  bool allow_filesystem_root = false;
  bool allow_home_dir = false;
  // Git statuses for the scan; the server's pickers get libgit2's reader.
  ScanStatusReader status_reader;
  // Starts the background watcher when `watch` is set; none: no watcher.
  WatcherStarter start_watcher;
};

FilePickerOptions file_picker_options_default();

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The flags a scan job and a post-scan snapshot hold after the picker lock
// is released. `scan_claimed` is held by exactly one scan job from the moment
// it is prepared until its thread has finished every step, so two scans of
// one picker never run at once.
struct ScanSignals {
  SharedFlag is_scanning = std::make_shared<std::atomic<bool>>(false);
  SharedFlag initial_scan_done = std::make_shared<std::atomic<bool>>(false);
  SharedFlag cancelled = std::make_shared<std::atomic<bool>>(false);
  SharedFlag rescan_pending = std::make_shared<std::atomic<bool>>(false);
  SharedFlag post_scan_busy = std::make_shared<std::atomic<bool>>(false);
  SharedFlag scan_claimed = std::make_shared<std::atomic<bool>>(false);
};

// The index of one folder. Move-only; it lives inside a SharedPicker.
class FilePicker {
 public:
  FilePicker(FilePicker&&) = default;
  FilePicker& operator=(FilePicker&&) = default;

  // The root "quarn.trace" span; none when INFO is filtered out.
  std::optional<logging::Span> span;
  // Set by the first scan when the picker watches; dropping it stops it.
  std::shared_ptr<PickerWatcher> background_watcher;
  std::filesystem::path base_path;
  std::string trace_id;
  FileSync sync_data;
  ScanSignals signals;
  std::shared_ptr<ContentCacheBudget> content_cache_budget;
  std::shared_ptr<std::atomic<std::size_t>> scanned_files_count;
  // Stops a running content search that was given no abort signal of its own.
  SharedFlag grep_abort = std::make_shared<std::atomic<bool>>(false);
  EngineMode mode = EngineMode::Neovim;
  bool budget_given = false;
  bool warmup = false;
  bool content_indexing = false;
  bool watch = true;
  bool follow_links = false;
  bool allow_filesystem_root = false;
  bool allow_home_dir = false;
  ScanStatusReader status_reader;
  WatcherStarter start_watcher;

  bool is_scanning() const { return signals.is_scanning->load(); }
  std::size_t scanned_count() const { return scanned_files_count->load(); }

 private:
  explicit FilePicker(std::optional<logging::Span> root_span) : span(std::move(root_span)) {}
  friend std::expected<FilePicker, Error> file_picker_new(FilePickerOptions options);
};

// base_path, sync_data, is_scanning and scanned_files_count; the rest is
// marked as left out.
std::string debug_form(const FilePicker& picker);

// Builds a picker for options.base_path. Refuses a missing base, a base on a
// kernel pseudo file system, and the file-system root and the home folder
// unless the options allow them.
std::expected<FilePicker, Error> file_picker_new(FilePickerOptions options);

// Builds a picker, puts it into `handle` and starts its first scan on a
// thread "quarn-scan"; returns without waiting for the scan.
std::expected<void, Error> init_shared_picker(const SharedPicker& handle, const SharedFrecency& frecency,
                                              FilePickerOptions options);

// Waits until no scan is walking or committing, up to `limit`. True when the
// table is in place (or the handle holds no picker), false on time-out.
bool wait_for_scan(const SharedPicker& handle, std::chrono::nanoseconds limit);

}  // namespace quarn
