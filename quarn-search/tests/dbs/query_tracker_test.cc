// The query tracker on real LMDB files: completions and open counts, the
// combo lookups, both histories with their offsets and cap, and full maps.
#include "quarn-search/src/dbs/query_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <thread>

#include "quarn-search/tests/dbs/store_fixture.h"

namespace quarn {
namespace {

using dbs_test::kNow;
using dbs_test::LogCapture;
using dbs_test::ManualClock;

// The project path that every key in these tests starts from; tests that pass "/other" or a
// shorter query check that entries are kept per project and per exact query.
const std::string kProject = "/home/me/proj";

// Each test gets its own temporary folder and a clock that stays at kNow until the test moves
// clock_.now, so the timestamps the tests expect are exact.
class QueryStore : public testing::Test {
 protected:
  // Opens the tracker under dir_/queries with a 1 MiB map by default; a second call in the same
  // test reopens the same files, and the reopen test depends on that.
  QueryTracker open(std::uint64_t map_size = std::uint64_t{1} << 20) {
    auto tracker = open_query_tracker(dir_.path() / "queries", dbs_test::query_options(clock_, map_size));
    EXPECT_TRUE(tracker) << (tracker ? "" : tracker.error().message());
    return *tracker;
  }
  // Gathers the entry count of each database in the order query_db_stats lists them; the stats
  // test shows that order is file entries, query history, then grep history.
  std::vector<std::size_t> counts(const QueryTracker& t) {
    std::vector<std::size_t> out;
    auto stats = query_db_stats(t);
    EXPECT_TRUE(stats);
    for (auto& [name, n] : stats.value()) out.push_back(n);
    return out;
  }

