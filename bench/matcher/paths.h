// Seeded generator of plausible source-tree paths, shared by the benchmark
// programs so every run sees the same list.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace drelm_bench {

// Builds each path from 1 to 6 folders, each with a number below 100 appended one time in four.
// Then comes a stem, with "_N" (N below 1000) one time in three, and an extension that may be
// empty, as in "src/lib42/main_7.rs". The same seed and count always draw the same sequence from
// the generator.
inline std::vector<std::string> seeded_paths(std::size_t count, std::uint64_t seed) {
  static const char* const kDirs[] = {"src", "lib", "include", "components", "utils", "test", "tests", "docs",
                                      "core", "internal", "platform", "api", "server", "client", "common",
                                      "config", "scripts", "tools", "vendor", "third_party", "assets", "build",
                                      "pkg", "cmd", "app", "models", "views", "handlers", "services", "share"};
  static const char* const kStems[] = {"main", "index", "utils", "config", "helpers", "types", "server", "client",
                                       "parser", "lexer", "matcher", "README", "Makefile", "setup", "CMakeLists",
                                       "fooBar", "http_client", "string_view", "module", "mod", "lib", "app",
                                       "routes", "schema", "locale", "python3", "component", "widget"};
  static const char* const kExts[] = {".c", ".h", ".cc", ".rs", ".ts", ".tsx", ".js", ".py", ".go", ".md",
                                      ".txt", ".json", ".toml", ""};
  std::mt19937_64 rng(seed);
  // pick draws uniformly from 0 to n-1, so n must be nonzero.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string p;
    const std::size_t depth = 1 + pick(6);
    for (std::size_t d = 0; d < depth; ++d) {
      p += kDirs[pick(std::size(kDirs))];
      if (pick(4) == 0) p += std::to_string(pick(100));
      p += '/';
    }
    p += kStems[pick(std::size(kStems))];
    if (pick(3) == 0) p += "_" + std::to_string(pick(1000));
    p += kExts[pick(std::size(kExts))];
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace drelm_bench
