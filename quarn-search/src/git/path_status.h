// Path queries through a picker's kept repository handle: the index side of
// a status (HEAD against the index) is kept until the index or HEAD moves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn-search/src/git/git_status.h"

namespace quarn {

// What HEAD and the index say of each path asked for since they last
// changed. A busy file's writes change only its work-tree side, and the
// index side is the dear half of a status: it walks HEAD's trees.
class IndexSideCache {
 public:
  // Forgets every entry when the index file, HEAD or the branch it names
  // changed since the last call, judged by their files' stamps.
  void validate(const std::filesystem::path& git_dir);

  // The index side of `rel` if known; an inner none means that neither the
  // index nor HEAD holds the path.
  std::optional<std::optional<std::uint32_t>> find(const std::string& rel) const;
  void store(const std::string& rel, std::optional<std::uint32_t> side);

 private:
  std::string stamp_;
  std::unordered_map<std::string, std::optional<std::uint32_t>> sides_;
};

// git_status_for_paths with the index side of each status taken from the
// cache while it holds, and the work-tree side read every time. Keys,
// statuses and failures are those of the uncached query.
Result<GitStatusMap> git_status_for_paths(const Repository& repo, const std::vector<std::filesystem::path>& paths,
                                          IndexSideCache& cache);

}  // namespace quarn
