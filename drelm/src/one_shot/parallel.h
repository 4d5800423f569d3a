// Matching one needle against a large list on worker tasks of the engine's
// search pool that claim 512-haystack chunks from a shared counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drelm/src/scoring.h"
#include "quarn-search/src/table/records.h"

namespace drelm {

inline constexpr std::size_t kParallelChunk = 512;

// Called on a worker with each run of matches it has just found, and the
// worker's number (below the thread count): work on the matches can then
// happen while they are still in the worker's cache. The runs together are
// every match. Not called for an empty needle.
using MatchRuns = std::function<void(std::size_t worker, std::span<const Match> found)>;

// A caller that takes the matches as they are found, and wants the list
// itself only while it is short: once the workers together have found more
// than `keep_at_most`, each drops what it holds, so counting most of a large
// table costs no list of it.
struct MatchStream {
  MatchRuns runs;
  std::size_t keep_at_most = SIZE_MAX;
};

struct StreamedMatches {
  std::vector<Match> list;  // every match, as the unstreamed call gives them; empty when total > keep_at_most
  std::size_t total = 0;    // every match found
};

// With config.sort: score descending, then index ascending. Without it the
// workers' lists are concatenated in worker order. All workers have ended
// when these return.
std::expected<std::vector<Match>, std::string> match_haystacks_parallel(
    std::string_view needle, std::span<const std::string_view> haystacks, const MatcherConfig& config,
    std::size_t threads);
std::expected<std::vector<Match>, std::string> match_items_parallel_paths(
    std::string_view needle, std::span<const quarn::FileItem> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads);
std::expected<std::vector<Match>, std::string> match_items_parallel(
    std::string_view needle, std::span<const quarn::FileItem* const> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads);
// The same two, with the matches handed to `stream` as they are found.
std::expected<StreamedMatches, std::string> stream_items_parallel_paths(
    std::string_view needle, std::span<const quarn::FileItem> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads, const MatchStream& stream);
std::expected<StreamedMatches, std::string> stream_items_parallel(
    std::string_view needle, std::span<const quarn::FileItem* const> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads, const MatchStream& stream);
std::expected<std::vector<Match>, std::string> match_item_refs_parallel(
    std::string needle, std::span<const quarn::FileItem* const> items, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads);
std::expected<std::vector<Match>, std::string> match_items_parallel_dirs(
    std::string_view needle, std::span<const quarn::ChunkedString* const> paths, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads);
std::expected<std::vector<Match>, std::string> match_dir_refs_parallel(
    std::string needle, std::span<const quarn::ChunkedString* const> paths, const quarn::ChunkStore& store,
    const MatcherConfig& config, std::size_t threads);

}  // namespace drelm
