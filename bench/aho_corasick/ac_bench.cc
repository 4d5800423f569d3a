// Google Benchmark of the automaton over a text file given as the first
// argument: matching lines and all matches, for 1, 5 and 50 patterns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/aho_corasick/line_count.h"
#include "bench/aho_corasick/patterns.h"

namespace {

// Filled once by main before any benchmark runs; every benchmark searches it and label uses its
// size for the byte rate, so it must not change while they run.
std::string corpus;

const std::vector<std::string>& patterns_for(int64_t n) {
  // Any count other than 1 or 5 selects the fifty-word set.
  return n == 1 ? ac_bench::kOne : n == 5 ? ac_bench::kFive : ac_bench::kFifty;
}

aho_corasick::Automaton build(benchmark::State& state) {
  aho_corasick::Options o;
  // The second benchmark argument turns ASCII case folding on when nonzero; the first picks the
  // pattern set.
  o.ascii_case_insensitive = state.range(1) != 0;
  auto a = aho_corasick::Automaton::build(patterns_for(state.range(0)), o);
  if (!a) state.SkipWithError("build failed");
  return std::move(a).value();
}

void label(benchmark::State& state, const aho_corasick::Automaton& a, size_t found) {
  // The rate is whole-corpus bytes per second, since each iteration scans the full corpus; "found"
  // holds the count from the last iteration only.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
  state.counters["found"] = static_cast<double>(found);
  // Yields labels such as "dense+bytes -i" or "sparse" from the automaton's layout, its skip mode
  // and the fold argument.
  state.SetLabel(std::string(a.is_dense() ? "dense" : "sparse") + (a.skip() == aho_corasick::Skip::Bytes ? "+bytes" : a.skip() == aho_corasick::Skip::Fingerprint ? "+fingerprint" : "") +
                 (state.range(1) != 0 ? " -i" : ""));
}

void BM_MatchingLines(benchmark::State& state) {
  // The automaton is built outside the timed loop, so only searching is measured.
  const auto a = build(state);
  size_t found = 0;
  for (auto _ : state) {
    found = ac_bench::count_matching_lines(a, corpus);
    benchmark::DoNotOptimize(found);
  }
  label(state, a, found);
}

void BM_AllMatches(benchmark::State& state) {
  const auto a = build(state);
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    // Adds 1 only for a non-empty match and 0 for an empty one.
    for (const auto& m : a.find_iter(corpus)) found += m.end - m.start > 0;
    benchmark::DoNotOptimize(found);
  }
  label(state, a, found);
}

// Times construction alone, for the same six pattern and fold pairs.
void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    auto a = build(state);
    benchmark::DoNotOptimize(a);
  }
}

void sets(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1, 5, 50}) {
    // Registers six argument pairs: {1,0}, {1,1}, {5,0}, {5,1}, {50,0}, {50,1}.
    for (int64_t fold : {0, 1}) b->Args({n, fold});
  }
}

BENCHMARK(BM_MatchingLines)->Apply(sets)->ArgNames({"patterns", "fold"});
BENCHMARK(BM_AllMatches)->Apply(sets)->ArgNames({"patterns", "fold"});
BENCHMARK(BM_Build)->Apply(sets)->ArgNames({"patterns", "fold"});

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it recognises from argv, so argv[1] is the text file even when
  // benchmark flags come first.
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: ac_bench TEXT_FILE [benchmark flags]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  corpus = std::move(buf).str();
  // A missing or unreadable file also ends up here, because reading it yields an empty corpus.
  if (corpus.empty()) {
    std::fprintf(stderr, "empty or unreadable text file %s\n", argv[1]);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
