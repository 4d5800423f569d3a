// Scratch arrays of the scan's table build, each in a mapping of its own, so
// that every page it touched goes back to the system as soon as it is freed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn-search/src/base/huge_pages.h"

namespace quarn {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kScratchOnHeap = true;
#else
inline constexpr bool kScratchOnHeap = false;
#endif

// A fixed array that never touches its pages before its user writes them;
// unwritten elements read as zero bytes. Unlike a heap block, a freed one
// leaves nothing behind for the allocator to keep, and a prefix already read
// can be handed back early. Elements are not constructed: T must be an
// implicit-lifetime type. Under AddressSanitizer it is a zeroed heap block
// instead, so that reads past its end are caught.
template <class T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ScratchArray() = default;
  explicit ScratchArray(std::size_t count) : count_(count), bytes_(round_up(count * sizeof(T))) {
    if (bytes_ == 0) return;
    if constexpr (kScratchOnHeap) {
      bytes_ = count * sizeof(T);
      data_ = static_cast<T*>(::operator new(bytes_, std::align_val_t(alignof(T))));
      std::memset(static_cast<void*>(data_), 0, bytes_);
    } else if (bytes_ >= kHugePage) {
      data_ = static_cast<T*>(allocate_large(bytes_, alignof(T)));
    } else {
      void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      data_ = static_cast<T*>(p);
    }
  }
  ScratchArray(ScratchArray&& other) noexcept { swap(other); }
  ScratchArray& operator=(ScratchArray&& other) noexcept {
    ScratchArray(std::move(other)).swap(*this);
    return *this;
  }
  ~ScratchArray() {
    if (data_ == nullptr) return;
    if constexpr (kScratchOnHeap) {
      ::operator delete(data_, std::align_val_t(alignof(T)));
    } else {
      munmap(data_, bytes_);
    }
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return count_; }

  // Gives back the whole pages below element `end`, whose contents are no
  // longer read; writing there again would find zeros.
  void release_before(std::size_t end) {
    if constexpr (kScratchOnHeap) return;
    const std::size_t bytes = (end * sizeof(T)) & ~(page() - 1);
    if (bytes > released_) {
      madvise(reinterpret_cast<char*>(data_) + released_, bytes - released_, MADV_DONTNEED);
      released_ = bytes;
    }
  }

 private:
  static std::size_t page() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
  }
  static std::size_t round_up(std::size_t bytes) { return (bytes + page() - 1) & ~(page() - 1); }
  void swap(ScratchArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(bytes_, other.bytes_);
    std::swap(released_, other.released_);
  }

  T* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::size_t released_ = 0;
};

// An append-only list in fixed blocks of a huge page, indexed like an array:
// growing never copies, and each block can go back as soon as it is read.
template <class T>
class BlockList {
 public:
  static constexpr std::size_t kPerBlock = kHugePage / sizeof(T);

  void push_back(const T& item) {
    if (size_ == blocks_.size() * kPerBlock) blocks_.emplace_back(kPerBlock);
    blocks_.back()[size_ % kPerBlock] = item;
    ++size_;
  }
  const T& operator[](std::size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }
  std::size_t size() const { return size_; }

  // Reads every item in order, giving each block back once it is read; the
  // list is empty afterwards.
  template <class Fn>
  void drain(Fn&& fn) {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t end = std::min(size_, (b + 1) * kPerBlock);
      for (std::size_t i = b * kPerBlock; i < end; ++i) fn(blocks_[b][i % kPerBlock]);
      blocks_[b] = {};
    }
    blocks_.clear();
    size_ = 0;
  }

 private:
  std::vector<ScratchArray<T>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace quarn
