// Git statuses of a repository's files through libgit2: the status words,
// the read of a whole repository and the read of a list of paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-search/src/base/error.h"
#include "quarn-search/src/index/scan_hooks.h"

struct git_repository;

namespace quarn {

// libgit2's status bits that the engine reads.
namespace git_status_bits {
inline constexpr std::uint32_t kIndexNew = 0x1;
inline constexpr std::uint32_t kIndexModified = 0x2;
inline constexpr std::uint32_t kIndexDeleted = 0x4;
inline constexpr std::uint32_t kWtNew = 0x80;
inline constexpr std::uint32_t kWtModified = 0x100;
inline constexpr std::uint32_t kWtDeleted = 0x200;
inline constexpr std::uint32_t kWtRenamed = 0x800;
inline constexpr std::uint32_t kIgnored = 0x4000;
}  // namespace git_status_bits

// Staged new or modified, or new, modified or renamed in the working tree.
// Deleted files are not changed files.
inline constexpr std::uint32_t kChangedFileMask = 0x983;

inline bool is_changed_file(std::optional<std::uint32_t> status) {
  return status && (*status & kChangedFileMask) != 0;
}

// "untracked", "modified", ..., "clean" for no status or none of the bits.
std::string_view git_status_name(std::optional<std::uint32_t> status);

// The flags of a status read and, for path lists, the paths it covers
// (relative to the working folder). Everything else keeps libgit2's
// defaults, so index and working tree are both compared.
struct StatusOptions {
  std::uint32_t flags = 0;
  std::vector<std::string> pathspec;
  // libgit2's git_status_show_t: both sides (0), the index side only (1),
  // the work-tree side only (2).
  int show = 0;
};

// Untracked files (recursing into untracked folders), no submodules: the
// scan's read, which reports changed files only.
StatusOptions scan_status_options();
// The scan's flags and clean files too (status 0): a refresh resets files
// whose changes were undone.
StatusOptions default_status_options();

// Owns one open repository. Whole-repository reads open their own; the
// watcher's steps share one per picker (SharedRepository).
class Repository {
 public:
  Repository() = default;
  ~Repository();
  Repository(Repository&& other) noexcept : repo_(other.repo_) { other.repo_ = nullptr; }
  Repository& operator=(Repository&& other) noexcept;
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  // The repository whose working folder (or .git folder) is `path`; no
  // search upwards.
  static Result<Repository> open(const std::filesystem::path& path);

  git_repository* get() const { return repo_; }
  // The working folder, none for a bare repository.
  std::optional<std::filesystem::path> workdir() const;
  // The repository's own folder (".git" of a working folder).
  std::filesystem::path git_dir() const;
  // Where the branches live: the main repository's folder for a linked
  // work tree, else git_dir.
  std::filesystem::path common_dir() const;

 private:
  explicit Repository(git_repository* repo) : repo_(repo) {}
  git_repository* repo_ = nullptr;
};

// The last libgit2 failure of this thread, with the call's return code, as
// an engine error.
Error last_git_error(int code);

// The key of a repository-relative path ('/'-separated): the canonical
// working folder joined with the path as git names it. Nothing below the
// folder is resolved, so a link's status stays on the link, and a path
// through a folder since replaced by a link stays on that path.
std::string status_key(const std::string& canonical_workdir, std::string_view rel);

// The canonical form of a path that git names, or the path as given when
// it cannot be resolved (a deleted file). Paths use the native separator.
std::filesystem::path git_path_to_absolute(std::filesystem::path path);

// Visits each entry the options ask for with its repository-relative path
// ('/'-separated, valid UTF-8) and its status word, in libgit2's order.
Result<> for_each_status(const Repository& repo, const StatusOptions& options,
                         const std::function<void(std::string_view rel, std::uint32_t status)>& visit);

// Every status the options ask for, keyed by the canonical working folder
// joined with the path git names (no link below the folder is resolved). A
// bare repository gives an empty map.
Result<GitStatusMap> read_status_impl(const Repository& repo, const StatusOptions& options);

// Opens the repository at `workdir` and reads its statuses. None without a
// folder, when it cannot be opened, or when the read fails (logged).
std::optional<GitStatusMap> read_all_statuses(const std::optional<std::filesystem::path>& workdir,
                                              const StatusOptions& options);

// Statuses of the listed absolute paths, clean files included. One path is
// asked for directly and keyed exactly as given; for more the keys are made
// as read_status_impl makes them. A path outside the working folder fails
// the whole call.
Result<GitStatusMap> git_status_for_paths(const Repository& repo, const std::vector<std::filesystem::path>& paths);

// The scan's status reader: read_all_statuses with the scan preset.
ScanStatusReader git_scan_status_reader();

}  // namespace quarn
