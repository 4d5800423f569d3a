// The identity cache: entries by folder and name. A folder's subtree is the
// folder keys that begin with its path and a '/'.
#include "platform/fswatch/src/file_id_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace fswatch {
namespace {

// "/a/b" -> ("/a", "b"); "/a" -> ("/", "a"). Nothing for "/" or a relative path.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::nullopt;
  std::string_view dir = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  return std::pair{dir, path.substr(slash + 1)};
}

// Keys carry no trailing '/', except the root itself.
std::string_view trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string child_prefix(std::string_view path) {
  std::string p(path);
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string p = child_prefix(dir);
  p += name;
  return p;
}

}  // namespace

void FileIdCache::add_path(const std::string& raw, RecursiveMode mode) {
  std::string path(trimmed(raw));
  // The root may be a link, as a watch follows it; nothing below it is followed.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  insert(path, CachedFile{{st.st_dev, st.st_ino}, S_ISDIR(st.st_mode)});
  if (!S_ISDIR(st.st_mode) || mode != RecursiveMode::Recursive) return;

  std::vector<std::string> stack{path};
  int follow = 0;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    follow = O_NOFOLLOW;
    if (fd < 0) continue;
    struct stat dst;
    DIR* d = fstat(fd, &dst) == 0 ? fdopendir(fd) : nullptr;
    if (!d) {
      close(fd);
      continue;
    }
    Names& names = folders_[dir];
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool folder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat est;
        if (fstatat(dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        folder = S_ISDIR(est.st_mode);
      }
      // From the listing alone; at a mount point the inode is the one below.
      auto [it, fresh] = names.insert_or_assign(std::string(name), CachedFile{{dst.st_dev, e->d_ino}, folder});
      if (fresh) ++size_;
      if (folder) stack.push_back(join(dir, name));
    }
    closedir(d);
  }
}

void FileIdCache::add_entry(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) insert(path, CachedFile{{st.st_dev, st.st_ino}, S_ISDIR(st.st_mode)});
}

void FileIdCache::insert(std::string_view path, CachedFile file) {
  path = trimmed(path);
  auto parts = split(path);
  if (!parts) return;
  auto dir = folders_.find(parts->first);
  if (dir == folders_.end()) dir = folders_.emplace(std::string(parts->first), Names{}).first;
  auto [it, fresh] = dir->second.insert_or_assign(std::string(parts->second), file);
  if (fresh) ++size_;
}

void FileIdCache::remove_path(std::string_view path) {
  path = trimmed(path);
  if (auto parts = split(path)) {
    if (auto dir = folders_.find(parts->first); dir != folders_.end()) {
      if (auto it = dir->second.find(parts->second); it != dir->second.end()) {
        dir->second.erase(it);
        --size_;
      }
    }
  }
  auto erase_folder = [&](std::map<std::string, Names, std::less<>>::iterator it) {
    size_ -= it->second.size();
    return folders_.erase(it);
  };
  if (auto self = folders_.find(path); self != folders_.end()) erase_folder(self);
  std::string prefix = child_prefix(path);
  for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix);) {
    it = erase_folder(it);
  }
}

void FileIdCache::rename_path(std::string_view from, std::string_view to) {
  from = trimmed(from);
  to = trimmed(to);
  if (from == to) return;
  auto moved_self = cached(from);
  std::vector<std::pair<std::string, Names>> moved;
  std::string prefix = child_prefix(from);
  std::string target = child_prefix(to);
  if (auto self = folders_.find(from); self != folders_.end()) moved.emplace_back(std::string(to), self->second);
  for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix); ++it) {
    moved.emplace_back(target + it->first.substr(prefix.size()), it->second);
  }
  remove_path(from);
  // Whatever the new name held before is replaced.
  remove_path(to);
  if (moved_self) insert(to, *moved_self);
  for (auto& [p, names] : moved) {
    size_ += names.size();
    folders_[std::move(p)] = std::move(names);
  }
}

void FileIdCache::merge(FileIdCache&& other) {
  for (auto& [dir, names] : other.folders_) {
    Names& mine = folders_[dir];
    for (auto& [name, file] : names) {
      auto [it, fresh] = mine.insert_or_assign(name, file);
      if (fresh) ++size_;
    }
  }
  other.folders_.clear();
  other.size_ = 0;
}

std::optional<CachedFile> FileIdCache::cached(std::string_view path) const {
  auto parts = split(trimmed(path));
  if (!parts) return std::nullopt;
  auto dir = folders_.find(parts->first);
  if (dir == folders_.end()) return std::nullopt;
  auto it = dir->second.find(parts->second);
  if (it == dir->second.end()) return std::nullopt;
  return it->second;
}

}  // namespace fswatch
