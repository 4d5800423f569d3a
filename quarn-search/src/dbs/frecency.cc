// Frecency store operations. Each write reads, updates and puts its queue in
// one write transaction, so two writers of one file never lose an access.
#include "quarn-search/src/dbs/frecency.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/blake3/src/blake3.h"
#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/path_writers.h"

namespace quarn {
namespace {

// A git status earns a modification score only when it shares at least one bit with this mask; any
// other status scores 0.
constexpr std::uint32_t kChangedMask = 0x983;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kScoreKnee = 10.0;

struct ModificationPoint {
  std::uint64_t age;
  std::int64_t score;
};
// Ages in seconds, ascending, each paired with the score a file earns at exactly that age;
// modification_score_at interpolates between neighbours and scores 0 past the last point.
constexpr std::array<ModificationPoint, 5> kNormalPoints = {{{120, 16}, {900, 8}, {3600, 4}, {86400, 2}, {604800, 1}}};
// The same curve on a shorter time scale: a modification in ai_mode falls to 1 after 14400 seconds
// instead of 604800.
constexpr std::array<ModificationPoint, 5> kAiPoints = {{{30, 16}, {300, 8}, {900, 4}, {3600, 2}, {14400, 1}}};

// Saturates at 0 so a clock earlier than the window does not wrap around to a huge cutoff.
std::uint64_t cutoff_before(std::uint64_t now, std::uint64_t window) { return now > window ? now - window : 0; }

Error frecency_error(ErrorKind kind, int rc) { return db_error(kind, kFrecencyLabel, rc); }

Result<StoreKey> path_key(std::string_view path) {
  // UTF-8 is checked before the length test, so an invalid path is an error even when it is too
  // long to get a key.
  if (!text::is_valid_utf8(path)) return std::unexpected(Error::invalid_path(std::filesystem::path(std::string(path))));
  return text_key(path);
}

// A path longer than the index's path buffer gets no key and no record:
// the index cannot write it whole, and its cut form names another file.
bool has_key(std::string_view path) { return path.size() <= kPathBufferSize; }

// Index of the first time at or after the cutoff; times.size() when none is.
std::size_t first_recent(std::span<const std::uint64_t> times, std::uint64_t cutoff) {
  // Assumes the times are stored oldest first, so every time from the returned index on is also
  // recent.
  auto it = std::find_if(times.begin(), times.end(), [&](std::uint64_t t) { return t >= cutoff; });
  return static_cast<std::size_t>(it - times.begin());
}

// A NaN sum scores 0, and values beyond the int64 range clamp to its ends instead of overflowing
// the cast.
std::int64_t rounded_score(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int16_t to_i16(std::int64_t v) {
  // Scores are stored in 16-bit item fields, so out-of-range values clamp rather than wrap.
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

enum class PurgeAction : std::uint8_t { Keep, Delete, Prune };

// Sets `first` for the caller's pruning. For example, times {100, 200, 300} with cutoff 250 give
// first 2 and Prune, keeping {300}. Cutoff 400 gives Delete, and cutoff 50 gives Keep.
PurgeAction purge_action(const AccessTimes& times, std::uint64_t cutoff, std::size_t& first) {
  first = first_recent(times, cutoff);
  if (first == times.size()) return PurgeAction::Delete;
  return first > 0 ? PurgeAction::Prune : PurgeAction::Keep;
}

StoreKey key_from_bytes(std::string_view bytes) {
  StoreKey key{};
  // Copies at most the key's size. A shorter byte string leaves the rest of the key zero-filled.
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
  return key;
}

void log_skipped(std::string_view key_bytes, DecodeError error) {
  logging::warn(kFrecencyTarget, "Frecency GC skipped an entry that does not decode",
                {{"key", blake3::to_hex({reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size()})}, {"error", decode_error_message(error)}});
}

}  // namespace

std::uint64_t system_clock_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before the epoch gives 0 rather than a negative value cast to unsigned.
  return secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
}

Result<FrecencyTracker> open_frecency_tracker(const std::filesystem::path& dir, FrecencyOptions options) {
  auto opened = LmdbStore::open(dir, kFrecencyLabel, options.env, {});
  if (!opened) return std::unexpected(opened.error());
  FrecencyTracker store;
  store.env = std::move(opened->env);
  store.health = store_health_new();
  // The tracker stores only the first database the open returns.
  store.db = opened->dbs.front();
  // An empty clock in the options falls back to the system clock.
  store.clock = options.clock ? std::move(options.clock) : StoreClock(system_clock_seconds);
  store.before_purge_write = std::move(options.before_purge_write);
  return store;
}

Result<std::optional<AccessTimes>> get_accesses(const FrecencyTracker& store, std::string_view path) {
  auto key = path_key(path);
  if (!key) return std::unexpected(key.error());
  // A path too long for a key reads as having no entry, without opening a transaction.
  if (!has_key(path)) return std::nullopt;
  auto txn = Txn::begin(*store.env, /*read_only=*/true);
  if (!txn) return std::unexpected(frecency_error(ErrorKind::DbStartReadTxn, txn.error()));
  std::string_view value;
  int rc = txn->get(store.db, *key, value);
  std::optional<AccessTimes> times;
  if (rc == 0) {
    auto decoded = decode_access_times(value);
    if (!decoded) return std::unexpected(Error::db(ErrorKind::DbRead, std::string(kFrecencyLabel),
                                                   decode_error_source(decoded.error())));
    times = std::move(*decoded);
  } else if (rc != MDB_NOTFOUND) {
    return std::unexpected(frecency_error(ErrorKind::DbRead, rc));
  }
  if (int c = txn->commit(); c != 0) return std::unexpected(frecency_error(ErrorKind::DbCommit, c));
  return times;
}

Result<std::size_t> get_access_count(const FrecencyTracker& store, std::string_view path) {
  auto times = get_accesses(store, path);
  if (!times) return std::unexpected(times.error());
  // A file with no entry counts 0 accesses.
  return *times ? (*times)->size() : 0;
}

namespace {

// A path's queue after one more access at `now`, read inside the write
// transaction. A stored value that does not decode is replaced.
struct NextQueue {
  AccessTimes times;
  std::optional<DecodeError> replaced;
};

// When the stored value does not decode, `times` stays empty and the new queue holds only `now`.
// The bad value is overwritten on put.
Result<NextQueue> queue_after_access(const Txn& txn, MDB_dbi db, const StoreKey& key, std::uint64_t now) {
  NextQueue next;
  std::string_view value;
  if (int rc = txn.get(db, key, value); rc == 0) {
    auto decoded = decode_access_times(value);
    if (decoded) {
      next.times = std::move(*decoded);
    } else {
      next.replaced = decoded.error();
    }
  } else if (rc != MDB_NOTFOUND) {
    return std::unexpected(frecency_error(ErrorKind::DbRead, rc));
  }
  AccessTimes& times = next.times;
  const std::uint64_t cutoff = cutoff_before(now, kRetentionSeconds);
  std::size_t drop = 0;
  while (drop < times.size() && (times.size() - drop > kAccessQueueCap - 1 || times[drop] < cutoff)) ++drop;
  times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(drop));
  // Appended last, so the back of the queue is always the newest time, which
  // seconds_since_last_access reads.
  times.push_back(now);
  return next;
}

void log_replaced(std::string_view path, DecodeError error) {
  logging::warn(kFrecencyTarget, "Replacing frecency entry that does not decode",
                {{"path", path}, {"error", decode_error_message(error)}});
}

void log_tracking(std::string_view path, std::size_t accesses) {
  logging::debug(kFrecencyTarget, "Tracking access", {{"path", path}, {"accesses", accesses}});
}

struct BatchEntry {
  std::size_t index;
  std::size_t accesses;
  std::optional<DecodeError> replaced;
};

// Puts every valid path's new queue and commits once. False when any step
// fails; the transaction is then aborted and nothing was logged.
bool write_batch(const FrecencyTracker& store, std::span<const std::string_view> paths,
                 const std::vector<std::optional<StoreKey>>& keys) {
  auto txn = Txn::begin(*store.env, /*read_only=*/false);
  if (!txn) return false;
  std::vector<BatchEntry> written;
  written.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!keys[i]) continue;
    // The clock is read once per path, so paths in one batch may get different times.
    auto next = queue_after_access(*txn, store.db, *keys[i], store.clock());
    if (!next) return false;
    if (txn->put(store.db, *keys[i], encode_access_times(next->times)) != 0) return false;
    // Logging is deferred: only the index, count and decode error are kept until the commit
    // succeeds.
    written.push_back({i, next->times.size(), next->replaced});
  }
  if (txn->commit() != 0) return false;
  // Logged once the batch is kept, so a batch redone path by path does not
  // log its paths twice.
  for (const BatchEntry& e : written) {
    if (e.replaced) log_replaced(paths[e.index], *e.replaced);
    log_tracking(paths[e.index], e.accesses);
  }
  return true;
}

}  // namespace

