// The scoring pass: constraints narrow a picker's items, the query's parts
// are matched, file names get a second look, and every hit is scored.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/ranking/constraints.h"
#include "quarn-search/src/ranking/score.h"
#include "quarn-search/src/ranking/sort_paginate.h"
#include "quarn-search/src/table/file_sync.h"

namespace quarn {

// Pages whose offset plus limit is at most this are gathered by keeping
// only the best hits as they are scored; larger ones keep every hit.
inline constexpr std::size_t kBestItemsMax = 4096;

// Above this many path matches the file-name pass is skipped.
inline constexpr std::size_t kFileNamePassMaxMatches = 15000;

// The matcher weights of file and folder search; the capitalisation and
// matching-case bonuses only count for a query with capitals.
drelm::MatcherConfig search_matcher_config(std::uint16_t max_typos, bool case_aware);

// The query parts as the matcher sees them: when any part holds "/", every
// part with each "/" turned into `separator`, so they compare with stored
// paths; otherwise the parts unchanged.
std::vector<std::string> parts_with_separator(std::span<const std::string_view> parts, char separator);

// Whether any part holds an ASCII capital, or above U+00BF any Unicode
// uppercase letter.
bool has_uppercase(std::span<const std::string_view> parts);

// Scores the files of `range`, whose paths all live in `store`. The result
// is unsorted: one record per hit, in match-list order.
std::vector<ScoredItem> score_file_range(std::span<const FileItem> range, const FuzzySearchContext& ctx,
                                         const ChunkStore& store);

// Scores the whole table and returns the page the context asks for. Items
// from `base_count` on were added after the scan and live in `overflow`;
// the others live in `base`. Either store may be null when it holds nothing.
SearchPage<FileItem> fuzzy_match_and_score_files(std::span<const FileItem> files, std::size_t base_count,
                                                 const FuzzySearchContext& ctx, const ChunkStore* base,
                                                 const ChunkStore* overflow);

// Scores the folders and returns the page the context asks for.
SearchPage<DirItem> fuzzy_match_and_score_dirs(std::span<const DirItem> dirs, const FuzzySearchContext& ctx,
                                               const ChunkStores& stores);

}  // namespace quarn
