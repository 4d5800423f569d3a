// The shared handles of the usage stores: an optional store behind a
// read-write lock that a failed writer poisons, plus the `enabled` flag.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "quarn-search/src/base/error.h"

namespace quarn {

struct FrecencyTracker;
struct QueryTracker;

// A read-write lock with a poisoned state: a writer that leaves its scope by
// an exception marks the value as possibly half-changed.
template <class T>
class PoisonRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(std::shared_ptr<PoisonRwLock> owner)
        : owner_(std::move(owner)), lock_(owner_->mutex_) {}
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    std::shared_ptr<PoisonRwLock> owner_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(std::shared_ptr<PoisonRwLock> owner)
        : owner_(std::move(owner)), lock_(owner_->mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~WriteGuard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    std::shared_ptr<PoisonRwLock> owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_;
  };

  bool is_poisoned() const { return poisoned_.load(); }

  static std::expected<ReadGuard, Error> read(const std::shared_ptr<PoisonRwLock>& self) {
    ReadGuard guard(self);
    if (self->is_poisoned()) return std::unexpected(Error::acquire_frecency_lock());
    return guard;
  }
  static std::expected<std::unique_ptr<WriteGuard>, Error> write(const std::shared_ptr<PoisonRwLock>& self) {
    auto guard = std::make_unique<WriteGuard>(self);
    if (self->is_poisoned()) return std::unexpected(Error::acquire_frecency_lock());
    return guard;
  }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// An optional frecency store; one can be installed only when `enabled`.
struct SharedFrecency {
  using Lock = PoisonRwLock<std::shared_ptr<FrecencyTracker>>;
  std::shared_ptr<Lock> lock = std::make_shared<Lock>();
  bool enabled = false;
};

// An optional query tracker, the same shape as SharedFrecency.
struct SharedQueryTracker {
  using Lock = PoisonRwLock<std::shared_ptr<QueryTracker>>;
  std::shared_ptr<Lock> lock = std::make_shared<Lock>();
  bool enabled = false;
};

inline SharedFrecency shared_frecency_new() { return SharedFrecency{}; }
inline SharedQueryTracker shared_query_tracker_new() { return SharedQueryTracker{}; }

// The guard on the optional store, or AcquireFrecencyLock when poisoned.
inline std::expected<SharedFrecency::Lock::ReadGuard, Error> shared_frecency_read(const SharedFrecency& handle) {
  return SharedFrecency::Lock::read(handle.lock);
}

// The guard on the optional tracker, or AcquireFrecencyLock when poisoned.
inline std::expected<SharedQueryTracker::Lock::ReadGuard, Error> shared_query_tracker_read(
    const SharedQueryTracker& handle) {
  return SharedQueryTracker::Lock::read(handle.lock);
}

inline constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

}  // namespace quarn
