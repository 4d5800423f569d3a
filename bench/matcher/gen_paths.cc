// Writes the seeded path list, one path a line: gen_paths <count> <seed>.
// The side-by-side script feeds the same file to both matchers.
#include <cstdio>
#include <cstdlib>

#include "bench/matcher/paths.h"

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 42;
  for (const std::string& p : drelm_bench::seeded_paths(count, seed)) {
    std::fwrite(p.data(), 1, p.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
