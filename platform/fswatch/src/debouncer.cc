// The debouncer's thread and its stop protocol. The thread holds the shared
// state by reference count, so neither side outlives what it touches.
#include "platform/fswatch/src/debouncer.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/fswatch/src/inotify_watcher.h"
#include "platform/log/src/thread_name.h"
#include "platform/log/src/log.h"

namespace fswatch {
namespace {

// Log target for the handler's failures and for the thread's own failure.
constexpr std::string_view kTarget = "platform::fswatch";

}  // namespace

// State that the Debouncer object and its thread each hold a reference to, so whichever lets go
// last frees it, the handler included. The thread therefore never touches a destroyed Debouncer.
struct Debouncer::Shared {
  // Members are built in declaration order. So cache exists before queue takes a reference to it,
  // and clock reads opts.clock before options moves opts away.
  Shared(std::unique_ptr<EventSource> src, EventHandler h, DebouncerOptions opts)
      : source(std::move(src)),
        queue(opts.timeout, cache),
        handler(std::move(h)),
        clock(opts.clock ? opts.clock : std::make_shared<SteadyClock>()),
        options(std::move(opts)) {}

  // Guards stop, in_handler, source, cache and queue. The thread, the destructor, stop and the
  // watch calls all take it.
  mutable std::mutex mutex;  // guards the fields up to handler
  bool stop = false;
  // Set by the thread while it hands out a batch; the destructor reads it to choose between join
  // and detach.
  bool in_handler = false;  // a batch is being handed out
  // Null once stop ran. Callers copy it under the lock and use the copy outside it, so a
  // concurrent stop cannot free the source during their call.
  std::shared_ptr<EventSource> source;
  FileIdCache cache;
  DebounceQueue queue;

  // Used by the debouncer's thread only.
  EventHandler handler;
  const std::shared_ptr<const Clock> clock;
  const DebouncerOptions options;
};

std::expected<std::unique_ptr<Debouncer>, WatchError> Debouncer::start(std::unique_ptr<EventSource> source,
                                                                       EventHandler handler,
                                                                       DebouncerOptions options) {
  auto shared = std::make_shared<Shared>(std::move(source), std::move(handler), std::move(options));
  // The Debouncer owns one reference and the thread lambda a second. If the thread cannot start, d
  // is destroyed on return and its destructor stops the source without joining, since thread_ is
  // not joinable.
  std::unique_ptr<Debouncer> d(new Debouncer(shared));
  try {
    d->thread_ = std::thread([shared] { run(shared); });
  } catch (const std::system_error& e) {
    return std::unexpected(WatchError::generic(std::string("failed to start the debouncer thread: ") + e.what()));
  }
  return d;
}

Debouncer::~Debouncer() {
  stop();
  if (!thread_.joinable()) return;
  bool busy;
  {
    std::lock_guard lock(shared_->mutex);
    busy = shared_->in_handler;
  }
  // With the stop flag set, a thread that is not handing out a batch ends
  // as soon as its wait is woken, so joining it cannot hang.
  if (busy || thread_.get_id() == std::this_thread::get_id()) {
    // Joining from the debouncer's own thread, as when the handler destroys the Debouncer, would
    // throw. A detached thread keeps Shared alive through its own reference.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Debouncer::stop() {
  std::shared_ptr<EventSource> source;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    // Moving the source out leaves null for later callers, so only the first stop interrupts. The
    // interrupt runs after the lock is released.
    source = std::move(shared_->source);
  }
  if (source) source->interrupt();
}

bool Debouncer::stopped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stop;
}

std::expected<void, WatchError> Debouncer::watch(const std::string& path, RecursiveMode mode) {
  std::shared_ptr<EventSource> source;
  {
    std::lock_guard lock(shared_->mutex);
    source = shared_->source;
  }
  if (!source) return std::unexpected(WatchError::generic("the debouncer is stopped", {path}));
  // The source's own walk fills the cache, outside the lock: the thread
  // keeps handing out batches meanwhile.
  FileIdCache fresh;
  // On failure fresh is dropped and the shared cache is left as it was.
  if (auto r = source->watch(path, mode, &fresh); !r) return r;
  std::lock_guard lock(shared_->mutex);
  shared_->cache.merge(std::move(fresh));
  return {};
}

namespace {

// A source's registration together with the source, which it writes to.
class HeldTree final : public TreeRegistration {
 public:
  // Holding the source here keeps it alive through the caller's walk and finish_watch, even if the
  // debouncer is stopped meanwhile.
  HeldTree(std::shared_ptr<EventSource> source, std::unique_ptr<TreeRegistration> tree)
      : source(std::move(source)), tree(std::move(tree)) {}
  void opened(size_t worker, const std::string& folder) override { tree->opened(worker, folder); }
  void listed(size_t worker, const std::string& folder, uint64_t device,
              std::span<const ListedName> entries) override {
    tree->listed(worker, folder, device, entries);
  }
  void passed_over(size_t worker, const std::string& folder) override { tree->passed_over(worker, folder); }

  std::shared_ptr<EventSource> source;
  std::unique_ptr<TreeRegistration> tree;
};

}  // namespace

