// What each picker search hands to the scoring pass, how the mixed search
// merges the file and folder pages, and the events each search logs.
#include "quarn-search/src/search/picker_search.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/base/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/paths/path_writers.h"
#include "quarn-search/src/ranking/score_pass.h"

namespace quarn {

namespace {

// Logging target that the file, folder and mixed searches share, so their events are filtered
// together.
constexpr std::string_view kTarget = "quarn_search::file_picker";

// Renders an optional string in a debug form: a value gives Some("…") with the text quoted by
// text::debug_quoted, and an empty optional gives None.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + text::debug_quoted(*text) + ")" : "None";
}

// A request of 0 threads means one per processor. hardware_concurrency may itself report 0, and
// then 4 is used.
std::size_t resolve_threads(std::size_t t) {
  if (t != 0) return t;
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

// Clamps at the largest size_t instead of wrapping, so an offset plus a huge limit still makes a
// usable end bound.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// Copies the options into the context the scoring pass reads. The query is kept by address, so it
// must outlive the context.
FuzzySearchContext make_context(const query::QuarnQuery& query, const FuzzySearchOptions& options,
                                std::chrono::steady_clock::time_point start) {
  FuzzySearchContext ctx;
  ctx.query = &query;
  if (options.current_file) ctx.current_file = *options.current_file;
  if (options.project_path) ctx.project_path = *options.project_path;
  ctx.pagination = options.pagination;
  ctx.max_threads = resolve_threads(options.max_threads);
  ctx.max_typos = max_typos_for_query(query);
  ctx.combo_boost_multiplier = options.combo_boost_multiplier;
  ctx.min_combo_count = options.min_combo_count;
  ctx.start = start;
  return ctx;
}

// The page [o, o + l) of the merged hits; empty when o is past their end.
void take_page(std::vector<MixedItemRef>& items, std::vector<FileScore>& scores, std::size_t offset,
               std::size_t limit, MixedSearchResult& out) {
  // Leaves out.items and out.scores untouched (empty) when the offset is at or past the end. Items
  // and scores are always cut at the same bounds, so they stay paired.
  if (offset >= items.size()) return;
  // With 25 hits, offset 20 and limit 10, the end is min(25, 30) = 25, so the page is hits 20..24.
  std::size_t end = std::min(items.size(), saturating_add(offset, limit));
  out.items.assign(items.begin() + static_cast<std::ptrdiff_t>(offset), items.begin() + static_cast<std::ptrdiff_t>(end));
  out.scores.assign(scores.begin() + static_cast<std::ptrdiff_t>(offset), scores.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

std::uint16_t max_typos_for_query(const query::QuarnQuery& query) {
  std::span<const std::string_view> parts = query.fuzzy_query.parts();
  // A query with no fuzzy parts, for example one made only of filters, falls back to the trimmed
  // raw text.
  std::string_view text = parts.empty() ? text::trim_white_space(query.raw_query) : parts[0];
  // The length counts as a 16-bit value, as the matcher's needle does.
  return max_typos_for_length(static_cast<std::uint16_t>(text.size()));
}

SearchResult fuzzy_search_files(const FilePicker& picker, const query::QuarnQuery& query,
                                const QueryTracker* tracker, const FuzzySearchOptions& options) {
  logging::Span span("Fuzzy file search", {{"query", query.raw_query}});
  auto entered = span.enter();
  auto start = std::chrono::steady_clock::now();
  FuzzySearchContext ctx = make_context(query, options, start);
  logging::debug(kTarget, "Fuzzy search",
                 {{"raw_query", query.raw_query},
                  {"pagination", debug_string(options.pagination)},
                  {"max_threads", ctx.max_threads},
                  {"current_file", debug_optional(options.current_file)}});
  // The history boost is looked up only when there is both a tracker and a project path to key it
  // by.
  if (tracker != nullptr && options.project_path) {
    auto entry = get_last_file_for_query(*tracker, *options.project_path, query.raw_query, options.min_combo_count);
    // The outer check skips a failed lookup and the inner one skips "no entry", so either leaves
    // combo_entry unset and only the boost is lost.
    if (entry && *entry) ctx.combo_entry = std::move(**entry);
  }

  const FileSync& sync = picker.sync_data;
  // A null overflow store tells the scorer that every path lives in the main chunked store.
  const ChunkStore* overflow = sync.overflow_builder ? &sync.overflow_builder->store() : nullptr;
  SearchPage<FileItem> page =
      fuzzy_match_and_score_files(sync.files.view(), sync.base_count, ctx, sync.chunked_paths.get(), overflow);
  logging::info(kTarget, "Fuzzy search completed",
                {{"query", query.raw_query},
                 {"completed_in", format_elapsed(std::chrono::steady_clock::now() - start)},
                 {"total_matched", page.total_matched},
                 {"returned_count", page.items.size()},
                 {"pagination", debug_string(options.pagination)}});

  SearchResult result;
  result.items = std::move(page.items);
  result.scores = std::move(page.scores);
  result.total_matched = page.total_matched;
  // Reports the live count rather than the table's length, so removed entries are not counted.
  result.total_files = sync.live_count;
  result.location = query.location;
  return result;
}

DirSearchResult fuzzy_search_dirs(const FilePicker& picker, const query::QuarnQuery& query,
                                  const FuzzySearchOptions& options) {
  auto start = std::chrono::steady_clock::now();
  FuzzySearchContext ctx = make_context(query, options, start);
  const FileSync& sync = picker.sync_data;
  const ChunkStore* overflow = sync.overflow_builder ? &sync.overflow_builder->store() : nullptr;
  SearchPage<DirItem> page =
      fuzzy_match_and_score_dirs(sync.dirs.view(), ctx, ChunkStores{sync.chunked_paths.get(), overflow});
  logging::info(kTarget, "Directory search completed",
                {{"query", query.raw_query},
                 {"completed_in", format_elapsed(std::chrono::steady_clock::now() - start)},
                 {"total_matched", page.total_matched},
                 {"returned_count", page.items.size()}});

  DirSearchResult result;
  result.items = std::move(page.items);
  result.scores = std::move(page.scores);
  result.total_matched = page.total_matched;
  // Walks the whole folder table on every search to count only the folders not marked removed.
  result.total_dirs = static_cast<std::size_t>(
      std::count_if(sync.dirs.begin(), sync.dirs.end(), [](const DirItem& d) { return !d.is_removed(); }));
  return result;
}

MixedSearchResult fuzzy_search_mixed(const FilePicker& picker, const query::QuarnQuery& query,
                                     const QueryTracker* tracker, const FuzzySearchOptions& options) {
  const std::size_t offset = options.pagination.offset;
  // A limit of 0 means a page of 100.
  const std::size_t limit = options.pagination.limit == 0 ? 100 : options.pagination.limit;
  // Each kind is fetched from rank 0 up to twice offset + limit, so the merged list can be paged
  // afterwards. For example, offset 20 and limit 10 give fetch = 60.
  const std::size_t fetch = saturating_add(saturating_add(offset, limit), saturating_add(offset, limit));
  // A rule of the query language, the same on every platform.
  const bool dirs_only =
      !query.raw_query.empty() && (query.raw_query.back() == '/' || query.raw_query.back() == '\\');

  FuzzySearchOptions fetch_options = options;
  // Both sub-searches start at offset 0; the requested offset is applied only once, by take_page
  // after the merge.
  fetch_options.pagination = PaginationArgs{0, fetch};
  DirSearchResult dirs;
  std::optional<SearchResult> found_files;
  if (dirs_only) {
    dirs = fuzzy_search_dirs(picker, query, fetch_options);
  } else {
    // The folder search runs beside the file search instead of before it,
    // so a keystroke does not wait for the two one after the other.
    std::optional<DirSearchResult> found_dirs;
    {
      TaskScope scope(search_pool());
      scope.spawn([&] { found_dirs = fuzzy_search_dirs(picker, query, fetch_options); });
      found_files = fuzzy_search_files(picker, query, tracker, fetch_options);
      // If the spawned folder search did not finish cleanly, its partial result is dropped. The
      // check on the next line then runs the folder search again on this thread.
      if (!scope.wait()) found_dirs.reset();
    }
    dirs = found_dirs ? std::move(*found_dirs) : fuzzy_search_dirs(picker, query, fetch_options);
  }

  MixedSearchResult result;
  result.location = query.location;
  result.total_dirs = dirs.total_dirs;
  std::vector<MixedItemRef> hits;
  std::vector<FileScore> scores;

  // In folders-only mode the folder ranking is used as it stands, but total_files still reports
  // the file table's live count.
  if (dirs_only) {
    hits.assign(dirs.items.begin(), dirs.items.end());
    scores = std::move(dirs.scores);
    result.total_matched = dirs.total_matched;
    result.total_files = picker.sync_data.live_count;
    take_page(hits, scores, offset, limit, result);
    return result;
  }

  SearchResult files = std::move(*found_files);
  std::size_t n = files.items.size() + dirs.items.size();
  // Ranks into the concatenated list; the stable sort keeps files before
  // folders on equal totals, and each kind in its own order.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Indices below the file count refer to files and the rest to folders. With 3 files and 2
  // folders, index 4 is dirs[1].
  auto total_of = [&](std::uint32_t i) {
    return i < files.items.size() ? files.scores[i].total : dirs.scores[i - files.items.size()].total;
  };
  // Sorting indices keeps the two result vectors in place. The comparison is strictly greater, so
  // equal totals keep their concatenated order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return total_of(a) > total_of(b); });
  hits.reserve(n);
  scores.reserve(n);
  for (std::uint32_t i : order) {
    if (i < files.items.size()) {
      hits.emplace_back(files.items[i]);
      scores.push_back(files.scores[i]);
    } else {
      hits.emplace_back(dirs.items[i - files.items.size()]);
      scores.push_back(dirs.scores[i - files.items.size()]);
    }
  }
  // Both totals count hits before paging, so the sum can exceed the number of items fetched.
  result.total_matched = saturating_add(files.total_matched, dirs.total_matched);
  result.total_files = files.total_files;
  take_page(hits, scores, offset, limit, result);
  return result;
}

}  // namespace quarn
