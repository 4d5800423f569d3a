// The identity cache: entries by folder and name hash. A folder's subtree is
// the folder keys that begin with its path and a '/'.
#include "platform/fswatch/src/file_id_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace fswatch {
namespace {

// A few single changes wait unsorted; more are merged into the sorted run.
// The unsorted run may grow with the square root of the sorted one, so that
// a stream of new files in a folder of millions costs no full merge each.
constexpr size_t kRecentMax = 32;

size_t recent_limit(size_t sorted) {
  size_t root = 1;
  while (root * root < sorted) root *= 2;
  return std::max(kRecentMax, root);
}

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

uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

FileIdCache::FileIdCache() = default;
FileIdCache::~FileIdCache() = default;
FileIdCache::FileIdCache(FileIdCache&&) noexcept = default;
FileIdCache& FileIdCache::operator=(FileIdCache&&) noexcept = default;

uint32_t FileIdCache::device_index(uint64_t device) {
  auto it = std::find(devices_.begin(), devices_.end(), device);
  if (it != devices_.end()) return static_cast<uint32_t>(it - devices_.begin());
  devices_.push_back(device);
  return static_cast<uint32_t>(devices_.size() - 1);
}

CachedFile FileIdCache::file_of(const Slot& slot) const {
  return CachedFile{{devices_[slot.device], slot.inode}, slot.state == kFolder};
}

namespace {

template <class Slots>
auto sorted_at(Slots& sorted, uint64_t hash) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), hash,
                             [](const auto& s, uint64_t h) { return s.hash < h; });
  return it != sorted.end() && it->hash == hash ? it : sorted.end();
}

template <class Slots>
auto recent_at(Slots& recent, uint64_t hash) {
  return std::find_if(recent.begin(), recent.end(), [&](const auto& s) { return s.hash == hash; });
}

// Sorted by hash, one slot per hash: the last of equal ones.
template <class Slot>
void sort_unique(std::vector<Slot>& slots) {
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.hash < b.hash; });
  size_t out = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (out > 0 && slots[out - 1].hash == slots[i].hash) {
      slots[out - 1] = slots[i];
    } else {
      slots[out++] = slots[i];
    }
  }
  slots.resize(out);
}

// The live sorted slots merged with `more` (sorted, unique); `more` wins.
template <class Slot>
std::vector<Slot> merged(const std::vector<Slot>& sorted, const std::vector<Slot>& more, uint8_t gone) {
  std::vector<Slot> out;
  out.reserve(sorted.size() + more.size());
  size_t i = 0, j = 0;
  while (i < sorted.size() || j < more.size()) {
    if (i < sorted.size() && sorted[i].state == gone) {
      ++i;
    } else if (j == more.size() || (i < sorted.size() && sorted[i].hash < more[j].hash)) {
      out.push_back(sorted[i++]);
    } else {
      if (i < sorted.size() && sorted[i].hash == more[j].hash) ++i;
      out.push_back(more[j++]);
    }
  }
  return out;
}

}  // namespace

void FileIdCache::put(Folder& folder, Slot slot) {
  if (auto it = sorted_at(folder.sorted, slot.hash); it != folder.sorted.end()) {
    if (it->state == kGone) --folder.gone;
    *it = slot;
    return;
  }
  if (auto it = recent_at(folder.recent, slot.hash); it != folder.recent.end()) {
    *it = slot;
    return;
  }
  folder.recent.push_back(slot);
  if (folder.recent.size() > recent_limit(folder.sorted.size())) {
    sort_unique(folder.recent);
    folder.sorted = merged(folder.sorted, folder.recent, kGone);
    folder.recent.clear();
    folder.gone = 0;
  }
}

void FileIdCache::put_all(Folder& folder, std::vector<Slot> slots) {
  sort_unique(slots);
  if (folder.live() == 0) {
    // Exactly sized: a whole tree of these is kept.
    folder.sorted.assign(slots.begin(), slots.end());
    folder.sorted.shrink_to_fit();
    folder.recent.clear();
    folder.gone = 0;
    return;
  }
  for (const Slot& s : slots) put(folder, s);
}

FileIdCache::Listing::Listing(FileIdCache& cache, std::string_view folder)
    : cache_(cache), folder_(trimmed(folder)) {}

FileIdCache::Listing::~Listing() { cache_.put_all(cache_.folders_[folder_], std::move(slots_)); }

