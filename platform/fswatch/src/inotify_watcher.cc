// inotify behind the event-source seam: the watch bookkeeping by descriptor
// and by path, the walk of arriving folders, and the translation of records.
#include "platform/fswatch/src/inotify_watcher.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fswatch/src/file_id_cache.h"
#include "platform/paths/src/pseudo_fs.h"

namespace fswatch {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

// Enough for a few hundred records per read; more wait for the next read.
constexpr size_t kReadBuffer = 64 * 1024;
// Reads per wait, so that a flood cannot keep the debouncer from flushing.
constexpr int kReadsPerWait = 16;
// How often the roots are looked at: one stat each.
constexpr std::chrono::milliseconds kRootCheckInterval{250};

std::string normalized(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

bool under(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return false;
  if (path.size() == dir.size()) return true;
  return dir.back() == '/' || path[dir.size()] == '/';
}

// Calls fn(name, inode, folder, regular) for each entry of a folder and
// gives its device; nothing when it cannot be read or is a kernel pseudo
// file system (a mount inside the tree), whose folders have no end.
template <class Fn>
void for_each_entry(const std::string& dir, uint64_t& device, Fn fn) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  if (paths::pseudo_filesystem_of(dirfd(d))) {
    closedir(d);
    return;
  }
  struct stat dst;
  device = fstat(dirfd(d), &dst) == 0 ? dst.st_dev : 0;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    fn(name, static_cast<uint64_t>(e->d_ino), type == DT_DIR, type == DT_REG);
  }
  closedir(d);
}

}  // namespace

std::expected<std::unique_ptr<InotifyWatcher>, WatchError> InotifyWatcher::create() {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(WatchError::io("inotify_init1", errno));
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    close(fd);
    return std::unexpected(WatchError::io("eventfd", err));
  }
  return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(fd, wake));
}

InotifyWatcher::~InotifyWatcher() {
  // Closing the instance ends every watch at once.
  close(fd_);
  close(wake_fd_);
}

namespace {

// Adds a folder's entries to the cache (when given) and its folders to `folders`.
void list_into(const std::string& dir, FileIdCache* cache, std::vector<std::string>& folders) {
  uint64_t device = 0;
  std::optional<FileIdCache::Listing> listing;
  if (cache) listing.emplace(*cache, dir);
  for_each_entry(dir, device, [&](std::string_view name, uint64_t inode, bool folder, bool) {
    if (listing) listing->add(name, CachedFile{{device, inode}, folder});
    if (folder) folders.push_back(join(dir, name));
  });
}

// The kernel side of a watch, safe on any thread.
std::expected<int, WatchError> kernel_watch(int fd, const std::string& path, bool is_root) {
  // Below a root, only real folders: a link or a file that took a folder's
  // place is not followed.
  uint32_t mask = kMask | (is_root ? 0 : IN_ONLYDIR | IN_DONT_FOLLOW);
  int wd = inotify_add_watch(fd, path.c_str(), mask);
  if (wd >= 0) return wd;
  int err = errno;
  if (err == ENOSPC) return std::unexpected(WatchError::max_files_watch(path));
  // Gone, or replaced by a file, before the watch took hold.
  if (err == ENOENT || err == ENOTDIR) return std::unexpected(WatchError::path_not_found(path));
  return std::unexpected(WatchError::io("inotify_add_watch", err, {path}));
}

}  // namespace

std::expected<int, WatchError> InotifyWatcher::add_one(const std::string& path, bool recursive, bool is_root) {
  auto wd = kernel_watch(fd_, path, is_root);
  if (wd) record_watch(path, *wd, recursive, is_root);
  return wd;
}

InotifyWatcher::Watched* InotifyWatcher::Descriptors::find(int wd) {
  return const_cast<Watched*>(std::as_const(*this).find(wd));
}

const InotifyWatcher::Watched* InotifyWatcher::Descriptors::find(int wd) const {
  if (wd < 0) return nullptr;
  const size_t page = static_cast<size_t>(wd) / kPage;
  if (page >= pages_.size() || !pages_[page]) return nullptr;
  const Watched& w = pages_[page]->entries[static_cast<size_t>(wd) % kPage];
  return w.node == Paths::kNone ? nullptr : &w;
}