Result<void> track_access(const FrecencyTracker& store, std::string_view path) {
  auto key = path_key(path);
  if (!key) return std::unexpected(key.error());
  // A path too long for a key is silently not tracked and reports success.
  if (!has_key(path)) return {};
  auto txn = Txn::begin(*store.env, /*read_only=*/false);
  if (!txn) return std::unexpected(frecency_error(ErrorKind::DbStartWriteTxn, txn.error()));

  auto next = queue_after_access(*txn, store.db, *key, store.clock());
  if (!next) return std::unexpected(next.error());
  // This is logged before the put and commit, so these lines appear even when the write is later
  // dropped.
  if (next->replaced) log_replaced(path, *next->replaced);
  log_tracking(path, next->times.size());

  if (int rc = txn->put(store.db, *key, encode_access_times(next->times)); rc != 0) {
    txn->abort();
    // Only a full map is swallowed. Every other put error is returned to the caller.
    if (rc != MDB_MAP_FULL) return std::unexpected(frecency_error(ErrorKind::DbWrite, rc));
    mark_store_unhealthy(*store.health, kReasonMapFullOnPut);
    logging::error(kFrecencyTarget,
                   "Frecency DB hit MDB_MAP_FULL; dropping write — db will be erased on next open via "
                   "LmdbStore::erase_if_oversized",
                   {{"path", path}});
    return {};
  }
  if (int rc = txn->commit(); rc != 0) {
    // Unlike a full map on put, a full map on commit is still returned as an error after the store
    // is marked unhealthy.
    if (rc == MDB_MAP_FULL) {
      mark_store_unhealthy(*store.health, kReasonMapFullOnCommit);
      logging::error(kFrecencyTarget, "Frecency DB hit MDB_MAP_FULL on commit; dropping write", {{"path", path}});
    }
    return std::unexpected(frecency_error(ErrorKind::DbCommit, rc));
  }
  return {};
}

