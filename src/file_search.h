// The bridge from completion to the file-search engine: one index per
// document folder, and mention queries turned into ranked relative paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/index/shared.h"
#include "quarn-search/src/search/picker_search.h"
#include "src/concurrent_map.h"

namespace tavro {

// One cached folder index, shared between the map and running searches.
struct FileSearchHandle {
  quarn::SharedPicker picker;
  quarn::SharedQueryTracker query_tracker;  // created empty: no query history
};

struct FileSearchResult {
  std::filesystem::path path;  // relative to the searched folder; no trailing separator
  int32_t score;               // higher is better
  bool is_dir;
};

// Canonical folder path to its index. Entries are never removed.
using PickerMap = ConcurrentMap<std::string, std::shared_ptr<FileSearchHandle>>;

// The folder's index, created (and its first scan started) on first use.
// Null when the engine refuses the folder; nothing is cached then, so the
// next request tries again. Of two racing first requests one handle wins.
std::shared_ptr<FileSearchHandle> picker_for_dir(PickerMap& pickers, const std::filesystem::path& folder);

// At most `limit` hits for the query, best score first, equal scores by
// path. Waits up to 2 s for a running scan, then answers from what the
// index holds. Blocks: run it on the blocking pool.
std::vector<FileSearchResult> search_files(const FileSearchHandle& handle, std::string_view query, size_t limit);

// A hit as a relative path; none for the base folder itself.
std::optional<FileSearchResult> search_hit_to_result(const quarn::MixedItemRef& hit, int32_t score,
                                                     const quarn::FilePicker& picker);

// Score descending, then path ascending component by component (a/b before
// a.b), stably.
void sort_search_results(std::vector<FileSearchResult>& results);

}  // namespace tavro