std::pair<InotifyWatcher::Watched&, bool> InotifyWatcher::Descriptors::try_emplace(int wd) {
  if (Watched* w = find(wd)) return {*w, false};
  const size_t page = static_cast<size_t>(wd) / kPage;
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (!pages_[page]) pages_[page] = std::make_unique<Page>();
  ++pages_[page]->live;
  Watched& w = pages_[page]->entries[static_cast<size_t>(wd) % kPage];
  w = Watched{};
  return {w, true};
}

void InotifyWatcher::Descriptors::erase(int wd) {
  Watched* w = find(wd);
  if (!w) return;
  *w = Watched{};
  const size_t page = static_cast<size_t>(wd) / kPage;
  if (--pages_[page]->live == 0) pages_[page].reset();
  while (!pages_.empty() && !pages_.back()) pages_.pop_back();
}

bool InotifyWatcher::has_watch(std::string_view path) {
  auto node = paths_.locate(path);
  return node != Paths::kNone && paths_.value(node).wd >= 0;
}

void InotifyWatcher::forget_name(int wd, Paths::Id node) {
  PathWatch& p = paths_.value(node);
  if (p.wd == wd) p.wd = -1;
  if (--p.names == 0) paths_.prune(node);
}

void InotifyWatcher::record_watch(const std::string& path, int wd, bool recursive, bool is_root) {
  if (seen_) seen_->insert(wd);
  auto [w, fresh] = by_wd_.try_emplace(wd);
  const Paths::Id node = paths_.intern(path);
  const bool same = !fresh && w.node == node;
  if (!same) {
    // Named here first, so that forgetting the old name prunes nothing of this one.
    ++paths_.value(node).names;
    // The same folder under a second name (a bind mount): the newest name wins.
    if (!fresh) forget_name(wd, w.node);
    w.node = node;
  }
  w.recursive = (same && w.recursive) || recursive;
  if (is_root) {
    struct stat st;
    w.folder = stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
  }
  paths_.value(node).wd = wd;
}

std::expected<void, WatchError> InotifyWatcher::add_tree_parallel(const std::string& path,
                                                                  std::vector<int>* added, FileIdCache* seen) {
  const bool had_root = has_watch(path);
  auto root_wd = add_one(path, true, true);
  if (!root_wd) return std::unexpected(root_wd.error());
  if (added && !had_root) added->push_back(*root_wd);
  std::vector<std::string> stack;
  list_into(path, seen, stack);
  return add_below_parallel(std::move(stack), added, seen);
}

std::expected<void, WatchError> InotifyWatcher::add_below_parallel(std::vector<std::string> stack,
                                                                   std::vector<int>* added, FileIdCache* seen) {
  // The kernel calls and the listings run on several threads; the
  // bookkeeping follows on this one. Each folder is watched before it is
  // listed, so nothing created inside it meanwhile is missed.
  struct Worker {
    std::vector<Found> found;
    FileIdCache cache;
  };
  std::mutex m;
  std::condition_variable cv;
  size_t busy = 0;
  std::optional<WatchError> failure;
  if (stack.empty()) return {};

  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<Worker> workers(threads);
  auto work = [&](Worker& w) {
    std::vector<std::string> folders;
    for (;;) {
      std::string dir;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return failure || !stack.empty() || busy == 0; });
        if (failure || stack.empty()) return;
        dir = std::move(stack.back());
        stack.pop_back();
        ++busy;
      }
      folders.clear();
      auto wd = kernel_watch(fd_, dir, false);
      if (wd) {
        w.found.push_back({dir, *wd});
        list_into(dir, seen ? &w.cache : nullptr, folders);
      }
      std::lock_guard lock(m);
      // A folder that went or cannot be read is skipped; the watch limit is not.
      if (!wd && wd.error().kind == WatchError::Kind::MaxFilesWatch && !failure) failure = wd.error();
      for (std::string& f : folders) stack.push_back(std::move(f));
      --busy;
      cv.notify_all();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back([&, t] { work(workers[t]); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the others take the whole tree
      }
    }
    work(workers[0]);
  }
  for (Worker& w : workers) {
    for (Found& f : w.found) {
      const bool had = has_watch(f.path);
      record_watch(f.path, f.wd, true, false);
      if (added && !had) added->push_back(f.wd);
    }
    if (seen) seen->merge(std::move(w.cache));
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

std::expected<void, WatchError> InotifyWatcher::add_tree(const std::string& path, bool recursive, bool is_root,
                                                         std::vector<Event>* report, std::vector<int>* added,
                                                         FileIdCache* seen) {
  std::vector<std::string> stack{path};
  bool first = true;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    bool had = has_watch(dir);
    auto wd = add_one(dir, recursive, is_root && first);
    if (!wd) {
      // Below the root, a folder that went or cannot be read is skipped;
      // the watch limit is not.
      if (first || wd.error().kind == WatchError::Kind::MaxFilesWatch) return std::unexpected(wd.error());
      continue;
    }
    first = false;
    if (added && !had) added->push_back(*wd);
    if (!recursive) continue;
    // The watch is in place before the listing, so nothing created from now
    // on is missed; what the listing also finds is reported twice at worst.
    // Only folders and reported entries need their full path.
    uint64_t device = 0;
    std::optional<FileIdCache::Listing> listing;
    if (seen) listing.emplace(*seen, dir);
    for_each_entry(dir, device, [&](std::string_view name, uint64_t inode, bool folder, bool regular) {
      if (listing) listing->add(name, CachedFile{{device, inode}, folder});
      if (!folder && !report) return;
      std::string child = join(dir, name);
      if (report) {
        CreateKind kind = folder ? CreateKind::Folder : regular ? CreateKind::File : CreateKind::Other;
        report->push_back(Event::created(kind, child));
      }
      if (folder) stack.push_back(std::move(child));
    });
  }
  return {};
}

