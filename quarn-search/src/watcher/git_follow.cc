// The repository a watcher follows. Discovery runs on the handler's thread
// outside every picker lock, only when the repository may have moved.
#include "quarn-search/src/watcher/git_follow.h"

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/watcher/event_handler.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

std::string display(const std::optional<GitDirs>& dirs) {
  // Path text that is not valid UTF-8 is made valid for the log, and no repository shows as
  // "none".
  return dirs ? text::to_valid_utf8(dirs->workdir.native()) : std::string("none");
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& base) {
  // A path counts as inside when strip_base finds base as its prefix.
  return strip_base(path, base).has_value();
}

// The folder whose ".git" the path names or lies in, if any.
std::optional<std::filesystem::path> dot_git_owner(const std::filesystem::path& path, bool& is_entry) {
  // Only the first ".git" component counts: /r/.git gives owner /r with is_entry true, while
  // /r/.git/HEAD gives owner /r with is_entry false.
  std::filesystem::path owner;
  for (auto it = path.begin(); it != path.end(); ++it) {
    if (*it == ".git") {
      is_entry = std::next(it) == path.end();
      return owner;
    }
    owner /= *it;
  }
  return std::nullopt;
}

bool may_move(const std::string& text, const std::filesystem::path& base, const GitDirs& dirs) {
  const std::filesystem::path path(text);
  // The repository's own git and common folders count even when they are not named ".git".
  if (path == dirs.git_dir || path == dirs.common_dir) return true;
  bool is_entry = false;
  // With base /r/src, an event on /r/.git gives owner /r, an entry that holds the base, so true;
  // one on /r/.git/index is not an entry and counts only if it is git_dir itself.
  std::optional<std::filesystem::path> owner = dot_git_owner(path, is_entry);
  // Only a ".git" of the base or above it can make a repository hold it.
  return owner && is_entry && inside(base, *owner);
}

}  // namespace

void GitDirWatches::follow(const std::optional<GitDirs>& dirs) {
  std::lock_guard lock(mutex_);
  // Before attach or after detach there is no debouncer, so nothing is watched or unwatched.
  if (debouncer_ == nullptr) return;
  // What unwatch returns is ignored; the list is cleared either way.
  for (const std::string& path : watched_) (void)debouncer_->unwatch(path);
  watched_.clear();
  if (!dirs) return;
  auto add = [&](const std::filesystem::path& dir, fswatch::RecursiveMode mode) {
    std::error_code ec;
    // Folders inside the base, missing folders and non-folders are skipped, so a git folder at
    // base/.git adds no watch of its own.
    if (inside(dir, base_) || !std::filesystem::is_directory(dir, ec)) return;
    if (auto watched = debouncer_->watch(dir.native(), mode); !watched) {
      logging::warn(kTarget, fmt::format("Failed to watch .git directory: {}", watched.error().display()));
      return;
    }
    watched_.push_back(dir.native());
  };
  add(dirs->git_dir, fswatch::RecursiveMode::NonRecursive);
  // The common folder is skipped when it is the git folder, so the same path is not watched twice.
  if (dirs->common_dir != dirs->git_dir) add(dirs->common_dir, fswatch::RecursiveMode::NonRecursive);
  // Branch names may hold '/', so the branches are watched recursively.
  add(dirs->common_dir / "refs" / "heads", fswatch::RecursiveMode::Recursive);
}

void GitDirWatches::attach(fswatch::Debouncer* debouncer) {
  std::lock_guard lock(mutex_);
  debouncer_ = debouncer;
}

void GitDirWatches::detach() {
  std::lock_guard lock(mutex_);
  debouncer_ = nullptr;
  watched_.clear();
}

std::vector<std::string> GitDirWatches::watched() const {
  std::lock_guard lock(mutex_);
  return watched_;
}

bool may_move_repository(const std::vector<fswatch::Event>& events, const std::filesystem::path& base,
                         const std::optional<GitDirs>& dirs) {
  // With no known repository any batch may have made one, so discovery is always asked for.
  if (!dirs) return true;
  for (const fswatch::Event& event : events) {
    for (const std::string& path : event.paths) {
      if (may_move(path, base, *dirs)) return true;
    }
  }
  return false;
}

bool follow_repository(WatcherContext& ctx) {
  std::optional<GitDirs> now = discover_git_dirs(ctx.base_path);
  // The same repository as before, or none both times, changes nothing and asks for no rescan.
  if (now == ctx.git_dirs) return false;
  logging::info(kTarget, fmt::format("Git repository of the watched folder changed from {} to {}",
                                     display(ctx.git_dirs), display(now)));
  ctx.git_dirs = now;
  ctx.git_workdir = now ? std::optional(now->workdir) : std::nullopt;
  // Outside a repository the queue gets a null handle, so later git jobs have no repository to
  // query.
  ctx.git_queue->set_repository(now ? std::make_shared<SharedRepository>(now->workdir) : nullptr);
  if (ctx.git_watches) ctx.git_watches->follow(now);
  // The admission is reset to the new repository state before true tells the caller to rescan.
  if (ctx.admission) ctx.admission->reset(now.has_value());
  return true;
}

}  // namespace quarn
