// Bytes hashed per second for 64 B, 1 KiB and 1 MiB inputs on each backend,
// and the three-piece key a store derives for a project and a query.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/blake3/src/blake3.h"

namespace {

void hash_input(benchmark::State& state, blake3::Backend backend) {
  // Skips with an error instead of timing a backend this processor cannot run.
  if (!blake3::backend_available(backend)) {
    state.SkipWithError("backend not available on this processor");
    return;
  }
  std::vector<std::uint8_t> input(static_cast<std::size_t>(state.range(0)));
  // A fixed byte pattern (7, 138, 13, ...) keeps the input the same on every run.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    // A fresh hasher each iteration, so every iteration hashes the whole input from scratch.
    blake3::Hasher h;
    if (!h.set_backend(backend)) return;
    h.update(input);
    benchmark::DoNotOptimize(h.finalize());
  }
  // Gives bytes per second for the input size chosen by the argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Hash_Portable(benchmark::State& state) { hash_input(state, blake3::Backend::Portable); }
void BM_Hash_Avx2(benchmark::State& state) { hash_input(state, blake3::Backend::Avx2); }

// Input sizes 64 bytes, 1024 bytes and 1,048,576 bytes.
BENCHMARK(BM_Hash_Portable)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Hash_Avx2)->Arg(64)->Arg(1024)->Arg(1 << 20);

void BM_QueryKey(benchmark::State& state) {
  const std::string project = "/home/dev/src/linux-6.1";
  const std::string query = "drivers gpu amdgpu";
  // Project, "::" and query are hashed as one stream, so the byte count below adds 2 for the
  // separator.
  for (auto _ : state) benchmark::DoNotOptimize(blake3::Hasher().update(project).update("::").update(query).finalize());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (project.size() + 2 + query.size())));
}
BENCHMARK(BM_QueryKey);

}  // namespace

BENCHMARK_MAIN();