void InotifyWatcher::drop_wd(int wd) {
  Watched* w = by_wd_.find(wd);
  if (!w) return;
  const Paths::Id node = w->node;
  by_wd_.erase(wd);
  forget_name(wd, node);
  inotify_rm_watch(fd_, wd);
}

void InotifyWatcher::drop_tree(const std::string& path) {
  std::vector<int> wds;
  if (auto top = paths_.find(path); top != Paths::kNone) {
    paths_.for_each_below(top, [&](Paths::Id n) {
      if (int wd = paths_.value(n).wd; wd >= 0) wds.push_back(wd);
    });
  }
  for (int wd : wds) drop_wd(wd);
}

bool InotifyWatcher::is_root(const std::string& path) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const Root& r) { return r.path == path; });
}

std::expected<void, WatchError> InotifyWatcher::watch(const std::string& raw, RecursiveMode mode,
                                                      FileIdCache* seen) {
  std::string path = normalized(raw);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(WatchError::path_not_found(path));
    return std::unexpected(WatchError::io("stat", errno, {path}));
  }
  bool recursive = mode == RecursiveMode::Recursive && S_ISDIR(st.st_mode);
  std::lock_guard lock(mutex_);
  std::vector<int> added;
  auto registered = recursive ? add_tree_parallel(path, &added, seen) : add_tree(path, false, true, nullptr, &added, seen);
  if (auto r = registered; !r) {
    for (int wd : added) drop_wd(wd);
    return r;
  }
  if (seen) seen->insert(path, CachedFile{{st.st_dev, st.st_ino}, S_ISDIR(st.st_mode)});
  add_root(path, mode, {st.st_dev, st.st_ino});
  return {};
}

void InotifyWatcher::add_root(const std::string& path, RecursiveMode mode, Identity identity) {
  auto root = std::find_if(roots_.begin(), roots_.end(), [&](const Root& r) { return r.path == path; });
  if (root == roots_.end()) {
    roots_.push_back({path, mode, identity});
    return;
  }
  root->identity = identity;
  if (mode == RecursiveMode::Recursive) root->mode = mode;
}

// What the walk's workers found, each worker in a slot of its own; workers
// beyond the slots share one behind a lock.
class InotifyWatcher::Tree final : public TreeRegistration {
 public:
  struct Slot {
    std::vector<Found> found;
    FileIdCache cache;
    std::vector<std::string> passed;
    std::optional<WatchError> failure;
  };

  Tree(int fd, std::string root, const struct stat& st, int root_wd, bool root_new)
      : fd_(fd), root_(std::move(root)), device_(st.st_dev), inode_(st.st_ino), root_wd_(root_wd),
        root_new_(root_new) {}

  void opened(size_t worker, const std::string& folder) override {
    // Once the watch limit is reached the registration fails as a whole.
    if (folder == root_ || full_.load(std::memory_order_relaxed)) return;
    with_slot(worker, [&](Slot& slot) {
      auto wd = kernel_watch(fd_, folder, false);
      if (wd) {
        slot.found.push_back({folder, *wd});
      } else if (wd.error().kind == WatchError::Kind::MaxFilesWatch) {
        // A folder that went or cannot be read is skipped; the limit is not.
        full_.store(true, std::memory_order_relaxed);
        if (!slot.failure) slot.failure = wd.error();
      }
    });
  }

