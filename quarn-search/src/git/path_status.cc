// A path's status read as its two halves, joined as libgit2 joins them:
// the index side from the cache when HEAD and the index stand still.
#include "quarn-search/src/git/path_status.h"

#include <git2.h>
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "platform/log/src/log.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {

namespace {

// A cache of more sides than this starts again; a busy repository's index
// moves long before.
constexpr std::size_t kMaxCachedSides = 65536;

void append_stamp(std::string& out, const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    out += "-|";
    return;
  }
  out += fmt::format("{}:{}:{}.{}:{}.{}|", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The index, HEAD and the branch it names, loose or packed; for a linked
// work tree the branches live in the common folder as well.
std::string index_and_head_stamp(const std::filesystem::path& git_dir) {
  std::string stamp;
  append_stamp(stamp, git_dir / "index");
  const std::string head = first_line(git_dir / "HEAD");
  stamp += head;
  stamp += '|';
  std::vector<std::filesystem::path> dirs{git_dir};
  if (std::string common = first_line(git_dir / "commondir"); !common.empty()) dirs.push_back(git_dir / common);
  constexpr std::string_view kRef = "ref: ";
  for (const std::filesystem::path& dir : dirs) {
    if (head.starts_with(kRef)) append_stamp(stamp, dir / head.substr(kRef.size()));
    append_stamp(stamp, dir / "packed-refs");
  }
  return stamp;
}

// git_status_file's options for one path, the refresh preset for more;
// either way the entries are names, never patterns.
StatusOptions side_options(bool one_path, git_status_show_t show, std::vector<std::string> rels) {
  StatusOptions options = default_status_options();
  if (one_path) options.flags |= GIT_STATUS_OPT_INCLUDE_IGNORED | GIT_STATUS_OPT_RECURSE_IGNORED_DIRS;
  options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  options.show = show;
  options.pathspec = std::move(rels);
  return options;
}

using SideMap = std::unordered_map<std::string, std::uint32_t>;

Result<SideMap> read_side(const Repository& repo, bool one_path, git_status_show_t show,
                          std::vector<std::string> rels) {
  SideMap side;
  auto read = for_each_status(repo, side_options(one_path, show, std::move(rels)),
                              [&](std::string_view rel, std::uint32_t status) { side.emplace(rel, status); });
  if (!read) return std::unexpected(read.error());
  return side;
}

Error nonexistent_file(const std::string& rel) {
  return Error::git(ErrorSource::git(GIT_ERROR_INVALID, GIT_ENOTFOUND,
                                     fmt::format("attempt to get status of nonexistent file '{}'", rel)));
}

}  // namespace

void IndexSideCache::validate(const std::filesystem::path& git_dir) {
  std::string stamp = index_and_head_stamp(git_dir);
  if (stamp == stamp_) return;
  stamp_ = std::move(stamp);
  sides_.clear();
}

std::optional<std::optional<std::uint32_t>> IndexSideCache::find(const std::string& rel) const {
  auto found = sides_.find(rel);
  if (found == sides_.end()) return std::nullopt;
  return found->second;
}

void IndexSideCache::store(const std::string& rel, std::optional<std::uint32_t> side) {
  if (sides_.size() >= kMaxCachedSides) sides_.clear();
  sides_.insert_or_assign(rel, side);
}

Result<GitStatusMap> git_status_for_paths(const Repository& repo, const std::vector<std::filesystem::path>& paths,
                                          IndexSideCache& cache) {
  logging::Span span("git_status_for_paths", {{"paths_count", paths.size()}});
  auto entered = span.enter();

  GitStatusMap map;
  if (paths.empty()) return map;
  std::optional<std::filesystem::path> workdir = repo.workdir();
  if (!workdir) return map;
  const std::string canonical_workdir = git_path_to_absolute(*workdir).native();
  std::vector<std::string> rels;
  rels.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    auto rel = strip_base(path, canonical_workdir);
    if (!rel) return std::unexpected(Error::strip_prefix());
    rels.push_back(std::move(*rel));
  }
  const bool one_path = paths.size() == 1;

  // The index side first: a change of the index after this read shows in
  // the next validation, never in a side kept under the old stamp.
  cache.validate(repo.git_dir());
  std::vector<std::optional<std::uint32_t>> index_sides(rels.size());
  std::vector<std::size_t> unknown_at;
  for (std::size_t i = 0; i < rels.size(); ++i) {
    if (auto known = cache.find(rels[i])) {
      index_sides[i] = *known;
    } else {
      unknown_at.push_back(i);
    }
  }
  if (!unknown_at.empty()) {
    std::vector<std::string> unknown;
    for (std::size_t i : unknown_at) unknown.push_back(rels[i]);
    auto read = read_side(repo, one_path, GIT_STATUS_SHOW_INDEX_ONLY, std::move(unknown));
    if (!read) return std::unexpected(read.error());
    for (std::size_t i : unknown_at) {
      auto found = read->find(rels[i]);
      if (found != read->end()) index_sides[i] = found->second;
      cache.store(rels[i], index_sides[i]);
    }
  }

  auto worktree = read_side(repo, one_path, GIT_STATUS_SHOW_WORKDIR_ONLY, rels);
  if (!worktree) return std::unexpected(worktree.error());
  for (std::size_t i = 0; i < rels.size(); ++i) {
    auto wt = worktree->find(rels[i]);
    if (!index_sides[i] && wt == worktree->end()) {
      // Neither tracked nor on disk.
      if (one_path) return std::unexpected(nonexistent_file(rels[i]));
      continue;
    }
    std::uint32_t status = index_sides[i].value_or(0) | (wt == worktree->end() ? 0 : wt->second);
    if (status & GIT_STATUS_CONFLICTED) status = GIT_STATUS_CONFLICTED;
    map.insert_or_assign(one_path ? paths[i].native() : status_key(canonical_workdir, rels[i]), status);
  }
  return map;
}

}  // namespace quarn
