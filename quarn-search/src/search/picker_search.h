// The picker's search entry points: the file table, the folder table, and
// both merged into one ranked page. The caller holds the picker's read lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/file_picker.h"
#include "quarn-search/src/ranking/query_match_entry.h"
#include "quarn-search/src/ranking/score.h"

namespace quarn {

struct FuzzySearchOptions {
  std::optional<std::string> current_file;  // relative to the picker's base
  std::optional<std::string> project_path;  // key of the query-history lookup
  PaginationArgs pagination;
  std::size_t max_threads = 0;  // 0: one per processor (4 when unknown)
  std::uint32_t combo_boost_multiplier = 0;
  std::uint32_t min_combo_count = 0;
};

// The query tracker's lookup of the file last chosen for a raw query in a
// project. An empty function stands for "no tracker"; the usage stores fill
// it in when one is installed.
using LastFileForQuery = std::function<std::expected<std::optional<QueryMatchEntry>, Error>(
    std::string_view raw_query, std::string_view project_path, std::uint32_t min_combo_count)>;

struct SearchResult {
  std::vector<const FileItem*> items;
  std::vector<FileScore> scores;  // one per item, same order
  std::size_t total_matched = 0;  // every scored file, before paging
  std::size_t total_files = 0;    // the table's live_count
  std::optional<query::Location> location;
};

struct DirSearchResult {
  std::vector<const DirItem*> items;
  std::vector<FileScore> scores;
  std::size_t total_matched = 0;
  std::size_t total_dirs = 0;
};

// One hit of the mixed search: a file or a folder of the picker's tables.
using MixedItemRef = std::variant<const FileItem*, const DirItem*>;

struct MixedSearchResult {
  std::vector<MixedItemRef> items;
  std::vector<FileScore> scores;
  std::size_t total_matched = 0;
  std::size_t total_files = 0;
  std::size_t total_dirs = 0;
  std::optional<query::Location> location;
};

// The typo allowance for the query's fuzzy text: its first part, or the
// trimmed raw text when it has none.
std::uint16_t max_typos_for_query(const query::QuarnQuery& query);

// Scores the file table and returns the page `options` asks for. A failed
// query-history lookup only loses the boost.
SearchResult fuzzy_search_files(const FilePicker& picker, const query::QuarnQuery& query,
                                const LastFileForQuery& tracker, const FuzzySearchOptions& options);

// Scores the folder table; there is no query-history boost for folders.
DirSearchResult fuzzy_search_dirs(const FilePicker& picker, const query::QuarnQuery& query,
                                  const FuzzySearchOptions& options);

// Files and folders in one page, by total score (files first on ties). A
// raw query ending in "/" or "\" asks for folders only.
MixedSearchResult fuzzy_search_mixed(const FilePicker& picker, const query::QuarnQuery& query,
                                     const LastFileForQuery& tracker, const FuzzySearchOptions& options);

}  // namespace quarn