  void listed(size_t worker, const std::string& folder, uint64_t device,
              std::span<const ListedName> entries) override {
    with_slot(worker, [&](Slot& slot) {
      FileIdCache::Listing listing(slot.cache, folder);
      for (const ListedName& e : entries) listing.add(e.name, CachedFile{{device, e.inode}, e.folder});
    });
  }

  void passed_over(size_t worker, const std::string& folder) override {
    with_slot(worker, [&](Slot& slot) { slot.passed.push_back(folder); });
  }

  template <class Fn>
  void each_slot(Fn fn) {
    for (Slot& s : slots_) fn(s);
    fn(shared_);
  }

  const std::string& root() const { return root_; }
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }
  int root_wd() const { return root_wd_; }
  bool root_new() const { return root_new_; }

 private:
  static constexpr size_t kSlots = 64;

  template <class Fn>
  void with_slot(size_t worker, Fn fn) {
    if (worker < kSlots) return fn(slots_[worker]);
    std::lock_guard lock(shared_mutex_);
    fn(shared_);
  }

  int fd_;
  std::string root_;
  uint64_t device_;
  uint64_t inode_;
  int root_wd_;
  bool root_new_;
  std::atomic<bool> full_{false};
  std::array<Slot, kSlots> slots_;
  std::mutex shared_mutex_;
  Slot shared_;  // guarded by shared_mutex_ until finishing
};

std::expected<std::unique_ptr<TreeRegistration>, WatchError> InotifyWatcher::begin_tree(const std::string& raw) {
  std::string path = normalized(raw);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(WatchError::path_not_found(path));
    return std::unexpected(WatchError::io("stat", errno, {path}));
  }
  if (!S_ISDIR(st.st_mode)) return EventSource::begin_tree(raw);
  std::lock_guard lock(mutex_);
  const bool had = has_watch(path);
  auto wd = add_one(path, true, true);
  if (!wd) return std::unexpected(wd.error());
  ++registering_;
  return std::make_unique<Tree>(fd_, path, st, *wd, !had);
}

std::expected<void, WatchError> InotifyWatcher::finish_tree(std::unique_ptr<TreeRegistration> given,
                                                            FileIdCache* seen) {
  auto* tree = dynamic_cast<Tree*>(given.get());
  if (tree == nullptr) return EventSource::finish_tree(std::move(given), seen);
  std::lock_guard lock(mutex_);
  --registering_;
  std::vector<int> added;
  if (tree->root_new()) added.push_back(tree->root_wd());
  std::optional<WatchError> failure;
  std::vector<std::string> passed;
  tree->each_slot([&](Tree::Slot& slot) {
    for (Found& f : slot.found) {
      const bool had = has_watch(f.path);
      record_watch(f.path, f.wd, true, false);
      if (!had) added.push_back(f.wd);
    }
    if (slot.failure && !failure) failure = slot.failure;
    for (std::string& p : slot.passed) passed.push_back(std::move(p));
  });
  if (!failure) {
    if (auto below = add_below_parallel(std::move(passed), &added, seen); !below) failure = below.error();
  }
  if (failure) {
    for (int wd : added) drop_wd(wd);
    return std::unexpected(*failure);
  }
  if (seen) {
    tree->each_slot([&](Tree::Slot& slot) { seen->merge(std::move(slot.cache)); });
    seen->insert(tree->root(), CachedFile{{tree->device(), tree->inode()}, true});
  }
  add_root(tree->root(), RecursiveMode::Recursive, {tree->device(), tree->inode()});
  return {};
}

std::expected<void, WatchError> InotifyWatcher::unwatch(const std::string& raw) {
  std::string path = normalized(raw);
  std::lock_guard lock(mutex_);
  auto root = std::find_if(roots_.begin(), roots_.end(), [&](const Root& r) { return r.path == path; });
  if (root == roots_.end()) return std::unexpected(WatchError::watch_not_found(path));
  bool recursive = root->mode == RecursiveMode::Recursive;
  roots_.erase(root);
  std::vector<int> wds;
  if (auto top = paths_.find(path); top != Paths::kNone) {
    auto take = [&](Paths::Id n) {
      if (int wd = paths_.value(n).wd; wd >= 0) wds.push_back(wd);
    };
    if (recursive) {
      paths_.for_each_below(top, take);
    } else {
      take(top);
    }
  }
  // A watch that another root still needs stays, recursive only if a
  // recursive root still covers it.
  for (int wd : wds) {
    Watched& w = *by_wd_.find(wd);
    const std::string w_path = paths_.path(w.node);
    bool as_root = is_root(w_path);
    w.recursive = std::any_of(roots_.begin(), roots_.end(), [&](const Root& r) {
      return r.mode == RecursiveMode::Recursive && under(w_path, r.path);
    });
    if (!as_root && !w.recursive) drop_wd(wd);
  }
  return {};
}

