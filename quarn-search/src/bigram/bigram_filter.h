// The bigram content index: for each byte pair common enough to narrow a
// search, the set of files whose content holds it, and the binary check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/bigram/candidate_set.h"
#include "quarn-search/src/bigram/pair_codes.h"
#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// Largest file the binary check reads.
inline constexpr std::uint64_t kSniffMaxSize = 10485760;
// Bytes of one file the index reads.
inline constexpr std::size_t kIndexReadLimit = 2097152;
// Columns one build can hand out.
inline constexpr std::size_t kMaxColumns = 5000;

// Immutable once built. Bit f of a column stands for file number f, the
// file's position in the list given to the build.
class BigramFilter {
 public:
  BigramFilter() : lookup(kPairCodeCount, kNoColumn) {}
  BigramFilter(BigramFilter&&) = default;
  BigramFilter& operator=(BigramFilter&&) = default;

  // Column number per pair code, kNoColumn for none.
  std::vector<std::uint16_t> lookup;
  // Column c is dense_data[c·words, (c+1)·words).
  std::vector<std::uint64_t> dense_data;
  std::size_t dense_count = 0;
  // ⌈file_count / 64⌉.
  std::size_t words = 0;
  std::size_t file_count = 0;
  // Files whose content was indexed.
  std::size_t populated = 0;
  // Pairs of bytes with one byte between them; absent in a skip index.
  std::unique_ptr<BigramFilter> skip_index;

  // The column of a pair code, none when it has none.
  std::optional<std::span<const std::uint64_t>> column(std::uint16_t code) const;
};

// lookup and dense_data by their counts, the sizes, and the skip index.
std::string debug_form(const BigramFilter& filter);

// Indexes the contents of `files` on the background pool. Sets or clears
// the binary flag of every file it reads. Files that are empty, already
// binary, unreadable or of one byte add no bits; a file longer than the
// read limit stays a candidate for every pair that has a column.
// `first_column` is the first column number handed out; tests start near
// kMaxColumns, which real text cannot reach (at most 4761 pairs occur).
BigramFilter build_bigram_index(std::span<FileItem> files, std::string_view base, const ChunkStore& arena,
                                std::uint32_t first_column = 0);

// The files that can hold `text` as a substring (ASCII case-blind): every
// pair and skip pair of the text that has a column must be present. None
// when no pair of the text has a column.
std::optional<CandidateSet> query_bigram_candidates(const BigramFilter& filter, std::string_view text);

// Sets the binary flag of each listed file of 1 byte to 10 MiB that holds a
// NUL byte, reading the files one after another on the calling thread.
// Empty and larger files are not read.
void sniff_large_files_binary(std::span<FileItem> files, std::string_view base, const ChunkStore& arena);

}  // namespace quarn
