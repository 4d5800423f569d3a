// The debouncer's thread driven by a scripted source: batches, order, merging
// under a fake clock, errors, rescans, and stopping from every side.
#include "platform/fswatch/src/debouncer.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/fswatch/tests/fswatch_fixture.h"
#include "tests/support/temp_dir.h"

namespace fswatch::testing {
namespace {

// Builders for the create and content-change events these tests push.
Event C(std::string p) { return Event::created(CreateKind::File, std::move(p)); }
Event M(std::string p) { return Event::data_changed(DataChange::Content, std::move(p)); }

// The probe is shared with the FakeSource, so the test can still push events and see watch calls
// and the source's destruction after the debouncer owns the source.
struct Started {
  std::shared_ptr<SourceProbe> probe = std::make_shared<SourceProbe>();
  std::unique_ptr<Debouncer> debouncer;
};

// A failed start is recorded as a test failure and leaves debouncer null, so later steps fail
// rather than run on nothing.
Started start(EventHandler handler, DebouncerOptions options = {}) {
  Started s;
  auto d = Debouncer::start(std::make_unique<FakeSource>(s.probe), std::move(handler), std::move(options));
  EXPECT_TRUE(d.has_value());
  if (d) s.debouncer = std::move(*d);
  return s;
}

// A 5 ms timeout and a 2 ms tick let tests on the real clock see batches soon.
DebouncerOptions quick() {
  DebouncerOptions o;
  o.timeout = 5ms;
  o.tick = 2ms;
  return o;
}

// Sets a flag when the handler (and so the debouncer's state) is freed.
struct FreedFlag {
  // The guard is captured by the handler lambda. Its destructor sets the flag once the last copy
  // goes, which is when the debouncer frees its handler.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Guard() {
      if (flag) *flag = true;
    }
  };
  std::shared_ptr<Guard> guard() {
    auto g = std::make_shared<Guard>();
    g->flag = flag;
    return g;
  }
};

// Five bursts of 40 creates are pushed at 0, 100, and so on up to 400. Moving the clock to 50 ms
// past each burst releases that burst as exactly one batch. The 17-byte name must arrive on the
// handler's thread cut to its first 15 bytes.
TEST(Debouncer, BatchesArriveInOrderOnItsOwnNamedThread) {
  Recorder rec;
  auto clock = std::make_shared<FakeClock>();
  DebouncerOptions options;
  options.clock = clock;
  options.tick = 1ms;
  options.thread_name = "quarn-watcher-own";
  auto s = start(rec.handler(), options);
  std::vector<Event> sent;
  for (int burst = 0; burst < 5; ++burst) {
    clock->set(burst * 100);
    for (int i = 0; i < 40; ++i) {
      sent.push_back(C("/w/" + std::to_string(i) + "/" + std::to_string(burst)));
      s.probe->push(sent.back());
    }
    // The burst must be settled before the clock moves, so that its events are queued at the
    // burst's time.
    ASSERT_TRUE(s.probe->settle());
    clock->set(burst * 100 + 50);
    ASSERT_TRUE(eventually([&] { return rec.events().size() == sent.size(); }));
  }
  EXPECT_EQ(rec.events(), sent);
  EXPECT_EQ(rec.batch_count(), 5u);
  // threads and thread_names are read directly, so the recorder's mutex is held while reading
  // them.
  std::lock_guard lock(rec.mu);
  for (size_t i = 0; i < rec.threads.size(); ++i) {
    EXPECT_EQ(rec.threads[i], rec.threads[0]);
    EXPECT_NE(rec.threads[i], std::this_thread::get_id());
    EXPECT_EQ(rec.thread_names[i], "quarn-watcher-o");
  }
}

// Trace: at 0, C a absorbs M a and M b waits. At 20, the second M b merges into the first and
// keeps time 0, while M c starts its own window. Nothing is due at 49. At 50, {C a, M b} leaves,
// and M c follows at 70.
TEST(Debouncer, AnEventWaitsForTheTimeoutAndMergesMeanwhile) {
  Recorder rec;
  auto clock = std::make_shared<FakeClock>();
  DebouncerOptions options;
  options.clock = clock;
  options.tick = 1ms;
  auto s = start(rec.handler(), options);

  s.probe->push(C("/w/a"));
  s.probe->push(M("/w/a"));
  s.probe->push(M("/w/b"));
  ASSERT_TRUE(s.probe->settle());
  clock->set(20);
  s.probe->push(M("/w/b"));
  s.probe->push(M("/w/c"));
  ASSERT_TRUE(s.probe->settle());
  clock->set(49);
  ASSERT_TRUE(s.probe->settle());
  EXPECT_EQ(rec.batch_count(), 0u);

  clock->set(50);
  ASSERT_TRUE(eventually([&] { return rec.batch_count() == 1; }));
  EXPECT_EQ(rec.events(), (std::vector<Event>{C("/w/a"), M("/w/b")}));
  clock->set(70);
  ASSERT_TRUE(eventually([&] { return rec.batch_count() == 2; }));
  EXPECT_EQ(rec.events().back(), M("/w/c"));
}

// The create and the error arrive together in one batch. The error goes into its own list, not
// among the events.
TEST(Debouncer, ErrorsComeAsTheirOwnResult) {
  Recorder rec;
  auto s = start(rec.handler(), quick());
  s.probe->push(C("/w/a"));
  s.probe->push_error(WatchError::max_files_watch("/w/deep"));
  ASSERT_TRUE(eventually([&] { return rec.batch_count() == 1; }));
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0], std::vector<WatchError>{WatchError::max_files_watch("/w/deep")});
}

