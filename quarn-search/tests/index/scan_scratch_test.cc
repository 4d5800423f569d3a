// The scan's scratch arrays and block lists: reads across block boundaries,
// and pages handed back early never taking an element still to be read.
#include "quarn-search/src/index/scan_scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarn {
namespace {

struct Wide {
  std::uint64_t a;
  std::uint64_t b;
  std::uint32_t c;
};

TEST(BlockList, ReadsAndDrainsInOrderAcrossBlocks) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, BlockList<Wide>::kPerBlock,
                            BlockList<Wide>::kPerBlock + 1, 2 * BlockList<Wide>::kPerBlock + 7}) {
    SCOPED_TRACE(count);
    BlockList<Wide> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back({i, ~i, static_cast<std::uint32_t>(i * 7)});
    ASSERT_EQ(list.size(), count);
    for (std::size_t i : {std::size_t{0}, count / 2, count - 1}) {
      if (i >= count) continue;
      EXPECT_EQ(list[i].a, i);
      EXPECT_EQ(list[i].b, ~i);
    }
    std::size_t next = 0;
    list.drain([&](const Wide& w) {
      EXPECT_EQ(w.a, next);
      EXPECT_EQ(w.c, static_cast<std::uint32_t>(next * 7));
      ++next;
    });
    EXPECT_EQ(next, count);
    EXPECT_EQ(list.size(), 0u);
  }
}

// Released a little at a time, as the table build does, everything from the
// release point on still reads back; fresh elements read as zeros.
TEST(ScratchArray, ReleaseKeepsEveryElementFromTheReleasePointOn) {
  const std::size_t count = 3 * 4096 + 5;
  ScratchArray<std::uint32_t> array(count);
  ASSERT_EQ(array.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(array[i], 0u) << i;
  for (std::size_t i = 0; i < count; ++i) array[i] = static_cast<std::uint32_t>(i + 1);
  for (std::size_t end : {std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025}, std::size_t{5000},
                          count - 1, count}) {
    array.release_before(end);
    for (std::size_t i = end; i < count; ++i) ASSERT_EQ(array[i], i + 1) << "released before " << end;
  }
  ScratchArray<std::uint32_t> moved = std::move(array);
  EXPECT_EQ(moved.size(), count);
  EXPECT_EQ(array.data(), nullptr);
}

}  // namespace
}  // namespace quarn
