// Which files a content search reads, in which order, and which of them
// make up the requested page; every test runs before any file is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn-search/src/ranking/constraints.h"
#include "quarn-search/src/table/records.h"

namespace quarn {

// Files the content index kept for a pattern: bit i set means file i of the
// table may hold it. Files at `base` or later were added after the index
// was built and are always candidates. `words` holds at least `base` bits.
struct CandidateBits {
  std::vector<std::uint64_t> words;
  std::size_t base = 0;
};

struct CandidatePage {
  std::vector<const FileItem*> files;  // from the page offset on
  std::size_t total = 0;               // candidates before the offset
};

// Walks the set bits below `base` (or every file without bits), keeps files
// that are neither removed nor binary, hold 1 to max_file_size bytes and
// pass the constraints, sorts them by frecency then modification time
// (stable), and cuts the page at file_offset.
CandidatePage select_grep_candidates(std::span<const FileItem> files, std::span<const Constraint> constraints,
                                     const CandidateBits* bits, std::uint64_t max_file_size,
                                     std::uint64_t file_offset, const ChunkStores& stores);

// A copy of the list without its top-level FilePath constraints; a Not is
// kept whole, FilePath inside included.
std::vector<Constraint> drop_file_path_constraints(std::span<const Constraint> constraints);

// select_grep_candidates, and when that page is empty and the list holds a
// FilePath constraint, once more without it.
CandidatePage select_page_with_retry(std::span<const FileItem> files, std::span<const Constraint> constraints,
                                     const CandidateBits* bits, std::uint64_t max_file_size,
                                     std::uint64_t file_offset, const ChunkStores& stores);

// Items whose removed flag is clear.
std::size_t count_live_files(std::span<const FileItem> files);

}  // namespace quarn
