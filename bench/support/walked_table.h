// The walk and table build of one folder as the picker's scan runs them,
// for the benchmarks that time or read that table.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace benchsupport {

struct WalkedTable {
  std::filesystem::path base;
  quarn::FileSync sync;
};

// Says on stderr why there is none.
inline std::optional<WalkedTable> walk_table(const char* path, bool follow_links) {
  auto base = quarn::canonicalize_path(path);
  if (!base) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return std::nullopt;
  }
  std::atomic<std::size_t> counter{0};
  auto workdir = quarn::discover_git_workdir(*base);
  auto sync = quarn::walk_filesystem(*base, workdir, counter, quarn::shared_frecency_new(), quarn::EngineMode::Ai,
                                     follow_links);
  if (!sync) {
    std::fprintf(stderr, "%s\n", sync.error().message().c_str());
    return std::nullopt;
  }
  return WalkedTable{std::move(*base), std::move(*sync)};
}

}  // namespace benchsupport
