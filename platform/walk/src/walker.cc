// The parallel walk: folders go on one shared stack, each worker lists a
// folder with getdents64, applies its rules, and stats only what it keeps.
#include "platform/walk/src/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/src/log.h"
#include "platform/log/src/thread_name.h"
#include "platform/paths/src/pseudo_fs.h"
#include "platform/walk/src/ignore_stack.h"

namespace walk {
namespace {

// Log target for a folder whose listing throws and for a worker thread that cannot be started.
constexpr std::string_view kTarget = "platform::walk";

// The folders above one being walked, by identity, to cut link loops.
struct Ancestor {
  // The next folder up. Sibling jobs share one chain, so each folder adds a single node on top of
  // its parent's.
  std::shared_ptr<const Ancestor> up;
  // Device and inode together identify a folder however it was reached, which is what a loop
  // through a link repeats.
  dev_t device;
  ino_t inode;
};

// One folder waiting to be listed. It carries its parent's rules, which list extends with this
// folder's own ignore files.
struct DirJob {
  std::string path;
  std::shared_ptr<const DirContext> ctx;
  std::shared_ptr<const Ancestor> ancestors;
  // 0 for the base. Each child folder gets one more, and the files in a folder get its depth plus
  // one.
  size_t depth = 0;
  // Passed on to every folder below, so the observer sees nothing of a tree reached through a
  // link.
  bool via_link = false;  // reached through a link to a folder
  // list compares this with the folder's own device, so the file system type is read only where a
  // mount is crossed. For the base it is the base's own device, which walk_parallel has already
  // checked.
  uint64_t parent_device = 0;  // of the folder that listed this one
};

// Last-in-first-out stack shared by all workers, with a count of unfinished work so that an idle
// worker can tell the end of the walk from a pause.
class JobStack {
 public:
  explicit JobStack(DirJob first) {
    jobs_.push_back(std::move(first));
    // The first folder counts as pending from the start, so no worker can see a zero count before
    // the base is listed.
    pending_ = 1;
  }

  // Blocks until a folder is free or the walk is over (false).
  bool pop(DirJob& out) {
    std::unique_lock lock(mu_);
    // An empty stack alone is not the end, because another worker may still be listing a folder
    // that will push children. Only a zero pending count lets a waiter return false.
    cv_.wait(lock, [&] { return !jobs_.empty() || pending_ == 0; });
    if (jobs_.empty()) return false;
    out = std::move(jobs_.back());
    jobs_.pop_back();
    return true;
  }

  // One folder is done and found these children.
  void finish(std::vector<DirJob>& children) {
    size_t n = children.size();
    {
      std::lock_guard lock(mu_);
      for (auto& c : children) jobs_.push_back(std::move(c));
      // The finished folder leaves the count and its children join it. Example: the base finishes
      // with 3 children, so pending goes from 1 to 1 + 3 - 1 = 3, and a leaf with none lowers it
      // by one. The finishing folder is still counted, so the sum never drops below zero.
      pending_ = pending_ + n - 1;
      // At zero every waiter must wake to return false. Several children can feed several workers
      // and one child only one worker. No children means no new work, so nobody is woken.
      if (pending_ == 0 || n > 1) {
        cv_.notify_all();
      } else if (n == 1) {
        cv_.notify_one();
      }
    }
    // The caller reuses this vector for its next folder, so it has to be emptied even though its
    // elements were moved out.
    children.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DirJob> jobs_;
  size_t pending_ = 0;  // folders queued or being listed
};

// One listed name, stored as an offset into the worker's name buffer so the listing needs no
// allocation per entry. type is the d_type from the listing, and may be DT_UNKNOWN.
struct RawEntry {
  uint32_t name_off;
  uint16_t name_len;
  unsigned char type;
  bool walked;  // false for ".git", which only an observer sees
  uint64_t inode;
};

Metadata metadata_of(const struct stat& st) {
  return Metadata{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<uint32_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino)};
}

// Turns a stat mode into the listing's d_type values. It is used for file systems that report
// DT_UNKNOWN and for the targets of links.
unsigned char dtype_of(mode_t mode) {
  if (S_ISREG(mode)) return DT_REG;
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISLNK(mode)) return DT_LNK;
  // Differs from DT_REG, DT_DIR and DT_LNK, so the check that keeps only files and folders drops
  // it.
  return DT_UNKNOWN + 100;  // anything else: never walked
}

class Worker {
 public:
  Worker(const WalkOptions& options, const IgnoreStack& rules, JobStack& jobs, Visitor& visitor, size_t rel_off,
         size_t index)
      : options_(options), rules_(rules), jobs_(jobs), visitor_(visitor), rel_off_(rel_off), index_(index),
        filter_all_(!rules.accepts_everything()) {
    // A single getdents64 call fills at most this buffer; a larger folder takes several calls.
    buf_.resize(64 * 1024);
  }

