// Score records and the rules that turn one matcher hit on a file or folder
// into its ranked total: name bonuses, frecency, git, distance and combo.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drelm/src/scoring.h"
#include "quarn-search/src/dbs/records.h"
#include "quarn-search/src/table/file_sync.h"

namespace quarn {

namespace query {
struct QuarnQuery;
}

// 32-bit signed addition that stops at the limits instead of wrapping.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);
std::int32_t saturating_mul(std::int32_t a, std::int32_t b);

namespace match_type {
inline constexpr std::string_view kFuzzyPath = "fuzzy_path";
inline constexpr std::string_view kExactPath = "exact_path";
inline constexpr std::string_view kFuzzyFilename = "fuzzy_filename";
inline constexpr std::string_view kExactFilename = "exact_filename";
inline constexpr std::string_view kFuzzyDirname = "fuzzy_dirname";
inline constexpr std::string_view kExactDirname = "exact_dirname";
inline constexpr std::string_view kFrecency = "frecency";
}  // namespace match_type

// One file's or folder's score: `total` is the saturating sum of the terms.
// `special_filename_bonus` is already counted in `filename_bonus`.
struct FileScore {
  std::int32_t total = 0;
  std::int32_t base_score = 0;
  std::int32_t filename_bonus = 0;
  std::int32_t special_filename_bonus = 0;
  std::int32_t frecency_boost = 0;
  std::int32_t git_status_boost = 0;
  std::int32_t distance_penalty = 0;
  std::int32_t current_file_penalty = 0;
  std::int32_t combo_match_boost = 0;
  std::int32_t path_alignment_bonus = 0;
  bool exact_match = false;
  std::string_view match_type = match_type::kFrecency;  // one of the match_type names

  friend bool operator==(const FileScore&, const FileScore&) = default;
};

template <class Item>
struct ScoredItemOf {
  const Item* item = nullptr;
  FileScore score;
};
using ScoredItem = ScoredItemOf<FileItem>;
using ScoredDirItem = ScoredItemOf<DirItem>;

// Offset and limit of the page wanted; limit 0 means no limit.
struct PaginationArgs {
  std::size_t offset = 0;
  std::size_t limit = 0;
  friend bool operator==(const PaginationArgs&, const PaginationArgs&) = default;
};

// "PaginationArgs { offset: 0, limit: 50 }".
std::string debug_string(const PaginationArgs& pagination);

// The per-search inputs, filled by the picker's search entry.
struct FuzzySearchContext {
  const query::QuarnQuery* query = nullptr;
  std::optional<std::string_view> current_file;  // relative, in the items' path form
  std::string_view project_path;
  std::optional<QueryMatchEntry> combo_entry;
  PaginationArgs pagination;
  std::size_t max_threads = 4;
  std::uint16_t max_typos = 2;
  std::uint32_t combo_boost_multiplier = 0;
  std::uint32_t min_combo_count = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The typo allowance for a query of n bytes: n / 4 above 11 bytes, else 2,
// and at most 6.
std::uint16_t max_typos_for_length(std::size_t n);

// Buffers reused across the items of one pass.
struct ScoreScratch {
  std::string name;
  std::string path;
};

// Name matches of the file-name pass, sorted by the match-list position of
// their file (index_map[name_match.index]); `cursor` walks them in step with
// the match list.
struct NameMatches {
  std::span<const drelm::Match> matches;
  std::span<const std::uint32_t> index_map;
  std::size_t cursor = 0;
};

// Scores the hit `m` on `file`, the match at position j of the match list.
// q is the query text (the first query part) the bonuses compare against.
ScoredItem score_file_item(const drelm::Match& m, std::size_t j, const FileItem& file,
                           const FuzzySearchContext& ctx, std::string_view q, bool path_like,
                           const ChunkStore& store, NameMatches& names, ScoreScratch& scratch);

ScoredDirItem score_dir_item(const drelm::Match& m, const DirItem& dir, const FuzzySearchContext& ctx,
                             std::string_view q, const ChunkStore& store, ScoreScratch& scratch);

// The score of a file when no fuzzy matching runs; nothing for a removed file.
std::optional<ScoredItem> frecency_only_score(const FileItem& file, const FuzzySearchContext& ctx,
                                              const ChunkStore& store, ScoreScratch& scratch);

// 0 for a candidate in or below the current file's folder; otherwise minus
// the number of that folder's components past the point where the two
// paths part, at least -20.
std::int32_t distance_penalty(std::string_view current_file, std::string_view candidate);

// One of the 17 well-known entry-point names (byte for byte).
bool is_special_entry_file(std::string_view name);

}  // namespace quarn
