// The shared sort buffer, the orders of scored files, folders and name
// matches, and the paging rule with its selection for small pages.
#include "quarn-search/src/ranking/sort_paginate.h"

#include <atomic>
#include <mutex>

#include "platform/log/src/log.h"

namespace quarn {

namespace {

constexpr std::uint8_t kHeldBit = 0x1;

std::atomic<std::uint8_t> g_lock{0};
// Touched only by the thread that holds bit 0 of g_lock.
// Never freed: sorts on threads still running at exit may hold it while
// the process tears its statics down.
std::byte* g_buffer = nullptr;
std::size_t g_capacity = 0;
std::atomic<std::size_t> g_published_capacity{0};

template <class Item, class Less>
SearchPage<Item> paginate(std::vector<ScoredItemOf<Item>> items, PaginationArgs pagination, Less less,
                          bool log_empty) {
  SearchPage<Item> page;
  const std::size_t n = items.size();
  page.total_matched = n;
  if (n == 0) return page;
  if (pagination.offset >= n) {
    if (log_empty) logging::debug("quarn_search::score", "Pagination: offset >= total_matched, returning empty");
    return page;
  }
  std::size_t limit = pagination.limit == 0 ? n : pagination.limit;
  std::size_t end = pagination.offset > std::numeric_limits<std::size_t>::max() - limit
                        ? std::numeric_limits<std::size_t>::max()
                        : pagination.offset + limit;
  std::span<ScoredItemOf<Item>> all(items);
  if (n > 100 && end < n / 2) {
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(end), items.end(), less);
    items.resize(end);
    all = std::span<ScoredItemOf<Item>>(items);
  }
  stable_sort_shared(all, less);
  std::size_t stop = std::min(end, all.size());
  page.items.reserve(stop - pagination.offset);
  page.scores.reserve(stop - pagination.offset);
  for (std::size_t i = pagination.offset; i < stop; ++i) {
    page.items.push_back(all[i].item);
    page.scores.push_back(all[i].score);
  }
  return page;
}

}  // namespace

// Positions in the one file table break the remaining ties, so the order is
// repeatable whatever order the matcher returned.
bool scored_file_before(const ScoredItem& a, const ScoredItem& b) {
  if (a.score.total != b.score.total) return a.score.total > b.score.total;
  if (a.item->modified != b.item->modified) return a.item->modified > b.item->modified;
  return std::less<const FileItem*>()(a.item, b.item);
}

bool scored_dir_before(const ScoredDirItem& a, const ScoredDirItem& b) {
  if (a.score.total != b.score.total) return a.score.total > b.score.total;
  return std::less<const DirItem*>()(a.item, b.item);
}

SortScratch::Lease::~Lease() {
  if (held_) g_lock.fetch_and(static_cast<std::uint8_t>(~kHeldBit), std::memory_order_release);
}

SortScratch::Lease SortScratch::try_take(std::size_t size) {
  Lease lease;
  std::uint8_t seen = g_lock.load(std::memory_order_relaxed);
  if ((seen & kHeldBit) != 0) return lease;
  if (!g_lock.compare_exchange_strong(seen, static_cast<std::uint8_t>(seen | kHeldBit), std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    return lease;
  }
  lease.held_ = true;
  if (g_capacity < size) {
    // Growing drops the old bytes: a sort only needs scratch space.
    delete[] g_buffer;
    g_buffer = new std::byte[size];
    g_capacity = size;
    g_published_capacity.store(size, std::memory_order_relaxed);
  }
  lease.bytes = g_buffer;
  return lease;
}

std::size_t SortScratch::capacity() { return g_published_capacity.load(std::memory_order_relaxed); }

void sort_scored_items(std::span<ScoredItem> items) { stable_sort_shared(items, scored_file_before); }

void sort_dir_scores(std::span<ScoredDirItem> items) { stable_sort_shared(items, scored_dir_before); }

void sort_name_matches(std::span<drelm::Match> matches, std::span<const std::uint32_t> index_map) {
  stable_sort_shared(matches, [&](const drelm::Match& a, const drelm::Match& b) {
    return index_map[a.index] < index_map[b.index];
  });
}

void sort_grep_candidates(std::span<const FileItem*> files) {
  auto frecency = [](const FileItem* f) {
    return std::int32_t{f->access_frecency.load(std::memory_order_relaxed)} +
           std::int32_t{f->modification_frecency.load(std::memory_order_relaxed)};
  };
  stable_sort_shared(files, [&](const FileItem* a, const FileItem* b) {
    std::int32_t fa = frecency(a), fb = frecency(b);
    if (fa != fb) return fa > fb;
    return a->modified > b->modified;
  });
}

bool watcher_path_before(std::string_view a, std::string_view b) {
  // A separator ends a component, so it sorts below every byte of a name.
  auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return key(a[i]) < key(b[i]);
  }
  return a.size() < b.size();
}

void sort_watcher_paths(std::span<std::string_view> paths) { stable_sort_shared(paths, watcher_path_before); }

SearchPage<FileItem> sort_and_paginate(std::vector<ScoredItem> items, PaginationArgs pagination, bool log_empty) {
  logging::Span span("sort_and_paginate");
  auto entered = span.enter();
  return paginate<FileItem>(std::move(items), pagination, scored_file_before, log_empty);
}

SearchPage<DirItem> sort_and_paginate(std::vector<ScoredDirItem> items, PaginationArgs pagination) {
  logging::Span span("sort_and_paginate");
  auto entered = span.enter();
  return paginate<DirItem>(std::move(items), pagination, scored_dir_before, false);
}

}  // namespace quarn
