// The settings of git's configuration that change ignore rules, read with
// libgit2's config reader from the same files, in the same order, as git.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/walk/src/repository.h"

namespace walk {

// The environment git finds its config files from; tests pass their own.
struct GitEnv {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> config_system;  // GIT_CONFIG_SYSTEM: instead of /etc/gitconfig
  std::optional<std::string> config_global;  // GIT_CONFIG_GLOBAL: instead of ~/.gitconfig and the XDG file
  bool no_system = false;                    // GIT_CONFIG_NOSYSTEM

  static GitEnv from_process();
};

// "~/" and "~user/" become home folders; other paths are returned as they are.
std::string expand_tilde(std::string_view path, const GitEnv& env);

struct IgnoreSettings {
  // The global excludes file: core.excludesFile, with "~" expanded and a
  // relative path taken from the work tree, else the XDG "git/ignore".
  std::optional<std::string> excludes_file;
  bool ignore_case = false;  // core.ignorecase: ignore rules match without ASCII case
};

// Reads both settings for a repository from its config files, lowest
// priority first: system, XDG, global, the repository's, and the work tree's
// when extensions.worktreeConfig is on. Includes are followed. A file that is
// not a regular file, or that libgit2 cannot parse, is left out.
IgnoreSettings read_ignore_settings(const GitEnv& env, const GitRepository& repo);

}  // namespace walk
