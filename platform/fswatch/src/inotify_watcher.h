// The Linux event source: inotify with one kernel watch per folder, kept in
// step as folders appear and go, so that a recursive watch stays whole.
//
// How inotify maps onto the event vocabulary ("folder" when IN_ISDIR is set;
// "file" otherwise, which includes links and other non-folders):
//   IN_CREATE               Create(File | Folder)
//   IN_MOVED_TO             Create(File | Folder); a rename is a remove of the
//                           old path and a create of the new one
//   IN_MOVED_FROM           Remove(File | Folder)
//   IN_DELETE               Remove(File | Folder)
//   IN_MODIFY               Modify(Data(Content))
//   IN_ATTRIB               Modify(Metadata(Any))
//   IN_CLOSE_WRITE          Access(Close(Write))
//   IN_DELETE_SELF,         Remove(File | Folder) of a watched root; for any
//   IN_MOVE_SELF            other folder its parent's event already said it
//   IN_UNMOUNT              Remove(Folder) of the unmounted folder
//   IN_Q_OVERFLOW           Other with the rescan flag and every watched root
//                           as its paths; the watches are then brought back in
//                           step with the tree, without events
// A root that goes keeps its place: a few times a second each root is
// looked at, and one whose path is gone without an event (a folder above it
// moved) is reported removed; one that is back (made again, moved back, or
// another folder renamed into its place) is watched again and reported as
// Other with the rescan flag and the root as its path. A path that names
// another folder than the one watched (a link swapped, a mount on top) is
// both: the old folder's watches would report nothing of the new one.
// Reads (IN_ACCESS, IN_OPEN, IN_CLOSE_NOWRITE) are not asked for: they change
// nothing and would flood the queue.
//
// Under a recursive watch, a folder that appears (created, moved or
// extracted in) is watched first and listed after, and every folder and file
// already inside it is reported as a create, parents before children, right
// after the folder's own create. A folder that goes (removed or moved out)
// loses its watches and those of everything below it.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "platform/fswatch/src/event_source.h"
#include "platform/fswatch/src/path_tree.h"

struct inotify_event;

namespace fswatch {

class InotifyWatcher final : public EventSource {
 public:
  // Fails when the system gives no inotify instance (the per-user limit).
  static std::expected<std::unique_ptr<InotifyWatcher>, WatchError> create();
  ~InotifyWatcher() override;
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // A watch that cannot be set up whole (the watch limit, an unreadable
  // root) fails and leaves nothing behind. Folders below the root that
  // cannot be read are skipped.
  std::expected<void, WatchError> watch(const std::string& path, RecursiveMode mode,
                                        FileIdCache* seen = nullptr) override;
  std::expected<void, WatchError> unwatch(const std::string& path) override;
  // The root is watched at once; the walk's folders are recorded, and what
  // it passed over is watched, when finishing. Meanwhile wait() reads
  // nothing (or keeps what it has read for after).
  std::expected<std::unique_ptr<TreeRegistration>, WatchError> begin_tree(const std::string& path) override;
  std::expected<void, WatchError> finish_tree(std::unique_ptr<TreeRegistration> tree,
                                              FileIdCache* seen = nullptr) override;
  Polled wait(std::chrono::milliseconds timeout) override;
  void interrupt() override;

  // The folders (and watched files) that hold a kernel watch, sorted.
  std::vector<std::string> watched_paths() const;

 private:
  // A path's node: the newest descriptor under that path, and how many
  // descriptors name it (an older one may still, until its folder goes).
  struct PathWatch {
    int wd = -1;
    uint32_t names = 0;
    bool used() const { return names > 0; }
  };
  using Paths = PathTree<PathWatch>;
  struct Watched {
    Paths::Id node = Paths::kNone;  // kNone: no such descriptor
    bool recursive = false;
    bool folder = true;
  };
  // By descriptor, in pages of consecutive ones: the kernel hands them out
  // in rising order, so a long run of folders that come and go leaves only
  // the pages of the live ones.
  class Descriptors {
   public:
    Watched* find(int wd);
    const Watched* find(int wd) const;
    // The descriptor's entry, made if need be, and whether it was.
    std::pair<Watched&, bool> try_emplace(int wd);
    void erase(int wd);
    template <class Fn>
    void for_each(Fn&& fn) const {
      for (size_t p = 0; p < pages_.size(); ++p) {
        if (!pages_[p]) continue;
        for (size_t i = 0; i < kPage; ++i) {
          if (pages_[p]->entries[i].node != Paths::kNone) fn(static_cast<int>(p * kPage + i));
        }
      }
    }

   private:
    static constexpr size_t kPage = 1024;
    struct Page {
      Watched entries[kPage];
      size_t live = 0;
    };
    std::vector<std::unique_ptr<Page>> pages_;
  };
  // What the root's path named when it was watched (links followed).
  struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  struct Root {
    std::string path;
    RecursiveMode mode;
    Identity identity;
    bool failure_reported = false;  // watching it again failed; said once
  };
  struct Found {
    std::string path;
    int wd;
  };
  class Tree;

  InotifyWatcher(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // All below run under mutex_.
  std::expected<int, WatchError> add_one(const std::string& path, bool recursive, bool is_root);
  void record_watch(const std::string& path, int wd, bool recursive, bool is_root);
  // A new recursive root with everything below it, on several threads.
  std::expected<void, WatchError> add_tree_parallel(const std::string& path, std::vector<int>* added,
                                                    FileIdCache* seen);
  // Watches and lists the folders of `stack` and everything below them on
  // several threads, then records the watches.
  std::expected<void, WatchError> add_below_parallel(std::vector<std::string> stack, std::vector<int>* added,
                                                     FileIdCache* seen);
  void add_root(const std::string& path, RecursiveMode mode, Identity identity);
  void translate_records(const char* records, size_t len, Polled& out);
  std::expected<void, WatchError> add_tree(const std::string& path, bool recursive, bool is_root,
                                           std::vector<Event>* report, std::vector<int>* added,
                                           FileIdCache* seen = nullptr);
  void drop_tree(const std::string& path);
  void drop_wd(int wd);
  // The descriptor no longer names the path's node.
  void forget_name(int wd, Paths::Id node);
  // A descriptor is recorded under the path.
  bool has_watch(std::string_view path);
  bool is_root(const std::string& path) const;
  void translate(const inotify_event& ev, Polled& out);
  void translate_self(int wd, uint32_t mask, Polled& out);
  void arrived(const std::string& path, bool folder, bool recursive, Polled& out);
  void resync();
  // Roots that went without an event, and roots that are back.
  void check_roots(Polled& out);
  void root_gone(const Root& root, Polled& out);
  void root_back(Root& root, Identity now, Polled& out);

  int fd_;
  int wake_fd_;
  std::unique_ptr<char[]> buffer_;  // used by wait only
  mutable std::mutex mutex_;  // guards everything below
  Descriptors by_wd_;
  // Each watched path once, shared with those below it.
  Paths paths_;
  std::vector<Root> roots_;
  std::unordered_set<int>* seen_ = nullptr;  // collects wds during resync
  size_t registering_ = 0;  // trees begun and not finished
  std::vector<char> stash_;  // records read while a tree was being registered
  std::chrono::steady_clock::time_point next_root_check_{};
};

}  // namespace fswatch
