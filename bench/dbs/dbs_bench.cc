// Accesses recorded and read per second on a frecency store in a temporary
// folder, with random paths from a fixed pool: one call or one batch a commit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quarn-search/src/dbs/frecency.h"

namespace {

constexpr std::size_t kPaths = 10000;

// Arg 0 is the store's own policy (data pages flushed at each commit, no
// metadata flush); 1 flushes nothing at commit; 2 flushes everything.
unsigned policy_flags(std::int64_t policy) {
  switch (policy) {
    case 1: return MDB_NOSYNC;
    case 2: return 0;
    default: return quarn::EnvOptions{}.flags;
  }
}

std::string policy_name(std::int64_t policy) {
  switch (policy) {
    case 1: return "nosync";
    case 2: return "fullsync";
    default: return "nometasync(default)";
  }
}

struct BenchStore {
  explicit BenchStore(std::int64_t policy) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-dbs-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    quarn::FrecencyOptions options;
    options.env.map_size = std::uint64_t{256} << 20;
    options.env.size_cap = options.env.map_size;
    options.env.flags = policy_flags(policy);
    store = *quarn::open_frecency_tracker(dir / "frecency", options);
    for (std::size_t i = 0; i < kPaths; ++i) paths.push_back("/home/dev/src/project/dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".rs");
  }
  ~BenchStore() {
    store = {};
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  quarn::FrecencyTracker store;
  std::vector<std::string> paths;
};

void BM_TrackAccess(benchmark::State& state) {
  BenchStore b(state.range(0));
  std::mt19937_64 rng(42);
  for (auto _ : state) {
    if (!quarn::track_access(b.store, b.paths[rng() % kPaths])) state.SkipWithError("track_access failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(policy_name(state.range(0)));
}

// A batch of changed files recorded in one write transaction, as the
// watcher records them in Ai mode; items are accesses, as above.
void BM_TrackAccessesBatch(benchmark::State& state) {
  BenchStore b(0);
  std::vector<std::string_view> batch(static_cast<std::size_t>(state.range(0)));
  std::mt19937_64 rng(11);
  for (auto _ : state) {
    for (std::string_view& p : batch) p = b.paths[rng() % kPaths];
    for (const auto& r : quarn::track_accesses(b.store, batch)) {
      if (!r) state.SkipWithError("track_accesses failed");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_GetAccesses(benchmark::State& state) {
  BenchStore b(1);
  // Every path holds a few times, as after some days of use.
  for (int round = 0; round < 4; ++round) {
    for (const std::string& p : b.paths) (void)quarn::track_access(b.store, p);
  }
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    auto times = quarn::get_accesses(b.store, b.paths[rng() % kPaths]);
    benchmark::DoNotOptimize(times);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_AccessFrecencyScore(benchmark::State& state) {
  BenchStore b(1);
  for (const std::string& p : b.paths) (void)quarn::track_access(b.store, p);
  std::mt19937_64 rng(9);
  for (auto _ : state) benchmark::DoNotOptimize(quarn::access_frecency_score(b.store, b.paths[rng() % kPaths], true));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_TrackAccess)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_TrackAccessesBatch)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(BM_GetAccesses)->UseRealTime();
BENCHMARK(BM_AccessFrecencyScore)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
