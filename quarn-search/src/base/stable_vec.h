// A vector of fixed capacity shared by handle. Its buffer never moves, so
// readers index below the length they saw while one writer appends.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "quarn-search/src/base/huge_pages.h"

namespace quarn {

namespace stable_vec_detail {
// Logs the capacity event; kept out of line so the header needs no logging.
void log_capacity_exhausted(std::size_t len, std::size_t capacity);
}  // namespace stable_vec_detail

// Clones of a StableVec share one buffer. Appends and changes through
// mutable_at() need external exclusion (the picker's write lock); reads below
// size() need none, because the length is published with release after the
// element is built.
template <class T>
class StableVec {
 public:
  StableVec() : StableVec(std::vector<T>{}, 0) {}

  // The list's elements followed by at least `spare` free slots.
  StableVec(std::vector<T> items, std::size_t spare) {
    std::size_t capacity = items.size() + spare;
    if (items.capacity() > capacity) capacity = items.capacity();
    buffer_ = std::make_shared<Buffer>(capacity);
    for (auto& item : items) buffer_->emplace(std::move(item));
  }

  std::size_t size() const { return buffer_->len.load(std::memory_order_acquire); }
  std::size_t capacity() const { return buffer_->capacity; }
  bool empty() const { return size() == 0; }

  const T& operator[](std::size_t i) const { return buffer_->data[i]; }
  // For the holder of the write lock: fields that are not atomics change
  // only there.
  T& mutable_at(std::size_t i) const { return buffer_->data[i]; }

  // The elements below the length as seen now.
  std::span<const T> view() const { return {buffer_->data, size()}; }
  const T* begin() const { return buffer_->data; }
  const T* end() const { return buffer_->data + size(); }

  // Appends when there is room. A full table drops the item, logs, and
  // returns false; nothing changes.
  bool push(T item) {
    Buffer& b = *buffer_;
    std::size_t len = b.len.load(std::memory_order_relaxed);
    if (len >= b.capacity) {
      stable_vec_detail::log_capacity_exhausted(len, b.capacity);
      return false;
    }
    b.emplace(std::move(item));
    return true;
  }

  bool shares_buffer_with(const StableVec& other) const { return buffer_ == other.buffer_; }

 private:
  struct Buffer {
    explicit Buffer(std::size_t cap)
        : data(cap == 0 ? nullptr : static_cast<T*>(allocate_large(cap * sizeof(T), alignof(T)))),
          capacity(cap) {}
    ~Buffer() {
      std::size_t n = len.load(std::memory_order_relaxed);
      for (std::size_t i = 0; i < n; ++i) data[i].~T();
      if (data != nullptr) free_large(data, capacity * sizeof(T), alignof(T));
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void emplace(T&& item) {
      std::size_t n = len.load(std::memory_order_relaxed);
      new (data + n) T(std::move(item));
      len.store(n + 1, std::memory_order_release);
    }

    T* data;
    std::size_t capacity;
    std::atomic<std::size_t> len{0};
  };

  std::shared_ptr<Buffer> buffer_;
};

}  // namespace quarn
