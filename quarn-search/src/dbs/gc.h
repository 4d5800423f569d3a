// The one clean-up pass each store gets right after it is installed, on a
// detached thread "quarn-lmdb-gc"; it ends by marking the store ready.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quarn-search/src/dbs/shared_stores.h"

namespace quarn {

inline constexpr const char* kGcThreadName = "quarn-lmdb-gc";

// Starts `body` on a detached thread; returns the start error's text when
// no thread could be started. Tests inject a failing one.
using GcThreadStarter = std::function<std::optional<std::string>(std::function<void()> body)>;
std::optional<std::string> start_detached_gc_thread(std::function<void()> body);

// Runs purge_stale_data once under the handle's read lock, then marks the
// store ready (unless it was marked unhealthy meanwhile).
void spawn_frecency_gc_thread(const SharedFrecency& handle, const GcThreadStarter& start = start_detached_gc_thread);
// Only marks the tracker ready: its data is never pruned.
void spawn_query_tracker_gc_thread(const SharedQueryTracker& handle,
                                   const GcThreadStarter& start = start_detached_gc_thread);

// The bodies, run on the caller's thread.
void run_frecency_gc(const SharedFrecency& handle);
void run_query_tracker_gc(const SharedQueryTracker& handle);

}  // namespace quarn
