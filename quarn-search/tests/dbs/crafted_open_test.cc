// Store files that LMDB itself would abort on or never open: branch pages
// without their keys, a last page far past the file, a FIFO or a folder in
// place of a file. Each is moved aside at once and a fresh store works,
// twice in a row, in a child process so that an abort fails the test. And
// metas that LMDB reads soundly though one of them is damaged: kept whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "quarn-search/tests/dbs/child_run.h"
#include "quarn-search/tests/dbs/crafted_store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
namespace layout = lmdb_layout;
using dbs_test::LogCapture;
using dbs_test::ManualClock;
using dbs_test::StoreFile;

using dbs_test::kMovedAside;
constexpr std::string_view kRetry = "Retrying LMDB environment open";

using dbs_test::Kind;

// Opens the store, writes to it and reads the write back; what failed.
std::string open_and_use(Kind kind, const fs::path& dir, ManualClock& clock) {
  if (kind == Kind::Frecency) {
    auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
    if (!store) return "open: " + store.error().message();
    auto had = get_access_count(*store, "/fresh");
    if (!had) return "read: " + had.error().message();
    if (!track_access(*store, "/fresh")) return "write failed";
    if (get_access_count(*store, "/fresh") != *had + 1) return "the write was not read back";
    return frecency_db_stats(*store) ? "" : "stats failed";
  }
  auto tracker = open_query_tracker(dir, dbs_test::quick_query(clock));
  if (!tracker) return "open: " + tracker.error().message();
  if (!track_query_completion(*tracker, "/fresh", "q", "/fresh/a.c")) return "write failed";
  auto last = get_last_file_for_query(*tracker, "/fresh", "q", 0);
  if (!last || !*last || (*last)->file_path != "/fresh/a.c") return "the write was not read back";
  return query_db_stats(*tracker) ? "" : "stats failed";
}

std::size_t moved_aside(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir.parent_path()))
    n += e.path().filename().native().starts_with(dir.filename().native() + ".damaged-");
  return n;
}

// Two openings in a row: the first moves the damage aside with one ERROR
// line and no retry, the second finds a sound store.
std::string open_twice(Kind kind, const fs::path& dir) {
  ManualClock clock;
  for (int round = 0; round < 2; ++round) {
    LogCapture logs;
    if (std::string failed = open_and_use(kind, dir, clock); !failed.empty())
      return "round " + std::to_string(round) + ": " + failed;
    const std::size_t errors = logs.count("ERROR", kMovedAside);
    if (errors != (round == 0 ? 1u : 0u))
      return "round " + std::to_string(round) + ": " + std::to_string(errors) + " moved-aside lines";
    if (logs.count("WARN", kRetry) != 0) return "round " + std::to_string(round) + ": the open was retried";
  }
  if (moved_aside(dir) != 1) return std::to_string(moved_aside(dir)) + " folders moved aside";
  return "";
}

struct Crafted {
  const char* name;
  Kind kind;
  std::function<void(const fs::path& dir)> damage;
};

void edit(const fs::path& dir, const std::function<void(StoreFile&)>& change) {
  StoreFile f(dir / "data.mdb");
  change(f);
  f.save();
}

void replace_with_fifo(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
}

void replace_with_folder(const fs::path& file) {
  fs::remove(file);
  fs::create_directories(file / "inside");
}

