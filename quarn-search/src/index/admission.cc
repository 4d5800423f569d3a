// The scan's walk options, and the rule built from them for single paths.
// The folder rules are kept under one lock; building them reads a few files.
#include "quarn-search/src/index/admission.h"

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "quarn-search/src/base/parallelism.h"
#include "quarn-search/src/index/scan.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_builders.h"

namespace quarn {

namespace {

// Added once per process: the patterns never change. Never destroyed, as a
// scan thread may still copy them while the process exits.
const walk::Overrides& default_ignored_overrides() {
  static const walk::Overrides* const overrides = [] {
    auto* o = new walk::Overrides;
    for (std::string_view name : kDefaultIgnoredDirs) {
      std::string pattern = fmt::format("!**/{}/", name);
      if (auto added = o->add(pattern); !added) {
        logging::warn("quarn_search::ignore", fmt::format("failed to add ignore pattern {}: {}", pattern, added.error()));
      }
    }
    return o;
  }();
  return *overrides;
}

}  // namespace

walk::WalkOptions scan_walk_options(const std::filesystem::path& base, bool in_repository, bool follow_links) {
  walk::WalkOptions options;
  options.base = base.string();
  if (options.base.starts_with("./")) options.base.erase(0, 2);
  options.threads = background_pool().thread_count();
  options.follow_links = follow_links;
  options.skip_hidden = !in_repository;
  options.git_ignore = true;
  options.dot_ignore = true;
  options.read_metadata = true;
  if (!in_repository) options.overrides = default_ignored_overrides();
  return options;
}

PathAdmission::PathAdmission(std::filesystem::path base, bool in_repository, bool follow_links)
    : base_(std::move(base)), follow_links_(follow_links), in_repository_(in_repository) {}

bool PathAdmission::admits(const std::filesystem::path& path, bool is_dir) {
  std::optional<std::string> rel = strip_base(path, base_);
  if (!rel || rel->empty()) return true;
  std::lock_guard lock(mutex_);
  if (!is_dir && !in_repository_ && is_binary_extension(*rel)) return false;
  if (!rules_) rules_ = std::make_unique<walk::WalkRules>(scan_walk_options(base_, in_repository_, follow_links_));
  return rules_->reaches(*rel, is_dir);
}

void PathAdmission::forget(const std::filesystem::path& folder) {
  std::optional<std::string> rel = strip_base(folder, base_);
  if (!rel) return;
  std::lock_guard lock(mutex_);
  if (rules_) rules_->forget(*rel);
}

void PathAdmission::reset(bool in_repository) {
  std::lock_guard lock(mutex_);
  in_repository_ = in_repository;
  rules_.reset();
}

bool PathAdmission::in_repository() {
  std::lock_guard lock(mutex_);
  return in_repository_;
}

}  // namespace quarn
