// Query tracker operations. Writers read, update and put inside one write
// transaction, so LMDB's single writer serialises concurrent completions.
#include "quarn-search/src/dbs/query_tracker.h"

#include <array>
#include <limits>

#include "platform/blake3/src/blake3.h"
#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"

namespace quarn {
namespace {

// The order matters: open_query_tracker() assigns the handles by index, and query_db_stats() pairs
// each count with its name by the same index.
constexpr std::array<std::string_view, 3> kDbNames = {"query_file_entries", "query_history_entries",
                                                      "grep_query_history_entries"};

Error query_error(ErrorKind kind, int rc) { return db_error(kind, kQueryLabel, rc); }

Error query_decode_error(DecodeError error) {
  return Error::db(ErrorKind::DbRead, std::string(kQueryLabel), decode_error_source(error));
}

// Both key functions start with this check, so a project path that is not valid UTF-8 fails with
// invalid_path before any transaction begins.
Result<void> check_project(std::string_view project_path) {
  if (text::is_valid_utf8(project_path)) return {};
  return std::unexpected(Error::invalid_path(std::filesystem::path(std::string(project_path))));
}

// The path split at separators, with empty and "." components dropped
// (a leading "." is kept, as it changes what the path names).
std::vector<std::string_view> components(std::string_view path) {
  // A leading separator becomes "/", so an absolute path never matches a relative one.
  std::vector<std::string_view> parts;
  if (!path.empty() && is_path_separator(path.front())) parts.push_back("/");
  std::size_t i = 0;
  // The `<=` bound lets the text after the last separator be taken, and a final empty part is
  // skipped. Traces: "/a//./b/" gives ["/", "a", "b"], "./a" gives [".", "a"], and "a/." gives
  // ["a"].
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && !is_path_separator(path[j])) ++j;
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && (part != "." || (parts.empty() && i == 0))) parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

// `value` points into the transaction's snapshot, so it is decoded before the transaction ends on
// return. A missing key is an empty result, not an error.
Result<std::optional<History>> read_history(const QueryTracker& tracker, MDB_dbi db, std::string_view project_path) {
  auto key = history_key(project_path);
  if (!key) return std::unexpected(key.error());
  auto txn = Txn::begin(*tracker.env, /*read_only=*/true);
  if (!txn) return std::unexpected(query_error(ErrorKind::DbStartReadTxn, txn.error()));
  std::string_view value;
  int rc = txn->get(db, *key, value);
  if (rc == MDB_NOTFOUND) return std::optional<History>{};
  if (rc != 0) return std::unexpected(query_error(ErrorKind::DbRead, rc));
  auto history = decode_history(value);
  if (!history) return std::unexpected(query_decode_error(history.error()));
  return std::optional<History>{std::move(*history)};
}

// Histories are stored oldest first, so offset 0 is the newest query. Example with 5 entries:
// offset 0 reads index 4, offset 4 reads index 0, and offset 5 gives none.
Result<std::optional<std::string>> historical(const QueryTracker& tracker, MDB_dbi db, std::string_view project_path,
                                              std::size_t offset) {
  auto history = read_history(tracker, db, project_path);
  if (!history) return std::unexpected(history.error());
  if (!*history || offset >= (*history)->size()) return std::optional<std::string>{};
  return std::optional<std::string>{(**history)[(*history)->size() - 1 - offset].query};
}

// Works like read_history() but keyed by the hashed project and query pair; an absent key gives an
// empty result.
Result<std::optional<QueryMatchEntry>> read_entry(const QueryTracker& tracker, const StoreKey& key) {
  auto txn = Txn::begin(*tracker.env, /*read_only=*/true);
  if (!txn) return std::unexpected(query_error(ErrorKind::DbStartReadTxn, txn.error()));
  std::string_view value;
  int rc = txn->get(tracker.query_file_entries, key, value);
  if (rc == MDB_NOTFOUND) return std::optional<QueryMatchEntry>{};
  if (rc != 0) return std::unexpected(query_error(ErrorKind::DbRead, rc));
  auto entry = decode_query_match_entry(value);
  if (!entry) return std::unexpected(query_decode_error(entry.error()));
  return std::optional<QueryMatchEntry>{std::move(*entry)};
}

}  // namespace

