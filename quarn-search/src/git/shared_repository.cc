// The picker's kept repository handle. libgit2 reloads the index it holds
// only when the index file changed, which is what makes a kept handle cheap.
#include "quarn-search/src/git/shared_repository.h"

#include <sys/stat.h>

namespace quarn {

std::optional<SharedRepository::FolderId> SharedRepository::folder_id(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

SharedRepository::Lease SharedRepository::lease() {
  std::unique_lock lock(mutex_);
  if (repo_ && (!git_dir_ || folder_id(repo_->git_dir()) != git_dir_)) {
    repo_.reset();
    git_dir_.reset();
    sides_ = IndexSideCache();
  }
  if (!repo_) {
    if (auto opened = Repository::open(workdir_)) {
      repo_.emplace(std::move(*opened));
      git_dir_ = folder_id(repo_->git_dir());
    }
  }
  Repository* repo = repo_ ? &*repo_ : nullptr;
  return Lease(std::move(lock), repo, &sides_);
}

}  // namespace quarn
