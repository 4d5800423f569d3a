// Pickers by folder, created on first use, and the mixed search over one of
// them turned into the results completion shows.
#include "src/file_search.h"

#include <algorithm>
#include <chrono>

#include "platform/text/src/utf8.h"
#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/engine/engine_hooks.h"
#include "quarn-search/src/index/file_picker.h"
#include "quarn-search/src/paths/path_writers.h"

namespace tavro {

namespace {

// The longest time search_files waits for a running scan before it answers from the partial index.
constexpr auto kScanWait = std::chrono::seconds(2);
// Passed as max_threads to every search, so one search uses at most four matcher threads.
constexpr size_t kMatcherThreads = 4;

quarn::FilePickerOptions picker_options(std::string base) {
  quarn::FilePickerOptions options = quarn::file_picker_options_default();
  // The index is built for name search only: it has no content cache budget, no warmup and no
  // content indexing.
  options.content_cache_budget.reset();
  options.base_path = std::move(base);
  options.warmup = false;
  options.content_indexing = false;
  options.mode = quarn::EngineMode::Ai;
  // Watching keeps the cached index in step with later changes, because the map never drops it.
  options.watch = true;
  options.follow_links = true;
  options.allow_filesystem_root = false;
  // Neither the file system root nor the home folder is allowed as a base path.
  options.allow_home_dir = false;
  quarn::install_engine_hooks(options);
  return options;
}

}  // namespace

std::shared_ptr<FileSearchHandle> picker_for_dir(PickerMap& pickers, const std::filesystem::path& folder) {
  const std::string& key = folder.native();
  // The fast path: a cached handle is returned under one shard's shared lock, with no engine call.
  if (auto found = pickers.get(key)) return *found;
  // A folder path that is not UTF-8 gets no index and no cache entry, so the next request checks
  // it again.
  if (!text::is_valid_utf8(key)) return nullptr;

  quarn::SharedPicker picker;
  quarn::SharedFrecency frecency = quarn::shared_frecency_new();
  quarn::SharedQueryTracker tracker = quarn::shared_query_tracker_new();
  // When init fails nothing is stored, and the frecency and tracker made above are dropped with
  // it.
  if (!quarn::init_shared_picker(picker, frecency, picker_options(key))) return nullptr;
  auto handle = std::make_shared<FileSearchHandle>(FileSearchHandle{std::move(picker), std::move(tracker)});
  // A racing request may have stored its handle first; then ours is dropped
  // and its scan left to finish on its own.
  return pickers.get_or_insert(key, std::move(handle));
}

std::optional<FileSearchResult> search_hit_to_result(const quarn::MixedItemRef& hit, int32_t score,
                                                     const quarn::FilePicker& picker) {
  const quarn::FileSync& sync = picker.sync_data;
  // A hit points either to a file or to a folder; the file case returns here, and the folder case
  // is handled below.
  if (const quarn::FileItem* const* file = std::get_if<const quarn::FileItem*>(&hit)) {
    const quarn::ChunkStore* store = sync.store_for(**file);
    // A hit whose path store cannot be found is dropped rather than shown with no path.
    if (store == nullptr) return std::nullopt;
    return FileSearchResult{quarn::path_text((*file)->path, *store), score, false};
  }
  const quarn::DirItem* dir = std::get<const quarn::DirItem*>(hit);
  const quarn::ChunkStore* store = sync.store_for(*dir);
  if (store == nullptr) return std::nullopt;
  std::string path = quarn::path_text(dir->path, *store);
  while (!path.empty() && quarn::is_path_separator(path.back())) path.pop_back();
  if (path.empty()) return std::nullopt;
  return FileSearchResult{std::move(path), score, true};
}

void sort_search_results(std::vector<FileSearchResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const FileSearchResult& a, const FileSearchResult& b) {
    // A higher score comes first; on equal scores path::compare orders the paths.
    if (a.score != b.score) return a.score > b.score;
    return a.path.compare(b.path) < 0;
  });
}

std::vector<FileSearchResult> search_files(const FileSearchHandle& handle, std::string_view query, size_t limit) {
  // A search after the time-out answers from whatever the index holds.
  (void)quarn::wait_for_scan(handle.picker, kScanWait);
  quarn::PickerReadGuard guard = handle.picker.read();
  // With no picker in the slot there is nothing to search, and the result is empty.
  if (!guard->has_value()) return {};
  const quarn::FilePicker& picker = **guard;
  auto tracker = quarn::SharedQueryTracker::Lock::read(handle.query_tracker.lock);
  // A tracker that cannot be read-locked also gives an empty result.
  if (!tracker) return {};

  quarn::query::QuarnQuery parsed = quarn::query::parse_query(query);
  quarn::FuzzySearchOptions options;
  options.project_path = picker.base_path.string();
  // Only the first page is asked for, of size limit.
  options.pagination = quarn::PaginationArgs{0, limit};
  options.max_threads = kMatcherThreads;
  quarn::MixedSearchResult found = quarn::fuzzy_search_mixed(picker, parsed, {}, options);

  std::vector<FileSearchResult> results;
  results.reserve(found.items.size());
  for (size_t i = 0; i < found.items.size(); ++i) {
    // Items and scores are read at the same index; hits dropped by search_hit_to_result take their
    // scores with them.
    if (auto r = search_hit_to_result(found.items[i], found.scores[i].total, picker)) results.push_back(std::move(*r));
  }
  sort_search_results(results);
  // A limit of 0 means no cut; otherwise the list is cut after sorting, so the best hits stay.
  if (limit > 0 && results.size() > limit) results.resize(limit);
  return results;
}

}  // namespace tavro
