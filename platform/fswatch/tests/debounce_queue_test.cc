// The merge rules of the debounce window as a table: events pushed at given
// times, and what leaves the window when. Also how the cache follows events.
#include "platform/fswatch/src/debounce_queue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fswatch {
namespace {

using namespace std::chrono_literals;
using TimePoint = DebounceQueue::TimePoint;

// Short builders for each event kind the tables use; R, RAny and RDir differ only in the remove
// sub-kind, which decides whether a known folder's remove becomes a folder remove.
Event C(std::string p) { return Event::created(CreateKind::File, std::move(p)); }
Event M(std::string p) { return Event::data_changed(DataChange::Content, std::move(p)); }
Event Attr(std::string p) { return Event::metadata_changed(MetadataKind::Any, std::move(p)); }
Event CW(std::string p) { return Event::accessed(AccessKind::Close, AccessMode::Write, std::move(p)); }
Event Read(std::string p) { return Event::accessed(AccessKind::Read, AccessMode::Any, std::move(p)); }
Event R(std::string p) { return Event::removed(RemoveKind::File, std::move(p)); }
Event RAny(std::string p) { return Event::removed(RemoveKind::Any, std::move(p)); }
Event RDir(std::string p) { return Event::removed(RemoveKind::Folder, std::move(p)); }
Event Rescan(std::string p) { return Event::need_rescan({std::move(p)}); }
Event Both(std::string a, std::string b) { return Event::renamed(RenameMode::Both, {std::move(a), std::move(b)}); }

// One step: push `event` at `ms`, or (take) see what leaves at `ms`.
struct Step {
  // When true, the step calls take_ready at ms and compares the result with out; when false, it
  // pushes event at ms. The unused field stays empty.
  bool take;
  int ms;
  Event event;
  std::vector<Event> out;
};
// A push step carries no expected output, and a take step carries an empty event.
Step push(Event e, int ms) { return {false, ms, std::move(e), {}}; }
Step take(int ms, std::vector<Event> out) { return {true, ms, {}, std::move(out)}; }

// Known files go into the cache with identity {1, 1} and no folder flag; known folders get {1, 2}
// with the flag set. That lets a case tell a create onto a known path from one onto a new path.
struct Case {
  std::string name;
  std::vector<std::string> known_files;    // in the cache before the first step
  std::vector<std::string> known_folders;
  std::vector<Step> steps;
};

// Times are counted from the clock's epoch. With the 50 ms window, an event pushed at 0 is ready
// at 50 but not at 49, as the first case shows.
TimePoint at(int ms) { return TimePoint(std::chrono::milliseconds(ms)); }

// Formats each event on its own line for the failure message, so a wrong order or a missing merge
// is visible.
std::string show(const std::vector<Event>& events) {
  std::string s;
  for (const auto& e : events) s += debug_form(e) + "\n";
  return s;
}

TEST(DebounceQueue, MergeRules) {
  const std::vector<Case> cases = {
      {"repeated modifies become one", {"/w/a"}, {},
       {push(M("/w/a"), 0), push(M("/w/a"), 10), push(M("/w/a"), 20), take(49, {}), take(50, {M("/w/a")}),
        take(200, {})}},
      {"a create absorbs later changes", {}, {},
       {push(C("/w/a"), 0), push(M("/w/a"), 5), push(Attr("/w/a"), 6), push(CW("/w/a"), 7),
        take(50, {C("/w/a")})}},
      {"a close after writing merges into a data modify", {"/w/a"}, {},
       {push(M("/w/a"), 0), push(CW("/w/a"), 1), take(60, {M("/w/a")})}},
      {"different modifies both stay", {"/w/a"}, {},
       {push(Attr("/w/a"), 0), push(M("/w/a"), 1), push(CW("/w/a"), 2), take(60, {Attr("/w/a"), M("/w/a")})}},
      {"a close after writing alone stays", {"/w/a"}, {}, {push(CW("/w/a"), 0), take(50, {CW("/w/a")})}},
      {"a new path that comes and goes leaves nothing", {}, {},
       {push(C("/w/a"), 0), push(M("/w/a"), 1), push(R("/w/a"), 2), take(100, {})}},
      {"came, went and came back", {}, {},
       {push(C("/w/a"), 0), push(R("/w/a"), 1), push(C("/w/a"), 2), take(100, {C("/w/a")})}},
      {"a create onto a known path then a remove keeps the remove", {"/w/a"}, {},
       {push(C("/w/a"), 0), push(R("/w/a"), 1), take(100, {R("/w/a")})}},
      {"a remove then a create keeps both in order", {"/w/a"}, {},
       {push(R("/w/a"), 0), push(C("/w/a"), 1), push(M("/w/a"), 2), take(100, {R("/w/a"), C("/w/a")})}},
      {"remove, create, remove of a known path is one remove", {"/w/a"}, {},
       {push(R("/w/a"), 0), push(C("/w/a"), 1), push(R("/w/a"), 2), take(100, {R("/w/a")})}},
      {"a remove drops earlier modifies and waits its own time", {"/w/a"}, {},
       {push(M("/w/a"), 0), push(C("/w/b"), 10), push(R("/w/a"), 20), take(60, {C("/w/b")}),
        take(70, {R("/w/a")})}},
      {"a duplicate create goes", {}, {}, {push(C("/w/a"), 0), push(C("/w/a"), 1), take(60, {C("/w/a")})}},
      {"repeated reads become one", {"/w/a"}, {},
       {push(Read("/w/a"), 0), push(Read("/w/a"), 1), take(60, {Read("/w/a")})}},
      {"order across paths is arrival order", {"/w/c"}, {},
       {push(C("/w/a"), 0), push(M("/w/c"), 1), push(C("/w/b"), 2), push(M("/w/a"), 3), push(M("/w/c"), 4),
        take(60, {C("/w/a"), M("/w/c"), C("/w/b")})}},
      {"the window closes per event", {}, {},
       {push(C("/w/a"), 0), push(C("/w/b"), 30), take(50, {C("/w/a")}), take(79, {}), take(80, {C("/w/b")})}},
      {"a merge keeps the first event's time", {"/w/a"}, {},
       {push(M("/w/a"), 0), push(M("/w/a"), 45), take(50, {M("/w/a")})}},
      {"a remove without sub-kind of a known folder is a folder remove", {}, {"/w/d"},
       {push(RAny("/w/d"), 0), push(RAny("/w/f"), 1), take(60, {RDir("/w/d"), RAny("/w/f")})}},
      {"equal rescans merge, others do not merge into them", {}, {},
       {push(Rescan("/w"), 0), push(M("/w"), 1), push(Rescan("/w"), 2), push(Rescan("/x"), 3),
        take(60, {Rescan("/w"), M("/w"), Rescan("/x")})}},
      {"renames with both sides never merge", {"/w/a"}, {},
       {push(Both("/w/a", "/w/b"), 0), push(Both("/w/a", "/w/b"), 1),
        take(60, {Both("/w/a", "/w/b"), Both("/w/a", "/w/b")})}},
      {"a delivered event does not merge with a later one", {}, {},
       {push(C("/w/a"), 0), take(50, {C("/w/a")}), push(R("/w/a"), 60), take(110, {R("/w/a")})}},
  };
  // Each case gets a fresh cache and queue, so known paths and waiting events never carry over
  // between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileIdCache cache;
    for (const auto& p : c.known_files) cache.insert(p, CachedFile{{1, 1}, false});
    for (const auto& p : c.known_folders) cache.insert(p, CachedFile{{1, 2}, true});
    // The window is counted per event. In "the window closes per event", C(/w/b) pushed at 30
    // leaves at 80, not with C(/w/a) at 50.
    DebounceQueue q(50ms, cache);
    for (const auto& s : c.steps) {
      if (!s.take) {
        q.push(s.event, at(s.ms));
        continue;
      }
      // Only events whose window has closed by this time come out, in arrival order.
      auto got = q.take_ready(at(s.ms));
      EXPECT_EQ(got, s.out) << "at " << s.ms << " ms got:\n" << show(got) << "wanted:\n" << show(s.out);
    }
    // Every case must end with a take late enough to drain the queue, or this check fails.
    EXPECT_EQ(q.waiting(), 0u);
  }
}

