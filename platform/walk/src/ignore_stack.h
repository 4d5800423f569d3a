// The ignore rules in force in one folder of a walk, shared with its children
// as an immutable chain, and the decision whether an entry is walked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/walk/src/git_config.h"
#include "platform/walk/src/ignore_rules.h"
#include "platform/walk/src/overrides.h"
#include "platform/walk/src/repository.h"

namespace walk {

// One ignore file and the levels above it. A path relative to the walk's
// base is turned into one relative to the file's folder by dropping `strip`
// bytes and putting `prepend` in front (for folders above the base).
struct RuleLevel {
  std::shared_ptr<const RuleLevel> up;
  IgnoreRules rules;
  size_t strip = 0;
  std::string prepend;
};

// The repository-wide rules: info/exclude, then the global excludes file,
// both relative to the work tree's root.
struct RepoRules {
  IgnoreRules exclude;
  std::shared_ptr<const IgnoreRules> global;
  size_t strip = 0;
  std::string prepend;
  bool ignore_case = false;  // core.ignorecase: every git rule of this repository folds case
};

struct DirContext {
  std::shared_ptr<const RuleLevel> dot_ignore;  // nearest ".ignore"
  std::shared_ptr<const RuleLevel> git;         // nearest ".gitignore" of the same repository
  std::shared_ptr<const RepoRules> repo;        // null outside a repository
};

// What a folder's listing showed that changes its rules.
struct DirMarkers {
  bool gitignore = false;
  bool dot_ignore = false;
  bool git = false;  // a ".git" entry: this folder may be a work tree's root
};

struct IgnoreConfig {
  bool skip_hidden = true;
  bool git_ignore = true;   // .gitignore, info/exclude and the global file, inside a repository
  bool dot_ignore = true;   // .ignore in the walk and in every folder above it
  GitEnv env;
};

class IgnoreStack {
 public:
  IgnoreStack(IgnoreConfig config, Overrides overrides);

  // The rules that reach the base from above: .ignore files of its
  // ancestors, and in the repository git finds from the base (possibly the
  // base's own) its repository rules and the .gitignore files from its root down.
  std::shared_ptr<const DirContext> root(const std::string& base) const;

  // The context of a folder from its parent's: dir is its path, rel its path
  // relative to the base ("" for the base), dirfd the open folder. A folder
  // below the base whose ".git" git would open starts a repository of its own.
  std::shared_ptr<const DirContext> enter(const std::shared_ptr<const DirContext>& parent,
                                          const std::string& dir, std::string_view rel, int dirfd,
                                          const DirMarkers& markers) const;

  // Whether an entry is kept: a folder walked into, a file handed over.
  bool accepts(const DirContext& ctx, std::string_view rel, std::string_view name, bool is_dir) const;

  // True when no rule of any kind can reject an entry.
  bool accepts_everything() const;

 private:
  std::shared_ptr<const RepoRules> repo_rules(const GitRepository& repo, size_t strip, std::string prepend) const;
  // An excludes file, read once per walk however many repositories name it.
  std::shared_ptr<const IgnoreRules> excludes_file(const std::string& path, bool fold_case) const;

  IgnoreConfig config_;
  Overrides overrides_;
  GitConfigReader git_config_;
  mutable std::mutex excludes_mutex_;  // guards excludes_
  mutable std::map<std::pair<std::string, bool>, std::shared_ptr<const IgnoreRules>> excludes_;
};

}  // namespace walk
