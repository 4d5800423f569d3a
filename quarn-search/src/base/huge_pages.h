// Allocation of large tables in transparent huge pages. On a big index the
// first touch of each 4 KiB page costs more than filling it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace quarn {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Blocks of at least one huge page come straight from the kernel, aligned to
// a huge page and marked for huge pages, and go back to it when freed: the
// scan's large temporaries then leave no pages behind in the heap. Smaller
// blocks are ordinary. free_large must get the same size.
inline void* allocate_large(std::size_t bytes, std::size_t align) {
  if (bytes < kHugePage) return ::operator new(bytes, std::align_val_t(align));
  // Room to slide the start onto a huge-page boundary; the slack around the
  // block is unmapped again.
  const std::size_t span = bytes + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t end = (aligned + bytes + page - 1) & ~(std::uintptr_t{page} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  void* p = reinterpret_cast<void*>(aligned);
  // Advice only: without huge pages the block still works.
  madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  return p;
}

inline void free_large(void* p, std::size_t bytes, std::size_t align) {
  if (p == nullptr) return;
  if (bytes < kHugePage) {
    ::operator delete(p, std::align_val_t(align));
    return;
  }
  munmap(p, bytes);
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
