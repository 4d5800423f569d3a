// Damaged data files of both stores, as a crash, a full disk or another
// program leaves them: cut short, or with garbage in place of their pages.
// Opening one never crashes; it is moved aside with an ERROR event and a
// fresh store takes its place. A file cut while open fails its next
// transaction instead of faulting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "quarn-search/src/dbs/frecency.h"
#include "quarn-search/src/dbs/query_tracker.h"
#include "quarn-search/tests/dbs/crafted_store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using dbs_test::LogCapture;
using dbs_test::ManualClock;

using dbs_test::kMovedAside;

// One store kind: how to open it, fill it with enough entries to need
// many pages, count its entries, and write and read through it.
struct StoreKind {
  const char* name;
  std::function<bool(const fs::path&, ManualClock&, std::size_t& entries)> fill;
  std::function<bool(const fs::path&, ManualClock&, std::size_t& entries)> reopen_and_use;
};

std::size_t total(const std::vector<std::pair<std::string, std::size_t>>& stats) {
  std::size_t n = 0;
  for (const auto& [name, count] : stats) n += count;
  return n;
}

std::string path_of(int i) { return "/project/some/folder/file-" + std::to_string(i) + ".txt"; }

// Long texts, so that the histories spill onto overflow pages.
std::string long_text(const char* what, int i) { return std::string(what) + std::string(150, '-') + std::to_string(i); }

// Commits skip the disk flush: these files are damaged on purpose anyway.
FrecencyOptions fast_frecency(ManualClock& clock) {
  FrecencyOptions o = dbs_test::frecency_options(clock, std::uint64_t{4} << 20);
  o.env.flags |= MDB_NOSYNC;
  return o;
}
QueryTrackerOptions fast_query(ManualClock& clock) {
  QueryTrackerOptions o = dbs_test::query_options(clock, std::uint64_t{4} << 20);
  o.env.flags |= MDB_NOSYNC;
  return o;
}

const StoreKind kFrecency{
    "frecency",
    [](const fs::path& dir, ManualClock& clock, std::size_t& entries) {
      auto store = open_frecency_tracker(dir, fast_frecency(clock));
      if (!store) return false;
      std::vector<std::string> paths;
      for (int i = 0; i < 3000; ++i) paths.push_back(path_of(i));
      std::vector<std::string_view> views(paths.begin(), paths.end());
      for (const Result<void>& r : track_accesses(*store, views))
        if (!r) return false;
      auto stats = frecency_db_stats(*store);
      entries = stats ? total(*stats) : 0;
      return stats.has_value();
    },
    [](const fs::path& dir, ManualClock& clock, std::size_t& entries) {
      auto store = open_frecency_tracker(dir, fast_frecency(clock));
      if (!store) return false;
      auto before = frecency_db_stats(*store);
      if (!before) return false;
      entries = total(*before);
      auto had = get_access_count(*store, "/fresh");
      return had && track_access(*store, "/fresh").has_value() && get_access_count(*store, "/fresh") == *had + 1 &&
             store_health_state(*store->health) == StoreHealthState::Pending;
    },
};

const StoreKind kQueryTracker{
    "query tracker",
    [](const fs::path& dir, ManualClock& clock, std::size_t& entries) {
      auto tracker = open_query_tracker(dir, fast_query(clock));
      if (!tracker) return false;
      for (int i = 0; i < 400; ++i) {
        if (!track_query_completion(*tracker, "/project", long_text("query", i), path_of(i))) return false;
        if (!track_grep_query(*tracker, "/project-" + std::to_string(i % 4), long_text("grep", i))) return false;
      }
      auto stats = query_db_stats(*tracker);
      entries = stats ? total(*stats) : 0;
      return stats.has_value();
    },
    [](const fs::path& dir, ManualClock& clock, std::size_t& entries) {
      auto tracker = open_query_tracker(dir, fast_query(clock));
      if (!tracker) return false;
      auto before = query_db_stats(*tracker);
      if (!before) return false;
      entries = total(*before);
      if (!track_query_completion(*tracker, "/fresh", "q", path_of(1))) return false;
      auto last = get_last_file_for_query(*tracker, "/fresh", "q", 0);
      return last && *last && (*last)->file_path == path_of(1) &&
             store_health_state(*tracker->health) == StoreHealthState::Pending;
    },
};

