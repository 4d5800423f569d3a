// The shared handles of the engine: a picker, the frecency store and the
// query tracker, each an optional value behind a read-write lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/dbs/shared_stores.h"
#include "quarn-search/src/index/file_picker.h"

namespace quarn {

// The picker's read-write lock: many readers or one writer, waits without a
// limit, no poisoned state. A waiting writer goes before readers that come
// after it, so back-to-back searches cannot starve the watcher's updates.
// Not recursive: a reader that reads again while a writer waits deadlocks.
class PickerLock {
 public:
  PickerLock();
  ~PickerLock();
  PickerLock(const PickerLock&) = delete;
  PickerLock& operator=(const PickerLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rw_;
};

// One picker behind its lock. The cell is the unit the handles share; it is
// destroyed where the last handle goes away, except on the picker's own
// threads (see mark_picker_thread).
struct PickerCell {
  mutable PickerLock lock;
  std::optional<FilePicker> picker;
};

// Marks the calling thread as one of a picker's own threads for its whole
// life. A picker whose last handle is dropped on such a thread is destroyed
// on a short-lived thread of its own instead, so that a picker's teardown
// never has to join the thread it runs on.
void mark_picker_thread();

class PickerReadGuard {
 public:
  explicit PickerReadGuard(std::shared_ptr<PickerCell> cell)
      : cell_(std::move(cell)), lock_(cell_->lock) {}
  const std::optional<FilePicker>& operator*() const { return cell_->picker; }
  const std::optional<FilePicker>* operator->() const { return &cell_->picker; }

 private:
  // Declared first so that it is released after the lock.
  std::shared_ptr<PickerCell> cell_;
  std::shared_lock<PickerLock> lock_;
};

class PickerWriteGuard {
 public:
  explicit PickerWriteGuard(std::shared_ptr<PickerCell> cell)
      : cell_(std::move(cell)), lock_(cell_->lock) {}
  std::optional<FilePicker>& operator*() const { return cell_->picker; }
  std::optional<FilePicker>* operator->() const { return &cell_->picker; }
  void unlock() { lock_.unlock(); }

 private:
  std::shared_ptr<PickerCell> cell_;
  std::unique_lock<PickerLock> lock_;
};

// A shared handle to an optional picker. Copies share the same cell. Readers
// and writers wait without a time limit.
class SharedPicker {
 public:
  SharedPicker();

  PickerReadGuard read() const { return PickerReadGuard(cell_); }
  PickerWriteGuard write() const { return PickerWriteGuard(cell_); }
  std::weak_ptr<PickerCell> downgrade() const { return cell_; }
  const PickerCell& cell() const { return *cell_; }
  static std::optional<SharedPicker> upgrade(const std::weak_ptr<PickerCell>& weak);

 private:
  explicit SharedPicker(std::shared_ptr<PickerCell> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<PickerCell> cell_;
};

inline PickerReadGuard shared_picker_read(const SharedPicker& handle) { return handle.read(); }

// "SharedPicker { .. }" around the held picker's debug form, None, or
// <locked> when a writer holds the lock; never waits.
std::string debug_form(const SharedPicker& handle);

// Put a store into its handle, replacing an earlier one, and start its
// clean-up thread. A disabled handle drops the store and succeeds; a
// poisoned lock drops it and gives AcquireFrecencyLock.
std::expected<void, Error> install_frecency_tracker(const SharedFrecency& handle, FrecencyTracker store);
std::expected<void, Error> install_query_tracker(const SharedQueryTracker& handle, QueryTracker tracker);

}  // namespace quarn
