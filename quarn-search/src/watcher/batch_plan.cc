// Classification of a batch, path by path, with the rescan triggers: ignore
// files, rescan events and the batch limit.
#include "quarn-search/src/watcher/batch_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/ranking/sort_paginate.h"

namespace quarn {

namespace {

constexpr std::string_view kTarget = "quarn_search::background_watcher";

std::string paths_debug(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::debug_quoted(text::to_valid_utf8(paths[i]));
  }
  return out + "]";
}

bool has_git_component(std::string_view path) {
  for (const auto& part : std::filesystem::path(path)) {
    if (part == ".git") return true;
  }
  return false;
}

std::size_t work_tree_paths(const fswatch::Event& event, const BatchEnv& env) {
  return static_cast<std::size_t>(std::count_if(event.paths.begin(), event.paths.end(), [&](const std::string& p) {
    return !has_git_component(p) && !is_in_git_dirs(env, p);
  }));
}

bool is_ignore_file(std::string_view path) {
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  return name == ".gitignore" || name == ".ignore";
}

// A rescan-flagged event asks for a rescan when it names a folder or an
// ignored path, or too many paths; with no paths at all it is a lost queue.
bool rescan_event_needs_rescan(const fswatch::Event& event, const BatchEnv& env) {
  if (event.paths.empty() || event.paths.size() >= kRescanEventPathLimit) {
    logging::warn(kTarget,
                  fmt::format("Received rescan event for paths {}, triggering full rescan", paths_debug(event.paths)));
    return true;
  }
  for (const std::string& p : event.paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec) || !is_admitted(env, p, false)) return true;
  }
  return false;
}

void forget(const BatchEnv& env, const std::filesystem::path& folder) {
  if (env.admission != nullptr) env.admission->forget(folder);
}

void warn_too_many(std::size_t count) {
  logging::warn(kTarget, "Too many affected paths in a single batch, triggering full rescan",
                {{"affected_paths_count", count}, {"max", kBatchPathLimit}});
}

void classify(const fswatch::Event& event, std::string_view path, const BatchEnv& env, BatchPlan& plan) {
  const std::filesystem::path p(path);
  if (event.kind == fswatch::EventKind::Remove) {
    // A folder of that name made later starts from its own ignore files.
    forget(env, p);
    if (event.remove == fswatch::RemoveKind::Folder) {
      plan.dirs_to_remove.emplace_back(path);
    } else {
      plan.files_to_remove.push_back(path);
    }
    return;
  }
  struct stat st{};
  // Only what a scan would index stays: a FIFO, socket or device node in a
  // file's place is as good as gone, and so is a link when links are not followed.
  const bool follow = env.admission == nullptr || env.admission->follows_links();
  const int found = follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (found != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    forget(env, p);  // a folder moved away
    plan.files_to_remove.push_back(path);
    return;
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  // Made or moved in: it brings its own ignore files.
  if (is_dir) forget(env, p);
  if (!is_admitted(env, p, is_dir)) return;
  if (is_dir) {
    plan.new_dirs.emplace_back(path);
  } else {
    plan.files_to_add.push_back(path);
  }
}

}  // namespace

bool is_skipped_access(const fswatch::Event& event) {
  if (event.kind != fswatch::EventKind::Access) return false;
  switch (event.access) {
    case fswatch::AccessKind::Read:
    case fswatch::AccessKind::Open:
      return true;
    case fswatch::AccessKind::Close:
      return event.access_mode == fswatch::AccessMode::Execute || event.access_mode == fswatch::AccessMode::Read;
    default:
      return false;
  }
}

bool is_admitted(const BatchEnv& env, const std::filesystem::path& path, bool is_dir) {
  return env.admission == nullptr || env.admission->admits(path, is_dir);
}

bool is_git_metadata(const BatchEnv& env, const std::filesystem::path& path) {
  if (env.git_dir.empty()) return false;
  // A commit renames the index into place before it moves the branch; a
  // refresh between the two would read the old commit and keep it.
  const std::filesystem::path& common = env.common_dir.empty() ? env.git_dir : env.common_dir;
  if (auto shared = strip_base(path, common); shared && !shared->empty()) {
    if (*shared == "packed-refs" || (!env.head_ref.empty() && *shared == env.head_ref)) return true;
  }
  auto relative = strip_base(path, env.git_dir);
  if (!relative || relative->empty()) return false;
  if (*relative == "index" || *relative == "index.lock" || *relative == "HEAD") return true;
  const std::string name = path.filename().string();
  return name == "MERGE_HEAD" || name == "CHERRY_PICK_HEAD" || name == "REVERT_HEAD";
}

bool is_in_git_dirs(const BatchEnv& env, std::string_view path) {
  if (env.git_dir.empty()) return false;
  const std::filesystem::path p(path);
  return strip_base(p, env.git_dir).has_value() || (!env.common_dir.empty() && strip_base(p, env.common_dir));
}

std::string read_head_ref(const std::filesystem::path& git_dir) {
  std::ifstream head(git_dir / "HEAD");
  std::string line;
  if (!std::getline(head, line)) return {};
  constexpr std::string_view kPrefix = "ref: ";
  if (!line.starts_with(kPrefix)) return {};
  std::string ref = line.substr(kPrefix.size());
  while (!ref.empty() && (ref.back() == '\r' || ref.back() == ' ')) ref.pop_back();
  // Only a plain relative ref name stays inside the repository's folder.
  if (ref.empty() || ref.front() == '/' || ref.find("..") != std::string::npos) return {};
  return ref;
}

BatchPlan plan_batch(const std::vector<fswatch::Event>& events, const BatchEnv& env) {
  BatchPlan plan;
  auto request_rescan = [&] {
    plan.rescan = true;
    return plan;
  };
  for (const fswatch::Event& event : events) {
    if (is_skipped_access(event)) continue;
    if (event.rescan) {
      if (rescan_event_needs_rescan(event, env)) return request_rescan();
      // Its paths add nothing; the events after it are still looked at, so
      // that none of their changes is lost.
      continue;
    }
    if (logging::enabled(logging::Level::Debug)) {
      logging::debug(kTarget, "Processing FS event", {{"event", fswatch::debug_form(event)}});
    }
    const std::size_t counted = work_tree_paths(event, env);
    for (const std::string& path : event.paths) {
      if (is_ignore_file(path)) {
        logging::info(kTarget, fmt::format("Detected change in ignore definition file: {}", text::to_valid_utf8(path)));
        forget(env, std::filesystem::path(path).parent_path());
        plan.affected_paths_count += counted;
        if (plan.affected_paths_count > kBatchPathLimit) warn_too_many(plan.affected_paths_count);
        return request_rescan();
      }
      if (env.repo != nullptr && is_git_metadata(env, path)) plan.git_metadata_changed = true;
      if (has_git_component(path) || is_in_git_dirs(env, path)) {
        // A ".git" made or removed below the base starts or ends a
        // repository of its own there, with other rules.
        const std::filesystem::path p(path);
        if (p.filename() == ".git") forget(env, p.parent_path());
        continue;
      }
      classify(event, path, env, plan);
    }
    plan.affected_paths_count += counted;
    if (plan.affected_paths_count > kBatchPathLimit) {
      warn_too_many(plan.affected_paths_count);
      return request_rescan();
    }
  }
  sort_watcher_paths(plan.files_to_add);
  plan.files_to_add.erase(std::unique(plan.files_to_add.begin(), plan.files_to_add.end()), plan.files_to_add.end());
  return plan;
}

}  // namespace quarn
