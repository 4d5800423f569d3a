// The fuzzy content search: the matcher settings and acceptance limits
// derived from the text, and the worker that scores every line of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "drelm/src/one_shot/matcher.h"
#include "quarn-search/src/grep/workers.h"

namespace quarn {

// Derived once per search from the text of L bytes.
struct FuzzyGrepParams {
  std::size_t needle_len = 0;
  std::size_t max_typos = 0;   // min(L / 3, 2)
  std::uint16_t min_score = 0;  // (L * 800) / 100 in 16-bit arithmetic
  std::size_t max_span = 0;    // 3L
  std::size_t max_gaps = 0;    // max(L / 3, 2)
  // Each byte in ASCII lower then upper case, first occurrences only.
  std::vector<unsigned char> needle_bytes;
  // Distinct case-folded bytes less max_typos, at least 0.
  std::size_t min_distinct = 0;
};

FuzzyGrepParams fuzzy_grep_params(std::string_view text);

// The matcher configuration of a fuzzy grep; the capitalization bonus is
// off when case is ignored.
drelm::MatcherConfig fuzzy_grep_matcher_config(std::string_view text, bool ignore_case);

// Each character's byte range; invalid bytes count as one character each.
std::vector<std::pair<std::size_t, std::size_t>> collect_char_ranges(std::string_view text);

// Whether sorted matched positions lie close enough together.
bool fuzzy_line_accepted(std::span<const std::size_t> positions, const FuzzyGrepParams& params);

// Merged byte ranges of the characters that hold the matched positions.
MatchRanges fuzzy_match_ranges(std::string_view line, std::span<const std::size_t> positions);

// One worker: its own matcher copy and read buffer.
struct FuzzyWorker {
  drelm::Matcher matcher;
  ReadBuffer buffer;
};

std::optional<FileGrepResult> fuzzy_grep_file(const FileItem& item, std::size_t index_in_batch,
                                              std::size_t batch_start, FuzzyWorker& worker, SearchControl& control,
                                              const FuzzyGrepParams& params, const WorkerShared& shared);

}  // namespace quarn
