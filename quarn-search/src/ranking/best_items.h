// The best few of many scored items, kept as they are scored: a bounded heap
// replaces one record per hit when only a small page is asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quarn {

// Keeps the `keep` items that come first under `before` among all pushed,
// and counts every push. `before` must be a strict total order (no two
// items equal), so what is kept does not depend on the order of pushes.
template <class T, class Before>
class BestItems {
 public:
  BestItems(std::size_t keep, Before before) : keep_(keep), before_(before) { kept_.reserve(keep); }

  void push(const T& item) {
    ++seen_;
    if (kept_.size() < keep_) {
      kept_.push_back(item);
      std::push_heap(kept_.begin(), kept_.end(), before_);
      return;
    }
    // The heap's front is the last of the kept items in rank order.
    if (keep_ == 0 || !before_(item, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), before_);
    kept_.back() = item;
    std::push_heap(kept_.begin(), kept_.end(), before_);
  }

  // Takes over another collector's items and count.
  void absorb(const BestItems& other) {
    std::size_t seen = seen_ + other.seen_;
    for (const T& item : other.kept_) push(item);
    seen_ = seen;
  }

  std::size_t seen() const { return seen_; }
  std::size_t keep() const { return keep_; }
  // The kept items in no particular order.
  std::vector<T> take() && { return std::move(kept_); }

 private:
  std::size_t keep_;
  Before before_;
  std::size_t seen_ = 0;
  std::vector<T> kept_;
};

}  // namespace quarn
