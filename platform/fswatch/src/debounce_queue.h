// The debouncer's window: events wait here for the timeout, and events of
// one path merge while they wait. No threads and no clock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fswatch/src/event.h"
#include "platform/fswatch/src/file_id_cache.h"

namespace fswatch {

// An event leaves the window once `timeout` has passed since it arrived;
// events leave in arrival order, so batches keep the order across paths.
// While an event of a path P waits, a later event of P merges with it:
//  - an event equal to one of P's waiting events is dropped;
//  - a create of P is dropped while a create of P waits;
//  - a modify or an access of P is dropped while a create of P waits, and a
//    close after writing also while a data modify of P waits (the user reads
//    P when the waiting event arrives and sees the later change then);
//  - a remove of P drops P's waiting modifies and accesses. If a create of
//    P waits and P was unknown before it (it came and went inside the
//    window), the create and the remove both go. A create of a path the
//    cache knew (something renamed onto it) goes, but the remove stays;
//  - a remove of P followed by a create of P keeps both, in that order.
//  - a remove without a sub-kind of a path the cache knows as a folder
//    becomes a folder remove.
// Events with more than one path (a rename with both sides) never merge; a
// rescan event is dropped when an equal one waits. The identity cache
// follows every event: creates add their path, removes drop it with
// everything below, renames with both sides move it, and a rescan reads its
// paths again from the file system.
class DebounceQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  DebounceQueue(std::chrono::milliseconds timeout, FileIdCache& cache) : timeout_(timeout), cache_(cache) {}

  void push(Event event, TimePoint arrived);
  // The events whose timeout has passed at `now`, oldest first.
  std::vector<Event> take_ready(TimePoint now);
  size_t waiting() const { return live_; }

 private:
  struct Waiting {
    Event event;
    TimePoint arrived;
    bool live = true;
    bool fresh = false;    // a create of a path the cache did not know
    bool indexed = false;  // listed in by_path_
  };

  Waiting& at(uint64_t seq) { return queue_[seq - front_seq_]; }
  void drop(uint64_t seq);
  // Returns false when the event merged into the waiting ones.
  bool merge_single(Event& event, bool& fresh);
  void follow_in_cache(const Event& event);
  bool rescan_waits(const Event& event) const;
  void append(Event event, TimePoint arrived, bool fresh);

  std::chrono::milliseconds timeout_;
  FileIdCache& cache_;
  std::deque<Waiting> queue_;
  uint64_t front_seq_ = 0;
  size_t live_ = 0;
  // Waiting single-path events by path, in arrival order.
  std::unordered_map<std::string, std::vector<uint64_t>> by_path_;
};

}  // namespace fswatch