enum class Damage { CutTo8192, CutToHalf, GarbageAfterMetas };

const char* damage_name(Damage d) {
  switch (d) {
    case Damage::CutTo8192: return "cut to 8192 bytes";
    case Damage::CutToHalf: return "cut to half";
    case Damage::GarbageAfterMetas: return "garbage after the meta pages";
  }
  return "";
}

void damage(const fs::path& file, Damage kind, std::uint32_t seed) {
  const auto size = fs::file_size(file);
  switch (kind) {
    case Damage::CutTo8192:
      fs::resize_file(file, 8192);
      return;
    case Damage::CutToHalf:
      fs::resize_file(file, size / 2);
      return;
    case Damage::GarbageAfterMetas: {
      std::mt19937 random(seed);
      std::string garbage(size - 8192, '\0');
      for (char& c : garbage) c = static_cast<char>(random());
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(8192);
      out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
      return;
    }
  }
}

std::vector<fs::path> moved_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir.parent_path()))
    if (e.path().filename().native().starts_with(dir.filename().native() + ".damaged-")) out.push_back(e.path());
  return out;
}

TEST(StoreDamage, ADamagedFileIsMovedAsideAndAFreshStoreOpens) {
  for (const StoreKind* kind : {&kFrecency, &kQueryTracker}) {
    for (Damage d : {Damage::CutTo8192, Damage::CutToHalf, Damage::GarbageAfterMetas}) {
      // Garbage of several seeds, as each lands on other pages and fields.
      for (std::uint32_t seed = 1; seed <= (d == Damage::GarbageAfterMetas ? 8u : 1u); ++seed) {
        SCOPED_TRACE(std::string(kind->name) + ", " + damage_name(d) + ", seed " + std::to_string(seed));
        testsupport::TempDir root;
        const fs::path dir = root.path() / "store";
        ManualClock clock;
        std::size_t filled = 0;
        ASSERT_TRUE(kind->fill(dir, clock, filled));
        ASSERT_GT(fs::file_size(dir / "data.mdb"), 16u * 4096);
        damage(dir / "data.mdb", d, seed);
        const auto damaged_size = fs::file_size(dir / "data.mdb");

        LogCapture logs;
        std::size_t entries = 1;
        EXPECT_TRUE(kind->reopen_and_use(dir, clock, entries));
        EXPECT_EQ(entries, 0u) << "the fresh store starts empty";
        auto errors = logs.matching("ERROR", kMovedAside);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_THAT(errors[0], testing::HasSubstr("reason="));
        std::vector<fs::path> aside = moved_aside(dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0] / "data.mdb"), damaged_size) << "the damaged file is kept as it was";

        // The fresh store is sound: opening it again moves nothing.
        LogCapture again;
        EXPECT_TRUE(kind->reopen_and_use(dir, clock, entries));
        EXPECT_EQ(again.count("ERROR", kMovedAside), 0u);
      }
    }
  }
}

// Two damaged openings in one second each keep their own moved-aside
// folder. Folders named for the next few seconds already exist (and stay
// as they are), so that the names collide whenever the test runs.
TEST(StoreDamage, TwoDamagedOpensInOneSecondLeaveTwoFolders) {
  testsupport::TempDir root;
  const fs::path dir = root.path() / "store";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<fs::path> taken;
  for (int s = 0; s < 5; ++s) {
    taken.push_back(root.path() / ("store.damaged-" + std::to_string(now + s)));
    fs::create_directories(taken.back());
  }
  ManualClock clock;
  for (int round = 0; round < 2; ++round) {
    std::size_t filled = 0;
    ASSERT_TRUE(kFrecency.fill(dir, clock, filled));
    damage(dir / "data.mdb", Damage::CutToHalf, 1);
    LogCapture logs;
    std::size_t entries = 1;
    EXPECT_TRUE(kFrecency.reopen_and_use(dir, clock, entries));
    EXPECT_EQ(logs.count("ERROR", kMovedAside), 1u);
  }
  std::vector<fs::path> aside = moved_aside(dir);
  EXPECT_EQ(aside.size(), taken.size() + 2);
  std::size_t with_data = 0;
  for (const fs::path& p : aside) with_data += fs::exists(p / "data.mdb");
  EXPECT_EQ(with_data, 2u);
  for (const fs::path& p : taken) EXPECT_TRUE(fs::is_empty(p)) << p;
}

