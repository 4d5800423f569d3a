// The seam between the debouncer and the operating system: a source of raw
// events that can watch paths. Tests drive the debouncer with a fake one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fswatch/src/error.h"
#include "platform/fswatch/src/event.h"

namespace fswatch {

class FileIdCache;

// Recursive: the folder and every folder below it, also those that appear
// later. NonRecursive: the folder's own entries only (or the file itself).
enum class RecursiveMode : uint8_t { Recursive, NonRecursive };

// What one wait brought: events in the order they happened, and failures.
struct Polled {
  std::vector<Event> events;
  std::vector<WatchError> errors;
};

// One entry of a folder's listing, links not followed.
struct ListedName {
  std::string_view name;
  uint64_t inode = 0;
  bool folder = false;
};

// A recursive watch of a tree that the caller walks itself: each folder is
// handed over before its entries are read, so that its watch misses nothing
// the listing does not show. A walk that lists every folder anyway then
// pays for no second walk. Calls with the same `worker` come from one
// thread at a time; different workers may call at once.
class TreeRegistration {
 public:
  virtual ~TreeRegistration() = default;
  virtual void opened(size_t worker, const std::string& folder) = 0;
  // Every entry of a folder that was opened, and the folder's device.
  virtual void listed(size_t worker, const std::string& folder, uint64_t device,
                      std::span<const ListedName> entries) = 0;
  // A folder below the root that the walk does not enter: the source
  // watches and registers it, with everything below, on its own.
  virtual void passed_over(size_t worker, const std::string& folder) = 0;
};

// watch, unwatch and interrupt may be called from any thread while another
// thread is inside wait; wait itself is called from one thread at a time.
class EventSource {
 public:
  virtual ~EventSource() = default;

  // Once watch returns, every later change under the path is reported.
  // When `seen` is given, it gets the identity of every path that the watch
  // found (the path itself, and what lies below it when recursive).
  virtual std::expected<void, WatchError> watch(const std::string& path, RecursiveMode mode,
                                                FileIdCache* seen = nullptr) = 0;
  virtual std::expected<void, WatchError> unwatch(const std::string& path) = 0;

  // A recursive watch of the folder, registered by the caller's walk. Until
  // finish_tree, the source reports nothing: what happens meanwhile waits
  // and is reported after it. Finishing watches what the walk passed over,
  // fills `seen` as watch does and ends like watch; on a failure nothing
  // of the registration is left. This default leaves the walk unused and
  // watches the tree when finishing.
  virtual std::expected<std::unique_ptr<TreeRegistration>, WatchError> begin_tree(const std::string& path);
  virtual std::expected<void, WatchError> finish_tree(std::unique_ptr<TreeRegistration> tree,
                                                      FileIdCache* seen = nullptr);

  // Blocks until something happened, interrupt is called, or the timeout
  // passes; returns what arrived, possibly nothing.
  virtual Polled wait(std::chrono::milliseconds timeout) = 0;

  // Makes the current wait, or else the next one, return at once.
  virtual void interrupt() = 0;
};

}  // namespace fswatch
