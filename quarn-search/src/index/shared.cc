// Where a picker is torn down: on the thread that drops its last handle,
// unless that thread belongs to the picker, which hands the teardown off.
#include "quarn-search/src/index/shared.h"

#include <errno.h>

#include <thread>

#include "quarn-search/src/base/log.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/dbs/gc.h"
#include "quarn-search/src/dbs/query_tracker.h"

namespace quarn {

namespace {

thread_local bool t_picker_thread = false;

void destroy_cell(PickerCell* cell) {
  if (!t_picker_thread) {
    delete cell;
    return;
  }
  // A teardown that joins the picker's threads must not run on one of them.
  try {
    std::thread([cell] { delete cell; }).detach();
  } catch (...) {
    // No thread to hand off to: leaking the picker is safer than a self-join.
    logging::error("quarn_search::shared", "failed to hand off picker teardown, leaking it");
  }
}

}  // namespace

PickerLock::PickerLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  if (pthread_rwlock_init(&rw_, &attr) != 0) fatal_error("failed to create a picker lock");
  pthread_rwlockattr_destroy(&attr);
}

PickerLock::~PickerLock() { pthread_rwlock_destroy(&rw_); }

// Failures here are misuse (unlocking a lock not held), never contention.
void PickerLock::lock() {
  if (pthread_rwlock_wrlock(&rw_) != 0) fatal_error("picker lock: write lock failed");
}
bool PickerLock::try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
void PickerLock::unlock() { pthread_rwlock_unlock(&rw_); }
void PickerLock::lock_shared() {
  // EAGAIN means too many readers at once; waiting for one to leave is what
  // a lock without a limit would do.
  for (;;) {
    int rc = pthread_rwlock_rdlock(&rw_);
    if (rc == 0) return;
    if (rc != EAGAIN) fatal_error("picker lock: read lock failed");
    std::this_thread::yield();
  }
}
bool PickerLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
void PickerLock::unlock_shared() { pthread_rwlock_unlock(&rw_); }

void mark_picker_thread() { t_picker_thread = true; }

SharedPicker::SharedPicker() : cell_(new PickerCell, destroy_cell) {}

std::optional<SharedPicker> SharedPicker::upgrade(const std::weak_ptr<PickerCell>& weak) {
  if (auto cell = weak.lock()) return SharedPicker(std::move(cell));
  return std::nullopt;
}

std::string debug_form(const SharedPicker& handle) {
  const PickerCell& cell = handle.cell();
  std::shared_lock lock(cell.lock, std::try_to_lock);
  if (!lock.owns_lock()) return "SharedPicker { data: <locked> }";
  if (!cell.picker) return "SharedPicker { data: None }";
  return "SharedPicker { data: Some(" + debug_form(*cell.picker) + ") }";
}

namespace {

template <class Handle, class Store, class Spawn>
std::expected<void, Error> install_store(const Handle& handle, Store store, Spawn spawn) {
  if (!handle.enabled) return {};
  {
    auto guard = Handle::Lock::write(handle.lock);
    if (!guard) return std::unexpected(guard.error());
    ***guard = std::make_shared<Store>(std::move(store));
  }
  spawn(handle);
  return {};
}

}  // namespace

std::expected<void, Error> install_frecency_tracker(const SharedFrecency& handle, FrecencyTracker store) {
  return install_store(handle, std::move(store), [](const SharedFrecency& h) { spawn_frecency_gc_thread(h); });
}

std::expected<void, Error> install_query_tracker(const SharedQueryTracker& handle, QueryTracker tracker) {
  return install_store(handle, std::move(tracker),
                       [](const SharedQueryTracker& h) { spawn_query_tracker_gc_thread(h); });
}

}  // namespace quarn
