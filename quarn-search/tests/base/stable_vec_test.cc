// The fixed-capacity table: its capacity rule, the full-table event, shared
// handles, and a reader that runs beside the writer.
#include "quarn-search/src/base/stable_vec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/src/log.h"

namespace quarn {
namespace {

// Captures log lines for its own lifetime and removes the sink when destroyed. The mutex lets
// workers log while the test reads. lines() returns a copy taken under the lock.
class CapturedLog {
 public:
  CapturedLog() {
    logging::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { logging::reset_sink(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(StableVecTest, CapacityLeavesTheSpareSlotsAfterTheList) {
  // Three items plus five spare slots give capacity 8.
  StableVec<int> v({1, 2, 3}, 5);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.capacity(), 8u);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);

  std::vector<int> roomy;
  roomy.reserve(100);
  roomy.push_back(7);
  // Here the moved-in vector's reservation of 100 exceeds 1 + 2, and capacity 100 is kept.
  StableVec<int> w(std::move(roomy), 2);
  EXPECT_EQ(w.capacity(), 100u);

  StableVec<int> none({4}, 0);
  EXPECT_EQ(none.capacity(), 1u);
}

TEST(StableVecTest, PushIntoAFullTableDropsTheItemAndLogs) {
  CapturedLog log;
  // No items and two spare slots: a third push is refused and returns false.
  StableVec<int> files({}, 2);
  EXPECT_TRUE(files.push(1));
  EXPECT_TRUE(files.push(2));
  EXPECT_FALSE(files.push(3));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], 2);

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // There is exactly one error line, naming the length and capacity at the moment of refusal.
  EXPECT_THAT(lines[0], testing::HasSubstr("ERROR quarn_search::stable_vec: StableVec: capacity exhausted — "
                                           "dropping item to prevent reallocation len=2 capacity=2"));
}

TEST(StableVecTest, ClonesShareOneBufferThatNeverMoves) {
  StableVec<std::string> a({"x"}, 10);
  // b is a copy of a. Pushes through b show up in a (size 11, a[10] == "9"), and a[0] keeps its
  // address after filling all 11 slots.
  StableVec<std::string> b = a;
  const std::string* first = &a[0];
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(b.push(std::to_string(i)));
  EXPECT_TRUE(a.shares_buffer_with(b));
  EXPECT_EQ(a.size(), 11u);
  EXPECT_EQ(&a[0], first);
  EXPECT_EQ(a[10], "9");
}

TEST(StableVecTest, ReaderSeesWholeElementsBelowThePublishedLength) {
  constexpr std::size_t kCount = 20000;
  // Capacity equals kCount, so no push is dropped and the reader's loop can end.
  StableVec<std::vector<std::size_t>> v({}, kCount);
  std::thread reader([&] {
    std::size_t seen = 0;
    while (seen < kCount) {
      // Only elements below the length just read are touched. An element must be fully built
      // before size() counts it, or the checks below would see a partial vector.
      std::size_t len = v.size();
      for (std::size_t i = seen; i < len; ++i) {
        // Each element holds its own index three times.
        ASSERT_EQ(v[i].size(), 3u);
        ASSERT_EQ(v[i][2], i);
      }
      seen = len;
    }
  });
  for (std::size_t i = 0; i < kCount; ++i) v.push({i, i, i});
  reader.join();
  EXPECT_EQ(v.size(), kCount);
}

}  // namespace
}  // namespace quarn
