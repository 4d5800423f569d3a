// The identity cache: packed entries by folder and name hash, the folders in
// a tree of names, so that a folder's subtree is one node of it.
#include "platform/fswatch/src/file_id_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <new>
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

// Two sorted, unique runs merged; `more` wins.
template <class Slot>
std::vector<Slot> merged(const std::vector<Slot>& sorted, const std::vector<Slot>& more) {
  std::vector<Slot> out;
  out.reserve(sorted.size() + more.size());
  size_t i = 0, j = 0;
  while (i < sorted.size() || j < more.size()) {
    if (j == more.size() || (i < sorted.size() && sorted[i].hash < more[j].hash)) {
      out.push_back(sorted[i++]);
    } else {
      if (i < sorted.size() && sorted[i].hash == more[j].hash) ++i;
      out.push_back(more[j++]);
    }
  }
  return out;
}

constexpr size_t kNotFound = SIZE_MAX;
// Device indexes that share a byte with the state.
constexpr uint32_t kNarrowDevices = 64;
// The gone count's width; reaching it packs the folder anew.
constexpr uint32_t kGoneMax = (1u << 30) - 1;

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// The header, then hashes[n], then inodes[n] (uint32 offsets from `base`, or
// uint64), then tags[n] (state | device << 2, in a byte or a uint64). A
// folder holds fewer than 2^32 entries.
struct FileIdCache::Folder::Block {
  uint64_t base = 0;
  std::vector<Slot>* recent = nullptr;  // unsorted, none in the sorted run
  uint32_t n = 0;
  uint32_t gone : 30 = 0;
  uint32_t wide_inode : 1 = 0;
  uint32_t wide_tag : 1 = 0;

  static size_t inodes_at(size_t n) { return sizeof(Block) + 8 * n; }
  static size_t tags_at(size_t n, bool wide_inode, bool wide_tag) {
    size_t at = inodes_at(n) + (wide_inode ? 8 : 4) * n;
    return wide_tag ? align8(at) : at;
  }
  static size_t bytes(size_t n, bool wide_inode, bool wide_tag) {
    return tags_at(n, wide_inode, wide_tag) + (wide_tag ? 8 : 1) * n;
  }
  static Block* make(size_t n, bool wide_inode, bool wide_tag) {
    static_assert(sizeof(Block) == 24 && alignof(Block) == 8);
    auto* b = new (::operator new(bytes(n, wide_inode, wide_tag))) Block;
    b->n = static_cast<uint32_t>(n);
    b->wide_inode = wide_inode;
    b->wide_tag = wide_tag;
    return b;
  }
  // Shared by every key of no entries, never written.
  static Block* none() {
    static Block empty;
    return &empty;
  }
  static void destroy(Block* b) {
    if (!b || b == none()) return;
    delete b->recent;
    b->~Block();
    ::operator delete(b);
  }

  char* bytes_at(size_t offset) { return reinterpret_cast<char*>(this) + offset; }
  const char* bytes_at(size_t offset) const { return reinterpret_cast<const char*>(this) + offset; }
  uint64_t* hashes() { return reinterpret_cast<uint64_t*>(this + 1); }
  const uint64_t* hashes() const { return reinterpret_cast<const uint64_t*>(this + 1); }
  char* tags() { return bytes_at(tags_at(n, wide_inode, wide_tag)); }
  const char* tags() const { return bytes_at(tags_at(n, wide_inode, wide_tag)); }

  uint64_t inode(size_t i) const {
    const char* at = bytes_at(inodes_at(n));
    return wide_inode ? reinterpret_cast<const uint64_t*>(at)[i] : base + reinterpret_cast<const uint32_t*>(at)[i];
  }
  uint64_t tag(size_t i) const {
    return wide_tag ? reinterpret_cast<const uint64_t*>(tags())[i] : static_cast<uint8_t>(tags()[i]);
  }
  // False when the value needs the wide form.
  bool set_inode(size_t i, uint64_t inode) {
    char* at = bytes_at(inodes_at(n));
    if (wide_inode) {
      reinterpret_cast<uint64_t*>(at)[i] = inode;
    } else if (inode >= base && inode - base <= UINT32_MAX) {
      reinterpret_cast<uint32_t*>(at)[i] = static_cast<uint32_t>(inode - base);
    } else {
      return false;
    }
    return true;
  }
  bool set_tag(size_t i, uint64_t tag) {
    if (wide_tag) {
      reinterpret_cast<uint64_t*>(tags())[i] = tag;
    } else if (tag < kNarrowDevices << 2) {
      tags()[i] = static_cast<char>(tag);
    } else {
      return false;
    }
    return true;
  }
};