void InotifyWatcher::interrupt() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

Polled InotifyWatcher::wait(std::chrono::milliseconds timeout) {
  Polled out;
  bool registering = false;
  {
    std::lock_guard lock(mutex_);
    registering = registering_ > 0;
    if (!registering && !stash_.empty()) {
      std::vector<char> stashed = std::move(stash_);
      stash_.clear();
      translate_records(stashed.data(), stashed.size(), out);
    }
    if (!registering) check_roots(out);
  }
  if (!out.events.empty() || !out.errors.empty()) return out;
  // While a tree is registered its new watches are not recorded yet: their
  // records wait in the kernel's queue, and only a wake-up is waited for.
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
  int n = poll(fds, registering ? 1 : 2, static_cast<int>(std::max<int64_t>(0, timeout.count())));
  if (n < 0) {
    if (errno != EINTR) out.errors.push_back(WatchError::io("poll", errno));
    return out;
  }
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    [[maybe_unused]] ssize_t r = read(wake_fd_, &count, sizeof count);
  }
  if (registering || !(fds[1].revents & POLLIN)) return out;

  // operator new aligns the buffer for the records.
  if (!buffer_) buffer_ = std::make_unique<char[]>(kReadBuffer);
  char* buffer = buffer_.get();
  for (int i = 0; i < kReadsPerWait; ++i) {
    ssize_t len = read(fd_, buffer, kReadBuffer);
    if (len < 0) {
      if (errno != EAGAIN && errno != EINTR) out.errors.push_back(WatchError::io("read inotify events", errno));
      break;
    }
    std::lock_guard lock(mutex_);
    if (registering_ > 0) {
      // A tree was begun after the poll: these wait for its end.
      stash_.insert(stash_.end(), buffer, buffer + len);
      break;
    }
    translate_records(buffer, static_cast<size_t>(len), out);
  }
  return out;
}

void InotifyWatcher::translate_records(const char* records, size_t len, Polled& out) {
  for (size_t off = 0; off < len;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(records + off);
    translate(*ev, out);
    off += sizeof(inotify_event) + ev->len;
  }
}

void InotifyWatcher::arrived(const std::string& path, bool folder, bool recursive, Polled& out) {
  out.events.push_back(Event::created(folder ? CreateKind::Folder : CreateKind::File, path));
  if (!folder || !recursive) return;
  if (auto r = add_tree(path, true, false, &out.events, nullptr); !r) {
    // A folder that is gone again is reported by its own remove; the limit
    // is a failure the user must hear of.
    if (r.error().kind != WatchError::Kind::PathNotFound) out.errors.push_back(r.error());
  }
}

void InotifyWatcher::translate(const inotify_event& ev, Polled& out) {
  if (ev.mask & IN_Q_OVERFLOW) {
    std::vector<std::string> paths;
    for (const Root& r : roots_) paths.push_back(r.path);
    out.events.push_back(Event::need_rescan(std::move(paths)));
    resync();
    return;
  }
  const Watched* watched = by_wd_.find(ev.wd);
  if (!watched) return;  // a watch already dropped
  if (ev.mask & IN_IGNORED) {
    drop_wd(ev.wd);
    return;
  }
  std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
  if (name.empty()) {
    translate_self(ev.wd, ev.mask, out);
    return;
  }
  const Watched dir = *watched;  // copy: the tables change below
  std::string path = paths_.path(dir.node);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  bool folder = ev.mask & IN_ISDIR;
  if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
    arrived(path, folder, dir.recursive, out);
  } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
    out.events.push_back(Event::removed(folder ? RemoveKind::Folder : RemoveKind::File, path));
    if (folder) drop_tree(path);
  } else if (ev.mask & IN_MODIFY) {
    out.events.push_back(Event::data_changed(DataChange::Content, path));
  } else if (ev.mask & IN_ATTRIB) {
    out.events.push_back(Event::metadata_changed(MetadataKind::Any, path));
  } else if (ev.mask & IN_CLOSE_WRITE) {
    out.events.push_back(Event::accessed(AccessKind::Close, AccessMode::Write, path));
  }
}

