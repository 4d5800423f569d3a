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

// What one group of config files says; unset values stay empty.
struct ConfigValues {
  std::optional<std::string> excludes;  // core.excludesFile as written
  std::optional<bool> ignore_case;
  bool worktree_config = false;  // extensions.worktreeConfig
  bool conditional = false;      // holds includeIf, whose outcome depends on the repository
};

// Reads both settings for repositories from their config files, lowest
// priority first: system, XDG, global, the repository's, and the work tree's
// when extensions.worktreeConfig is on. Includes are followed. A file that is
// not a regular file, or that libgit2 cannot parse, is left out. The user's
// files are parsed once for all repositories unless they hold an includeIf.
// Safe to use from several threads.
class GitConfigReader {
 public:
  explicit GitConfigReader(GitEnv env);
  IgnoreSettings read(const GitRepository& repo) const;

 private:
  GitEnv env_;
  mutable std::optional<ConfigValues> user_;  // system, XDG and global; set once under config_mutex (git_config.cc)
};

// One repository's settings, with a reader of its own.
IgnoreSettings read_ignore_settings(const GitEnv& env, const GitRepository& repo);

}  // namespace walk