// The second M /w/a merges into the first even with the rescan between them. So two events arrive,
// with the rescan second and its rescan flag set.
TEST(Debouncer, ARescanEventPassesThroughWithItsPaths) {
  Recorder rec;
  auto s = start(rec.handler(), quick());
  s.probe->push(M("/w/a"));
  s.probe->push(Event::need_rescan({"/w"}));
  s.probe->push(M("/w/a"));
  ASSERT_TRUE(eventually([&] { return rec.events().size() == 2; }));
  auto got = rec.events();
  EXPECT_EQ(got[1], Event::need_rescan({"/w"}));
  EXPECT_TRUE(got[1].rescan);
}

// The first call throws. The debouncer keeps running, the lost batch is not delivered again, and
// only the later C b is recorded.
TEST(Debouncer, AHandlerThatThrowsLosesOnlyItsBatch) {
  std::atomic<int> calls{0};
  Recorder rec;
  auto s = start(
      [&](DebounceResult r) {
        if (calls++ == 0) throw std::runtime_error("handler broke");
        rec.record(std::move(r));
      },
      quick());
  s.probe->push(C("/w/a"));
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  s.probe->push(C("/w/b"));
  ASSERT_TRUE(eventually([&] { return rec.batch_count() == 1; }));
  EXPECT_EQ(rec.events(), std::vector<Event>{C("/w/b")});
}

// watch passes the path to the source and fills the identity cache from disk, folders flagged.
// unwatch takes the subtree out again.
TEST(Debouncer, WatchRegistersTheTreeWithTheIdentityCache) {
  testsupport::TempDir tmp;
  tmp.write("a/b/c.txt");
  Recorder rec;
  auto s = start(rec.handler(), quick());
  std::string base = tmp.path().string();
  ASSERT_TRUE(s.debouncer->watch(base, RecursiveMode::Recursive));
  EXPECT_EQ(s.probe->watched, std::vector<std::string>{base});
  EXPECT_TRUE(s.debouncer->cached(base + "/a/b/c.txt"));
  EXPECT_TRUE(s.debouncer->cached(base + "/a/b")->folder);
  ASSERT_TRUE(s.debouncer->unwatch(base));
  EXPECT_FALSE(s.debouncer->cached(base + "/a/b/c.txt"));
}

// With the fake clock at 0, the create is still waiting when stop runs. After that, the source is
// destroyed, watch fails, and moving the clock delivers nothing. reset joins the thread, which has
// freed the handler.
TEST(Debouncer, StopDropsTheSourceAndEverythingStillWaiting) {
  Recorder rec;
  auto clock = std::make_shared<FakeClock>();
  DebouncerOptions options;
  options.clock = clock;
  FreedFlag freed;
  auto s = start([&rec, g = freed.guard()](DebounceResult r) { rec.record(std::move(r)); }, options);
  s.probe->push(C("/w/a"));
  ASSERT_TRUE(s.probe->settle());
  s.debouncer->stop();
  EXPECT_TRUE(s.debouncer->stopped());
  ASSERT_TRUE(eventually([&] { return s.probe->destroyed.load(); }));
  EXPECT_FALSE(s.debouncer->watch("/w", RecursiveMode::Recursive));
  clock->set(1000);
  s.debouncer.reset();
  // Joined: the thread is gone and has freed the handler.
  EXPECT_TRUE(freed.flag->load());
  EXPECT_EQ(rec.batch_count(), 0u);
}

// The handler resets the only owner of the debouncer, so the debouncer is destroyed on its own
// thread. The test checks the handler ran once and that the handler and the source are both freed.
TEST(Debouncer, DestroyedFromInsideItsHandler) {
  FreedFlag freed;
  std::unique_ptr<Debouncer> slot;
  std::mutex slot_mu;
  std::atomic<int> calls{0};
  auto probe = std::make_shared<SourceProbe>();
  auto d = Debouncer::start(
      std::make_unique<FakeSource>(probe),
      [&, g = freed.guard()](DebounceResult) {
        ++calls;
        std::lock_guard lock(slot_mu);
        slot.reset();
      },
      quick());
  ASSERT_TRUE(d);
  {
    // slot is set under the same mutex the handler takes, so the handler never sees it
    // half-assigned.
    std::lock_guard lock(slot_mu);
    slot = std::move(*d);
  }
  probe->push(C("/w/a"));
  ASSERT_TRUE(eventually([&] { return freed.flag->load(); }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(probe->destroyed.load());
}

// The destroying thread holds a lock the running handler waits for: the
// destructor must return, and the handler then finishes and gets nothing more.
TEST(Debouncer, DestroyedWhileItsHandlerWaitsForTheDestroyersLock) {
  // The test holds this lock while the handler blocks on it inside its first call.
  std::mutex picker_lock;
  std::atomic<bool> entered{false};
  std::atomic<int> calls{0};
  FreedFlag freed;
  auto s = start(
      [&, g = freed.guard()](DebounceResult) {
        ++calls;
        entered = true;
        std::lock_guard lock(picker_lock);
      },
      quick());
  std::unique_lock held(picker_lock);
  s.probe->push(C("/w/a"));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  // This event is pushed while the handler is blocked, and the check on calls below shows it is
  // never delivered.
  s.probe->push(C("/w/b"));
  // reset has to return even though the handler is still running. Until the handler ends, its
  // captures, including the guard, stay alive.
  s.debouncer.reset();
  EXPECT_FALSE(freed.flag->load());
  // Unlocking lets the blocked handler finish. Only then is it freed, after exactly one call.
  held.unlock();
  ASSERT_TRUE(eventually([&] { return freed.flag->load(); }));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace fswatch::testing