std::vector<Result<void>> track_accesses(const FrecencyTracker& store, std::span<const std::string_view> paths) {
  // Default results are successes, so paths skipped for length keep success. Invalid paths get
  // their error here and are never retried.
  std::vector<Result<void>> results(paths.size());
  std::vector<std::optional<StoreKey>> keys(paths.size());
  bool any = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto key = path_key(paths[i]);
    if (!key) {
      results[i] = std::unexpected(key.error());
    } else if (has_key(paths[i])) {
      keys[i] = *key;
      any = true;
    }
  }
  // With no keyed path, no transaction is opened at all.
  if (!any || write_batch(store, paths, keys)) return results;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The fallback records each path with its own transaction and clock reading, overwriting only
    // keyed paths' results.
    if (keys[i]) results[i] = track_access(store, paths[i]);
  }
  return results;
}

Result<std::optional<std::uint64_t>> seconds_since_last_access(const FrecencyTracker& store, std::string_view path) {
  auto times = get_accesses(store, path);
  if (!times) return std::unexpected(times.error());
  if (!*times || (*times)->empty()) return std::optional<std::uint64_t>{};
  const std::uint64_t now = store.clock();
  const std::uint64_t newest = (*times)->back();
  // A newest time after now, as from a clock that stepped back, yields 0 rather than wrapping.
  return std::optional<std::uint64_t>{now > newest ? now - newest : 0};
}

