// Stable sorts that share one process-wide scratch buffer, and the paging
// rule that turns a list of scored items into one page, best first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "drelm/src/scoring.h"
#include "quarn-search/src/ranking/score.h"

namespace quarn {

// Lists up to this long are sorted by insertion; longer ones by merge sort.
inline constexpr std::size_t kInsertionSortMax = 47;

// The shared sort buffer. Its lock is only ever tried: a thread that finds
// it taken sorts with a buffer of its own, so sorts never wait for each other.
class SortScratch {
 public:
  // Holds the buffer while alive; `bytes` is null when the buffer was taken.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : bytes(other.bytes), held_(other.held_) { other.held_ = false; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    std::byte* bytes = nullptr;
    bool held() const { return held_; }

   private:
    Lease() = default;
    bool held_ = false;
    friend class SortScratch;
  };

  // Tries to take the buffer and grows it to at least `size` bytes.
  static Lease try_take(std::size_t size);
  // The buffer's size so far; it never shrinks.
  static std::size_t capacity();
};

namespace sort_detail {

template <class T, class Less>
void insertion_sort(T* a, std::size_t n, Less& less) {
  for (std::size_t i = 1; i < n; ++i) {
    T v = a[i];
    std::size_t j = i;
    while (j > 0 && less(v, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

// Stable top-down merge sort; `tmp` has room for n / 2 + 1 elements.
template <class T, class Less>
void merge_sort(T* a, std::size_t n, T* tmp, Less& less) {
  if (n <= 16) {
    insertion_sort(a, n, less);
    return;
  }
  std::size_t mid = n / 2;
  merge_sort(a, mid, tmp, less);
  merge_sort(a + mid, n - mid, tmp, less);
  if (!less(a[mid], a[mid - 1])) return;
  std::memcpy(static_cast<void*>(tmp), a, mid * sizeof(T));
  std::size_t i = 0, j = mid, k = 0;
  while (i < mid && j < n) {
    // Taking the left element on ties keeps equal elements in input order.
    if (less(a[j], tmp[i])) {
      a[k++] = a[j++];
    } else {
      a[k++] = tmp[i++];
    }
  }
  while (i < mid) a[k++] = tmp[i++];
}

}  // namespace sort_detail

// Sorts in place, stably, with the shared buffer when it is free.
template <class T, class Less>
void stable_sort_shared(std::span<T> items, Less less) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::size_t n = items.size();
  if (n < 2) return;
  if (n <= kInsertionSortMax) {
    sort_detail::insertion_sort(items.data(), n, less);
    return;
  }
  std::size_t need = n * sizeof(T) + alignof(T);
  SortScratch::Lease lease = SortScratch::try_take(need);
  std::unique_ptr<std::byte[]> own;
  std::byte* raw = lease.bytes;
  if (raw == nullptr) {
    own = std::make_unique<std::byte[]>(need);
    raw = own.get();
  }
  void* p = raw;
  std::size_t space = need;
  std::align(alignof(T), n * sizeof(T), p, space);
  sort_detail::merge_sort(items.data(), n, static_cast<T*>(p), less);
}

// The page orders: total descending, then (files) modification time
// descending, then table position. Strict and total over distinct items.
bool scored_file_before(const ScoredItem& a, const ScoredItem& b);
bool scored_dir_before(const ScoredDirItem& a, const ScoredDirItem& b);

// total descending, then modification time descending, then table position.
void sort_scored_items(std::span<ScoredItem> items);
// total descending, then table position.
void sort_dir_scores(std::span<ScoredDirItem> items);
// Ascending by index_map[match.index]: the match-list position of the file
// each name match belongs to.
void sort_name_matches(std::span<drelm::Match> matches, std::span<const std::uint32_t> index_map);

// Content-search candidates: access plus modification frecency descending,
// then modification time descending; equal keys keep their order.
void sort_grep_candidates(std::span<const FileItem*> files);

// The watcher's paths in path order: by components, so "a/b" comes before
// "a.b" and "a" before "a/b"; equal paths end up next to each other.
void sort_watcher_paths(std::span<std::string_view> paths);
// The order itself, for callers that merge or search sorted lists.
bool watcher_path_before(std::string_view a, std::string_view b);

template <class Item>
struct SearchPage {
  std::vector<const Item*> items;
  std::vector<FileScore> scores;
  std::size_t total_matched = 0;
};

// The paging rule. With N items: offset >= N gives an empty page; otherwise
// end = offset + limit (limit 0: N; saturating), and for N > 100 with
// end < N / 2 only the `end` best are selected and sorted. `log_empty`
// emits the debug event for an offset past the end.
SearchPage<FileItem> sort_and_paginate(std::vector<ScoredItem> items, PaginationArgs pagination,
                                       bool log_empty = true);
SearchPage<DirItem> sort_and_paginate(std::vector<ScoredDirItem> items, PaginationArgs pagination);

}  // namespace quarn
