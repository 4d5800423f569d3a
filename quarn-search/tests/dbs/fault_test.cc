// A writer killed with SIGKILL in the middle of its writes: the store opens
// again and holds exactly the writes of some prefix, at least those it had
// reported as committed.
#include <gtest/gtest.h>

#include <algorithm>

#include "quarn-search/tests/dbs/fault_helper.h"
#include "quarn-search/tests/dbs/store_fixture.h"

namespace quarn {
namespace {

constexpr std::uint64_t kKeys = 10;
constexpr long kRounds[] = {200, 1300};

// The queue of key j after the first k writes: write i goes to key i % 10 at
// time i, and a queue keeps its newest 128 times.
AccessTimes expected_queue(std::uint64_t j, std::uint64_t k) {
  AccessTimes times;
  for (std::uint64_t i = j; i < k; i += kKeys) times.push_back(i);
  if (times.size() > kAccessQueueCap) times.erase(times.begin(), times.end() - kAccessQueueCap);
  return times;
}

TEST(StoreFault, AKilledWriterLeavesAConsistentPrefix) {
  testsupport::TempDir dir;
  const std::filesystem::path store_dir = dir.path() / "f";
  for (std::size_t round = 0; round < std::size(kRounds); ++round) {
    long acknowledged = 0;
    {
      dbs_test::Child writer({"write", store_dir.string()});
      // Later rounds run long enough for the queues to reach their cap.
      ASSERT_TRUE(writer.wait_for_count(kRounds[round], std::chrono::seconds(30)));
      writer.kill_now();
      ASSERT_TRUE(writer.killed_by_sigkill());
      // The writer goes on between the count read above and the kill.
      writer.read_remaining_counts();
      acknowledged = writer.last_count();
    }
    dbs_test::ManualClock clock;
    auto store = open_frecency_tracker(store_dir, dbs_test::frecency_options(clock, std::uint64_t{64} << 20));
    ASSERT_TRUE(store) << store.error().message();

    // The prefix length is one past the newest time found in any queue.
    std::uint64_t k = 0;
    std::vector<AccessTimes> queues;
    for (std::uint64_t j = 0; j < kKeys; ++j) {
      auto times = get_accesses(*store, "/f/" + std::to_string(j));
      ASSERT_TRUE(times) << times.error().message();
      queues.push_back(*times ? **times : AccessTimes{});
      if (!queues.back().empty()) k = std::max(k, queues.back().back() + 1);
    }
    EXPECT_GE(k, static_cast<std::uint64_t>(acknowledged)) << "round " << round;
    // At most one write was in flight beyond the last one reported.
    EXPECT_LE(k, static_cast<std::uint64_t>(acknowledged) + 1) << "round " << round;
    for (std::uint64_t j = 0; j < kKeys; ++j) {
      EXPECT_EQ(queues[j], expected_queue(j, k)) << "round " << round << " key " << j << " prefix " << k;
    }
    // A later writer starts over at time 0 on the same keys; clear them so
    // each round checks its own prefix.
    auto txn = Txn::begin(*store->env, false);
    ASSERT_TRUE(txn);
    ASSERT_EQ(mdb_drop(txn->raw(), store->db, 0), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
}

}  // namespace
}  // namespace quarn
