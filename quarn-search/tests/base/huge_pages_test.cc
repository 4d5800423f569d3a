// Large blocks: aligned to a huge page, every byte usable, and handed back to
// the system when freed, so that a scan's temporaries leave no pages behind.
#include "quarn-search/src/base/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Whether any page of [p, p + bytes) is still mapped.
bool any_page_mapped(void* p, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> residency((bytes + page - 1) / page);
  for (std::size_t at = 0; at < bytes; at += page) {
    // mincore fails with ENOMEM on an unmapped page.
    if (mincore(static_cast<char*>(p) + at, page, residency.data()) == 0) return true;
    if (errno != ENOMEM) return true;
  }
  return false;
}

TEST(AllocateLarge, BlocksAreAlignedWritableAndUnmappedWhenFreed) {
  for (std::size_t bytes : {kHugePage, kHugePage + 1, 3 * kHugePage - 4096, 3 * kHugePage + 123}) {
    SCOPED_TRACE(bytes);
    void* p = allocate_large(bytes, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugePage, 0u);
    std::memset(p, 0x5A, bytes);
    EXPECT_EQ(static_cast<unsigned char*>(p)[bytes - 1], 0x5A);
    free_large(p, bytes, 16);
    EXPECT_FALSE(any_page_mapped(p, bytes));
  }
}

TEST(AllocateLarge, SmallBlocksAreOrdinary) {
  void* p = allocate_large(100, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  std::memset(p, 1, 100);
  free_large(p, 100, 64);
}

}  // namespace
}  // namespace quarn
