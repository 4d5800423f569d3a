// Which folders hold a git repository, asked of libgit2 so that the walker
// and the scan agree with git: a ".git" entry alone does not make one.
#pragma once

#include <optional>
#include <string>

namespace walk {

// Where a repository with a work tree keeps its files. Paths are absolute,
// without a trailing "/"; libgit2 resolves links in them.
struct GitRepository {
  std::string work_tree;   // the folder whose ".git" names the repository
  std::string git_dir;     // that work tree's own git folder: HEAD, index, config.worktree
  std::string common_dir;  // shared by linked work trees: config, info/exclude, objects
};

// Starts libgit2 once per process; safe to call from any thread, any number of times.
void init_libgit2();

// The repository whose work tree is dir itself: dir's ".git" is a folder, a
// link to one, or a "gitdir:" file, that git would open. An empty ".git"
// folder, a "gitdir:" naming nowhere, or dir being a bare repository give nothing.
std::optional<GitRepository> repository_at(const std::string& dir);

// The repository whose work tree holds dir (absolute), found as git finds it:
// from dir upwards, within one file system. A bare repository, or a ".git"
// file on the way that names nowhere, gives nothing. libgit2 is only asked
// when some folder on the way holds a ".git" entry.
std::optional<GitRepository> discover_repository(const std::string& dir);

}  // namespace walk
