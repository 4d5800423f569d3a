// Where a work tree's repository keeps what its statuses depend on, found as
// git finds it: ".git" may be a folder or a "gitdir:" file, and a linked
// work tree keeps its branches in the main repository's common folder.
#pragma once

#include <filesystem>
#include <optional>

namespace quarn {

// Canonical paths. For a plain repository git_dir and common_dir are one.
struct GitDirs {
  std::filesystem::path workdir;
  std::filesystem::path git_dir;     // HEAD, index and index.lock of this work tree
  std::filesystem::path common_dir;  // the branches and packed-refs
  bool operator==(const GitDirs&) const = default;
};

// The repository whose work tree is `workdir` itself; none when git would
// open none there (no ".git", a "gitdir:" naming nowhere, a bare folder).
std::optional<GitDirs> git_dirs_at(const std::filesystem::path& workdir);

// The repository whose work tree holds `base`, found upwards as the scan
// finds it; none outside every repository.
std::optional<GitDirs> discover_git_dirs(const std::filesystem::path& base);

}  // namespace quarn