FileIdCache::Folder FileIdCache::Folder::key_only() {
  Folder f;
  f.block_ = Block::none();
  return f;
}

FileIdCache::Folder::~Folder() { Block::destroy(block_); }

FileIdCache::Folder& FileIdCache::Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Block::destroy(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

size_t FileIdCache::Folder::live() const {
  if (!block_) return 0;
  return block_->n - block_->gone + (block_->recent ? block_->recent->size() : 0);
}

FileIdCache::Slot FileIdCache::Folder::at(size_t i) const {
  const uint64_t tag = block_->tag(i);
  return Slot{block_->hashes()[i], block_->inode(i), static_cast<uint32_t>(tag >> 2), static_cast<uint8_t>(tag & 3)};
}

bool FileIdCache::Folder::write(size_t i, const Slot& slot) {
  // The inode first: a tag that does not fit leaves the old one, and the
  // folder is packed anew from its slots, this one among them.
  if (!block_->set_inode(i, slot.inode)) return false;
  return block_->set_tag(i, slot.state | uint64_t{slot.device} << 2);
}

size_t FileIdCache::Folder::sorted_index(uint64_t hash) const {
  const uint64_t* begin = block_->hashes();
  const uint64_t* end = begin + block_->n;
  const uint64_t* it = std::lower_bound(begin, end, hash);
  return it != end && *it == hash ? static_cast<size_t>(it - begin) : kNotFound;
}

void FileIdCache::Folder::assign(const std::vector<Slot>& sorted) {
  if (sorted.empty()) {
    Block::destroy(std::exchange(block_, Block::none()));
    return;
  }
  uint64_t lo = UINT64_MAX, hi = 0;
  uint32_t devices = 0;
  for (const Slot& s : sorted) {
    lo = std::min(lo, s.inode);
    hi = std::max(hi, s.inode);
    devices = std::max(devices, s.device);
  }
  Block* b = Block::make(sorted.size(), hi - lo > UINT32_MAX, devices >= kNarrowDevices);
  b->base = b->wide_inode ? 0 : lo;
  for (size_t i = 0; i < sorted.size(); ++i) {
    b->hashes()[i] = sorted[i].hash;
    b->set_inode(i, sorted[i].inode);
    b->set_tag(i, sorted[i].state | uint64_t{sorted[i].device} << 2);
  }
  Block::destroy(std::exchange(block_, b));
}

std::vector<FileIdCache::Slot> FileIdCache::Folder::slots() const {
  std::vector<Slot> out;
  if (!block_) return out;
  out.reserve(live());
  for (size_t i = 0; i < block_->n; ++i) {
    Slot s = at(i);
    if (s.state != kGone) out.push_back(s);
  }
  if (block_->recent && !block_->recent->empty()) {
    std::vector<Slot> recent = *block_->recent;
    sort_unique(recent);
    out = merged(out, recent);
  }
  return out;
}

std::optional<FileIdCache::Slot> FileIdCache::Folder::find(uint64_t hash) const {
  if (!block_) return std::nullopt;
  if (size_t i = sorted_index(hash); i != kNotFound) {
    Slot s = at(i);
    if (s.state == kGone) return std::nullopt;
    return s;
  }
  if (const std::vector<Slot>* recent = block_->recent) {
    for (const Slot& s : *recent) {
      if (s.hash == hash) return s;
    }
  }
  return std::nullopt;
}

void FileIdCache::Folder::put(Slot slot) {
  if (!block_ || block_ == Block::none()) block_ = Block::make(0, false, false);
  if (size_t i = sorted_index(slot.hash); i != kNotFound) {
    const bool was_gone = (block_->tag(i) & 3) == kGone;
    if (write(i, slot)) {
      if (was_gone) --block_->gone;
      return;
    }
    // Beyond the packed form: packed anew, wider.
    std::vector<Slot> all = slots();
    auto at = std::lower_bound(all.begin(), all.end(), slot.hash,
                               [](const Slot& s, uint64_t h) { return s.hash < h; });
    if (at != all.end() && at->hash == slot.hash) {
      *at = slot;
    } else {
      all.insert(at, slot);
    }
    assign(all);
    return;
  }
  if (!block_->recent) block_->recent = new std::vector<Slot>();
  std::vector<Slot>& recent = *block_->recent;
  for (Slot& s : recent) {
    if (s.hash == slot.hash) {
      s = slot;
      return;
    }
  }
  recent.push_back(slot);
  if (recent.size() > recent_limit(block_->n)) assign(slots());
}

void FileIdCache::Folder::put_all(std::vector<Slot> slots) {
  sort_unique(slots);
  if (live() == 0) {
    // Exactly sized: a whole tree of these is kept.
    assign(slots);
    return;
  }
  if (slots.size() <= kRecentMax) {
    for (const Slot& s : slots) put(s);
    return;
  }
  assign(merged(this->slots(), slots));
}

void FileIdCache::Folder::remove(uint64_t hash) {
  if (!block_) return;
  if (size_t i = sorted_index(hash); i != kNotFound) {
    const uint64_t tag = block_->tag(i);
    if ((tag & 3) == kGone) return;
    block_->set_tag(i, (tag & ~uint64_t{3}) | kGone);
    ++block_->gone;
    // Mostly gone: drop the marks.
    if (block_->gone > kRecentMax && (size_t{block_->gone} * 2 > block_->n || block_->gone == kGoneMax)) {
      assign(slots());
    }
  } else if (std::vector<Slot>* recent = block_->recent) {
    for (Slot& s : *recent) {
      if (s.hash == hash) {
        s = recent->back();
        recent->pop_back();
        return;
      }
    }
  }
}

void FileIdCache::Folder::map_devices(const std::vector<uint32_t>& device_of) {
  std::vector<Slot> all = slots();
  for (Slot& s : all) s.device = device_of[s.device];
  assign(all);
}

FileIdCache::Listing::Listing(FileIdCache& cache, std::string_view folder)
    : cache_(cache), folder_(trimmed(folder)) {}

FileIdCache::Listing::~Listing() { cache_.folders_.value(cache_.folders_.intern(folder_)).put_all(std::move(slots_)); }

void FileIdCache::Listing::add(std::string_view name, CachedFile file) {
  if (device_index_ == UINT32_MAX || file.id.device != device_) {
    device_ = file.id.device;
    device_index_ = cache_.device_index(device_);
  }
  slots_.push_back(Slot{name_hash(name), file.id.inode, device_index_, file.folder ? kFolder : kFile});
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
  Slot slot{name_hash(parts->second), file.id.inode, device_index(file.id.device), file.folder ? kFolder : kFile};
  folders_.value(folders_.intern(parts->first)).put(slot);
}

void FileIdCache::remove_path(std::string_view path) {
  path = trimmed(path);
  if (auto parts = split(path)) {
    if (auto dir = folders_.find(parts->first); dir != Folders::kNone) {
      folders_.value(dir).remove(name_hash(parts->second));
    }
  }
  // The path's own key and the keys below it. Below "" are the keys that
  // begin with '/'.
  if (path.empty()) {
    if (auto self = folders_.find(path); self != Folders::kNone) folders_.value(self) = Folder{};
    folders_.erase(Folders::kAbsolute);
  } else if (auto self = folders_.find(path); self != Folders::kNone) {
    folders_.erase(self);
  }
}

void FileIdCache::rename_path(std::string_view from, std::string_view to) {
  from = trimmed(from);
  to = trimmed(to);
  if (from == to) return;
  if (from.empty() || from == "/" || to.empty() || to == "/") {
    rename_keys(from, to);
    return;
  }
  auto moved_self = cached(from);
  // The subtree's node is kept aside while both names are cleared, then
  // hung under the new name whole.
  const auto moved = folders_.find(from);
  if (moved != Folders::kNone) folders_.detach(moved);
  remove_path(from);
  // Whatever the new name held before is replaced.
  remove_path(to);
  if (moved_self) insert(to, *moved_self);
  if (moved != Folders::kNone) {
    auto [parent, name] = *folders_.intern_parent(to);
    folders_.attach(moved, parent, name);
  }
}

void FileIdCache::rename_keys(std::string_view from, std::string_view to) {
  auto moved_self = cached(from);
  std::vector<std::pair<std::string, Folder>> moved;
  const std::string prefix = child_prefix(from);
  const std::string target = child_prefix(to);
  // A key moved away stays a key until the removes below, as its emptied
  // self may be moved too.
  if (auto self = folders_.find(from); self != Folders::kNone && folders_.value(self).used()) {
    moved.emplace_back(std::string(to), std::exchange(folders_.value(self), Folder::key_only()));
  }
  std::vector<std::pair<std::string, Folders::Id>> below;
  if (auto top = folders_.find(prefix == "/" ? prefix : from); top != Folders::kNone) {
    folders_.for_each_below(top, [&](Folders::Id id) {
      if (!folders_.value(id).used()) return;
      std::string key = folders_.path(id);
      if (key.starts_with(prefix)) below.emplace_back(std::move(key), id);
    });
  }
  std::sort(below.begin(), below.end());
  for (auto& [key, id] : below) {
    moved.emplace_back(target + key.substr(prefix.size()), std::exchange(folders_.value(id), Folder::key_only()));
  }
  remove_path(from);
  remove_path(to);
  if (moved_self) insert(to, *moved_self);
  for (auto& [p, folder] : moved) folders_.value(folders_.intern(p)) = std::move(folder);
}

void FileIdCache::merge(FileIdCache&& other) {
  if (&other == this) return;
  if (folders_.empty()) {
    // Nothing here to keep: the other's tree and devices, as they are.
    folders_ = std::move(other.folders_);
    devices_ = std::move(other.devices_);
    other.devices_.clear();
    return;
  }
  std::vector<uint32_t> device_of(other.devices_.size());
  bool same_devices = true;
  for (size_t i = 0; i < other.devices_.size(); ++i) {
    device_of[i] = device_index(other.devices_[i]);
    same_devices = same_devices && device_of[i] == i;
  }
  if (other.folders_.empty()) return;
  // Both trees are walked together: each of their folders is found or made
  // below the one here that matches its parent.
  std::vector<std::pair<Folders::Id, Folders::Id>> stack{{Folders::kRelative, Folders::kRelative},
                                                         {Folders::kAbsolute, Folders::kAbsolute}};
  while (!stack.empty()) {
    auto [theirs, ours] = stack.back();
    stack.pop_back();
    if (Folder& folder = other.folders_.value(theirs); folder.used()) {
      if (!same_devices) folder.map_devices(device_of);
      Folder& here = folders_.value(ours);
      if (here.live() == 0) {
        // A folder new here moves over whole.
        here = std::move(folder);
      } else {
        here.put_all(folder.slots());
      }
    }
    other.folders_.for_each_child(theirs, [&](Folders::Id c) {
      stack.emplace_back(c, folders_.add_child(ours, other.folders_.name(c)));
    });
  }
  other.folders_ = Folders{};
}

size_t FileIdCache::size() const {
  size_t n = 0;
  folders_.for_each_node([&](Folders::Id id) { n += folders_.value(id).live(); });
  return n;
}

std::optional<CachedFile> FileIdCache::cached(std::string_view path) const {
  auto parts = split(trimmed(path));
  if (!parts) return std::nullopt;
  auto dir = folders_.find(parts->first);
  if (dir == Folders::kNone) return std::nullopt;
  if (auto slot = folders_.value(dir).find(name_hash(parts->second))) return file_of(*slot);
  return std::nullopt;
}

}  // namespace fswatch
