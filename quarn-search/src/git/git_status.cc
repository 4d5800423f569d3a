// Status reads through libgit2. Only the working folder of a key is made
// canonical: each status belongs to exactly the path git names.
#include "quarn-search/src/git/git_status.h"

#include <git2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/log/src/log.h"
#include "platform/text/src/utf8.h"
#include "quarn-search/src/paths/relative_paths.h"

namespace quarn {

namespace {

constexpr std::string_view kGitTarget = "quarn_search::git";

// A function-local static runs git_libgit2_init once per process, even when threads race to it.
// Repository::open calls this first, so the first open initialises the library.
void ensure_libgit2() {
  static const int initialised = git_libgit2_init();
  (void)initialised;
}

// Frees a status list on every path out.
struct StatusList {
  git_status_list* list = nullptr;
  ~StatusList() { git_status_list_free(list); }
};

// Each path is made valid UTF-8 before it is quoted, so the span field is a printable list, in the
// form [first, second], even for file names with odd bytes.
std::string path_list_debug(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> quoted;
  quoted.reserve(paths.size());
  for (const auto& p : paths) quoted.push_back(text::debug_quoted(text::to_valid_utf8(p.native())));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

// Bits are tested work tree first, then index, then ignored, and the first match wins. A file
// staged new and then edited (0x1 | 0x100) is "modified". A status of 0, or one holding only
// untested bits such as a conflict, falls through to "clean".
std::string_view git_status_name(std::optional<std::uint32_t> status) {
  using namespace git_status_bits;
  if (!status) return "clean";
  const std::uint32_t s = *status;
  if (s & kWtNew) return "untracked";
  if (s & kWtModified) return "modified";
  if (s & kWtDeleted) return "deleted";
  if (s & kWtRenamed) return "renamed";
  if (s & kIndexNew) return "staged_new";
  if (s & kIndexModified) return "staged_modified";
  if (s & kIndexDeleted) return "staged_deleted";
  if (s & kIgnored) return "ignored";
  return "clean";
}

StatusOptions scan_status_options() {
  return {GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS,
          {}};
}

// Tracked files with no change come back with status 0 instead of being absent.
StatusOptions default_status_options() {
  StatusOptions options = scan_status_options();
  options.flags |= GIT_STATUS_OPT_INCLUDE_UNMODIFIED;
  return options;
}

Repository::~Repository() { git_repository_free(repo_); }

// Without the self-check, moving an object into itself would free the handle and then keep the
// freed pointer.
Repository& Repository::operator=(Repository&& other) noexcept {
  if (this != &other) {
    git_repository_free(repo_);
    repo_ = other.repo_;
    other.repo_ = nullptr;
  }
  return *this;
}

Result<Repository> Repository::open(const std::filesystem::path& path) {
  ensure_libgit2();
  git_repository* repo = nullptr;
  if (int rc = git_repository_open(&repo, path.c_str()); rc != 0) return std::unexpected(last_git_error(rc));
  return Repository(repo);
}

std::optional<std::filesystem::path> Repository::workdir() const {
  const char* dir = git_repository_workdir(repo_);
  if (dir == nullptr) return std::nullopt;
  return std::filesystem::path(dir);
}

std::filesystem::path Repository::git_dir() const { return std::filesystem::path(git_repository_path(repo_)); }

std::filesystem::path Repository::common_dir() const {
  return std::filesystem::path(git_repository_commondir(repo_));
}

// Trailing slashes on rel are dropped, so a folder entry "src/" keys the same as "src". A slash is
// inserted only when the folder does not already end in one. So "/repo" with "src/" gives
// "/repo/src", "/repo/" with "a.c" gives "/repo/a.c", and an empty rel gives the folder itself.
std::string status_key(const std::string& workdir, std::string_view rel) {
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  std::string key;
  key.reserve(workdir.size() + 1 + rel.size());
  key.append(workdir);
  if (!rel.empty()) {
    if (key.empty() || key.back() != '/') key.push_back('/');
    key.append(rel);
  }
  return key;
}

// When libgit2 recorded no error, class 0 and a fixed message are used. A null message becomes an
// empty one, so the error's text is never null.
Error last_git_error(int code) {
  const git_error* e = git_error_last();
  if (e == nullptr) return Error::git(ErrorSource::git(0, code, "unknown libgit2 error"));
  return Error::git(ErrorSource::git(e->klass, code, e->message != nullptr ? e->message : ""));
}

// Invalid UTF-8 is replaced before canonicalizing, so the result can differ from the file's bytes.
// When canonicalizing fails, the repaired text is returned as it stands.
std::filesystem::path git_path_to_absolute(std::filesystem::path path) {
  std::string text = text::to_valid_utf8(path.native());
  auto canonical = canonicalize_path(text);
  if (canonical) return std::move(*canonical);
  return std::filesystem::path(std::move(text));
}

Result<> for_each_status(const Repository& repo, const StatusOptions& options,
                         const std::function<void(std::string_view rel, std::uint32_t status)>& visit) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = static_cast<git_status_show_t>(options.show);
  opts.flags = options.flags;
  std::vector<char*> paths;
  paths.reserve(options.pathspec.size());
  // The pointers alias the strings of options.pathspec, which stay alive for the whole call. The
  // cast is needed only because libgit2's strarray holds plain char pointers.
  for (const std::string& entry : options.pathspec) paths.push_back(const_cast<char*>(entry.c_str()));
  opts.pathspec.strings = paths.data();
  opts.pathspec.count = paths.size();

  // libgit2 refuses a status list for a bare repository; having no working
  // folder, it has no statuses.
  if (!repo.workdir()) return {};
  StatusList list;
  if (int rc = git_status_list_new(&list.list, repo.get(), &opts); rc != 0) return std::unexpected(last_git_error(rc));
  const std::size_t count = git_status_list_entrycount(list.list);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.list, i);
    if (entry == nullptr) continue;
    // The work-tree delta is preferred, so an entry changed on both sides is named by its
    // work-tree path. An entry that is only staged has just the head-to-index delta.
    const git_diff_delta* delta = entry->index_to_workdir != nullptr ? entry->index_to_workdir : entry->head_to_index;
    if (delta == nullptr) continue;
    const char* rel = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    // Paths that are not valid UTF-8 are skipped, so those files get no entry at all.
    if (rel == nullptr || !text::is_valid_utf8(rel)) continue;
    visit(rel, static_cast<std::uint32_t>(entry->status));
  }
  return {};
}