void FileIdCache::Listing::add(std::string_view name, CachedFile file) {
  slots_.push_back(Slot{name_hash(name), file.id.inode, cache_.device_index(file.id.device),
                        file.folder ? kFolder : kFile});
}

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
    Listing listing(*this, dir);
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
      listing.add(name, CachedFile{{dst.st_dev, e->d_ino}, folder});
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
  if (dir == folders_.end()) dir = folders_.emplace(std::string(parts->first), Folder{}).first;
  put(dir->second, Slot{name_hash(parts->second), file.id.inode, device_index(file.id.device),
                                 file.folder ? kFolder : kFile});
}

void FileIdCache::remove_path(std::string_view path) {
  path = trimmed(path);
  if (auto parts = split(path)) {
    if (auto dir = folders_.find(parts->first); dir != folders_.end()) {
      Folder& f = dir->second;
      const uint64_t hash = name_hash(parts->second);
      if (auto it = sorted_at(f.sorted, hash); it != f.sorted.end()) {
        if (it->state != kGone) {
          it->state = kGone;
          ++f.gone;
          // Mostly gone: drop the marks.
          if (f.gone > kRecentMax && f.gone * 2 > f.sorted.size()) {
            std::erase_if(f.sorted, [](const Slot& s) { return s.state == kGone; });
            f.gone = 0;
          }
        }
      } else if (auto r = recent_at(f.recent, hash); r != f.recent.end()) {
        *r = f.recent.back();
        f.recent.pop_back();
      }
    }
  }
  if (auto self = folders_.find(path); self != folders_.end()) folders_.erase(self);
  std::string prefix = child_prefix(path);
  for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix);) {
    it = folders_.erase(it);
  }
}

void FileIdCache::rename_path(std::string_view from, std::string_view to) {
  from = trimmed(from);
  to = trimmed(to);
  if (from == to) return;
  auto moved_self = cached(from);
  std::vector<std::pair<std::string, Folder>> moved;
  std::string prefix = child_prefix(from);
  std::string target = child_prefix(to);
  auto take = [&](Folders::iterator it, std::string name) {
    moved.emplace_back(std::move(name), std::exchange(it->second, Folder{}));
  };
  if (auto self = folders_.find(from); self != folders_.end()) take(self, std::string(to));
  for (auto it = folders_.lower_bound(prefix); it != folders_.end() && it->first.starts_with(prefix); ++it) {
    take(it, target + it->first.substr(prefix.size()));
  }
  remove_path(from);
  // Whatever the new name held before is replaced.
  remove_path(to);
  if (moved_self) insert(to, *moved_self);
  for (auto& [p, folder] : moved) folders_[std::move(p)] = std::move(folder);
}

void FileIdCache::merge(FileIdCache&& other) {
  std::vector<uint32_t> device_of(other.devices_.size());
  bool same_devices = true;
  for (size_t i = 0; i < other.devices_.size(); ++i) {
    device_of[i] = device_index(other.devices_[i]);
    same_devices = same_devices && device_of[i] == i;
  }
  // Both maps are sorted, so a cursor into ours follows theirs: each
  // folder is found or placed next to the one before it.
  auto at = other.folders_.empty() ? folders_.end() : folders_.lower_bound(other.folders_.begin()->first);
  for (auto it = other.folders_.begin(); it != other.folders_.end();) {
    auto next = std::next(it);
    Folder& theirs = it->second;
    while (at != folders_.end() && at->first < it->first) ++at;
    // A folder new here moves over whole, key and all.
    if (same_devices && (at == folders_.end() || at->first != it->first)) {
      folders_.insert(at, other.folders_.extract(it));
      it = next;
      continue;
    }
    std::vector<Slot> slots;
    slots.reserve(theirs.live());
    for (const std::vector<Slot>* run : {&theirs.sorted, &theirs.recent}) {
      for (Slot s : *run) {
        if (s.state == kGone) continue;
        s.device = device_of[s.device];
        slots.push_back(s);
      }
    }
    theirs = Folder{};
    put_all(folders_[it->first], std::move(slots));
    it = next;
  }
  other.folders_.clear();
}

size_t FileIdCache::size() const {
  size_t n = 0;
  for (const auto& [dir, folder] : folders_) n += folder.live();
  return n;
}

std::optional<CachedFile> FileIdCache::cached(std::string_view path) const {
  auto parts = split(trimmed(path));
  if (!parts) return std::nullopt;
  auto dir = folders_.find(parts->first);
  if (dir == folders_.end()) return std::nullopt;
  const Folder& f = dir->second;
  const uint64_t hash = name_hash(parts->second);
  if (auto it = sorted_at(f.sorted, hash); it != f.sorted.end()) {
    if (it->state == kGone) return std::nullopt;
    return file_of(*it);
  }
  if (auto r = recent_at(f.recent, hash); r != f.recent.end()) return file_of(*r);
  return std::nullopt;
}

}  // namespace fswatch
