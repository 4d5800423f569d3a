// Seams of the scan that the modules above the index fill: each picker
// carries its own, so two pickers never share a process-wide hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/log/src/log.h"
#include "platform/walk/src/walker.h"
#include "quarn-search/src/base/error.h"

namespace quarn {

class SharedPicker;
struct SharedFrecency;
enum class EngineMode : std::uint8_t;

struct StatusKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Absolute path text of a file -> libgit2 status word.
using GitStatusMap = std::unordered_map<std::string, std::uint32_t, StatusKeyHash, std::equal_to<>>;

// Reads every status of the repository whose working folder is given, or
// nothing. Without one the scan starts no status thread and leaves statuses
// as they are.
using ScanStatusReader = std::function<std::optional<GitStatusMap>(const std::filesystem::path& workdir)>;

// A picker's background watcher as the index sees it: the picker keeps it
// alive, and each scan holds it from before its walk until the new table is
// committed, so that no change made meanwhile is lost.
class PickerWatcher {
 public:
  virtual ~PickerWatcher() = default;
  // While held, batches are kept instead of applied; the release that ends
  // the last hold applies them, in order, to the table then in place.
  virtual void hold() = 0;
  virtual void release() = 0;
  // Hands a folder to the watcher's owner thread, which adds its files.
  virtual void send_folder(std::filesystem::path folder) = 0;
  // A watcher started for a first scan registers its tree beside that
  // scan's walk, which lists every folder anyway: the walk shows it each
  // folder before listing it. Null when there is nothing to register.
  virtual walk::FolderObserver* tree_observer() { return nullptr; }
  // After that walk: the registration ends. On a failure the watcher
  // watches nothing and is to be dropped.
  virtual std::expected<void, Error> finish_registration() { return {}; }
};

struct WatcherStartArgs {
  std::filesystem::path base_path;
  std::optional<std::filesystem::path> git_workdir;
  EngineMode mode;
  bool allow_filesystem_root = false;
  bool allow_home_dir = false;
  const logging::Span* span = nullptr;  // the picker's root span, if any
  bool register_with_walk = false;     // see PickerWatcher::tree_observer
};

// Starts watching the base and returns the watcher, already held once; the
// first scan releases it once its table is committed. An empty function
// means the picker never watches.
using WatcherStarter = std::function<std::expected<std::shared_ptr<PickerWatcher>, Error>(
    const SharedPicker& picker, const SharedFrecency& frecency, const WatcherStartArgs& args)>;

}  // namespace quarn