std::int64_t access_score_at(std::span<const std::uint64_t> times, std::uint64_t now, bool ai_mode) {
  // Only accesses within the last 7 days in ai_mode, or 30 days otherwise, count toward the score.
  const std::uint64_t window = ai_mode ? 604800 : 2592000;
  const double k = ai_mode ? -0.231 : -0.0693;
  const std::uint64_t cutoff = cutoff_before(now, window);
  double sum = 0.0;
  // Walks newest to oldest and stops at the first time before the cutoff, relying on ascending
  // order.
  for (auto it = times.rbegin(); it != times.rend() && *it >= cutoff; ++it) {
    double days = static_cast<double>(now > *it ? now - *it : 0) / kSecondsPerDay;
    // Each access decays with its age in days. For example, without ai_mode an access now adds 1
    // and one 10 days old adds about exp(-0.693) ≈ 0.5.
    sum += std::exp(days * k);
  }
  // Sums above the knee grow only by their square root. For example, a sum of 14 gives 10 +
  // sqrt(4) = 12, and a sum of 3.4 rounds to 3.
  return rounded_score(sum <= kScoreKnee ? sum : kScoreKnee + std::sqrt(sum - kScoreKnee));
}

std::int64_t access_frecency_score(const FrecencyTracker& store, std::string_view path, bool ai_mode) {
  auto times = get_accesses(store, path);
  // A read error, a missing entry and an empty queue all score 0.
  if (!times || !*times || (*times)->empty()) return 0;
  return access_score_at(**times, store.clock(), ai_mode);
}

std::int64_t modification_score_at(std::uint64_t modified, std::optional<std::uint32_t> git_status, bool ai_mode,
                                   std::uint64_t now) {
  if (!git_status || (*git_status & kChangedMask) == 0) return 0;
  // A modification time in the future counts as age 0, the top score.
  const std::uint64_t age = now > modified ? now - modified : 0;
  const auto& points = ai_mode ? kAiPoints : kNormalPoints;
  if (age <= points[0].age) return 16;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].age < age) continue;
    if (points[i].age == age) return points[i].score;
    const ModificationPoint& a = points[i - 1];
    const ModificationPoint& b = points[i];
    // Integer linear interpolation, truncated. For example, age 500 without ai_mode lies between
    // (120, 16) and (900, 8): 16 - (8 × 380) / 780 = 16 - 3 = 13.
    return a.score - ((a.score - b.score) * static_cast<std::int64_t>(age - a.age)) /
                         static_cast<std::int64_t>(b.age - a.age);
  }
  return 0;
}

std::int64_t modification_frecency_score(const FrecencyTracker& store, std::uint64_t modified,
                                         std::optional<std::uint32_t> git_status, bool ai_mode) {
  return modification_score_at(modified, git_status, ai_mode, store.clock());
}

void update_item_frecency(FileItem& item, const FrecencyTracker& store, const ChunkStore& paths,
                          std::string_view base, bool ai_mode) {
  PathBuffer buf;
  // A path too long for the buffer has no key: its cut form is another file's.
  std::optional<std::string_view> path = whole_absolute_path(item.path, paths, base, buf);
  // A path that cannot be built whole gets access score 0 instead of a lookup under another file's
  // name.
  item.access_frecency.store(path ? to_i16(access_frecency_score(store, *path, ai_mode)) : 0,
                             std::memory_order_relaxed);
  item.modification_frecency.store(
      to_i16(modification_frecency_score(store, item.modified, item.git_status(), ai_mode)),
      std::memory_order_relaxed);
}

Result<std::vector<std::pair<std::string, std::size_t>>> frecency_db_stats(const FrecencyTracker& store) {
  auto txn = Txn::begin(*store.env, /*read_only=*/true);
  if (!txn) return std::unexpected(frecency_error(ErrorKind::DbStartReadTxn, txn.error()));
  std::size_t count = 0;
  if (int rc = txn->entries(store.db, count); rc != 0) return std::unexpected(frecency_error(ErrorKind::DbRead, rc));
  // The count is the number of keyed files in the store's database.
  return std::vector<std::pair<std::string, std::size_t>>{{"absolute_frecency_entries", count}};
}

