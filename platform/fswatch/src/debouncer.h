// The debouncer: one thread that reads an event source, holds events for
// the debounce timeout, merges them per path and hands out ordered batches.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fswatch/src/clock.h"
#include "platform/fswatch/src/debounce_queue.h"
#include "platform/fswatch/src/error.h"
#include "platform/fswatch/src/event.h"
#include "platform/fswatch/src/event_source.h"
#include "platform/fswatch/src/file_id_cache.h"

namespace fswatch {

// One batch: the events whose window closed, in order, or the failures the
// source reported. Failures come as soon as they are read, ahead of events.
using DebounceResult = std::expected<std::vector<Event>, std::vector<WatchError>>;
using EventHandler = std::move_only_function<void(DebounceResult)>;

struct DebouncerOptions {
  std::chrono::milliseconds timeout{50};  // how long an event waits for others of its path
  std::chrono::milliseconds tick{25};     // how often the thread looks at the window
  std::string thread_name = "fswatch-debouncer";  // cut to 15 bytes on Linux
  std::shared_ptr<const Clock> clock;             // null: the steady clock
};

// The handler runs on the debouncer's thread only, one batch at a time; it
// may stop or destroy the debouncer itself. Batches merge as DebounceQueue
// describes.
class Debouncer {
 public:
  // Starts the thread; fails only when it cannot be started.
  static std::expected<std::unique_ptr<Debouncer>, WatchError> start(std::unique_ptr<EventSource> source,
                                                                     EventHandler handler,
                                                                     DebouncerOptions options = {});
  // Stops; never waits for a handler that is running (it may be waiting for
  // a lock of the destroying thread). Such a handler finishes on its own and
  // gets no further batch; the thread then ends and frees the handler.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Watches the path and registers it (recursively when asked) with the
  // identity cache. Events from the moment it returns are reported.
  std::expected<void, WatchError> watch(const std::string& path, RecursiveMode mode);
  std::expected<void, WatchError> unwatch(const std::string& path);
  // The same recursive watch, registered by the caller's own walk (see
  // TreeRegistration): nothing is reported until it is finished, and then
  // what happened meanwhile comes too. The registration keeps the source.
  std::expected<std::unique_ptr<TreeRegistration>, WatchError> begin_watch(const std::string& path);
  std::expected<void, WatchError> finish_watch(std::unique_ptr<TreeRegistration> tree);

  // Under the lock: sets the stop flag and drops the source, which ends its
  // watches once the thread lets go of it (at once, as its wait is woken).
  // Events still in the window are dropped. Idempotent; any thread.
  void stop();
  bool stopped() const;

  std::optional<CachedFile> cached(const std::string& path) const;

 private:
  struct Shared;
  explicit Debouncer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The debouncer over the system's watcher (inotify).
std::expected<std::unique_ptr<Debouncer>, WatchError> new_debouncer(EventHandler handler,
                                                                    DebouncerOptions options = {});

}  // namespace fswatch
