// Repository folders through the walker's detector, so that the scan, the
// walk and the watcher agree on which repository holds a folder.
#include "quarn-search/src/git/git_dirs.h"

#include "platform/walk/src/repository.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {

namespace {

std::optional<GitDirs> from(const std::optional<walk::GitRepository>& repo) {
  if (!repo) return std::nullopt;
  return GitDirs{canonical_or_given(repo->work_tree), canonical_or_given(repo->git_dir),
                 canonical_or_given(repo->common_dir)};
}

}  // namespace

std::optional<GitDirs> git_dirs_at(const std::filesystem::path& workdir) {
  return from(walk::repository_at(workdir.string()));
}

std::optional<GitDirs> discover_git_dirs(const std::filesystem::path& base) {
  return from(walk::discover_repository(base.string()));
}

}  // namespace quarn
