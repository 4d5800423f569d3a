// The query tracker: the file last chosen for each query of a project, and
// each project's histories of file-search and grep queries, in LMDB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/dbs/health.h"
#include "quarn-search/src/dbs/lmdb.h"
#include "quarn-search/src/dbs/records.h"

namespace quarn {

inline constexpr std::string_view kQueryTrackerTarget = "quarn_search::dbs::query_tracker";
inline constexpr std::string_view kQueryLabel = "query";
inline constexpr std::size_t kHistoryCap = 128;

struct QueryTrackerOptions {
  EnvOptions env = [] {
    EnvOptions e;
    e.max_dbs = 3;
    return e;
  }();
  StoreClock clock = system_clock_seconds;
};

// Clones share the environment and the health.
struct QueryTracker {
  SharedEnv env;
  SharedStoreHealth health;
  MDB_dbi query_file_entries = 0;
  MDB_dbi query_history_entries = 0;
  MDB_dbi grep_query_history_entries = 0;
  StoreClock clock;
};

Result<QueryTracker> open_query_tracker(const std::filesystem::path& dir, QueryTrackerOptions options = {});

// BLAKE3-256 of project path, "::" and query; InvalidPath when the project
// path is not UTF-8.
Result<StoreKey> compute_query_key(std::string_view project_path, std::string_view query);
// The key of both histories of a project.
Result<StoreKey> history_key(std::string_view project_path);

// The stored entry when its open count is at least min_count.
Result<std::optional<QueryMatchEntry>> get_last_file_for_query(const QueryTracker& tracker,
                                                               std::string_view project_path, std::string_view query,
                                                               std::uint32_t min_count);

// The boost when the stored entry names file_path (compared as paths) and
// was chosen at least twice in a row, else 0.
Result<std::uint32_t> is_last_file_for_query(const QueryTracker& tracker, std::string_view project_path,
                                             std::string_view query, std::string_view file_path,
                                             std::uint32_t boost);

// Records the chosen file and appends the query to the file-search history,
// in one transaction. A full map drops the write and reports success.
Result<void> track_query_completion(const QueryTracker& tracker, std::string_view project_path,
                                    std::string_view query, std::string_view file_path);
Result<void> track_grep_query(const QueryTracker& tracker, std::string_view project_path, std::string_view query);

// The query at `offset` from the newest (0 is the newest).
Result<std::optional<std::string>> get_historical_query(const QueryTracker& tracker, std::string_view project_path,
                                                        std::size_t offset);
Result<std::optional<std::string>> get_historical_grep_query(const QueryTracker& tracker,
                                                             std::string_view project_path, std::size_t offset);

Result<std::vector<std::pair<std::string, std::size_t>>> query_db_stats(const QueryTracker& tracker);

// Appends inside the caller's write transaction and keeps the newest 128.
// A query that is not valid UTF-8 is stored with replacement characters, so
// the history always decodes.
Result<void> append_history(MDB_dbi db, Txn& txn, const StoreKey& key, std::string_view query,
                            std::uint64_t timestamp);

// Component by component: "a//b" and "a/./b/" name the same path as "a/b".
bool same_path(std::string_view a, std::string_view b);

}  // namespace quarn
