// Building per-folder rule chains and deciding entries. Precedence, first
// match wins: overrides, .ignore, .gitignore, info/exclude, global, hidden.
#include "platform/walk/src/ignore_stack.h"

#include <fcntl.h>

#include <vector>

namespace walk {
namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  // When dir already ends in "/", as "/" does, no second slash is added: join("/", ".ignore")
  // gives "/.ignore".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parent_of(const std::string& dir) {
  size_t slash = dir.rfind('/');
  // A slash at index 0 means dir sits directly under the root, so "/home" gives "/". A string with
  // no slash also gives "/".
  if (slash == 0 || slash == std::string::npos) return "/";
  return dir.substr(0, slash);
}

// The path as the level sees it: relative to that level's folder.
std::string_view level_path(std::string_view rel, size_t strip, const std::string& prepend, std::string& buf) {
  // A strip longer than rel is clamped, which leaves an empty remainder. For example, rel
  // "src/lib/a.c" with strip 4 gives "lib/a.c", and with prepend "base/" it gives "base/lib/a.c".
  // A returned view that points into buf is valid only until buf's next use.
  std::string_view below = rel.substr(std::min(strip, rel.size()));
  if (prepend.empty()) return below;
  buf.assign(prepend);
  buf.append(below);
  return buf;
}

Match match_chain(const RuleLevel* level, std::string_view rel, bool is_dir, std::string& buf) {
  // The chain runs from the nearest file outward. The first level that decides wins, so a folder's
  // rules beat those of its ancestors.
  for (; level; level = level->up.get()) {
    Match m = level->rules.matched(level_path(rel, level->strip, level->prepend, buf), is_dir);
    if (m != Match::None) return m;
  }
  return Match::None;
}

std::optional<IgnoreRules> read_rules(int dirfd, const char* name, bool no_follow, bool fold_case = false) {
  auto text = read_regular_file(dirfd, name, no_follow);
  if (!text) return std::nullopt;
  auto rules = IgnoreRules::parse(*text, fold_case);
  // A file with no patterns gives nothing, so no empty level is ever pushed onto a chain.
  if (rules.empty()) return std::nullopt;
  return rules;
}

bool within(const std::string& dir, const std::string& top) {
  // The boundary check stops false prefixes: "/a/bc" starts with "/a/b" but is not within it,
  // because the next byte is 'c' and not '/'.
  return top == "/" || dir == top || (dir.starts_with(top) && dir[top.size()] == '/');
}

bool is_dot_git_folded(std::string_view name) {
  // Only a four-byte name that starts with '.' can be ".git" in some case; for example ".GiT" is
  // lowered byte by byte and then compared.
  if (name.size() != 4 || name[0] != '.') return false;
  static constexpr std::string_view kGit = "git";
  for (size_t i = 0; i < 3; ++i) {
    char c = name[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGit[i]) return false;
  }
  return true;
}

}  // namespace

IgnoreStack::IgnoreStack(IgnoreConfig config, Overrides overrides)
    : config_(std::move(config)), overrides_(std::move(overrides)), git_config_(config_.env) {}

bool IgnoreStack::accepts_everything() const {
  // Overrides count even when every file source is off, since a "!" glob can still exclude
  // entries.
  return !config_.skip_hidden && !config_.git_ignore && !config_.dot_ignore && overrides_.empty();
}

std::shared_ptr<const IgnoreRules> IgnoreStack::excludes_file(const std::string& path, bool fold_case) const {
  // The lock is held while the file is read, so concurrent callers never read the same file twice.
  // The result is cached, null when the file is unreadable or empty, and later calls reuse it.
  std::lock_guard lock(excludes_mutex_);
  // The key includes the case mode, because the same file parsed with and without folding gives
  // different patterns.
  auto [it, fresh] = excludes_.try_emplace({path, fold_case});
  if (fresh) {
    if (auto rules = read_rules(AT_FDCWD, path.c_str(), false, fold_case))
      it->second = std::make_shared<const IgnoreRules>(std::move(*rules));
  }
  return it->second;
}

std::shared_ptr<const RepoRules> IgnoreStack::repo_rules(const GitRepository& repo, size_t strip,
                                                         std::string prepend) const {
  IgnoreSettings settings = git_config_.read(repo);
  auto rules = std::make_shared<RepoRules>();
  rules->ignore_case = settings.ignore_case;
  // info/exclude is read from the common dir, so every work tree of one repository uses the same
  // file.
  std::string exclude = repo.common_dir + "/info/exclude";
  if (auto read = read_rules(AT_FDCWD, exclude.c_str(), false, settings.ignore_case)) rules->exclude = std::move(*read);
  if (settings.excludes_file) rules->global = excludes_file(*settings.excludes_file, settings.ignore_case);
  // strip and prepend place the walk's paths relative to the work tree root, which is what
  // info/exclude and the global file expect.
  rules->strip = strip;
  rules->prepend = std::move(prepend);
  return rules;
}

