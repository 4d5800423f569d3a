// Radix sort of matches on their 16-bit score and a heap-driven k-way merge.
#include "drelm/src/sort.h"

#include <array>
#include <cstddef>
#include <queue>

namespace drelm {
namespace {

// Counting sort on one byte of the score into `to`, which must be as long as `from`. Bucket start
// offsets run from byte 255 down, so higher bytes land first: counts of 2 for byte 255 and 1 for
// byte 254 start them at 0 and 2. Scanning `from` in order keeps equal bytes stable.
void radix_pass(const std::vector<Match>& from, std::vector<Match>& to, unsigned shift) {
  std::array<std::size_t, 256> count{};
  for (const Match& m : from) ++count[(m.score >> shift) & 0xFF];
  std::array<std::size_t, 256> next{};
  std::size_t pos = 0;
  for (int bucket = 255; bucket >= 0; --bucket) {
    next[bucket] = pos;
    pos += count[bucket];
  }
  for (const Match& m : from) to[next[(m.score >> shift) & 0xFF]++] = m;
}

}  // namespace

void radix_sort_matches(std::vector<Match>& matches) {
  if (matches.size() < 2) return;
  std::vector<Match> scratch(matches.size());
  // Low byte first, then high byte. The second pass's stability keeps the low-byte order within
  // each high byte, so the result orders by the low 16 bits of score and lands back in `matches`.
  radix_pass(matches, scratch, 0);
  radix_pass(scratch, matches, 8);
}

std::vector<Match> merge_sorted_matches(std::vector<std::vector<Match>>& lists) {
  std::size_t total = 0;
  for (const auto& l : lists) total += l.size();
  std::vector<Match> out;
  out.reserve(total);
  struct Head {
    Match m;
    std::size_t list;
    std::size_t pos;
  };
  // The top of the heap is the head with the higher score, then lower index.
  auto after = [](const Head& a, const Head& b) {
    // priority_queue keeps on top an element that no other ranks after. Matches with equal score
    // and equal index tie, which leaves their order to the heap.
    return a.m.score != b.m.score ? a.m.score < b.m.score : a.m.index > b.m.index;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(after)> heap(after);
  for (std::size_t i = 0; i < lists.size(); ++i)
    if (!lists[i].empty()) heap.push({lists[i][0], i, 0});
  // Each list has at most one head in the heap, and popping a head pushes that list's next match.
  // The output therefore follows the heap order only if each list is already sorted the same way.
  while (!heap.empty()) {
    Head h = heap.top();
    heap.pop();
    out.push_back(h.m);
    if (h.pos + 1 < lists[h.list].size()) heap.push({lists[h.list][h.pos + 1], h.list, h.pos + 1});
  }
  return out;
}

}  // namespace drelm
