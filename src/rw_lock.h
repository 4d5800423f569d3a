// A value behind a read-write lock: many readers or one writer. Readers copy
// what they need and release the lock before they use it.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavro {

template <class T>
class RwLock {
 public:
  explicit RwLock(T value = T{}) : value_(std::move(value)) {}

  T read_copy() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  // Calls f with the value while the read lock is held.
  template <class F>
  auto with_read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  void replace(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

}  // namespace tavro