const std::vector<Crafted>& crafted() {
  static const std::vector<Crafted> all = {
      {"a root branch page with one key", Kind::Frecency,
       [](const fs::path& dir) {
         edit(dir, [](StoreFile& f) { f.set<std::uint16_t>(f.lower(f.root(f.main_db())), 18); });
       }},
      {"a root branch page with no key", Kind::Frecency,
       [](const fs::path& dir) {
         edit(dir, [](StoreFile& f) { f.set<std::uint16_t>(f.lower(f.root(f.main_db())), 16); });
       }},
      {"a meta naming page 2^40 as its last", Kind::Frecency,
       [](const fs::path& dir) {
         edit(dir, [](StoreFile& f) { f.set<std::uint64_t>(f.last_pg(), std::uint64_t{1} << 40); });
       }},
      {"a meta naming page 2^40 as its last", Kind::Query,
       [](const fs::path& dir) {
         edit(dir, [](StoreFile& f) { f.set<std::uint64_t>(f.last_pg(), std::uint64_t{1} << 40); });
       }},
      {"data.mdb a FIFO", Kind::Frecency, [](const fs::path& dir) { replace_with_fifo(dir / "data.mdb"); }},
      {"data.mdb a FIFO", Kind::Query, [](const fs::path& dir) { replace_with_fifo(dir / "data.mdb"); }},
      {"data.mdb a folder", Kind::Frecency, [](const fs::path& dir) { replace_with_folder(dir / "data.mdb"); }},
      {"data.mdb a folder", Kind::Query, [](const fs::path& dir) { replace_with_folder(dir / "data.mdb"); }},
      {"lock.mdb a folder", Kind::Frecency, [](const fs::path& dir) { replace_with_folder(dir / "lock.mdb"); }},
      {"data.mdb a link into a missing folder", Kind::Frecency,
       [](const fs::path& dir) {
         fs::remove(dir / "data.mdb");
         fs::create_symlink(dir / "missing" / "data.mdb", dir / "data.mdb");
       }},
      // LMDB reads the trees of the second meta on a tie at an odd id.
      {"metas tied at an odd id, the second's root past the file", Kind::Frecency,
       [](const fs::path& dir) {
         edit(dir, [](StoreFile& f) {
           f.tie_metas(std::max(f.txnid(0), f.txnid(1)) | 1);
           f.root_past_last_page(1);
         });
       }},
      // LMDB refuses to open a name whose record is a plain value.
      {"a named database's record turned into a plain value", Kind::Query,
       [](const fs::path& dir) {
         edit(dir, [](StoreFile& f) {
           const std::size_t node = f.node(f.root(f.main_db()), 0);
           f.set<std::uint16_t>(node + 4, f.get<std::uint16_t>(node + 4) & ~layout::kSubData);
         });
       }},
  };
  return all;
}

TEST(CraftedStores, EachIsMovedAsideAtOnceAndAFreshStoreWorksTwiceInARow) {
  for (const Crafted& c : crafted()) {
    SCOPED_TRACE(std::string(c.name) + (c.kind == Kind::Frecency ? " (frecency)" : " (query tracker)"));
    testsupport::TempDir root;
    const fs::path dir = root.path() / "store";
    ManualClock clock;
    ASSERT_TRUE(c.kind == Kind::Frecency ? dbs_test::make_frecency_store(dir, clock, 400)
                                         : dbs_test::make_query_store(dir, clock));
    ASSERT_EQ(dbs_test::check_store(dir), std::nullopt);
    c.damage(dir);
    dbs_test::ChildEnd end = dbs_test::run_in_child([&] { return open_twice(c.kind, dir); });
    EXPECT_TRUE(end.passed()) << end.describe();
  }
}

// Metas tied at one transaction id, as a flipped id leaves them. LMDB reads
// the trees of the meta in the slot of the id's parity (the first at an
// even id), and what the other one names it never reads: the store opens
// as it is, nothing moved aside, every entry of the meta read still there.
struct Tie {
  const char* name;
  int newest;  // the slot of the newest commit, whose id both metas then hold
  std::function<void(StoreFile&)> damage_other;
};

const std::vector<Tie>& ties() {
  static const std::vector<Tie> all = {
      {"the first meta's id given to the second", 0, [](StoreFile&) {}},
      {"the first meta's id given to the second, its root past the file", 0,
       [](StoreFile& f) { f.root_past_last_page(1); }},
      {"the first meta's id given to the second, its last page past the file", 0,
       [](StoreFile& f) { f.set<std::uint64_t>(f.meta(1) + layout::kMetaLastPage, f.pages() + 10); }},
      {"the first meta's id given to the second, its page size another", 0,
       [](StoreFile& f) { f.set<std::uint32_t>(f.meta(1) + layout::kMetaFreeDb, 2 * f.psize()); }},
      {"the second meta's id given to the first", 1, [](StoreFile&) {}},
  };
  return all;
}

