// The frecency store: recent access times per file in LMDB, and the access
// and modification scores that raise a file in the ranking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/dbs/health.h"
#include "quarn-search/src/dbs/lmdb.h"
#include "quarn-search/src/dbs/records.h"
#include "quarn-search/src/paths/chunk_store.h"
#include "quarn-search/src/table/records.h"

namespace quarn {

// Whole seconds since the UNIX epoch; the system clock unless a test
// injects another. A clock before the epoch reads 0.
using StoreClock = std::function<std::uint64_t()>;
std::uint64_t system_clock_seconds();

inline constexpr std::string_view kFrecencyTarget = "quarn_search::dbs::frecency";
inline constexpr std::string_view kFrecencyLabel = "frecency";

inline constexpr std::size_t kAccessQueueCap = 128;
inline constexpr std::uint64_t kRetentionSeconds = 2592000;  // 30 days

struct FrecencyOptions {
  EnvOptions env;
  StoreClock clock = system_clock_seconds;
  // Called by the clean-up pass between its read and its write, for tests
  // that record an access at exactly that moment.
  std::function<void()> before_purge_write;
};

// Clones share the environment and the health.
struct FrecencyTracker {
  SharedEnv env;
  SharedStoreHealth health;
  MDB_dbi db = 0;
  StoreClock clock;
  std::function<void()> before_purge_write;
};

// Opens the store in `dir`; its access times live in the main database.
Result<FrecencyTracker> open_frecency_tracker(const std::filesystem::path& dir, FrecencyOptions options = {});

// Absent when the file has no entry.
Result<std::optional<AccessTimes>> get_accesses(const FrecencyTracker& store, std::string_view path);
Result<std::size_t> get_access_count(const FrecencyTracker& store, std::string_view path);

// Records one access at now; keeps at most 128 times, none older than 30
// days. A full map drops the access and marks the store unhealthy.
Result<void> track_access(const FrecencyTracker& store, std::string_view path);

// Records one access at now for each path, with track_access's rules and
// stored bytes, in one write transaction: a batch costs one commit. When
// that transaction fails nothing of it is kept and each path is recorded on
// its own, so failures are exactly track_access's. One result per path.
std::vector<Result<void>> track_accesses(const FrecencyTracker& store, std::span<const std::string_view> paths);

// Now minus the newest time (0 when that is in the future); absent without
// an entry or with an empty queue.
Result<std::optional<std::uint64_t>> seconds_since_last_access(const FrecencyTracker& store, std::string_view path);

// The scores never fail: an error counts as no access.
std::int64_t access_frecency_score(const FrecencyTracker& store, std::string_view path, bool ai_mode);
std::int64_t modification_frecency_score(const FrecencyTracker& store, std::uint64_t modified,
                                         std::optional<std::uint32_t> git_status, bool ai_mode);

// The two scores from the times alone, for a given now.
std::int64_t access_score_at(std::span<const std::uint64_t> times, std::uint64_t now, bool ai_mode);
std::int64_t modification_score_at(std::uint64_t modified, std::optional<std::uint32_t> git_status, bool ai_mode,
                                   std::uint64_t now);

// Writes both scores of the item, reading its absolute path as
// write_absolute_path lays it out.
void update_item_frecency(FileItem& item, const FrecencyTracker& store, const ChunkStore& paths,
                          std::string_view base, bool ai_mode);

Result<std::vector<std::pair<std::string, std::size_t>>> frecency_db_stats(const FrecencyTracker& store);

// The clean-up pass: deletes queues with no recent time and drops the stale
// front of the others. Each key is read again inside the write, so an access
// recorded meanwhile survives; a value that does not decode is skipped.
Result<void> purge_stale_data(const FrecencyTracker& store);

}  // namespace quarn
