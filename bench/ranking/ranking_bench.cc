// Scoring pass plus sort and page over seeded tables of 100k and 1M paths: each
// query shape, including the one- and two-character ones that reach every path.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/matcher/paths.h"
#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/ranking/score_pass.h"
#include "quarn-search/src/table/file_sync.h"

namespace {

struct BenchTable {
  std::vector<quarn::FileItem> files;
  std::shared_ptr<const quarn::ChunkStore> store;
};

const BenchTable& table(std::size_t n) {
  static std::vector<std::pair<std::size_t, std::unique_ptr<BenchTable>>> cache;
  for (auto& [size, t] : cache)
    if (size == n) return *t;
  auto t = std::make_unique<BenchTable>();
  auto paths = drelm_bench::seeded_paths(n, 20261216);
  auto builder = quarn::ChunkedPathStoreBuilder::with_capacity(n);
  t->files.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    t->files[i].path = builder.push(paths[i], quarn::filename_offset_of(paths[i]));
    t->files[i].modified = i;
  }
  t->store = std::move(builder).finish();
  cache.emplace_back(n, std::move(t));
  return *cache.back().second;
}

void run(benchmark::State& state, const char* text) {
  const BenchTable& t = table(static_cast<std::size_t>(state.range(0)));
  auto q = quarn::query::parse_query(text);
  quarn::FuzzySearchContext ctx;
  ctx.query = &q;
  ctx.pagination = {0, 50};
  ctx.max_threads = 4;
  auto parts = q.fuzzy_query.parts();
  ctx.max_typos = quarn::max_typos_for_length(parts.empty() ? q.raw_query.size() : parts[0].size());
  std::size_t matched = 0;
  for (auto _ : state) {
    auto page = quarn::fuzzy_match_and_score_files(t.files, t.files.size(), ctx, t.store.get(), nullptr);
    matched = page.total_matched;
    benchmark::DoNotOptimize(page.items.data());
  }
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(t.files.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Fuzzy(benchmark::State& s) { run(s, "matcher"); }
void BM_TwoParts(benchmark::State& s) { run(s, "src parser"); }
void BM_PathLike(benchmark::State& s) { run(s, "src/utils/main"); }
void BM_ExtensionAndText(benchmark::State& s) { run(s, "*.rs mod"); }
void BM_GlobOnly(benchmark::State& s) { run(s, "**/tests/*.py"); }
void BM_GlobNegatedWithText(benchmark::State& s) { run(s, "!vendor/* !test config"); }
void BM_OneCharacter(benchmark::State& s) { run(s, "m"); }
// Two bytes get two typos: every path passes the prefilter and is scored.
void BM_TwoCharacters(benchmark::State& s) { run(s, "ma"); }

BENCHMARK(BM_Fuzzy)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoParts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PathLike)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtensionAndText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobOnly)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobNegatedWithText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneCharacter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoCharacters)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
