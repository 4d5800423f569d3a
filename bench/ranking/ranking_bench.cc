// Scoring pass plus sort and page over seeded tables of 100k and 1M paths: each
// query shape, including the one- and two-character ones that reach every path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// The order the scan lays a table out in: by folder, then by file name.
void sort_as_scanned(std::vector<std::string>& paths) {
  auto split = [](const std::string& p) {
    const std::size_t slash = p.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return std::pair(std::string_view(p).substr(0, name), std::string_view(p).substr(name));
  };
  std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) { return split(a) < split(b); });
}

// `random`: the generator's order, which no scan gives: each path's
// chunks then lie apart from the last one's, and a scorer resumes nothing.
const BenchTable& table(std::size_t n, bool random) {
  static std::vector<std::pair<std::pair<std::size_t, bool>, std::unique_ptr<BenchTable>>> cache;
  for (auto& [key, t] : cache)
    if (key == std::pair(n, random)) return *t;
  auto t = std::make_unique<BenchTable>();
  auto paths = drelm_bench::seeded_paths(n, 20261216);
  if (!random) sort_as_scanned(paths);
  auto builder = quarn::ChunkedPathStoreBuilder::with_capacity(n);
  t->files.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    t->files[i].path = builder.push(paths[i], quarn::filename_offset_of(paths[i]));
    t->files[i].modified = i;
  }
  t->store = std::move(builder).finish();
  cache.emplace_back(std::pair(n, random), std::move(t));
  return *cache.back().second;
}

void run(benchmark::State& state, const char* text) {
  const BenchTable& t = table(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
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

// Each shape at 100k and 1M files, in the scan's order and in random order.
void sizes_and_orders(benchmark::internal::Benchmark* b) {
  b->ArgNames({"files", "random"});
  for (int random : {0, 1})
    for (int files : {100000, 1000000}) b->Args({files, random});
}

BENCHMARK(BM_Fuzzy)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoParts)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PathLike)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtensionAndText)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobOnly)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobNegatedWithText)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneCharacter)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TwoCharacters)->Apply(sizes_and_orders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
