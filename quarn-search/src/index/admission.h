// Whether a path enters the table, by the scan's own rule: the walk the
// scan makes, asked one path at a time by everything that adds between scans.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/walk/src/walk_rules.h"
#include "platform/walk/src/walker.h"

namespace quarn {

// The walk a scan makes of `base`: .ignore and git's rules everywhere, and
// outside a repository no hidden entries and none of the default ignored
// folders.
walk::WalkOptions scan_walk_options(const std::filesystem::path& base, bool in_repository, bool follow_links);

// What a fresh scan of the base would index, one path at a time: the walk's
// rules for the path's folder, kept per folder, and the scan's own test of a
// file (outside a repository, no binary extension). Safe to use from
// several threads.
class PathAdmission {
 public:
  PathAdmission(std::filesystem::path base, bool in_repository, bool follow_links);

  // `path` is absolute. A folder is admitted when the scan walks into it. A
  // path outside the base has no rule here: the table refuses it itself.
  bool admits(const std::filesystem::path& path, bool is_dir);

  // Drops what is kept for the folder and every folder below it; the base
  // drops everything. For a folder whose ignore file changed, or that was
  // made, moved or removed.
  void forget(const std::filesystem::path& folder);

  // The repository holding the base changed, came or went: every rule is
  // read again.
  void reset(bool in_repository);
  bool in_repository();
  // A scan that follows links takes a link to a file as that file, and
  // one that does not leaves every link out.
  bool follows_links() const { return follow_links_; }

 private:
  std::mutex mutex_;  // guards everything below
  const std::filesystem::path base_;
  const bool follow_links_;
  bool in_repository_;
  std::unique_ptr<walk::WalkRules> rules_;
};

}  // namespace quarn