Result<QueryTracker> open_query_tracker(const std::filesystem::path& dir, QueryTrackerOptions options) {
  // max_dbs is raised to at least the three named databases; a caller may still ask for more.
  options.env.max_dbs = std::max<unsigned>(options.env.max_dbs, kDbNames.size());
  auto opened = LmdbStore::open(dir, kQueryLabel, options.env, kDbNames);
  if (!opened) return std::unexpected(opened.error());
  QueryTracker tracker;
  tracker.env = std::move(opened->env);
  tracker.health = store_health_new();
  tracker.query_file_entries = opened->dbs[0];
  tracker.query_history_entries = opened->dbs[1];
  tracker.grep_query_history_entries = opened->dbs[2];
  // The clock falls back to system seconds when the options give none.
  tracker.clock = options.clock ? std::move(options.clock) : StoreClock(system_clock_seconds);
  return tracker;
}

Result<StoreKey> compute_query_key(std::string_view project_path, std::string_view query) {
  if (auto ok = check_project(project_path); !ok) return std::unexpected(ok.error());
  blake3::Hasher hasher;
  // The key is the BLAKE3 hash of the project path, "::" and the query, so each query in each
  // project has one entry.
  hasher.update(project_path).update("::").update(query);
  return hasher.finalize();
}

Result<StoreKey> history_key(std::string_view project_path) {
  if (auto ok = check_project(project_path); !ok) return std::unexpected(ok.error());
  // A history is keyed by project alone, so every query of a project shares one history.
  return text_key(project_path);
}

// Paths are compared by component: "a//b/" matches "a/b", but "./a" does not match "a".
bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

Result<std::optional<QueryMatchEntry>> get_last_file_for_query(const QueryTracker& tracker,
                                                               std::string_view project_path, std::string_view query,
                                                               std::uint32_t min_count) {
  auto key = compute_query_key(project_path, query);
  if (!key) return std::unexpected(key.error());
  auto entry = read_entry(tracker, *key);
  if (!entry) return std::unexpected(entry.error());
  // An entry opened fewer than min_count times is reported as absent.
  if (*entry && (*entry)->open_count < min_count) return std::optional<QueryMatchEntry>{};
  return entry;
}

Result<std::uint32_t> is_last_file_for_query(const QueryTracker& tracker, std::string_view project_path,
                                             std::string_view query, std::string_view file_path,
                                             std::uint32_t boost) {
  auto key = compute_query_key(project_path, query);
  if (!key) return std::unexpected(key.error());
  logging::debug(kQueryTrackerTarget, "HASH", {{"query_key", key_hex(*key)}});
  auto entry = read_entry(tracker, *key);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return 0u;
  const QueryMatchEntry& e = **entry;
  // The boost applies only if the stored file is this one and it was opened at least twice;
  // otherwise the result is 0.
  return same_path(e.file_path.native(), file_path) && e.open_count >= 2 ? boost : 0u;
}

