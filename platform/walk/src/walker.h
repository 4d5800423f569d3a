// A parallel directory walker that honours ignore files. Worker threads share
// a stack of folders; each worker hands its files to a visitor of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/walk/src/git_config.h"
#include "platform/walk/src/overrides.h"

namespace walk {

enum class FileType : unsigned char { Regular, Directory, Symlink, Other };

// What the walker learnt from the stat it did on the entry.
struct Metadata {
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  uint32_t mtime_nsec = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct Entry {
  std::string_view path;  // the base joined with rel
  std::string_view rel;   // relative to the base, "/"-separated, never empty
  FileType type = FileType::Regular;  // visitors only ever see regular files
  std::optional<Metadata> metadata;   // absent without read_metadata or when the stat failed
  size_t depth = 0;                   // 1 for a file directly in the base
};

struct WalkError {
  // PseudoFilesystem: a folder on a kernel pseudo file system (proc, sysfs
  // and the like), which no walk enters.
  enum class Kind : unsigned char { Io, Loop, PseudoFilesystem };
  Kind kind = Kind::Io;
  std::string path;
  int error = 0;                  // errno for Io
  std::string_view filesystem;    // the pseudo file system's name

  std::string message() const;
};

// Called from one worker thread only, so it may keep its own lists without a
// lock. The views in an Entry are valid only during the call.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void visit(const Entry& entry) = 0;
  // A folder that could not be read, a broken link, a link loop: the walk goes on.
  virtual void on_error(const WalkError&) {}
};

// One entry of a folder as read, links not followed.
struct ListedEntry {
  std::string_view name;
  uint64_t inode = 0;
  bool folder = false;
};

// Sees the real folders of the walk as a file watcher needs them: each one
// opened before its entries are read, then its whole listing (hidden,
// ignored and ".git" entries included), and each real folder below the
// base that the walk does not enter. Folders reached through a link are
// not shown. Called from the workers; `worker` is the worker's index.
class FolderObserver {
 public:
  virtual ~FolderObserver() = default;
  virtual void opened(size_t worker, const std::string& path, size_t depth) = 0;
  virtual void listed(size_t worker, const std::string& path, uint64_t device,
                      std::span<const ListedEntry> entries) = 0;
  virtual void passed_over(size_t worker, const std::string& path) = 0;
};

struct WalkOptions {
  std::string base = ".";
  size_t threads = 0;         // 0: the machine's hardware threads, at most 12
  bool follow_links = false;  // a link to a file is reported as that file; loops are cut
  bool skip_hidden = true;    // names starting with "." are left out unless a rule re-includes them
  bool git_ignore = true;     // .gitignore, info/exclude, global excludes; inside a repository only
  bool dot_ignore = true;     // .ignore files, also those of the base's ancestors
  bool read_metadata = true;  // stat every file for size and modification time
  Overrides overrides;        // globs relative to the base, above every ignore file
  // Extra filter: a folder (path relative to the base) for which it returns
  // true is left out with everything below. Called from the workers.
  std::function<bool(std::string_view rel)> skip_dir;
  GitEnv env = GitEnv::from_process();  // where git's config files are looked up
  FolderObserver* observer = nullptr;   // not owned; must outlive the walk
};

// The number of workers a walk with these options starts.
size_t worker_count(const WalkOptions& options);

// The folder a walk of `base` walks: absolute, lexically normal, without a
// trailing "/". Entries' paths begin with it.
std::string absolute_walk_base(const std::string& base);

// Walks the base folder. make_visitor is called once for each worker, on the
// calling thread, before any walking starts; the caller owns the visitors.
// The first rule that matches decides, in this order: overrides, .ignore,
// .gitignore (nearest folder first), info/exclude, global excludes, hidden.
// The base itself is always walked; ".git" entries never are. Git rules
// apply only in a repository git would open (repository.h): the one it
// finds from the base, and below that any folder whose ".git" is one, whose
// rules then replace the outer one's. Config files are read as git reads them
// (git_config.h), core.ignorecase included. No folder on a kernel pseudo
// file system is entered, however it is reached. Fails only when the base
// cannot be opened as a folder or lies on such a file system.
std::expected<void, WalkError> walk_parallel(const WalkOptions& options,
                                             const std::function<Visitor&(size_t worker)>& make_visitor);

}  // namespace walk