// An undamaged store with data is opened as it is.
TEST(StoreDamage, ASoundStoreIsKept) {
  for (const StoreKind* kind : {&kFrecency, &kQueryTracker}) {
    SCOPED_TRACE(kind->name);
    testsupport::TempDir root;
    ManualClock clock;
    std::size_t filled = 0;
    ASSERT_TRUE(kind->fill(root.path() / "store", clock, filled));
    LogCapture logs;
    std::size_t entries = 0;
    EXPECT_TRUE(kind->reopen_and_use(root.path() / "store", clock, entries));
    EXPECT_EQ(entries, filled);
    EXPECT_EQ(logs.count("ERROR", kMovedAside), 0u);
    EXPECT_TRUE(moved_aside(root.path() / "store").empty());
  }
}

// An empty data file is what a store left before its first open, say by a
// crash or a full disk: LMDB makes a new store in it, which is no damage.
TEST(StoreDamage, AnEmptyDataFileIsANewStore) {
  for (const StoreKind* kind : {&kFrecency, &kQueryTracker}) {
    SCOPED_TRACE(kind->name);
    testsupport::TempDir root;
    const fs::path dir = root.path() / "store";
    fs::create_directories(dir);
    std::ofstream(dir / "data.mdb").flush();
    ASSERT_EQ(fs::file_size(dir / "data.mdb"), 0u);
    EXPECT_EQ(dbs_test::check_store(dir), std::nullopt);
    LogCapture logs;
    ManualClock clock;
    std::size_t entries = 1;
    EXPECT_TRUE(kind->reopen_and_use(dir, clock, entries));
    EXPECT_EQ(entries, 0u);
    EXPECT_EQ(logs.count_level("ERROR"), 0u);
    EXPECT_TRUE(moved_aside(dir).empty());
    EXPECT_EQ(dbs_test::check_store(dir), std::nullopt);
  }
}

// A file cut short while the store is open: the next transactions fail as
// values instead of reading past the end of the file, and the next opening
// moves the file aside.
TEST(StoreDamage, AFileCutWhileOpenFailsItsNextTransactions) {
  testsupport::TempDir root;
  const fs::path dir = root.path() / "store";
  ManualClock clock;
  {
    std::size_t filled = 0;
    ASSERT_TRUE(kFrecency.fill(dir, clock, filled));
    auto store = open_frecency_tracker(dir, fast_frecency(clock));
    ASSERT_TRUE(store);
    for (std::uintmax_t size : {fs::file_size(dir / "data.mdb") / 2, std::uintmax_t{4096}}) {
      fs::resize_file(dir / "data.mdb", size);
      auto read = get_accesses(*store, path_of(2999));
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), ErrorKind::DbStartReadTxn);
      auto write = track_access(*store, path_of(1));
      ASSERT_FALSE(write);
      EXPECT_EQ(write.error().kind(), ErrorKind::DbStartWriteTxn);
      EXPECT_EQ(access_frecency_score(*store, path_of(1), false), 0);
    }
  }
  LogCapture logs;
  std::size_t entries = 1;
  EXPECT_TRUE(kFrecency.reopen_and_use(dir, clock, entries));
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(logs.count("ERROR", kMovedAside), 1u);
}

}  // namespace
}  // namespace quarn