  testsupport::TempDir dir_;
  ManualClock clock_;
};

// The first completion of a fresh query is logged as the same file; a repeat raises open_count and
// takes the current time, and a new file starts again at 1. Trace: (main.c, 1, kNow), then
// (main.c, 2, kNow+5), then (mail.c, 1, kNow+5).
TEST_F(QueryStore, CompletionsCountChoicesOfTheSameFileInARow) {
  QueryTracker t = open();
  LogCapture logs;
  ASSERT_TRUE(track_query_completion(t, kProject, "mai", "src/main.c"));
  EXPECT_EQ(logs.count("DEBUG", "Query completed for same file as last time"), 1u);
  EXPECT_EQ(**get_last_file_for_query(t, kProject, "mai", 0), (QueryMatchEntry{"src/main.c", 1, kNow}));

  clock_.now = kNow + 5;
  ASSERT_TRUE(track_query_completion(t, kProject, "mai", "src/main.c"));
  EXPECT_EQ(**get_last_file_for_query(t, kProject, "mai", 0), (QueryMatchEntry{"src/main.c", 2, kNow + 5}));

  ASSERT_TRUE(track_query_completion(t, kProject, "mai", "src/mail.c"));
  EXPECT_EQ(logs.count("DEBUG", "Query completed for different file than last time"), 1u);
  EXPECT_EQ(**get_last_file_for_query(t, kProject, "mai", 0), (QueryMatchEntry{"src/mail.c", 1, kNow + 5}));
  // Each of the three completions logs this line, whether or not the file changed.
  EXPECT_EQ(logs.count("DEBUG", "Tracked query completion"), 3u);
  // Another project or query has its own entry.
  EXPECT_EQ(*get_last_file_for_query(t, "/other", "mai", 0), std::nullopt);
  EXPECT_EQ(*get_last_file_for_query(t, kProject, "ma", 0), std::nullopt);
}

// The minimum is inclusive: after two completions a minimum of 2 finds the entry, while a minimum
// of 3 finds it only after the third.
TEST_F(QueryStore, LastFileNeedsTheMinimumCount) {
  QueryTracker t = open();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(track_query_completion(t, kProject, "q", "a.c"));
  EXPECT_EQ(*get_last_file_for_query(t, kProject, "q", 3), std::nullopt);
  EXPECT_TRUE(*get_last_file_for_query(t, kProject, "q", 2));
  ASSERT_TRUE(track_query_completion(t, kProject, "q", "a.c"));
  auto entry = get_last_file_for_query(t, kProject, "q", 3);
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->open_count, 3u);
}

// The boost comes back only when the stored file is the same path by same_path and has been chosen
// at least twice; one completion gives 0.
TEST_F(QueryStore, IsLastFileGivesTheBoostFromTheSecondChoiceOn) {
  QueryTracker t = open();
  EXPECT_EQ(*is_last_file_for_query(t, kProject, "q", "src/a.c", 50), 0u);
  ASSERT_TRUE(track_query_completion(t, kProject, "q", "src/a.c"));
  EXPECT_EQ(*is_last_file_for_query(t, kProject, "q", "src/a.c", 50), 0u);
  ASSERT_TRUE(track_query_completion(t, kProject, "q", "src//a.c"));  // the same file, spelled differently
  LogCapture logs;
  // The boost is returned as passed in, whatever its value.
  EXPECT_EQ(*is_last_file_for_query(t, kProject, "q", "src/a.c", 50), 50u);
  EXPECT_EQ(*is_last_file_for_query(t, kProject, "q", "src/./a.c", 7), 7u);
  EXPECT_EQ(*is_last_file_for_query(t, kProject, "q", "src/b.c", 50), 0u);
  auto key = key_hex(*compute_query_key(kProject, "q"));
  // Each lookup logs the hex key of the query, including the one that finds a different file, so
  // the count is 3.
  EXPECT_EQ(logs.count("DEBUG", "HASH query_key=" + key), 3u);
}

// A count at its maximum stays there (it does not wrap to 0) and keeps the
// boost; another file still starts again at 1.
TEST_F(QueryStore, OpenCountSaturatesAtItsMaximumAndKeepsTheBoost) {
  // The count is seeded one below its maximum so that two completions show it reaching the maximum
  // and then holding there.
  QueryTracker t = open();
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  {
    // Writes the encoded entry straight into the file-entries database, bypassing the tracker.
    auto txn = Txn::begin(*t.env, false);
    ASSERT_TRUE(txn);
    auto value = encode_query_match_entry(QueryMatchEntry{"src/a.c", kMax - 1, kNow});
    ASSERT_TRUE(value);
    ASSERT_EQ(txn->put(t.query_file_entries, *compute_query_key(kProject, "q"), *value), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(track_query_completion(t, kProject, "q", "src/a.c"));
    // With kMax as the minimum count, the entry is found only because the count really is at its
    // maximum.
    EXPECT_EQ((**get_last_file_for_query(t, kProject, "q", kMax)).open_count, kMax);
    EXPECT_EQ(*is_last_file_for_query(t, kProject, "q", "src/a.c", 50), 50u);
  }
  // Switching to another file resets the count to 1 even from the maximum.
  ASSERT_TRUE(track_query_completion(t, kProject, "q", "src/b.c"));
  EXPECT_EQ((**get_last_file_for_query(t, kProject, "q", 0)).open_count, 1u);
}

// Paths match component by component: repeated separators, a trailing separator and an inner "."
// are ignored, but a leading "./", a leading "/", letter case and ".." all count.
TEST(SamePath, ComparesComponents) {
  EXPECT_TRUE(same_path("a/b", "a//b"));
  EXPECT_TRUE(same_path("a/b/", "a/b"));
  EXPECT_TRUE(same_path("a/./b", "a/b"));
  EXPECT_TRUE(same_path("./a", "./a"));
  EXPECT_FALSE(same_path("./a", "a"));
  EXPECT_FALSE(same_path("/a", "a"));
  EXPECT_FALSE(same_path("a/B", "a/b"));
  EXPECT_FALSE(same_path("a/../b", "b"));
}

// Each query is distinct and gets one second later than the last, so the history order is known.
// Only the newest 128 are kept: offset 0 is query-129, and offset 127 is query-2, since 129 - 127
// = 2.
TEST_F(QueryStore, HistoryKeepsTheNewest128WithOffsetsFromTheNewest) {
  QueryTracker t = open();
  for (int i = 0; i < 130; ++i) {
    clock_.now = kNow + i;
    ASSERT_TRUE(track_query_completion(t, kProject, "query-" + std::to_string(i), "f.c"));
  }
  EXPECT_EQ(**get_historical_query(t, kProject, 0), "query-129");
  EXPECT_EQ(**get_historical_query(t, kProject, 1), "query-128");
  EXPECT_EQ(**get_historical_query(t, kProject, 127), "query-2");
  EXPECT_EQ(*get_historical_query(t, kProject, 128), std::nullopt);
  // An offset of SIZE_MAX gives no entry; it is not an error.
  EXPECT_EQ(*get_historical_query(t, kProject, SIZE_MAX), std::nullopt);
  EXPECT_EQ(*get_historical_query(t, "/other", 0), std::nullopt);
  // 130 file entries, one per distinct query; one history record for the project; nothing in the
  // grep history.
  EXPECT_THAT(counts(t), testing::ElementsAre(130u, 1u, 0u));
}

// Grep queries are not deduplicated, and an empty one is kept. As with the file history, offset 0
// is the newest, so the order runs "", "grep q", "grep q".
TEST_F(QueryStore, FileAndGrepHistoriesAreSeparateAndKeepRepeats) {
  QueryTracker t = open();
  ASSERT_TRUE(track_query_completion(t, kProject, "file q", "a.c"));
  ASSERT_TRUE(track_grep_query(t, kProject, "grep q"));
  ASSERT_TRUE(track_grep_query(t, kProject, "grep q"));
  ASSERT_TRUE(track_grep_query(t, kProject, ""));
  EXPECT_EQ(**get_historical_query(t, kProject, 0), "file q");
  EXPECT_EQ(*get_historical_query(t, kProject, 1), std::nullopt);
  EXPECT_EQ(**get_historical_grep_query(t, kProject, 0), "");
  EXPECT_EQ(**get_historical_grep_query(t, kProject, 1), "grep q");
  EXPECT_EQ(**get_historical_grep_query(t, kProject, 2), "grep q");
  EXPECT_EQ(*get_historical_grep_query(t, kProject, 3), std::nullopt);
  // Each history holds one record per project, not one per query.
  EXPECT_THAT(*query_db_stats(t),
              testing::ElementsAre(std::pair<std::string, std::size_t>("query_file_entries", 1),
                                   std::pair<std::string, std::size_t>("query_history_entries", 1),
                                   std::pair<std::string, std::size_t>("grep_query_history_entries", 1)));
}

// A project path that is not UTF-8 fails before any key is made. The error carries the exact path
// bytes, and the zero counts show that nothing was written.
TEST_F(QueryStore, InvalidUtf8ProjectFailsEveryOperationWithInvalidPath) {
  QueryTracker t = open();
  const std::string bad = "/p\xFF";
  auto expect_invalid = [&](const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(e.path().native(), bad);
  };
  expect_invalid(compute_query_key(bad, "q").error());
  expect_invalid(get_last_file_for_query(t, bad, "q", 0).error());
  expect_invalid(is_last_file_for_query(t, bad, "q", "a", 1).error());
  expect_invalid(track_query_completion(t, bad, "q", "a").error());
  expect_invalid(track_grep_query(t, bad, "q").error());
  expect_invalid(get_historical_query(t, bad, 0).error());
  expect_invalid(get_historical_grep_query(t, bad, 0).error());
  EXPECT_THAT(counts(t), testing::ElementsAre(0u, 0u, 0u));
}

// The chosen path is checked while the entry is encoded; the error becomes DbWrite with the
// encoder's text. The query history stays empty too, so the whole completion is dropped.
TEST_F(QueryStore, InvalidUtf8ChosenFileFailsWithDbWriteAndStoresNothing) {
  QueryTracker t = open();
  auto done = track_query_completion(t, kProject, "q", "src/\xFF.c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), ErrorKind::DbWrite);
  EXPECT_EQ(done.error().message(), "Failed to write to query database: path contains invalid UTF-8 characters");
  EXPECT_THAT(counts(t), testing::ElementsAre(0u, 0u, 0u));
}

// Queries are not refused; bytes that are not UTF-8 are stored as the UTF-8 replacement character.
TEST_F(QueryStore, QueriesThatAreNotUtf8AreStoredWithReplacementCharacters) {
  QueryTracker t = open();
  ASSERT_TRUE(track_grep_query(t, kProject, "a\xFF"));
  ASSERT_TRUE(track_grep_query(t, kProject, "b"));
  EXPECT_EQ(**get_historical_grep_query(t, kProject, 1), "a\xEF\xBF\xBD");
  EXPECT_EQ(**get_historical_grep_query(t, kProject, 0), "b");
}

// Seeds both an entry and a history record that fail to decode.
TEST_F(QueryStore, ValuesThatDoNotDecodeFailReadsAndAreReplacedByWrites) {
  QueryTracker t = open();
  {
    auto txn = Txn::begin(*t.env, false);
    ASSERT_TRUE(txn);
    ASSERT_EQ(txn->put(t.query_file_entries, *compute_query_key(kProject, "q"), "\x09\0\0"), 0);
    ASSERT_EQ(txn->put(t.query_history_entries, *history_key(kProject), std::string("\x02\0\0\0\0\0\0\0", 8)), 0);
    ASSERT_EQ(txn->commit(), 0);
  }
  auto read = get_last_file_for_query(t, kProject, "q", 0);
  // Reads report DbRead, labelled with the query database.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::DbRead);
  EXPECT_EQ(read.error().db_label(), "query");
  EXPECT_EQ(get_historical_query(t, kProject, 0).error().kind(), ErrorKind::DbRead);

  LogCapture logs;
  // A completion overwrites both bad values instead of failing. It logs one WARN for each value,
  // starts the count at 1 and starts the history with just "q".
  ASSERT_TRUE(track_query_completion(t, kProject, "q", "a.c"));
  EXPECT_EQ(**get_last_file_for_query(t, kProject, "q", 0), (QueryMatchEntry{"a.c", 1, kNow}));
  EXPECT_EQ(**get_historical_query(t, kProject, 0), "q");
  EXPECT_EQ(logs.count("WARN", "does not decode"), 2u);
}

// The first tracker goes out of scope before the reopen, so the data read back comes from the
// files.
TEST_F(QueryStore, AReopenedTrackerStillHasItsData) {
  {
    QueryTracker t = open();
    ASSERT_TRUE(track_query_completion(t, kProject, "q", "a.c"));
    ASSERT_TRUE(track_grep_query(t, kProject, "g"));
  }
  QueryTracker t = open();
  EXPECT_EQ((**get_last_file_for_query(t, kProject, "q", 1)).file_path, "a.c");
  EXPECT_EQ(**get_historical_query(t, kProject, 0), "q");
  EXPECT_EQ(**get_historical_grep_query(t, kProject, 0), "g");
}

// Each full-map branch: the writer reports success, the store is marked
// unhealthy with that branch's reason, its own ERROR names the query, and
// nothing of the write is stored.
TEST_F(QueryStore, FullMapBranchesReportSuccessAndMarkUnhealthy) {
  // A 64 KiB map, with a 200 KiB string that cannot fit in it whichever record holds it.
  const std::uint64_t tiny = 64 * 1024;
  const std::string big(200 * 1024, 'x');
  // name labels failures; reason must appear in the unhealthy mark; message is the ERROR the
  // branch logs on each failed write.
  struct Case {
    const char* name;
    std::function<Result<void>(const QueryTracker&)> write;
    const char* reason;
    const char* message;
  };
  // The big string goes into the chosen path, the query and the grep query in turn, so each write
  // fails in a different place.
  const std::vector<Case> cases = {
      {"entry put", [&](const QueryTracker& t) { return track_query_completion(t, kProject, "q", big); },
       "MDB_MAP_FULL on put", "Query tracker DB hit MDB_MAP_FULL; dropping write — db will be erased on next open"},
      {"history append", [&](const QueryTracker& t) { return track_query_completion(t, kProject, big, "a.c"); },
       "MDB_MAP_FULL on history append", "Query tracker DB map full while appending history"},
      {"grep history append", [&](const QueryTracker& t) { return track_grep_query(t, kProject, big); },
       "MDB_MAP_FULL on grep history append", "Grep query history DB map full; dropping write"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case gets its own folder and tracker, so one case's unhealthy state cannot carry over
    // to the next.
    testsupport::TempDir dir;
    auto opened = open_query_tracker(dir.path() / "q", dbs_test::query_options(clock_, tiny));
    ASSERT_TRUE(opened) << c.name;
    QueryTracker t = *opened;
    LogCapture logs;
    auto first = c.write(t);
    ASSERT_TRUE(first) << c.name << ": " << first.error().message();
    // The second full write also reports success.
    EXPECT_TRUE(c.write(t)) << c.name;
    EXPECT_EQ(store_health_state(*t.health), StoreHealthState::Unhealthy) << c.name;
    auto marks = logs.matching("ERROR", "LMDB tracker marked unhealthy");
    // The store is marked unhealthy only once, though the branch's own ERROR appears for both
    // writes.
    ASSERT_EQ(marks.size(), 1u) << c.name;
    EXPECT_THAT(marks[0], testing::HasSubstr(std::string("reason=") + c.reason));
    EXPECT_EQ(logs.count("ERROR", c.message), 2u) << c.name;
    // Even in the history-append case the small entry is gone, so the entry and the history are
    // stored together or not at all.
    EXPECT_THAT(counts(t), testing::ElementsAre(0u, 0u, 0u)) << c.name;
    // Small writes still go through: the health does not gate them.
    EXPECT_TRUE(track_grep_query(t, kProject, "small"));
    EXPECT_EQ(**get_historical_grep_query(t, kProject, 0), "small");
  }
}

// Four writers each complete the same query 20 times while a reader keeps looking it up. The count
// reaches 80 only if no increment overwrites another.
TEST_F(QueryStore, ConcurrentCompletionsOfOneQueryAreAllCounted) {
  QueryTracker t = open();
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(track_query_completion(t, kProject, "q", "a.c"));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(get_last_file_for_query(t, kProject, "q", 0));
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ((**get_last_file_for_query(t, kProject, "q", 0)).open_count, 80u);
  EXPECT_EQ(**get_historical_query(t, kProject, 0), "q");
}

}  // namespace
}  // namespace quarn