Result<GitStatusMap> read_status_impl(const Repository& repo, const StatusOptions& options) {
  logging::Span span("read_status_impl");
  auto entered = span.enter();
  GitStatusMap map;
  std::optional<std::filesystem::path> workdir = repo.workdir();
  if (!workdir) return map;
  const std::string canonical_workdir = git_path_to_absolute(*workdir).native();
  auto read = for_each_status(repo, options, [&](std::string_view rel, std::uint32_t status) {
    // insert_or_assign lets a later entry replace an earlier one whose key collapses to the same
    // string, such as "dir" and "dir/".
    map.insert_or_assign(status_key(canonical_workdir, rel), status);
  });
  if (!read) return std::unexpected(read.error());
  return map;
}

std::optional<GitStatusMap> read_all_statuses(const std::optional<std::filesystem::path>& workdir,
                                              const StatusOptions& options) {
  if (!workdir) return std::nullopt;
  auto repo = Repository::open(*workdir);
  if (!repo) return std::nullopt;
  auto statuses = read_status_impl(*repo, options);
  if (!statuses) {
    logging::error(kGitTarget, "Failed to read git status", {{"e", statuses.error().debug()}});
    return std::nullopt;
  }
  return std::move(*statuses);
}

Result<GitStatusMap> git_status_for_paths(const Repository& repo, const std::vector<std::filesystem::path>& paths) {
  logging::Span span("git_status_for_paths", {{"paths", path_list_debug(paths)}, {"paths_count", paths.size()}});
  auto entered = span.enter();

  GitStatusMap map;
  if (paths.empty()) return map;
  std::optional<std::filesystem::path> workdir = repo.workdir();
  if (!workdir) return map;
  const std::filesystem::path canonical_workdir = git_path_to_absolute(*workdir);

  // A single path goes through git_status_file, which reports ignored files too. It is keyed by
  // the caller's path unchanged rather than by status_key, and a failure of that call fails the
  // query.
  if (paths.size() == 1) {
    auto rel = strip_base(paths.front(), canonical_workdir);
    if (!rel) return std::unexpected(Error::strip_prefix());
    unsigned int status = 0;
    if (int rc = git_status_file(&status, repo.get(), rel->c_str()); rc != 0) {
      return std::unexpected(last_git_error(rc));
    }
    map.emplace(paths.front().native(), static_cast<std::uint32_t>(status));
    return map;
  }

  // The refresh preset, so a path whose changes were undone comes back with status 0 and its old
  // status is overwritten.
  StatusOptions options = default_status_options();
  // The entries are file paths, not patterns: a name holding '*', '[' or a
  // leading '!' must match itself only, and literal paths let libgit2 skip
  // every folder that holds none of them.
  options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  options.pathspec.reserve(paths.size());
  for (const auto& path : paths) {
    // One path outside the working folder aborts the whole query, even when every other path would
    // resolve.
    auto rel = strip_base(path, canonical_workdir);
    if (!rel) return std::unexpected(Error::strip_prefix());
    options.pathspec.push_back(std::move(*rel));
  }
  return read_status_impl(repo, options);
}

ScanStatusReader git_scan_status_reader() {
  return [](const std::filesystem::path& workdir) { return read_all_statuses(workdir, scan_status_options()); };
}

}  // namespace quarn
