// Just enough of git's files to find ignore rules without a git library: the
// config lookup of core.excludesFile and the ".git" entry of a work tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace walk {

// The environment git reads these files from; tests pass their own.
struct GitEnv {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;

  static GitEnv from_process();
};

// The last value of section.key in config text; names compare without case.
// A key without "=" has no text value and is skipped.
std::optional<std::string> git_config_value(std::string_view text, std::string_view section,
                                            std::string_view key);

// "~/" and "~user/" become home folders; other paths are returned as they are.
std::string expand_tilde(std::string_view path, const GitEnv& env);

// The global excludes file: core.excludesFile from the XDG config or
// ~/.gitconfig (the latter wins), else the XDG "git/ignore" default.
std::optional<std::string> global_excludes_path(const GitEnv& env);

// The git folder a work tree's ".git" entry names: the folder itself, or the
// "gitdir:" line of a ".git" file (relative to the work tree). dir is the
// work tree; dot_git_is_dir says what the entry is.
std::optional<std::string> resolve_git_dir(const std::string& dir, bool dot_git_is_dir);

// The folder that holds info/exclude: a linked work tree shares its main
// repository's through the "commondir" file.
std::string git_common_dir(const std::string& git_dir);

struct Repository {
  std::string work_tree;
  std::string git_dir;
};

// The repository whose work tree holds dir (absolute): the nearest folder at
// or above it with a ".git" entry.
std::optional<Repository> discover_repository(const std::string& dir);

}  // namespace walk