std::expected<std::unique_ptr<TreeRegistration>, WatchError> Debouncer::begin_watch(const std::string& path) {
  std::shared_ptr<EventSource> source;
  {
    std::lock_guard lock(shared_->mutex);
    source = shared_->source;
  }
  if (!source) return std::unexpected(WatchError::generic("the debouncer is stopped", {path}));
  auto tree = source->begin_tree(path);
  if (!tree) return std::unexpected(tree.error());
  return std::make_unique<HeldTree>(std::move(source), std::move(*tree));
}

std::expected<void, WatchError> Debouncer::finish_watch(std::unique_ptr<TreeRegistration> given) {
  // Registrations that are not HeldTree are refused before any source sees them.
  auto* held = dynamic_cast<HeldTree*>(given.get());
  if (held == nullptr) return std::unexpected(WatchError::generic("a tree begun by another debouncer"));
  if (stopped()) return std::unexpected(WatchError::generic("the debouncer is stopped"));
  FileIdCache fresh;
  if (auto r = held->source->finish_tree(std::move(held->tree), &fresh); !r) return r;
  std::lock_guard lock(shared_->mutex);
  shared_->cache.merge(std::move(fresh));
  return {};
}

std::expected<void, WatchError> Debouncer::unwatch(const std::string& path) {
  std::shared_ptr<EventSource> source;
  {
    std::lock_guard lock(shared_->mutex);
    source = shared_->source;
  }
  if (!source) return std::unexpected(WatchError::generic("the debouncer is stopped", {path}));
  if (auto r = source->unwatch(path); !r) return r;
  std::lock_guard lock(shared_->mutex);
  shared_->cache.remove_path(path);
  return {};
}

std::optional<CachedFile> Debouncer::cached(const std::string& path) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->cache.cached(path);
}

namespace {

// A handler that throws loses its batch; the thread carries on.
void deliver(EventHandler& handler, DebounceResult result) {
  try {
    handler(std::move(result));
  } catch (const std::exception& e) {
    logging::error(kTarget, "debouncer handler failed", {{"error", e.what()}});
  } catch (...) {
    logging::error(kTarget, "debouncer handler failed", {{"error", "unknown exception"}});
  }
}

}  // namespace

void Debouncer::run(const std::shared_ptr<Shared>& shared) {
  logging::set_os_thread_name(shared->options.thread_name);
  Shared& s = *shared;
  try {
    for (;;) {
      std::shared_ptr<EventSource> source;
      {
        std::lock_guard lock(s.mutex);
        // Checked before each wait so a stop between rounds ends the loop without another tick.
        if (s.stop) break;
        source = s.source;
      }
      // Waits outside the lock for at most one tick, so watch calls and stop can proceed; stop's
      // interrupt cuts the wait short.
      Polled polled = source->wait(s.options.tick);
      // After a stop this is the last reference: the watches end here.
      source.reset();
      // Every event of one poll gets the same arrival time, read after the wait.
      auto now = s.clock->now();
      std::vector<Event> ready;
      {
        std::lock_guard lock(s.mutex);
        // Events polled after a stop are dropped, together with whatever is still in the window.
        if (s.stop) break;
        for (auto& e : polled.events) s.queue.push(std::move(e), now);
        ready = s.queue.take_ready(now);
        // With nothing to hand out, in_handler stays false and the loop waits again.
        if (polled.errors.empty() && ready.empty()) continue;
        // Set before the lock is released, so a destructor running during delivery sees the thread
        // busy and detaches instead of joining.
        s.in_handler = true;
      }
      // Failures go first, as their own batch, ahead of the events that became ready in the same
      // round.
      if (!polled.errors.empty()) deliver(s.handler, std::unexpected(std::move(polled.errors)));
      if (!ready.empty()) {
        bool go;
        {
          std::lock_guard lock(s.mutex);
          // The failure handler may have stopped or destroyed the debouncer; in that case the
          // ready events are not delivered.
          go = !s.stop;
        }
        if (go) deliver(s.handler, std::move(ready));
      }
      // s stays valid here even if the handler destroyed the Debouncer, because this thread's
      // reference keeps Shared alive.
      std::lock_guard lock(s.mutex);
      s.in_handler = false;
    }
  } catch (const std::exception& e) {
    logging::error(kTarget, "debouncer thread failed", {{"error", e.what()}});
  } catch (...) {
    logging::error(kTarget, "debouncer thread failed", {{"error", "unknown exception"}});
  }
  // Whether the loop broke or an exception ended it, the flag is left set. From then on stopped
  // reports true and finish_watch refuses.
  std::lock_guard lock(s.mutex);
  s.stop = true;
  s.in_handler = false;
}

std::expected<std::unique_ptr<Debouncer>, WatchError> new_debouncer(EventHandler handler,
                                                                    DebouncerOptions options) {
  auto source = InotifyWatcher::create();
  if (!source) return std::unexpected(source.error());
  return Debouncer::start(std::move(*source), std::move(handler), std::move(options));
}

}  // namespace fswatch