// The cache follows the events it sees, reading created paths from disk.
TEST(DebounceQueue, CacheFollowsEvents) {
  // Real files are needed because the cache reads a created path's identity from disk.
  testsupport::TempDir tmp;
  std::string base = tmp.path().string();
  tmp.write("d/x.txt");
  tmp.write("d/sub/y.txt");
  tmp.write("keep.txt");
  FileIdCache cache;
  // The recursive add registers d, d/sub and their files, so the later folder remove has a subtree
  // to drop.
  cache.add_path(base, RecursiveMode::Recursive);
  DebounceQueue q(50ms, cache);

  // The file has to exist before its create is pushed, so that the cache can read it.
  tmp.write("new.txt");
  q.push(C(base + "/new.txt"), at(0));
  EXPECT_TRUE(cache.contains(base + "/new.txt"));

  // A folder remove takes the folder and everything under it out of the cache, but leaves its
  // siblings.
  q.push(RDir(base + "/d"), at(1));
  EXPECT_FALSE(cache.contains(base + "/d"));
  EXPECT_FALSE(cache.contains(base + "/d/sub/y.txt"));
  EXPECT_TRUE(cache.contains(base + "/keep.txt"));

  // A rename with both sides moves the entry, so the new name keeps the old identity.
  auto id = cache.cached(base + "/keep.txt");
  q.push(Both(base + "/keep.txt", base + "/kept.txt"), at(2));
  EXPECT_FALSE(cache.contains(base + "/keep.txt"));
  EXPECT_EQ(cache.cached(base + "/kept.txt"), id);
}

}  // namespace
}  // namespace fswatch
