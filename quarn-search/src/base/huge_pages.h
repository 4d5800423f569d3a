// Allocation of large tables in transparent huge pages. On a big index the
// first touch of each 4 KiB page costs more than filling it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace quarn {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Blocks of at least one huge page are aligned to it and marked for huge
// pages; smaller ones are ordinary. free_large must get the same size.
inline void* allocate_large(std::size_t bytes, std::size_t align) {
  if (bytes < kHugePage) return ::operator new(bytes, std::align_val_t(align));
  void* p = ::operator new(bytes, std::align_val_t(kHugePage));
  // Advice only: without huge pages the block still works.
  madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  return p;
}

inline void free_large(void* p, std::size_t bytes, std::size_t align) {
  ::operator delete(p, std::align_val_t(bytes < kHugePage ? align : kHugePage));
}

template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) { free_large(p, n * sizeof(T), alignof(T)); }
  template <class U>
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) {
    return true;
  }
};

// A fixed array in a large block. Elements are default-initialised, so a
// trivial type leaves its pages untouched until the filler writes them.
template <class T>
struct LargeArrayDeleter {
  std::size_t count = 0;
  void operator()(T* p) const {
    std::destroy_n(p, count);
    free_large(p, count * sizeof(T), alignof(T));
  }
};
template <class T>
using LargeArray = std::unique_ptr<T[], LargeArrayDeleter<T>>;

template <class T>
LargeArray<T> make_large_array(std::size_t count) {
  T* p = static_cast<T*>(allocate_large(count * sizeof(T), alignof(T)));
  std::uninitialized_default_construct_n(p, count);
  return LargeArray<T>(p, LargeArrayDeleter<T>{count});
}

}  // namespace quarn
