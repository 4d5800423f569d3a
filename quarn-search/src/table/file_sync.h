// FileSync, the file table of one picker: its records, its path stores and
// the bounds of its sorted runs, which lookups and searches rely on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quarn-search/src/base/stable_vec.h"
#include "quarn-search/src/paths/chunk_store.h"
#include "quarn-search/src/table/records.h"

namespace quarn {

class BigramFilter;
class SharedBigramOverlay;

inline constexpr std::size_t kFileTableSpare = 1024;
// Room for the folders of files added between scans: one for each spare file
// slot, so the folder table is never the first to run out.
inline constexpr std::size_t kDirTableSpare = kFileTableSpare;
inline constexpr std::size_t kOverflowBuilderCapacity = 1024;


// The file table of one picker.
//
// After a scan, files[0, indexable_count) are the indexable items and
// files[indexable_count, base_count) the others; each run is ordered by
// parent_dir, then by file name bytewise. dirs[0, base_dir_count) is ordered
// by path bytewise. Items added later follow base_count, and folders of
// added files follow base_dir_count, in the order they came, their paths in
// the overflow builder's store.
struct FileSync {
  std::optional<std::filesystem::path> git_workdir;
  StableVec<FileItem> files{{}, kFileTableSpare};
  std::size_t indexable_count = 0;
  std::size_t base_count = 0;
  std::size_t live_count = 0;
  StableVec<DirItem> dirs{{}, kDirTableSpare};
  std::size_t base_dir_count = 0;
  std::optional<ChunkedPathStoreBuilder> overflow_builder;
  std::shared_ptr<const BigramFilter> bigram_index;
  std::shared_ptr<SharedBigramOverlay> bigram_overlay;
  std::shared_ptr<const ChunkStore> chunked_paths;

  // The store that holds the item's path; null when it is not there yet.
  const ChunkStore* store_for(const FileItem& item) const;
  const ChunkStore* store_for(const DirItem& dir) const;
};

// A table shows its lengths rather than every record.
std::string debug_form(const FileSync& sync);

}  // namespace quarn