// An event about a watched folder or file itself.
void InotifyWatcher::translate_self(int wd, uint32_t mask, Polled& out) {
  const Watched self = *by_wd_.find(wd);
  const std::string self_path = paths_.path(self.node);
  if (mask & IN_UNMOUNT) {
    out.events.push_back(Event::removed(RemoveKind::Folder, self_path));
    drop_tree(self_path);
    return;
  }
  if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    // A folder below a root was already reported by its parent's watch.
    if (!is_root(self_path)) return;
    out.events.push_back(Event::removed(self.folder ? RemoveKind::Folder : RemoveKind::File, self_path));
    // A moved root's watches would follow it to its new place.
    drop_tree(self_path);
    return;
  }
  // A folder's own changes are its parent's events; a watched file has no
  // parent watch, so its changes come here.
  if (self.folder) return;
  if (mask & IN_MODIFY) {
    out.events.push_back(Event::data_changed(DataChange::Content, self_path));
  } else if (mask & IN_ATTRIB) {
    out.events.push_back(Event::metadata_changed(MetadataKind::Any, self_path));
  } else if (mask & IN_CLOSE_WRITE) {
    out.events.push_back(Event::accessed(AccessKind::Close, AccessMode::Write, self_path));
  }
}

// After lost events: watch what appeared meanwhile, forget what went.
void InotifyWatcher::resync() {
  std::unordered_set<int> seen;
  seen_ = &seen;
  for (const Root& r : std::vector<Root>(roots_)) {
    bool recursive = r.mode == RecursiveMode::Recursive;
    [[maybe_unused]] auto ignored = add_tree(r.path, recursive, true, nullptr, nullptr);
  }
  seen_ = nullptr;
  std::vector<int> stale;
  by_wd_.for_each([&](int wd) {
    if (!seen.contains(wd)) stale.push_back(wd);
  });
  for (int wd : stale) drop_wd(wd);
}

void InotifyWatcher::check_roots(Polled& out) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_root_check_) return;
  next_root_check_ = now + kRootCheckInterval;
  for (Root& root : roots_) {
    struct stat st;
    const bool present = stat(root.path.c_str(), &st) == 0;
    const Identity named{present ? st.st_dev : 0, present ? st.st_ino : 0};
    const auto node = paths_.find(root.path);
    const bool watched = node != Paths::kNone && paths_.value(node).wd >= 0;
    if (watched && !present) {
      // Gone without a word to its own watch: a folder above it moved, and
      // the watches would report the moved tree under this path.
      root_gone(root, out);
    } else if (watched && named != root.identity) {
      // Another folder under its name, with no event for the one watched.
      root_gone(root, out);
      root_back(root, named, out);
    } else if (!watched && present) {
      root_back(root, named, out);
    }
  }
}

void InotifyWatcher::root_gone(const Root& root, Polled& out) {
  const auto node = paths_.find(root.path);
  const Watched* w = node == Paths::kNone ? nullptr : by_wd_.find(paths_.value(node).wd);
  out.events.push_back(Event::removed(w && !w->folder ? RemoveKind::File : RemoveKind::Folder, root.path));
  drop_tree(root.path);
}

void InotifyWatcher::root_back(Root& root, Identity now, Polled& out) {
  std::vector<int> added;
  const bool recursive = root.mode == RecursiveMode::Recursive;
  auto watched = recursive ? add_tree_parallel(root.path, &added, nullptr)
                           : add_tree(root.path, false, true, nullptr, &added);
  if (!watched) {
    for (int wd : added) drop_wd(wd);
    // Gone again meanwhile: looked at next time. Anything else is said once.
    if (watched.error().kind != WatchError::Kind::PathNotFound && !root.failure_reported) {
      out.errors.push_back(watched.error());
      root.failure_reported = true;
    }
    return;
  }
  root.failure_reported = false;
  root.identity = now;
  // What it holds now is unknown: its user looks at it again whole.
  out.events.push_back(Event::need_rescan({root.path}));
}

std::vector<std::string> InotifyWatcher::watched_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  paths_.for_each_node([&](Paths::Id n) {
    if (paths_.value(n).wd >= 0) out.push_back(paths_.path(n));
  });
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace fswatch
