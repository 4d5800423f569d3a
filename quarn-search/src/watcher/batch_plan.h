// One debounced batch turned into the changes it asks for: which files and
// folders go, which come, whether git's metadata moved, or a full rescan.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fswatch/src/event.h"
#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/index/admission.h"

namespace quarn {

// A batch touching more work-tree paths than this asks for a full rescan.
inline constexpr std::size_t kBatchPathLimit = 1024;
// A rescan-flagged event with this many paths or more asks for one.
inline constexpr std::size_t kRescanEventPathLimit = 16;
// More appended items than this asks for one.
inline constexpr std::size_t kOverflowLimit = 1024;
// Ai mode records no access of a file accessed more recently than this.
inline constexpr std::chrono::seconds kAccessTrackingPause{300};

// What classifying a batch may look at besides the file system itself.
struct BatchEnv {
  std::filesystem::path base_path;
  // The repository holding the base, when one could be opened: its
  // metadata files move statuses.
  const Repository* repo = nullptr;
  std::filesystem::path git_dir;  // the work tree's own git folder, canonical
  // Where the branches live (the main repository's folder for a linked work
  // tree), canonical; empty when it is git_dir.
  std::filesystem::path common_dir;
  // The branch HEAD names, relative to common_dir ("refs/heads/main");
  // empty for a detached HEAD.
  std::string head_ref;
  // What a scan would index; told of the folders the batch changes. None
  // admits everything.
  PathAdmission* admission = nullptr;
};

struct BatchPlan {
  // A full rescan replaces the batch; nothing else of it is applied.
  bool rescan = false;
  // Work-tree paths of the events looked at; paths inside ".git" are not
  // counted, so a large commit refreshes statuses instead of rescanning.
  std::size_t affected_paths_count = 0;
  bool git_metadata_changed = false;
  // The string views point into the batch's events.
  std::vector<std::string_view> files_to_remove;
  std::vector<std::filesystem::path> dirs_to_remove;
  std::vector<std::string_view> files_to_add;  // in path order, unique
  std::vector<std::filesystem::path> new_dirs;
};

// Reads are not changes: they neither count nor get looked at.
bool is_skipped_access(const fswatch::Event& event);

// Whether a scan would index the path: a file, or a folder it walks into.
bool is_admitted(const BatchEnv& env, const std::filesystem::path& path, bool is_dir);

// Whether a change to this path inside ".git" moves statuses: the index,
// its lock, HEAD, the heads of a merge, cherry-pick or revert, and the
// branch HEAD names (loose or packed), which a commit moves only after
// writing the index.
bool is_git_metadata(const BatchEnv& env, const std::filesystem::path& path);

// Whether the path lies in the repository's own folders, which hold no
// work-tree file even when they are not named ".git".
bool is_in_git_dirs(const BatchEnv& env, std::string_view path);

// The branch a repository's HEAD file names, relative to `git_dir`; empty
// when HEAD is detached or cannot be read.
std::string read_head_ref(const std::filesystem::path& git_dir);

// Classifies the events in order. Reads metadata and ignore files, so it
// runs outside every picker lock. The admission forgets the folders whose
// rules the batch may change: those holding a changed ignore file or ".git",
// and those made, moved or removed.
BatchPlan plan_batch(const std::vector<fswatch::Event>& events, const BatchEnv& env);

}  // namespace quarn
