// Repository detection through libgit2. Each question opens its own handle
// and frees it before returning, so nothing of libgit2 outlives a call.
#include "platform/walk/src/repository.h"

#include <git2.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace walk {
namespace {

std::string without_trailing_slash(const char* path) {
  std::string s = path ? path : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// libgit2 keeps a linked ".git", and "commondir" steps such as "../..", as
// they were written; git names where they lead. Its work tree, and so every
// folder above these, is already resolved, so most paths need no realpath.
std::string resolved(const char* path) {
  std::string out = without_trailing_slash(path);
  struct stat st;
  bool dots = out.find("/./") != std::string::npos || out.find("/../") != std::string::npos || out.ends_with("/.") ||
              out.ends_with("/..");
  bool plain = !dots && lstat(out.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
  if (plain) return out;
  if (char* real = realpath(out.c_str(), nullptr)) {
    out = real;
    free(real);
  }
  return out;
}

std::optional<GitRepository> open_work_tree(const std::string& dir, unsigned flags) {
  init_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, dir.c_str(), flags, nullptr) != 0) return std::nullopt;
  std::optional<GitRepository> found;
  if (const char* work_tree = git_repository_workdir(repo)) {
    found = GitRepository{without_trailing_slash(work_tree), resolved(git_repository_path(repo)),
                          resolved(git_repository_commondir(repo))};
  }
  git_repository_free(repo);
  return found;
}

bool has_dot_git(const std::string& dir) {
  std::string path = dir == "/" ? "/.git" : dir + "/.git";
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void init_libgit2() {
  // libgit2 counts its users; this one stays for the life of the process.
  static const int started = git_libgit2_init();
  (void)started;
}

std::optional<GitRepository> repository_at(const std::string& dir) {
  // Without the flag libgit2 would also take dir itself as a bare repository
  // or look further up; neither makes dir a work tree.
  auto found = open_work_tree(dir, GIT_REPOSITORY_OPEN_NO_SEARCH);
  if (found && found->git_dir == resolved(dir.c_str())) return std::nullopt;
  return found;
}

std::optional<GitRepository> discover_repository(const std::string& dir) {
  // Most folders are in no repository at all: a few stats save starting libgit2.
  bool any = false;
  for (std::string d = dir; !d.empty();) {
    if (has_dot_git(d)) {
      any = true;
      break;
    }
    if (d == "/") break;
    size_t slash = d.rfind('/');
    d = slash == 0 ? "/" : d.substr(0, slash);
  }
  if (!any) return std::nullopt;
  return open_work_tree(dir, 0);
}

}  // namespace walk
