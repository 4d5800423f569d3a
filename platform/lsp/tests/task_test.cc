// The coroutine runtime and its pools: laziness, values and exceptions through
// awaits, blocking calls resuming where they were awaited, growth and retirement.
#include "platform/lsp/src/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/lsp/src/thread_pool.h"

namespace lsp {
namespace {

Task<int> forty_two() { co_return 42; }

// The inner task is moved into the await, so each layer adds one to whatever its inner task gives.
Task<int> add_one(Task<int> inner) { co_return (co_await std::move(inner)) + 1; }

Task<int> throws() {
  // The co_return below makes this a coroutine, so the throw is caught into the task's outcome
  // instead of escaping the call.
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(Task, IsLazyUntilAwaited) {
  bool started = false;
  auto make = [&]() -> Task<void> {
    started = true;
    co_return;
  };
  // Calling make only creates the task; its body waits until sync_wait drives it.
  Task<void> t = make();
  EXPECT_FALSE(started);
  EXPECT_TRUE(sync_wait(std::move(t)).has_value());
  EXPECT_TRUE(started);
}

TEST(Task, PassesValuesThroughAwaits) {
  // The innermost task gives 42 and each add_one adds 1 on the way out: 42, 43, 44.
  auto out = sync_wait(add_one(add_one(forty_two())));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, 44);
}

TEST(Task, ExceptionsBecomeFailedOutcomes) {
  // The exception passes through add_one's await and ends as a failed outcome whose error is the
  // exception's message.
  auto out = sync_wait(add_one(throws()));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "boom");
}

TEST(Task, DefaultTaskHoldsNoWork) {
  Task<void> t;
  EXPECT_FALSE(t.valid());
}

// Records the thread before and after awaiting one blocking call, and checks that the call itself
// ran on another thread.
Task<std::pair<std::thread::id, std::thread::id>> hop(Executor& blocking) {
  std::thread::id before = std::this_thread::get_id();
  auto call = spawn_blocking(blocking, [] { return std::this_thread::get_id(); });
  auto inside = co_await call;
  std::thread::id after = std::this_thread::get_id();
  EXPECT_TRUE(inside.has_value());
  EXPECT_NE(*inside, before);
  co_return std::make_pair(before, after);
}

TEST(Task, BlockingCallResumesOnTheAwaitingPool) {
  // With both limits at one, the worker pool has a single thread, so equal ids show the caller
  // came back to the pool it awaited from.
  ThreadPool workers("test-worker-", 1, 1);
  ThreadPool blocking("test-block-", 1, 4);
  std::promise<std::pair<std::thread::id, std::thread::id>> done;
  spawn(workers, hop(blocking), [&](auto out) { done.set_value(*out); });
  auto [before, after] = done.get_future().get();
  EXPECT_EQ(before, after);  // the single worker thread, both times
}

Task<bool> blocking_that_throws(Executor& blocking) {
  // The blocking function's exception becomes an empty result rather than failing the awaiting
  // task, so out below still holds a value.
  auto call = spawn_blocking(blocking, []() -> int { throw std::runtime_error("x"); });
  auto r = co_await call;
  co_return r.has_value();
}

TEST(Task, FailedBlockingCallGivesEmptyResult) {
  ThreadPool blocking("test-block-", 1, 2);
  auto out = sync_wait(blocking_that_throws(blocking));
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(*out);
}

// An executor that takes no work.
class RefusingExecutor : public Executor {
 public:
  // Every post throws, so nothing given to this executor ever runs.
  void post(std::move_only_function<void()>) override { throw std::runtime_error("refused"); }
};

Task<std::pair<bool, bool>> blocking_calls(Executor& blocking, bool& ran) {
  auto value = spawn_blocking(blocking, [&ran] {
    ran = true;
    return 1;
  });
  auto v = co_await value;
  // A call with no return value awaits to a bool telling whether it ran.
  auto done = spawn_blocking(blocking, [&ran] { ran = true; });
  const bool d = co_await done;
  co_return std::make_pair(v.has_value(), d);
}

TEST(Task, ARefusedBlockingCallGivesEmptyResult) {
  RefusingExecutor refusing;
  bool ran = false;
  // Both posts are refused: the value call is empty, the void call gives false, neither lambda
  // runs, and the outer task still ends normally.
  auto out = sync_wait(blocking_calls(refusing, ran));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, std::make_pair(false, false));
  EXPECT_FALSE(ran);
}

// When the awaiting executor refuses to take the caller back, the caller
// goes on on the blocking thread.
TEST(Task, ACallerThatCannotGoBackGoesOnWhereTheCallRan) {
  RefusingExecutor refusing;
  ThreadPool blocking("test-block-", 1, 2);
  bool ran = false;
  // The refusing executor is made the current one so that resuming the caller fails; it is reset
  // afterwards so later tests do not inherit it.
  set_current_executor(&refusing);
  auto out = sync_wait(blocking_calls(blocking, ran));
  set_current_executor(nullptr);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, std::make_pair(true, true));
  EXPECT_TRUE(ran);
}

TEST(ThreadPool, GrowsWhileAllThreadsAreBusy) {
  // The pool begins with one thread and may grow to four, so three items that block can run
  // together only after growth.
  ThreadPool pool("test-grow-", 1, 4);
  std::atomic<int> running{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    pool.post([&, gate] {
      ++running;
      gate.wait();
      ++finished;
    });
  }
  // Three blocked items can only all be running if the pool grew.
  for (int spin = 0; spin < 3000 && running.load() < 3; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(running.load(), 3);
  release.set_value();
  for (int spin = 0; spin < 3000 && finished.load() < 3; ++spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(finished.load(), 3);
  // Growth never goes past the pool's maximum.
  EXPECT_LE(pool.thread_count(), 4u);
}

// Polls until pred holds, for at most three seconds.
template <class Pred>
bool eventually(Pred pred) {
  // 3000 polls a millisecond apart give about three seconds; pred is checked once more after the
  // last sleep.
  for (int spin = 0; spin < 3000; ++spin) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

TEST(ThreadPool, ThreadsBeyondTheMinimumRetireWhenIdleAndComeBackOnDemand) {
  // Six items that all block need every thread up to the maximum of six; after release the count
  // must fall back to the minimum of one.
  ThreadPool pool("test-retire-", 1, 6, std::chrono::milliseconds(20));
  // The second round shows retired threads are started again when work needs them.
  for (int round = 0; round < 2; ++round) {
    std::atomic<int> running{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
      pool.post([&, gate] {
        ++running;
        gate.wait();
        ++finished;
      });
    }
    ASSERT_TRUE(eventually([&] { return running.load() == 6; })) << "round " << round;
    EXPECT_EQ(pool.thread_count(), 6u);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return finished.load() == 6; }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; })) << pool.thread_count() << " threads left";
  }
  // The one that stays still takes work.
  std::atomic<bool> ran{false};
  // The thread that remains after the extras retire still runs posted work.
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

}  // namespace
}  // namespace lsp
