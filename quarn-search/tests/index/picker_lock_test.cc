// The picker's lock: readers share it, a writer excludes them, and a writer
// gets in while readers keep taking it back to back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quarn-search/src/index/shared.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

TEST(PickerLock, ReadersShareAndAWriterExcludes) {
  PickerLock lock;
  lock.lock_shared();
  EXPECT_TRUE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
  lock.unlock_shared();
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  lock.unlock();
}

TEST(PickerLock, AWriterGetsInBetweenBackToBackReaders) {
  SharedPicker handle;
  std::atomic<bool> stop{false};
  std::atomic<int> inside{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // Each reader holds the lock a while and takes it again at once, so at
    // almost every moment some reader holds it.
    readers.emplace_back([&] {
      while (!stop.load()) {
        PickerReadGuard guard = handle.read();
        ++inside;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        --inside;
      }
    });
  }
  ASSERT_TRUE(scantest::wait_until([&] { return inside.load() > 0; }, std::chrono::seconds(3)));
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {
      PickerWriteGuard guard = handle.write();
      EXPECT_EQ(inside.load(), 0);
      ++writes;
    }
  });
  bool done = scantest::wait_until([&] { return writes.load() == 20; }, std::chrono::seconds(5));
  const int got_in = writes.load();
  stop.store(true);
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_TRUE(done) << "writes that got in while readers ran: " << got_in;
}

}  // namespace
}  // namespace quarn