using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

// Commits a batch of new paths, and another when the newest commit is not
// in `slot` then: batches large enough to take pages past those the other
// meta names.
bool newest_in_slot(const fs::path& dir, ManualClock& clock, int slot, std::vector<std::string>& paths) {
  for (int batch = 0; batch == 0 || (batch < 2 && StoreFile(dir / "data.mdb").newer_meta() != slot); ++batch) {
    auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
    if (!store) return false;
    std::vector<std::string> added;
    for (int i = 0; i < 200; ++i) added.push_back("/project/batch-" + std::to_string(batch) + "/" + std::to_string(i));
    std::vector<std::string_view> views(added.begin(), added.end());
    for (const Result<void>& r : track_accesses(*store, views))
      if (!r) return false;
    paths.insert(paths.end(), added.begin(), added.end());
  }
  return StoreFile(dir / "data.mdb").newer_meta() == slot;
}

// What failed when the store at `dir` was opened, read, written and
// checked: every count must be as before, and nothing moved aside.
std::string open_whole(const fs::path& dir, const Counts& before) {
  ManualClock clock;
  LogCapture logs;
  {
    auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
    if (!store) return "open: " + store.error().message();
    if (moved_aside(dir) != 0) return "the store was moved aside: " + logs.matching("ERROR", kMovedAside).at(0);
    auto stats = frecency_db_stats(*store);
    if (!stats || (*stats)[0].second != before.size()) return "the store does not hold every entry";
    for (const auto& [path, count] : before) {
      auto now = get_access_count(*store, path);
      if (!now) return path + ": " + now.error().message();
      if (*now != count) return path + ": " + std::to_string(*now) + " accesses where " + std::to_string(count) + " were";
    }
    if (!track_access(*store, "/fresh") || get_access_count(*store, "/fresh") != 1) return "the write was not read back";
  }
  if (logs.count_level("ERROR") != 0) return "an ERROR line: " + logs.matching("ERROR", "")[0];
  if (auto damage = dbs_test::check_store(dir)) return "the write left damage: " + *damage;
  return "";
}

TEST(CraftedStores, MetasTiedAtOneIdOpenWithTheMetaLmdbReads) {
  for (const Tie& c : ties()) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir root;
    const fs::path dir = root.path() / "store";
    ManualClock clock;
    ASSERT_TRUE(dbs_test::make_frecency_store(dir, clock, 400));
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) paths.push_back(dbs_test::frecency_path(i));
    ASSERT_TRUE(newest_in_slot(dir, clock, c.newest, paths));
    Counts before;
    {
      auto store = open_frecency_tracker(dir, dbs_test::quick_frecency(clock));
      ASSERT_TRUE(store);
      for (const std::string& path : paths) {
        auto count = get_access_count(*store, path);
        ASSERT_TRUE(count && *count > 0) << path;
        before.emplace_back(path, *count);
      }
    }
    StoreFile f(dir / "data.mdb");
    if (c.newest == 1) {
      ASSERT_GT(f.get<std::uint64_t>(f.meta(1) + layout::kMetaLastPage),
                f.get<std::uint64_t>(f.meta(0) + layout::kMetaLastPage))
          << "the newest commit must take pages past those the first meta names";
    }
    f.tie_metas(f.txnid(c.newest));
    c.damage_other(f);
    f.save();
    EXPECT_EQ(dbs_test::check_store(dir), std::nullopt);
    dbs_test::ChildEnd end = dbs_test::run_in_child([&] { return open_whole(dir, before); });
    EXPECT_TRUE(end.passed()) << end.describe();
  }
}

}  // namespace
}  // namespace quarn