  void run() {
    DirJob job;
    std::vector<DirJob> children;
    while (jobs_.pop(job)) {
      // Exceptions are caught so that finish always runs. A folder left pending would keep the
      // count above zero and block every other worker in pop. Children found before the throw are
      // still queued.
      try {
        list(job, children);
      } catch (const std::exception& e) {
        logging::error(kTarget, "walk of a folder failed", {{"path", job.path}, {"e", e.what()}});
      } catch (...) {
        logging::error(kTarget, "walk of a folder failed", {{"path", job.path}});
      }
      jobs_.finish(children);
    }
  }

 private:
  void report(WalkError::Kind kind, std::string path, int err) {
    visitor_.on_error(WalkError{kind, std::move(path), err, {}});
  }

  // Works in three steps. It reads every name and notes the marker files, then builds this
  // folder's rules from those markers, then filters each entry, stats only when needed, and either
  // queues it as a folder or hands it to the visitor.
  void list(const DirJob& job, std::vector<DirJob>& children) {
    int fd = open(job.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report(WalkError::Kind::Io, job.path, errno);
      return;
    }
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};

    std::shared_ptr<const Ancestor> ancestors = job.ancestors;
    uint64_t device = job.parent_device;
    struct stat dir_st;
    // If fstat fails, the parent's device is kept, which also skips the pseudo file system check.
    // Ancestors are tracked only when links are followed, because only a link can lead back up.
    if (fstat(fd, &dir_st) == 0) {
      device = static_cast<uint64_t>(dir_st.st_dev);
      if (options_.follow_links) ancestors = std::make_shared<const Ancestor>(Ancestor{job.ancestors, dir_st.st_dev, dir_st.st_ino});
    }
    // Only a mount point can lead onto another file system, so its type is
    // read where the device changes.
    if (device != job.parent_device) {
      if (auto pseudo = paths::pseudo_filesystem_of(fd)) {
        visitor_.on_error(WalkError{WalkError::Kind::PseudoFilesystem, job.path, 0, *pseudo});
        return;
      }
    }
    // The observer sees the folder before its entries are read, so that a
    // watch it sets up misses nothing the listing does not show.
    FolderObserver* observer = job.via_link ? nullptr : options_.observer;
    if (observer) observer->opened(index_, job.path, job.depth);

