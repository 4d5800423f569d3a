// Following the repository that holds a watched folder: the watches on its
// folders outside the base, and picking it up when one appears or goes.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fswatch/src/debouncer.h"
#include "quarn-search/src/git/git_dirs.h"

namespace quarn {

struct WatcherContext;

// The watches on what statuses depend on outside the base: the work tree's
// git folder and the common folder without recursion (index, HEAD,
// packed-refs), and the branches below the common folder. Folders inside
// the base are covered by its recursive watch. Shared by the watcher and its
// handler; the watcher detaches it before its debouncer goes.
class GitDirWatches {
 public:
  explicit GitDirWatches(std::filesystem::path base) : base_(std::move(base)) {}

  // The debouncer that sets the watches; none are set before.
  void attach(fswatch::Debouncer* debouncer);
  // Watches the folders of `dirs` in place of those watched before; none
  // just drops them.
  void follow(const std::optional<GitDirs>& dirs);
  // Later calls do nothing.
  void detach();
  std::vector<std::string> watched() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  fswatch::Debouncer* debouncer_ = nullptr;
  const std::filesystem::path base_;
  std::vector<std::string> watched_;
};

// Whether the batch may have made, removed or replaced the repository that
// holds the base: a ".git" entry in the base or a folder above it, the
// repository's own folders themselves, and, while no repository is known,
// any batch: one may be made above the base, or be found half made (a `git
// init`, a work tree being added) and be finished where nothing is watched.
// Looking is a few stats while no ".git" lies on the way.
bool may_move_repository(const std::vector<fswatch::Event>& events, const std::filesystem::path& base,
                         const std::optional<GitDirs>& dirs);

// Finds the repository again, after such a batch or before a rescan the
// watcher asks for (the base made anew comes as one, with no event for its
// ".git"). When another one, or none, holds the base now, the
// context, its queue's handle and the watches follow it, and true is
// returned: the table is to be rescanned, since the walk's rules and every
// status depend on the repository.
bool follow_repository(WatcherContext& ctx);

}  // namespace quarn