std::shared_ptr<const DirContext> IgnoreStack::root(const std::string& base) const {
  auto ctx = std::make_shared<DirContext>();
  // For "/" the context stays empty: there are no ancestors and no repository is looked up.
  if (base == "/") return ctx;
  // Ancestors from the top down, each with the base's path below it.
  std::vector<std::pair<std::string, std::string>> ancestors;
  for (std::string d = parent_of(base);; d = parent_of(d)) {
    // For base "/home/u/proj": "/home/u" gets "proj/", "/home" gets "u/proj/", and "/" gets
    // "home/u/proj/".
    std::string below = base.substr(d == "/" ? 1 : d.size() + 1) + "/";
    ancestors.emplace_back(d, below);
    if (d == "/") break;
  }
  // From the base itself, as git does: a ".git" there that git would not
  // open leaves the base in the repository above, or in none.
  std::optional<GitRepository> repo;
  if (config_.git_ignore) {
    repo = discover_repository(base);
    if (repo && !within(base, repo->work_tree)) repo.reset();  // a core.worktree elsewhere
  }
  if (repo) {
    const std::string& top = repo->work_tree;
    // With top "/r" and base "/r/a/b", prepend is "a/b/". Base-relative paths are lengthened
    // rather than trimmed, so strip stays 0.
    std::string below = base == top ? "" : base.substr(top == "/" ? 1 : top.size() + 1) + "/";
    ctx->repo = repo_rules(*repo, 0, below);
  }
  // Ancestors are visited top down, so each new level's up points at the one above it. The nearest
  // file ends up at the chain's head and is matched first.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const auto& [dir, below] = *it;
    if (config_.dot_ignore) {
      if (auto rules = read_rules(AT_FDCWD, join(dir, ".ignore").c_str(), false)) {
        ctx->dot_ignore = std::make_shared<const RuleLevel>(RuleLevel{ctx->dot_ignore, std::move(*rules), 0, below});
      }
    }
    // Ancestors and work tree both lie on the base's path, so comparing lengths keeps only folders
    // at or below the work tree root.
    if (repo && dir.size() >= repo->work_tree.size()) {
      // A .gitignore is opened with no_follow, so a symbolic link is refused, while .ignore files
      // are followed.
      if (auto rules = read_rules(AT_FDCWD, join(dir, ".gitignore").c_str(), true, ctx->repo->ignore_case)) {
        ctx->git = std::make_shared<const RuleLevel>(RuleLevel{ctx->git, std::move(*rules), 0, below});
      }
    }
  }
  return ctx;
}

std::shared_ptr<const DirContext> IgnoreStack::enter(const std::shared_ptr<const DirContext>& parent,
                                                     const std::string& dir, std::string_view rel, int dirfd,
                                                     const DirMarkers& markers) const {
  // The base's own repository was found by root().
  bool new_repo = config_.git_ignore && markers.git && !rel.empty();
  // A .gitignore counts only inside a repository, either the parent's or the one this folder may
  // start.
  bool git_file = config_.git_ignore && markers.gitignore && (new_repo || parent->repo);
  bool dot_file = config_.dot_ignore && markers.dot_ignore;
  // A folder with nothing new shares its parent's context object, so no allocation is made for it.
  if (!new_repo && !git_file && !dot_file) return parent;

  // The parent is copied so its chains stay untouched; sibling folders never see this folder's
  // files.
  auto ctx = std::make_shared<DirContext>(*parent);
  // rel "src" gives strip 4, so "src/main.c" is matched as "main.c" against this folder's files.
  size_t strip = rel.empty() ? 0 : rel.size() + 1;
  if (new_repo) {
    // A nested work tree starts afresh: the outer repository's rules stop
    // here. A ".git" git would not open leaves the folder in the outer one.
    if (auto repo = repository_at(dir)) {
      // Only the git chain is dropped; .ignore files above stay in force across repository
      // borders.
      ctx->git = nullptr;
      ctx->repo = repo_rules(*repo, strip, "");
    } else {
      // Without a repository here, this folder's .gitignore still applies only when the parent is
      // inside one.
      git_file = git_file && parent->repo;
    }
  }
  // The repository is settled before this read, so a new repository's core.ignorecase governs its
  // own root .gitignore.
  if (git_file) {
    if (auto rules = read_rules(dirfd, ".gitignore", true, ctx->repo->ignore_case))
      ctx->git = std::make_shared<const RuleLevel>(RuleLevel{ctx->git, std::move(*rules), strip, ""});
  }
  if (dot_file) {
    if (auto rules = read_rules(dirfd, ".ignore", false))
      ctx->dot_ignore = std::make_shared<const RuleLevel>(RuleLevel{ctx->dot_ignore, std::move(*rules), strip, ""});
  }
  return ctx;
}

bool IgnoreStack::accepts(const DirContext& ctx, std::string_view rel, std::string_view name, bool is_dir) const {
  // Under core.ignorecase git takes ".GIT" and the like for its own folder too.
  if (ctx.repo && ctx.repo->ignore_case && is_dot_git_folded(name)) return false;
  switch (overrides_.matched(rel, is_dir)) {
    case Match::Ignore:
      return false;
    case Match::Whitelist:
      return true;
    case Match::None:
      break;
  }
  // One buffer per thread avoids an allocation per entry and keeps concurrent callers from sharing
  // it.
  thread_local std::string buf;
  // The .ignore chain comes first; git's sources are consulted only when it decided nothing and
  // the folder is in a repository.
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
  // Hidden entries are dropped only when no rule decided, so a Whitelist from any source keeps
  // ".env" even with skip_hidden.
  if (m == Match::None && config_.skip_hidden && name.starts_with('.')) return false;
  return true;
}

}  // namespace walk