    names_.clear();
    entries_.clear();
    DirMarkers markers;
    for (;;) {
      // Retried on EINTR. Any other failure is reported, and the names read so far are still
      // processed.
      ssize_t n = getdents64(fd, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        report(WalkError::Kind::Io, job.path, errno);
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        auto* d = reinterpret_cast<struct dirent64*>(buf_.data() + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        // Skips "." and ".." without calling strlen.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        size_t len = strlen(name);
        if (name[0] == '.') {
          std::string_view nm(name, len);
          // ".gitignore" and ".ignore" are only noted here and then listed like any other entry.
          // Only ".git" is handled differently.
          if (nm == ".gitignore") markers.gitignore = true;
          else if (nm == ".ignore") markers.dot_ignore = true;
          else if (nm == ".git") {
            markers.git = true;  // whether git would open it is asked only now
            // Without an observer a ".git" entry is dropped here. With one it is kept but marked
            // unwalked, so it shows in the listing and, if it is a folder, in passed_over.
            if (!observer) continue;  // never walked, never reported
            entries_.push_back(RawEntry{static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(len), d->d_type,
                                        false, static_cast<uint64_t>(d->d_ino)});
            // Each name is stored with its terminating NUL, so an offset into names_ is a C string
            // that fstatat can take.
            names_.append(name, len + 1);
            continue;
          }
        }
        entries_.push_back(RawEntry{static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(len), d->d_type, true,
                                    static_cast<uint64_t>(d->d_ino)});
        names_.append(name, len + 1);
      }
    }

    // Example: base "/home/u/p" gives rel_off_ 10, so job "/home/u/p/src" gives "src". The base
    // itself, 9 bytes long, gives "".
    std::string_view dir_rel = job.path.size() > rel_off_ ? std::string_view(job.path).substr(rel_off_) : "";
    // The rules are entered only after the whole listing has been read, because the markers must
    // be complete first.
    std::shared_ptr<const DirContext> ctx = rules_.enter(job.ctx, job.path, dir_rel, fd, markers);

    child_ = job.path;
    // Only a base of "/" already ends in a slash.
    if (child_.back() != '/') child_ += '/';
    size_t prefix_len = child_.size();
    listed_.clear();
    // A real folder the walk does not enter is the observer's to look into.
    auto pass_over = [&](const char* name, size_t len) {
      child_.resize(prefix_len);
      child_.append(name, len);
      observer->passed_over(index_, child_);
    };
    for (const RawEntry& e : entries_) {
      const char* name = names_.data() + e.name_off;
      unsigned char type = e.type;
      struct stat st;
      bool have_stat = false;
      bool via_link = false;
      // A file system that gives no type costs one lstat. An entry that vanished after the listing
      // is skipped without a report.
      if (type == DT_UNKNOWN) {
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        have_stat = true;
        type = dtype_of(st.st_mode);
      }
      if (observer) {
        // The observer's listing holds every entry, hidden and ignored ones included, with its
        // type before any link is followed. Its views point into names_ and stay valid only until
        // the next folder is listed.
        listed_.push_back(ListedEntry{std::string_view(name, e.name_len), e.inode, type == DT_DIR});
        if (!e.walked) {
          if (type == DT_DIR) pass_over(name, e.name_len);
          continue;
        }
      }
      if (type == DT_LNK) {
        if (!options_.follow_links) continue;
        // A link is followed with stat, and a broken link is reported with its path and errno.
        // After this, st holds the target's stat, which the loop check and the file's metadata
        // use.
        if (fstatat(fd, name, &st, 0) != 0) {
          child_.resize(prefix_len);
          child_.append(name, e.name_len);
          report(WalkError::Kind::Io, child_, errno);
          continue;
        }
        have_stat = true;
        via_link = true;
        type = dtype_of(st.st_mode);
      }
      // Sockets, devices, FIFOs and similar entries go no further.
      if (type != DT_REG && type != DT_DIR) continue;
      bool is_dir = type == DT_DIR;

      child_.resize(prefix_len);
      child_.append(name, e.name_len);
      std::string_view rel = std::string_view(child_).substr(rel_off_);
      std::string_view nm(name, e.name_len);
      // A skipped folder is handed to passed_over only if it was reached directly and an observer
      // is set; a followed link to a folder never is.
      const bool real_dir = is_dir && !via_link && observer;
      if (filter_all_ && !rules_.accepts(*ctx, rel, nm, is_dir)) {
        if (real_dir) pass_over(name, e.name_len);
        continue;
      }

      if (is_dir) {
        if (options_.skip_dir && options_.skip_dir(rel)) {
          if (real_dir) pass_over(name, e.name_len);
          continue;
        }
        // via_link implies follow_links, so ancestors holds this folder and every folder above it.
        // A link back to any of them is reported and not entered.
        if (via_link && loops(ancestors.get(), st)) {
          report(WalkError::Kind::Loop, child_, 0);
          continue;
        }
        // The child carries this folder's rules and device, and stays marked via_link if this
        // folder was itself reached through a link.
        children.push_back(DirJob{child_, ctx, ancestors, job.depth + 1, job.via_link || via_link, device});
        continue;
      }
      Entry entry;
      entry.path = child_;
      entry.rel = rel;
      entry.depth = job.depth + 1;
      if (options_.read_metadata) {
        // A stat already taken, for DT_UNKNOWN or for a link's target, is reused, so a followed
        // link gets its target's metadata. A failed stat leaves metadata empty.
        if (have_stat || fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.metadata = metadata_of(st);
      }
      // path and rel point into child_, which the next entry overwrites.
      visitor_.visit(entry);
    }
    // Sent after every child is queued and every file visited, with the device found for this
    // folder.
    if (observer) observer->listed(index_, job.path, device, listed_);
  }

  // The chain starts with the folder being listed, which was added when it was opened.
  static bool loops(const Ancestor* a, const struct stat& target) {
    for (; a; a = a->up.get())
      if (a->device == target.st_dev && a->inode == target.st_ino) return true;
    return false;
  }

  const WalkOptions& options_;
  const IgnoreStack& rules_;
  JobStack& jobs_;
  Visitor& visitor_;
  size_t rel_off_;
  size_t index_;
  bool filter_all_;
  std::vector<char> buf_;
  std::string names_;
  std::vector<RawEntry> entries_;
  std::vector<ListedEntry> listed_;
  std::string child_;
};

void name_thread(size_t index) {
  logging::set_os_thread_name("walk-" + std::to_string(index));
}

}  // namespace

std::string WalkError::message() const {
  if (kind == Kind::Loop) return "symbolic link loop at " + path;
  // filesystem is only meaningful for this kind; errno is only used for Io.
  if (kind == Kind::PseudoFilesystem) return path + ": kernel pseudo file system (" + std::string(filesystem) + "), not walked";
  return path + ": " + std::strerror(error);
}

std::string absolute_walk_base(const std::string& base) {
  std::error_code ec;
  // An empty base means the current folder. Example: "a/b/" run from "/x" becomes "/x/a/b/" after
  // normalising and "/x/a/b" after the loop. "/" keeps its slash because the loop stops at length
  // one.
  std::filesystem::path p = std::filesystem::absolute(base.empty() ? std::string(".") : base, ec);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

size_t worker_count(const WalkOptions& options) {
  if (options.threads > 0) return options.threads;
  size_t hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which the clamp raises to one worker.
  return std::clamp<size_t>(hw, 1, 12);
}

std::expected<void, WalkError> walk_parallel(const WalkOptions& options,
                                             const std::function<Visitor&(size_t worker)>& make_visitor) {
  std::string base = absolute_walk_base(options.base);
  struct stat st;
  // stat follows links, so a base that is a link to a folder is walked.
  if (stat(base.c_str(), &st) != 0) return std::unexpected(WalkError{WalkError::Kind::Io, base, errno, {}});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(WalkError{WalkError::Kind::Io, base, ENOTDIR, {}});
  if (auto pseudo = paths::pseudo_filesystem_at(base)) {
    return std::unexpected(WalkError{WalkError::Kind::PseudoFilesystem, base, 0, *pseudo});
  }

  IgnoreConfig config{options.skip_hidden, options.git_ignore, options.dot_ignore, options.env};
  IgnoreStack rules(std::move(config), options.overrides);
  // Offset at which a path relative to the base begins: past the base and its slash, or just past
  // "/" when the base is the root.
  size_t rel_off = base == "/" ? 1 : base.size() + 1;
  // Rules above the base belong to where it really is, as git sees it.
  char* real = realpath(base.c_str(), nullptr);
  std::string real_base = real ? real : base;
  free(real);
  // The first job's parent_device is the base's own device, so its worker does not read the file
  // system type a second time. The ancestor chain starts empty.
  JobStack jobs(DirJob{base, rules.root(real_base), nullptr, 0, false, static_cast<uint64_t>(st.st_dev)});

  size_t n = worker_count(options);
  std::vector<std::unique_ptr<Worker>> workers;
  workers.reserve(n);
  // Every worker, and through make_visitor every visitor, is created here on the calling thread
  // before any thread starts.
  for (size_t i = 0; i < n; ++i)
    workers.push_back(std::make_unique<Worker>(options, rules, jobs, make_visitor(i), rel_off, i));

  std::vector<std::thread> threads;
  // The calling thread runs worker 0, so only n - 1 threads are started.
  threads.reserve(n - 1);
  for (size_t i = 1; i < n; ++i) {
    try {
      // workers is not resized after this, so the references the threads capture stay valid.
      threads.emplace_back([&, i] {
        name_thread(i);
        workers[i]->run();
      });
    } catch (const std::exception& e) {
      // Fewer workers only make the walk slower.
      logging::error(kTarget, "failed to start a walker thread", {{"e", e.what()}});
      // A worker whose thread never started holds no jobs. The running workers, worker 0 at least,
      // drain the whole stack.
      break;
    }
  }
  workers[0]->run();
  for (auto& t : threads) t.join();
  // Failures inside folders went to the visitors' on_error. Only the checks on the base can fail
  // the walk.
  return {};
}

}  // namespace walk
