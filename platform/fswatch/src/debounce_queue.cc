// The merge rules of the debounce window, applied as each event arrives so
// that leaving the window is only a matter of time.
#include "platform/fswatch/src/debounce_queue.h"

#include <algorithm>
#include <utility>

namespace fswatch {
namespace {

// Only events with exactly one path that are not rescans are indexed in by_path_ and go through
// the per-path merge rules.
bool single_path(const Event& e) { return e.paths.size() == 1 && !e.rescan; }

bool is_write_close(const Event& e) {
  return e.kind == EventKind::Access && e.access == AccessKind::Close && e.access_mode == AccessMode::Write;
}

bool is_data_modify(const Event& e) { return e.kind == EventKind::Modify && e.modify == ModifyKind::Data; }

}  // namespace

void DebounceQueue::push(Event event, TimePoint arrived) {
  // A remove of unknown kind on a path the cache knows as a folder is marked as a folder remove.
  // This must happen before follow_in_cache deletes the path from the cache.
  if (event.kind == EventKind::Remove && event.remove == RemoveKind::Any && single_path(event)) {
    auto known = cache_.cached(event.paths[0]);
    if (known && known->folder) event.remove = RemoveKind::Folder;
  }
  // merge_single and rescan_waits see the cache as it was before this event. follow_in_cache runs
  // even when the event is dropped, so the cache reflects every event.
  bool fresh = false;
  bool keep = true;
  if (single_path(event)) {
    keep = merge_single(event, fresh);
  } else if (event.rescan) {
    keep = !rescan_waits(event);
  }
  follow_in_cache(event);
  if (keep) append(std::move(event), arrived, fresh);
}

// Returns false when the new event should be dropped. The sequence list is copied because drop
// edits by_path_ while the loops below still walk it.
bool DebounceQueue::merge_single(Event& event, bool& fresh) {
  auto it = by_path_.find(event.paths[0]);
  std::vector<uint64_t> waiting;
  if (it != by_path_.end()) waiting = it->second;
  // A remove is not a repeat of an earlier remove when a create came between.
  if (event.kind != EventKind::Remove) {
    for (uint64_t s : waiting) {
      // An event equal to one still waiting for the same path is dropped.
      if (at(s).event == event) return false;
    }
  }
  switch (event.kind) {
    case EventKind::Create:
      for (uint64_t s : waiting) {
        if (at(s).event.kind == EventKind::Create) return false;
      }
      // fresh means the cache did not know the path before this create, so the path came into
      // being inside the window.
      fresh = !cache_.contains(event.paths[0]);
      return true;
    case EventKind::Remove: {
      // A remove cancels every waiting non-remove for its path. If one of them was a fresh create,
      // the remove is dropped too, and the path never shows up downstream.
      bool came_and_went = false;
      for (uint64_t s : waiting) {
        const Waiting& w = at(s);
        if (w.event.kind == EventKind::Remove) continue;
        if (w.event.kind == EventKind::Create && w.fresh) came_and_went = true;
        drop(s);
      }
      if (came_and_went) return false;
      for (uint64_t s : waiting) {
        // Only removes are still live here, so an identical live remove makes the new one a
        // repeat.
        if (at(s).live && at(s).event == event) return false;
      }
      return true;
    }
    default:
      // A waiting create makes later changes to the path redundant. A write-close after a waiting
      // data modify is dropped as well.
      for (uint64_t s : waiting) {
        const Event& w = at(s).event;
        if (w.kind == EventKind::Create) return false;
        if (is_write_close(event) && is_data_modify(w)) return false;
      }
      return true;
  }
}

bool DebounceQueue::rescan_waits(const Event& event) const {
  // Rescans are not indexed by path, so the whole queue is scanned for a live identical one.
  return std::any_of(queue_.begin(), queue_.end(),
                     [&](const Waiting& w) { return w.live && w.event == event; });
}

void DebounceQueue::follow_in_cache(const Event& event) {
  if (event.rescan) {
    for (const auto& p : event.paths) {
      cache_.remove_path(p);
      cache_.add_path(p, RecursiveMode::Recursive);
    }
    return;
  }
  switch (event.kind) {
    case EventKind::Create:
      for (const auto& p : event.paths) cache_.add_entry(p);
      break;
    case EventKind::Remove:
      for (const auto& p : event.paths) cache_.remove_path(p);
      break;
    case EventKind::Modify:
      if (event.modify != ModifyKind::Name) break;
      if (event.rename == RenameMode::Both && event.paths.size() == 2) {
        cache_.rename_path(event.paths[0], event.paths[1]);
      } else if (event.rename == RenameMode::From) {
        for (const auto& p : event.paths) cache_.remove_path(p);
      } else if (event.rename == RenameMode::To) {
        for (const auto& p : event.paths) cache_.add_entry(p);
      }
      break;
    default:
      break;
  }
}

void DebounceQueue::append(Event event, TimePoint arrived, bool fresh) {
  bool indexed = single_path(event);
  // A sequence number is front_seq_ plus the queue index: with front_seq_ 10 and 3 entries
  // waiting, the new event gets 13.
  uint64_t seq = front_seq_ + queue_.size();
  if (indexed) by_path_[event.paths[0]].push_back(seq);
  queue_.push_back(Waiting{std::move(event), arrived, true, fresh, indexed});
  ++live_;
}

void DebounceQueue::drop(uint64_t seq) {
  // The entry is only marked dead, so later sequence numbers keep their positions; take_ready
  // discards it once it reaches the front.
  Waiting& w = at(seq);
  w.live = false;
  --live_;
  if (!w.indexed) return;
  auto it = by_path_.find(w.event.paths[0]);
  if (it == by_path_.end()) return;
  std::erase(it->second, seq);
  if (it->second.empty()) by_path_.erase(it);
}

// Events leave in arrival order. Dead entries at the front are discarded without output, and the
// loop stops at the first live event still inside its window. With a 50 ms timeout, an event that
// arrived at 100 stays at now = 149 and leaves at now = 150.
std::vector<Event> DebounceQueue::take_ready(TimePoint now) {
  std::vector<Event> out;
  while (!queue_.empty()) {
    Waiting& w = queue_.front();
    if (w.live && w.arrived + timeout_ > now) break;
    if (w.live) {
      if (w.indexed) {
        auto it = by_path_.find(w.event.paths[0]);
        if (it != by_path_.end()) {
          // front_seq_ is the sequence number of the front entry, which is the one leaving.
          std::erase(it->second, front_seq_);
          if (it->second.empty()) by_path_.erase(it);
        }
      }
      --live_;
      out.push_back(std::move(w.event));
    }
    queue_.pop_front();
    ++front_seq_;
  }
  return out;
}

}  // namespace fswatch
