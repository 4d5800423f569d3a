// Parallel loops of the scan on the background pool: a loop that fails as
// a whole when one body fails, and a sort built on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

#include "quarn-search/src/base/parallelism.h"

namespace quarn {

// background_pool().parallel_for, but a body that threw ends the caller too,
// so no half-done pass is used as if it were complete.
inline void parallel_for_all(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body,
                             std::size_t grain = 1) {
  if (!background_pool().parallel_for(begin, end, body, grain)) throw std::runtime_error("parallel pass failed");
}

// Runs sorted side by side, then merged pairwise, each round's merges side by
// side too.
template <class T, class Less>
void parallel_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  const std::size_t workers = std::max<std::size_t>(1, background_pool().thread_count());
  if (n < 4096 || workers == 1) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  // Run boundaries: `runs` pieces of about equal size.
  std::size_t runs = workers;
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t i = 0; i <= runs; ++i) bounds[i] = n * i / runs;
  parallel_for_all(0, runs, [&](std::size_t r) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
              items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]), less);
  });
  while (bounds.size() > 2) {
    std::size_t pairs = (bounds.size() - 1) / 2;
    parallel_for_all(0, pairs, [&](std::size_t p) {
      auto first = items.begin() + static_cast<std::ptrdiff_t>(bounds[2 * p]);
      auto middle = items.begin() + static_cast<std::ptrdiff_t>(bounds[2 * p + 1]);
      auto last = items.begin() + static_cast<std::ptrdiff_t>(bounds[2 * p + 2]);
      std::inplace_merge(first, middle, last, less);
    });
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < bounds.size(); i += 2) next.push_back(bounds[i]);
    if (next.back() != n) next.push_back(n);
    bounds = std::move(next);
  }
}

}  // namespace quarn
