// Single-path decisions of the walk: each folder is opened and entered as a
// worker would, its ignore files read through the same ignore stack.
#include "platform/walk/src/walk_rules.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/src/pseudo_fs.h"

namespace walk {
namespace {

// Kept folders past this are all dropped at once: a bound on memory, since
// a caller asks about the folders of changed files, not the whole tree.
constexpr std::size_t kMaxKeptFolders = 16384;

bool has_entry(int dirfd, const char* name) {
  struct stat st;
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string_view last_component(std::string_view rel) { return rel.substr(rel.rfind('/') + 1); }

std::string parent_of(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

}  // namespace

WalkRules::WalkRules(const WalkOptions& options)
    : base_(absolute_walk_base(options.base)),
      follow_links_(options.follow_links),
      skip_dir_(options.skip_dir),
      stack_(IgnoreConfig{options.skip_hidden, options.git_ignore, options.dot_ignore, options.env}, options.overrides),
      filter_all_(!stack_.accepts_everything()) {
  // As the walk does: the rules above the base belong to where it really is.
  char* real = realpath(base_.c_str(), nullptr);
  real_base_ = real ? real : base_;
  free(real);
}

bool WalkRules::reaches(std::string_view rel, bool is_dir) {
  std::string_view name = last_component(rel);
  if (name.empty()) return false;
  if (is_dir) return folder(std::string(rel)).walked;
  const Folder& up = folder(parent_of(rel));
  if (!up.walked || name == ".git") return false;
  return !filter_all_ || stack_.accepts(*up.ctx, rel, name, false);
}

void WalkRules::forget(std::string_view rel) {
  if (rel.empty()) {
    folders_.clear();
    return;
  }
  if (auto it = folders_.find(rel); it != folders_.end()) folders_.erase(it);
  // Everything below: from "rel/" up to "rel0", '0' being the byte after '/'.
  std::string below(rel);
  below += '/';
  auto first = folders_.lower_bound(below);
  below.back() = '0';
  folders_.erase(first, folders_.lower_bound(below));
}

const WalkRules::Folder& WalkRules::folder(const std::string& rel) {
  if (auto it = folders_.find(rel); it != folders_.end()) return it->second;
  const Folder* parent = nullptr;
  if (!rel.empty()) {
    parent = &folder(parent_of(rel));
    if (!parent->walked) return not_walked_;
  }
  Folder made;
  if (!open_folder(parent, rel, made)) return not_walked_;
  // The parent is not looked at again, so dropping it here is safe.
  if (folders_.size() >= kMaxKeptFolders) folders_.clear();
  return folders_.emplace(rel, std::move(made)).first->second;
}

bool WalkRules::open_folder(const Folder* parent, const std::string& rel, Folder& out) const {
  if (parent) {
    std::string_view name = last_component(rel);
    // Left out by its name or the rules: kept, as nothing but a change of
    // the rules above can bring it in.
    if (name == ".git") return true;
    if (filter_all_ && !stack_.accepts(*parent->ctx, rel, name, true)) return true;
    if (skip_dir_ && skip_dir_(rel)) return true;
  }
  std::string path = base_;
  if (!rel.empty()) {
    if (path != "/") path += '/';
    path += rel;
  }
  // Without links followed, a link to a folder is never walked into.
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent && !follow_links_ ? O_NOFOLLOW : 0);
  int fd = open(path.c_str(), flags);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  std::uint64_t device = parent ? parent->device : 0;
  if (fstat(fd, &st) == 0) device = static_cast<std::uint64_t>(st.st_dev);
  if ((!parent || device != parent->device) && paths::pseudo_filesystem_of(fd)) return true;
  DirMarkers markers{has_entry(fd, ".gitignore"), has_entry(fd, ".ignore"), has_entry(fd, ".git")};
  out.walked = true;
  out.device = device;
  out.ctx = stack_.enter(parent ? parent->ctx : stack_.root(real_base_), path, rel, fd, markers);
  return true;
}

}  // namespace walk
