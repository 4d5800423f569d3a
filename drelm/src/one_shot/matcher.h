// One needle prepared for matching (prefilter plus scorer) and the one-shot
// rule that scores each haystack of a slice: strings, file items or folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drelm/src/prefilter/prefilter.h"
#include "drelm/src/scoring.h"
#include "drelm/src/smith_waterman/simd.h"
#include "quarn-search/src/table/records.h"

namespace drelm {

// Backends to use instead of the detected ones (tests and benchmarks).
struct BackendChoice {
  std::optional<SimdBackend> scorer;
  std::optional<PrefilterBackend> prefilter;
};

struct Matcher {
  Prefilter prefilter;
  SimdSmithWaterman smith_waterman;
  std::string needle;
  MatcherConfig config;
  BackendChoice backends;
};

// Longest needle whose best score fits in 16 bits under these weights.
std::size_t needle_bound(const Scoring& scoring);

// Refuses a needle over the bound before allocating anything for it.
std::expected<Matcher, std::string> new_matcher(std::string_view needle, const MatcherConfig& config,
                                                BackendChoice backends = {});
// Both leave the matcher unchanged when the needle would be over the bound.
std::expected<void, std::string> set_matcher_config(Matcher& m, const MatcherConfig& config);
std::expected<void, std::string> set_matcher_needle(Matcher& m, std::string_view needle);

// Each appends one Match per matching haystack, in input order; `index` is
// index_offset plus the position in the slice.
std::expected<void, std::string> match_haystacks(Matcher& m, std::span<const std::string_view> haystacks,
                                                 std::uint32_t index_offset, std::vector<Match>& out);
std::expected<void, std::string> match_file_items(Matcher& m, std::span<const quarn::FileItem> items,
                                                  std::uint32_t index_offset, const quarn::ChunkStore& store,
                                                  std::vector<Match>& out);
std::expected<void, std::string> match_item_refs(Matcher& m, std::span<const quarn::FileItem* const> items,
                                                 std::uint32_t index_offset, const quarn::ChunkStore& store,
                                                 std::vector<Match>& out);
std::expected<void, std::string> match_path_refs(Matcher& m, std::span<const quarn::ChunkedString* const> paths,
                                                 std::uint32_t index_offset, const quarn::ChunkStore& store,
                                                 std::vector<Match>& out);

// Scores with matched positions (clamped into each haystack), on the calling
// thread; sorted by score then index when the config asks for it.
std::expected<std::vector<MatchIndices>, std::string> match_haystacks_with_indices(
    Matcher& m, std::span<const std::string_view> haystacks);

}  // namespace drelm
