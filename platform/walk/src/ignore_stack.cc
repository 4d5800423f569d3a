// Building per-folder rule chains and deciding entries. Precedence, first
// match wins: overrides, .ignore, .gitignore, info/exclude, global, hidden.
#include "platform/walk/src/ignore_stack.h"

#include <fcntl.h>

#include <vector>

namespace walk {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_of(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return dir.substr(0, slash);
}

// The path as the level sees it: relative to that level's folder.
std::string_view level_path(std::string_view rel, size_t strip, const std::string& prepend, std::string& buf) {
  std::string_view below = rel.substr(std::min(strip, rel.size()));
  if (prepend.empty()) return below;
  buf.assign(prepend);
  buf.append(below);
  return buf;
}

Match match_chain(const RuleLevel* level, std::string_view rel, bool is_dir, std::string& buf) {
  for (; level; level = level->up.get()) {
    Match m = level->rules.matched(level_path(rel, level->strip, level->prepend, buf), is_dir);
    if (m != Match::None) return m;
  }
  return Match::None;
}

std::optional<IgnoreRules> read_rules(int dirfd, const char* name, bool no_follow) {
  auto text = read_regular_file(dirfd, name, no_follow);
  if (!text) return std::nullopt;
  auto rules = IgnoreRules::parse(*text);
  if (rules.empty()) return std::nullopt;
  return rules;
}

}  // namespace

IgnoreStack::IgnoreStack(IgnoreConfig config, Overrides overrides)
    : config_(std::move(config)), overrides_(std::move(overrides)) {
  if (config_.git_ignore) {
    if (auto path = global_excludes_path(config_.env)) {
      if (auto rules = read_rules(AT_FDCWD, path->c_str(), false))
        global_ = std::make_shared<const IgnoreRules>(std::move(*rules));
    }
  }
}

bool IgnoreStack::accepts_everything() const {
  return !config_.skip_hidden && !config_.git_ignore && !config_.dot_ignore && overrides_.empty();
}

std::shared_ptr<const RepoRules> IgnoreStack::repo_rules(const std::string& git_dir, size_t strip,
                                                         std::string prepend) const {
  auto repo = std::make_shared<RepoRules>();
  std::string exclude = git_common_dir(git_dir) + "/info/exclude";
  if (auto rules = read_rules(AT_FDCWD, exclude.c_str(), false)) repo->exclude = std::move(*rules);
  repo->global = global_;
  repo->strip = strip;
  repo->prepend = std::move(prepend);
  return repo;
}

std::shared_ptr<const DirContext> IgnoreStack::root(const std::string& base) const {
  auto ctx = std::make_shared<DirContext>();
  if (base == "/") return ctx;
  // Ancestors from the top down, each with the base's path below it.
  std::vector<std::pair<std::string, std::string>> ancestors;
  for (std::string d = parent_of(base);; d = parent_of(d)) {
    std::string below = base.substr(d == "/" ? 1 : d.size() + 1) + "/";
    ancestors.emplace_back(d, below);
    if (d == "/") break;
  }
  std::optional<Repository> repo;
  if (config_.git_ignore) repo = discover_repository(parent_of(base));
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const auto& [dir, below] = *it;
    if (config_.dot_ignore) {
      if (auto rules = read_rules(AT_FDCWD, join(dir, ".ignore").c_str(), false)) {
        ctx->dot_ignore = std::make_shared<const RuleLevel>(RuleLevel{ctx->dot_ignore, std::move(*rules), 0, below});
      }
    }
    if (repo && dir.size() >= repo->work_tree.size()) {
      if (auto rules = read_rules(AT_FDCWD, join(dir, ".gitignore").c_str(), true)) {
        ctx->git = std::make_shared<const RuleLevel>(RuleLevel{ctx->git, std::move(*rules), 0, below});
      }
    }
  }
  if (repo) {
    std::string below = base.substr(repo->work_tree == "/" ? 1 : repo->work_tree.size() + 1) + "/";
    ctx->repo = repo_rules(repo->git_dir, 0, below);
  }
  return ctx;
}

std::shared_ptr<const DirContext> IgnoreStack::enter(const std::shared_ptr<const DirContext>& parent,
                                                     const std::string& dir, std::string_view rel, int dirfd,
                                                     const DirMarkers& markers) const {
  bool new_repo = config_.git_ignore && markers.git;
  bool git_file = config_.git_ignore && markers.gitignore && (new_repo || parent->repo);
  bool dot_file = config_.dot_ignore && markers.dot_ignore;
  if (!new_repo && !git_file && !dot_file) return parent;

  auto ctx = std::make_shared<DirContext>(*parent);
  size_t strip = rel.empty() ? 0 : rel.size() + 1;
  if (new_repo) {
    // A nested work tree starts afresh: the outer repository's rules stop here.
    if (auto git_dir = resolve_git_dir(dir, markers.git_is_dir)) {
      ctx->git = nullptr;
      ctx->repo = repo_rules(*git_dir, strip, "");
    } else {
      git_file = git_file && parent->repo;
    }
  }
  if (git_file) {
    if (auto rules = read_rules(dirfd, ".gitignore", true))
      ctx->git = std::make_shared<const RuleLevel>(RuleLevel{ctx->git, std::move(*rules), strip, ""});
  }
  if (dot_file) {
    if (auto rules = read_rules(dirfd, ".ignore", false))
      ctx->dot_ignore = std::make_shared<const RuleLevel>(RuleLevel{ctx->dot_ignore, std::move(*rules), strip, ""});
  }
  return ctx;
}

bool IgnoreStack::accepts(const DirContext& ctx, std::string_view rel, std::string_view name, bool is_dir) const {
  switch (overrides_.matched(rel, is_dir)) {
    case Match::Ignore:
      return false;
    case Match::Whitelist:
      return true;
    case Match::None:
      break;
  }
  thread_local std::string buf;
  Match m = match_chain(ctx.dot_ignore.get(), rel, is_dir, buf);
  if (m == Match::None && ctx.repo) {
    m = match_chain(ctx.git.get(), rel, is_dir, buf);
    const RepoRules& repo = *ctx.repo;
    if (m == Match::None && !repo.exclude.empty())
      m = repo.exclude.matched(level_path(rel, repo.strip, repo.prepend, buf), is_dir);
    if (m == Match::None && repo.global)
      m = repo.global->matched(level_path(rel, repo.strip, repo.prepend, buf), is_dir);
  }
  if (m == Match::Ignore) return false;
  if (m == Match::None && config_.skip_hidden && name.starts_with('.')) return false;
  return true;
}

}  // namespace walk