Result<void> append_history(MDB_dbi db, Txn& txn, const StoreKey& key, std::string_view query,
                            std::uint64_t timestamp) {
  // A missing or undecodable stored history starts from empty; an undecodable one is logged and
  // overwritten, not treated as an error.
  History history;
  std::string_view value;
  if (int rc = txn.get(db, key, value); rc == 0) {
    auto decoded = decode_history(value);
    if (decoded) {
      history = std::move(*decoded);
    } else {
      logging::warn(kQueryTrackerTarget, "Replacing query history that does not decode",
                    {{"error", decode_error_message(decoded.error())}});
    }
  } else if (rc != MDB_NOTFOUND) {
    return std::unexpected(query_error(ErrorKind::DbRead, rc));
  }
  history.push_back({text::to_valid_utf8(query), timestamp});
  // Only the kHistoryCap newest queries are kept. Example: with a cap of 100, a history of 101
  // entries loses its oldest one.
  if (history.size() > kHistoryCap) {
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kHistoryCap));
  }
  // The put's code goes into a DbWrite error, which callers test with is_map_full().
  if (int rc = txn.put(db, key, encode_history(history)); rc != 0) {
    return std::unexpected(query_error(ErrorKind::DbWrite, rc));
  }
  return {};
}

Result<void> track_query_completion(const QueryTracker& tracker, std::string_view project_path,
                                    std::string_view query, std::string_view file_path) {
  // The clock is read once, so the entry and its history record share one timestamp.
  const std::uint64_t now = tracker.clock();
  auto key = compute_query_key(project_path, query);
  if (!key) return std::unexpected(key.error());
  // The read, update and put all run inside this write transaction, so no other writer can
  // interleave.
  auto txn = Txn::begin(*tracker.env, /*read_only=*/false);
  if (!txn) return std::unexpected(query_error(ErrorKind::DbStartWriteTxn, txn.error()));

  std::optional<QueryMatchEntry> stored;
  std::string_view value;
  if (int rc = txn->get(tracker.query_file_entries, *key, value); rc == 0) {
    auto decoded = decode_query_match_entry(value);
    if (decoded) {
      stored = std::move(*decoded);
    } else {
      logging::warn(kQueryTrackerTarget, "Replacing query entry that does not decode",
                    {{"query", query}, {"error", decode_error_message(decoded.error())}});
    }
  } else if (rc != MDB_NOTFOUND) {
    return std::unexpected(query_error(ErrorKind::DbRead, rc));
  }

  // A fresh entry already names this file, so the test below takes the same-file arm.
  QueryMatchEntry entry = stored ? std::move(*stored) : QueryMatchEntry{std::string(file_path), 0, 0};
  if (same_path(entry.file_path.native(), file_path)) {
    // The count saturates at the uint32 maximum instead of wrapping to 0.
    if (entry.open_count < std::numeric_limits<std::uint32_t>::max()) ++entry.open_count;
    logging::debug(kQueryTrackerTarget, "Query completed for same file as last time",
                   {{"query", query}, {"file_path", file_path}});
  } else {
    entry.file_path = std::string(file_path);
    // A different file replaces the stored one and restarts its count at 1.
    entry.open_count = 1;
    logging::debug(kQueryTrackerTarget, "Query completed for different file than last time",
                   {{"query", query}, {"file_path", file_path}});
  }
  entry.last_opened = now;

  auto encoded = encode_query_match_entry(entry);
  if (!encoded) {
    ErrorSource source;
    source.message = encoded.error();
    source.debug = "Encode(" + text::debug_quoted(encoded.error()) + ")";
    return std::unexpected(Error::db(ErrorKind::DbWrite, std::string(kQueryLabel), std::move(source)));
  }
  if (int rc = txn->put(tracker.query_file_entries, *key, *encoded); rc != 0) {
    // The transaction is aborted before anything else. A full map is recorded in the shared health
    // state and reported as success with the write dropped; any other error is returned.
    txn->abort();
    if (rc != MDB_MAP_FULL) return std::unexpected(query_error(ErrorKind::DbWrite, rc));
    mark_store_unhealthy(*tracker.health, kReasonMapFullOnPut);
    logging::error(kQueryTrackerTarget,
                   "Query tracker DB hit MDB_MAP_FULL; dropping write — db will be erased on next open",
                   {{"query", query}});
    return {};
  }

  auto hkey = history_key(project_path);
  if (!hkey) return std::unexpected(hkey.error());
  // The history goes into the same transaction, so the entry and the history commit together or
  // not at all.
  if (auto appended = append_history(tracker.query_history_entries, *txn, *hkey, query, now); !appended) {
    txn->abort();
    // As with the put above, only a full map is swallowed; any other failure is returned after the
    // abort.
    if (appended.error().kind() != ErrorKind::DbWrite || !is_map_full(appended.error())) return appended;
    mark_store_unhealthy(*tracker.health, kReasonMapFullOnHistory);
    logging::error(kQueryTrackerTarget, "Query tracker DB map full while appending history", {{"query", query}});
    return {};
  }

  // A commit can also fail on a full map; that gets the same treatment under the commit reason.
  if (int rc = txn->commit(); rc != 0) {
    if (rc != MDB_MAP_FULL) return std::unexpected(query_error(ErrorKind::DbCommit, rc));
    mark_store_unhealthy(*tracker.health, kReasonMapFullOnCommit);
    logging::error(kQueryTrackerTarget, "Query tracker DB map full on commit", {{"query", query}});
    return {};
  }
  logging::debug(kQueryTrackerTarget, "Tracked query completion", {{"query", query}, {"file_path", file_path}});
  return {};
}