Result<void> purge_stale_data(const FrecencyTracker& store) {
  const std::uint64_t cutoff = cutoff_before(store.clock(), kRetentionSeconds);

  MDB_dbi db = 0;
  {
    auto txn = Txn::begin(*store.env, /*read_only=*/true);
    if (!txn) return std::unexpected(frecency_error(ErrorKind::DbStartReadTxn, txn.error()));
    // A null name opens the environment's main database, where the tracker's queues live. It is
    // created in a separate write transaction only if missing.
    int rc = mdb_dbi_open(txn->raw(), nullptr, 0, &db);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(frecency_error(ErrorKind::DbOpen, rc));
    if (int c = txn->commit(); c != 0) return std::unexpected(frecency_error(ErrorKind::DbCommit, c));
    if (rc == MDB_NOTFOUND) {
      auto wtxn = Txn::begin(*store.env, /*read_only=*/false);
      if (!wtxn) return std::unexpected(frecency_error(ErrorKind::DbStartWriteTxn, wtxn.error()));
      if (int c = mdb_dbi_open(wtxn->raw(), nullptr, MDB_CREATE, &db); c != 0) {
        return std::unexpected(frecency_error(ErrorKind::DbCreate, c));
      }
      if (int c = wtxn->commit(); c != 0) return std::unexpected(frecency_error(ErrorKind::DbCommit, c));
    }
  }

  std::vector<StoreKey> to_delete;
  std::vector<StoreKey> to_prune;
  {
    auto txn = Txn::begin(*store.env, /*read_only=*/true);
    if (!txn) return std::unexpected(frecency_error(ErrorKind::DbStartReadTxn, txn.error()));
    // The walk only collects keys. Nothing is changed during the read transaction, so writers are
    // not blocked while it scans.
    int rc = txn->for_each(db, [&](std::string_view key, std::string_view value) {
      auto times = decode_access_times(value);
      if (!times) {
        log_skipped(key, times.error());
        return;
      }
      std::size_t first = 0;
      switch (purge_action(*times, cutoff, first)) {
        case PurgeAction::Delete: to_delete.push_back(key_from_bytes(key)); break;
        case PurgeAction::Prune: to_prune.push_back(key_from_bytes(key)); break;
        case PurgeAction::Keep: break;
      }
    });
    if (rc != 0) return std::unexpected(frecency_error(ErrorKind::DbRead, rc));
  }
  // Nothing stale means no write transaction and no call to the test hook.
  if (to_delete.empty() && to_prune.empty()) return {};
  // Runs after the read transaction closes and before the write begins, the window in which a
  // concurrent access can land.
  if (store.before_purge_write) store.before_purge_write();

  auto txn = Txn::begin(*store.env, /*read_only=*/false);
  if (!txn) return std::unexpected(frecency_error(ErrorKind::DbStartWriteTxn, txn.error()));
  std::size_t deleted = 0;
  std::size_t pruned = 0;
  // Each key is judged again on what it holds now: an access recorded since
  // the walk turns a delete into a prune or a keep.
  auto settle = [&](const StoreKey& key) -> Result<void> {
    std::string_view value;
    int rc = txn->get(db, key, value);
    // A key deleted since the walk, for example by another pass, counts as neither deleted nor
    // pruned.
    if (rc == MDB_NOTFOUND) return {};
    if (rc != 0) return std::unexpected(frecency_error(ErrorKind::DbRead, rc));
    auto times = decode_access_times(value);
    if (!times) {
      log_skipped({reinterpret_cast<const char*>(key.data()), key.size()}, times.error());
      return {};
    }
    std::size_t first = 0;
    switch (purge_action(*times, cutoff, first)) {
      case PurgeAction::Keep: return {};
      case PurgeAction::Delete:
        if (int d = txn->del(db, key); d != 0) return std::unexpected(frecency_error(ErrorKind::DbWrite, d));
        ++deleted;
        return {};
      case PurgeAction::Prune: {
        // Keeps only the times from `first` on. Re-encoding that tail leaves the queue's order
        // intact.
        std::span<const std::uint64_t> kept(times->data() + first, times->size() - first);
        if (int p = txn->put(db, key, encode_access_times(kept)); p != 0) {
          return std::unexpected(frecency_error(ErrorKind::DbWrite, p));
        }
        ++pruned;
        return {};
      }
    }
    return {};
  };
  // Deletes are settled before prunes. Any failure returns at once, leaving the uncommitted
  // transaction to be discarded.
  for (const StoreKey& key : to_delete) {
    if (auto done = settle(key); !done) return done;
  }
  for (const StoreKey& key : to_prune) {
    if (auto done = settle(key); !done) return done;
  }
  if (int rc = txn->commit(); rc != 0) return std::unexpected(frecency_error(ErrorKind::DbCommit, rc));
  // Logged only after a successful commit, so the counts reflect what was kept.
  logging::info(kFrecencyTarget, "Frecency GC purged entries", {{"deleted", deleted}, {"pruned", pruned}});
  return {};
}

}  // namespace quarn
