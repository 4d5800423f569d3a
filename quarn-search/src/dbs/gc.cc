// Clean-up thread bodies. They hold the handle's read lock for the whole
// pass, so a new installation waits for the pass while searches go on.
#include "quarn-search/src/dbs/gc.h"

#include <pthread.h>

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/dbs/query_tracker.h"

namespace quarn {
namespace {

template <class Handle>
void spawn_gc(const Handle& handle, const GcThreadStarter& start, void (*run)(const Handle&)) {
  // The thread owns its own copy of the handle, so the caller's handle may go away while the pass
  // runs.
  Handle owned = handle;
  auto failed = start([owned, run] {
    // Nothing may escape a thread body.
    try {
      run(owned);
    } catch (const std::exception& e) {
      logging::error(kLmdbTarget, fmt::format("gc thread failed: {}", e.what()));
    } catch (...) {
      logging::error(kLmdbTarget, "gc thread failed");
    }
  });
  // The starter returns a message only when it could not start the thread.
  if (!failed) return;
  logging::debug(kLmdbTarget, "failed to spawn quarn-lmdb-gc thread", {{"e", *failed}});
  auto guard = Handle::Lock::read(handle.lock);
  // The pass would have marked the store ready when it finished. With no thread, the store is
  // marked ready here, provided the lock is not poisoned and a store is installed.
  if (guard && **guard) mark_store_ready_if_pending(*(**guard)->health);
}

}  // namespace

std::optional<std::string> start_detached_gc_thread(std::function<void()> body) {
  try {
    // std::thread reports a failure to start by throwing std::system_error, which is turned into
    // the returned message.
    std::thread([body = std::move(body)] {
      pthread_setname_np(pthread_self(), kGcThreadName);
      body();
    }).detach();
    return std::nullopt;
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
}

void run_frecency_gc(const SharedFrecency& handle) {
  auto guard = SharedFrecency::Lock::read(handle.lock);
  if (!guard) {
    logging::debug(kLmdbTarget, fmt::format("gc: read lock poisoned: {}", kPoisonedLockMessage));
    return;
  }
  const std::shared_ptr<FrecencyTracker>& store = **guard;
  // With no store installed, there is nothing to purge or mark.
  if (!store) return;
  // A failed purge is only logged. The store is still marked ready below.
  if (auto purged = purge_stale_data(*store); !purged) {
    logging::debug(kLmdbTarget, fmt::format("purge_stale_data failed: {}", purged.error().message()));
  }
  mark_store_ready_if_pending(*store->health);
}

void run_query_tracker_gc(const SharedQueryTracker& handle) {
  auto guard = SharedQueryTracker::Lock::read(handle.lock);
  if (!guard) {
    logging::debug(kLmdbTarget, fmt::format("gc: read lock poisoned: {}", kPoisonedLockMessage));
    return;
  }
  const std::shared_ptr<QueryTracker>& tracker = **guard;
  // This pass does no purging. It only marks the tracker ready.
  if (tracker) mark_store_ready_if_pending(*tracker->health);
}

void spawn_frecency_gc_thread(const SharedFrecency& handle, const GcThreadStarter& start) {
  spawn_gc(handle, start, &run_frecency_gc);
}

void spawn_query_tracker_gc_thread(const SharedQueryTracker& handle, const GcThreadStarter& start) {
  spawn_gc(handle, start, &run_query_tracker_gc);
}

}  // namespace quarn
