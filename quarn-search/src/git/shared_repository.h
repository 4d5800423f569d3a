// One picker's open repository, kept for the life of its watcher: a batch's
// ignore tests and status queries reuse it instead of opening git again.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/git/path_status.h"

namespace quarn {

// libgit2 objects are not thread-safe, so the handle has one user at a time:
// the watcher's handler, its owner thread and the picker's git jobs each
// lease it for one step. A lease is never taken under a picker lock, and no
// picker lock is taken while one is held.
class SharedRepository {
 public:
  explicit SharedRepository(std::filesystem::path workdir) : workdir_(std::move(workdir)) {}
  SharedRepository(const SharedRepository&) = delete;
  SharedRepository& operator=(const SharedRepository&) = delete;

  class Lease {
   public:
    // The open repository, or null when it cannot be opened.
    Repository* get() const { return repo_; }
    Repository* operator->() const { return repo_; }
    explicit operator bool() const { return repo_ != nullptr; }
    // The index sides of path statuses read through this handle.
    IndexSideCache& index_sides() const { return *sides_; }

   private:
    friend class SharedRepository;
    Lease(std::unique_lock<std::mutex> lock, Repository* repo, IndexSideCache* sides)
        : lock_(std::move(lock)), repo_(repo), sides_(sides) {}
    std::unique_lock<std::mutex> lock_;
    Repository* repo_;
    IndexSideCache* sides_;
  };

  // Waits for the handle. It is opened on first use, and again when the
  // repository's folder was replaced since (a fresh `git init`, a clone
  // moved into place): a handle on a folder that is gone reads nothing.
  Lease lease();

  const std::filesystem::path& workdir() const { return workdir_; }

 private:
  struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
  };
  static std::optional<FolderId> folder_id(const std::filesystem::path& path);

  const std::filesystem::path workdir_;
  std::mutex mutex_;  // guards repo_, git_dir_ and sides_
  std::optional<Repository> repo_;
  std::optional<FolderId> git_dir_;
  IndexSideCache sides_;
};

}  // namespace quarn
