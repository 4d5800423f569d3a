// The bridge from completion to the file-search engine: one index per
// document folder, and mention queries turned into ranked relative paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/concurrent_map.h"

namespace tavro {

// One cached folder index. The engine's picker and query tracker join it
// when the engine lands; until then no folder gets an index.
struct FileSearchHandle {};

struct FileSearchResult {
  std::filesystem::path path;  // relative to the searched folder; no trailing separator
  int32_t score;               // higher is better
  bool is_dir;
};

// Canonical folder path to its index. Entries are never removed.
using PickerMap = ConcurrentMap<std::string, std::shared_ptr<FileSearchHandle>>;

// The folder's index, created on first use; null when none can be made.
std::shared_ptr<FileSearchHandle> picker_for_dir(PickerMap& pickers, const std::filesystem::path& folder);

// At most `limit` hits for the query, best first.
std::vector<FileSearchResult> search_files(const FileSearchHandle& handle, std::string_view query, size_t limit);

}  // namespace tavro
