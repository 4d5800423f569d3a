// Per-backend throughput of the scorer and the prefilter over a seeded path
// list: paths per second and matrix cells per second.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "bench/matcher/paths.h"
#include "drelm/src/one_shot/matcher.h"
#include "drelm/src/one_shot/parallel.h"
#include "drelm/src/prefilter/prefilter.h"
#include "drelm/src/smith_waterman/simd.h"

namespace {

// The 20000 paths with seed 42 are built once on first use and shared by the scorer, prefilter and
// one-shot cases.
const std::vector<std::string>& paths() {
  static const std::vector<std::string> p = drelm_bench::seeded_paths(20000, 42);
  return p;
}

// These are the file search's weights with both capital weights at zero, as drelm_filter uses for
// a lowercase query.
constexpr drelm::Scoring kWeights{12, 6, 5, 1, 12, 0, 0, 8, 4};

// Argument 0 is the backend's enum value, and argument 1 picks the four-byte needle or the
// thirteen-byte one. A processor without the backend skips the case.
void BM_Scorer(benchmark::State& state) {
  const auto backend = static_cast<drelm::SimdBackend>(state.range(0));
  if (!drelm::simd_backend_supported(backend)) {
    state.SkipWithError("processor lacks this backend");
    return;
  }
  const std::string needle = state.range(1) == 0 ? "main" : "compnentutils";
  drelm::SimdSmithWaterman sw = drelm::new_simd_smith_waterman(needle, kWeights, backend);
  std::size_t cells = 0;
  // Cells count the needle length times the path rounded up to 16-byte blocks. For "main" and a
  // 20-byte path that is 4 × 2 = 8.
  for (const std::string& p : paths()) cells += needle.size() * ((p.size() + 15) / 16);
  for (auto _ : state) {
    for (const std::string& p : paths()) {
      auto r = drelm::sw_score(sw, reinterpret_cast<const std::uint8_t*>(p.data()), p.size(), false, 0);
      benchmark::DoNotOptimize(r);
    }
  }
  // kIsIterationInvariantRate multiplies the per-iteration count by the iterations and divides by
  // the elapsed time.
  state.counters["paths/s"] = benchmark::Counter(static_cast<double>(paths().size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate);
}
// The product gives six cases: three backends times two needles.
BENCHMARK(BM_Scorer)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"backend", "long_needle"});

// Prefilters every path against a misspelled needle, with argument 1 as the allowed typos (0 or
// 2).
void BM_Prefilter(benchmark::State& state) {
  const auto backend = static_cast<drelm::PrefilterBackend>(state.range(0));
  if (!drelm::prefilter_backend_supported(backend)) {
    state.SkipWithError("processor lacks this backend");
    return;
  }
  const drelm::Prefilter pf = drelm::new_prefilter("pyhton", backend);
  for (auto _ : state) {
    for (const std::string& p : paths()) {
      auto r = drelm::prefilter_haystack(pf, reinterpret_cast<const std::uint8_t*>(p.data()), p.size(),
                                         static_cast<std::uint16_t>(state.range(1)));
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["paths/s"] = benchmark::Counter(static_cast<double>(paths().size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Prefilter)->ArgsProduct({{0, 1, 2}, {0, 2}})->ArgNames({"backend", "typos"});

// The whole one-shot rule (prefilter, scorer, exact check) on one thread.
void BM_OneShot(benchmark::State& state) {
  const auto backend = static_cast<drelm::SimdBackend>(state.range(0));
  if (!drelm::simd_backend_supported(backend)) {
    state.SkipWithError("processor lacks this backend");
    return;
  }
  drelm::MatcherConfig cfg;
  cfg.max_typos = 2;
  cfg.scoring = kWeights;
  auto m = drelm::new_matcher("config", cfg, {backend, std::nullopt});
  std::vector<std::string_view> views(paths().begin(), paths().end());
  std::vector<drelm::Match> out;
  for (auto _ : state) {
    // Clearing keeps out from growing across iterations, so each pass writes the same number of
    // matches.
    out.clear();
    auto ok = drelm::match_haystacks(*m, views, 0, out);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["paths/s"] = benchmark::Counter(static_cast<double>(views.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneShot)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"backend"});

// The parallel runner over the seeded 1M list, sorted results, with the
// file search's typo allowance.
void BM_Parallel1M(benchmark::State& state) {
  static const std::vector<std::string> big = drelm_bench::seeded_paths(1000000, 42);
  static const std::vector<std::string_view> views(big.begin(), big.end());
  static const char* const kQueries[] = {"main", "pyhton", "share/doc", "compnent"};
  const char* query = kQueries[state.range(1)];
  drelm::MatcherConfig cfg;
  cfg.max_typos = 2;
  cfg.scoring = kWeights;
  cfg.sort = true;
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = drelm::match_haystacks_parallel(query, views, cfg, static_cast<std::size_t>(state.range(0)));
    found = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  // found holds the last iteration's count. A failed run shows 0.
  state.SetLabel(std::string(query) + ", " + std::to_string(found) + " matches");
  state.counters["paths/s"] = benchmark::Counter(static_cast<double>(views.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is used because the work runs on other threads, whose CPU the main thread's clock
// wouldn't show.
BENCHMARK(BM_Parallel1M)->ArgsProduct({{1, 4}, {0, 1, 2, 3}})->ArgNames({"threads", "query"})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