// This updates the grep history only, keyed by project; there is no per-query entry and no hash.
Result<void> track_grep_query(const QueryTracker& tracker, std::string_view project_path, std::string_view query) {
  const std::uint64_t now = tracker.clock();
  auto key = history_key(project_path);
  if (!key) return std::unexpected(key.error());
  auto txn = Txn::begin(*tracker.env, /*read_only=*/false);
  if (!txn) return std::unexpected(query_error(ErrorKind::DbStartWriteTxn, txn.error()));
  if (auto appended = append_history(tracker.grep_query_history_entries, *txn, *key, query, now); !appended) {
    txn->abort();
    if (appended.error().kind() != ErrorKind::DbWrite || !is_map_full(appended.error())) return appended;
    mark_store_unhealthy(*tracker.health, kReasonMapFullOnGrepHistory);
    logging::error(kQueryTrackerTarget, "Grep query history DB map full; dropping write", {{"query", query}});
    return {};
  }
  if (int rc = txn->commit(); rc != 0) {
    if (rc != MDB_MAP_FULL) return std::unexpected(query_error(ErrorKind::DbCommit, rc));
    mark_store_unhealthy(*tracker.health, kReasonMapFullOnCommit);
    logging::error(kQueryTrackerTarget, "Grep query history DB map full on commit", {{"query", query}});
    return {};
  }
  logging::debug(kQueryTrackerTarget, "Tracked grep query", {{"query", query}});
  return {};
}

Result<std::optional<std::string>> get_historical_query(const QueryTracker& tracker, std::string_view project_path,
                                                        std::size_t offset) {
  return historical(tracker, tracker.query_history_entries, project_path, offset);
}

Result<std::optional<std::string>> get_historical_grep_query(const QueryTracker& tracker,
                                                             std::string_view project_path, std::size_t offset) {
  return historical(tracker, tracker.grep_query_history_entries, project_path, offset);
}

// All three counts come from one read transaction, so they describe the same snapshot.
Result<std::vector<std::pair<std::string, std::size_t>>> query_db_stats(const QueryTracker& tracker) {
  auto txn = Txn::begin(*tracker.env, /*read_only=*/true);
  if (!txn) return std::unexpected(query_error(ErrorKind::DbStartReadTxn, txn.error()));
  std::vector<std::pair<std::string, std::size_t>> stats;
  const std::array<MDB_dbi, 3> dbs = {tracker.query_file_entries, tracker.query_history_entries,
                                      tracker.grep_query_history_entries};
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    std::size_t count = 0;
    if (int rc = txn->entries(dbs[i], count); rc != 0) return std::unexpected(query_error(ErrorKind::DbRead, rc));
    stats.emplace_back(std::string(kDbNames[i]), count);
  }
  return stats;
}

}  // namespace quarn
