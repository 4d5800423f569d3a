// Statuses in repositories that hold symbolic links, checked path for path
// against `git status`: each file of a picker that follows links carries
// exactly the status git gives its own path, never its target's.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "quarn-search/src/git/git_refresh.h"
#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"
#include "tests/support/git_cli.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using scantest::git;
using Statuses = std::map<std::string, std::uint32_t>;

// Runs shell commands in `dir`, git with an identity; fails the test on an
// error. One shell for several commands: each process costs.
void shell(const fs::path& dir, const std::string& commands) {
  const std::string line = "cd '" + dir.string() + "' && export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid " +
                           "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.invalid && (" + commands + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << commands;
}

// libgit2's bits for one line of `git status --porcelain=v1`.
std::uint32_t porcelain_bits(char x, char y) {
  if (x == '?' && y == '?') return git_status_bits::kWtNew;
  std::uint32_t bits = 0;
  switch (x) {
    case 'A': bits |= 0x1; break;
    case 'M': bits |= 0x2; break;
    case 'D': bits |= 0x4; break;
    case 'T': bits |= 0x10; break;
    default: break;
  }
  switch (y) {
    case 'M': bits |= 0x100; break;
    case 'D': bits |= 0x200; break;
    case 'T': bits |= 0x400; break;
    default: break;
  }
  return bits;
}

// What git reports, every untracked file listed, by repository-relative path.
Statuses git_statuses(const fs::path& root) {
  auto out = testsupport::git_output(root, "status --porcelain=v1 -uall -z --no-renames");
  EXPECT_TRUE(out) << "git status failed in " << root;
  Statuses statuses;
  std::istringstream in(out.value_or(""));
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.size() > 3) statuses[entry.substr(3)] = porcelain_bits(entry[0], entry[1]);
  }
  return statuses;
}

// The status of every live item of the table; a refresh's clean 0 counts
// as no status, as git reports clean files not at all.
Statuses table_statuses(const SharedPicker& handle, std::set<std::string>& live) {
  Statuses statuses;
  PickerReadGuard guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  for (const FileItem& item : sync.files) {
    const ChunkStore* store = sync.store_for(item);
    if (item.is_removed() || store == nullptr) continue;
    std::string rel = path_text(item.path, *store);
    live.insert(rel);
    if (auto status = item.git_status(); status && *status != 0) statuses[rel] = *status;
  }
  return statuses;
}

// Mismatches between the table and git, over the table's files; empty when
// each file has git's status for its own path.
std::string compare_with_git(const SharedPicker& handle, const fs::path& root) {
  std::set<std::string> live;
  const Statuses ours = table_statuses(handle, live);
  const Statuses theirs = git_statuses(root);
  std::ostringstream diff;
  for (const std::string& rel : live) {
    auto a = ours.find(rel);
    auto b = theirs.find(rel);
    std::uint32_t mine = a == ours.end() ? 0 : a->second;
    std::uint32_t git_bits = b == theirs.end() ? 0 : b->second;
    if (mine != git_bits) diff << "  " << rel << ": ours 0x" << std::hex << mine << ", git 0x" << git_bits << std::dec << "\n";
  }
  return diff.str();
}

// A picker as the server builds it: links followed, the scan's statuses.
SharedPicker scanned(const fs::path& base) {
  SharedPicker handle = scantest::start_picker(base, /*follow_links=*/true, git_scan_status_reader());
  EXPECT_TRUE(scantest::wait_for_initial_scan(handle));
  return handle;
}

// Mismatches between a status read (made relative to the root, a clean 0
// read as no status) and git; empty when they agree path for path.
std::string compare_read_with_git(const GitStatusMap& read, const fs::path& root) {
  Statuses ours;
  for (const auto& [key, status] : read) {
    if (status != 0) ours[fs::path(key).lexically_relative(root).string()] = status;
  }
  const Statuses theirs = git_statuses(root);
  std::ostringstream diff;
  for (const auto& [rel, status] : ours) {
    auto other = theirs.find(rel);
    if (other == theirs.end() || other->second != status) {
      diff << "  " << rel << ": ours 0x" << std::hex << status << ", git 0x"
           << (other == theirs.end() ? 0 : other->second) << std::dec << "\n";
    }
  }
  for (const auto& [rel, status] : theirs) {
    if (!ours.contains(rel)) diff << "  " << rel << ": ours none, git 0x" << std::hex << status << std::dec << "\n";
  }
  return diff.str();
}

TEST(LinkStatuses, EachLinkAndEachTargetKeepsItsOwnStatus) {
  struct Case {
    std::string name;
    std::vector<std::string> committed;
    std::string then;  // shell commands run in the repository after the commit
    Statuses want;     // of the table's files; every other one is clean
    bool through_link = false;  // the picker's base is a link to the repository
  };
  const std::vector<Case> cases = {
      {"untracked link to a clean file", {"f"}, "ln -s f L", {{"L", 0x80}}},
      {"tracked folder replaced by a link", {"d/f", "e/f"}, "rm -rf d && ln -s e d", {{"d/f", 0x200}}},
      {"staged link over a folder", {"d/f", "e/f"}, "rm -rf d && ln -s e d && git add -A", {{"d/f", 0x4}}},
      {"link to a modified file", {"f", "g"}, "echo more >> f && ln -s f L", {{"f", 0x100}, {"L", 0x80}}},
      {"base reached through a link", {"f", "sub/g"}, "echo more >> sub/g", {{"sub/g", 0x100}}, true},
  };
  // One home for every case: libgit2 reads HOME again when it changes, and
  // not safely while another thread opens a repository.
  scantest::IsolatedHome home;
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const fs::path root = *canonicalize_path(dir.path());
    for (const std::string& rel : c.committed) dir.write(rel, rel + "\n");
    shell(root, "git init -q && git add -A && git commit -qm init && " + c.then);

    testsupport::TempDir links;
    fs::path base = root;
    if (c.through_link) {
      base = links.path() / "repo";
      fs::create_directory_symlink(root, base);
    }
    SharedPicker handle = scanned(base);
    std::set<std::string> live;
    EXPECT_EQ(table_statuses(handle, live), c.want) << c.name;
    EXPECT_EQ(compare_with_git(handle, root), "") << c.name;
    ASSERT_TRUE(refresh_git_status(handle, shared_frecency_new())) << c.name;
    EXPECT_EQ(table_statuses(handle, live), c.want) << c.name << " (refresh)";
  }
}

// A small random repository: a commit of a few files in a few folders, then
// edits, deletions, links to files and folders, folders and files replaced
// by links, dangling links, and sometimes everything staged.
class RandomRepo {
 public:
  RandomRepo(const fs::path& root, unsigned seed) : root_(root), rng_(seed) {}

  void build() {
    const char* folders[] = {"", "a/", "b/", "a/x/", "c/"};
    const int files = pick(3, 8);
    for (int i = 0; i < files; ++i) {
      std::string rel = std::string(folders[pick(0, 4)]) + "f" + std::to_string(i);
      write(rel, "v1 " + rel + "\n");
    }
    // One shell for the three commands: each git process costs.
    shell(root_, "git init -q && git add -A && git commit -qm init");
    const int ops = pick(2, 6);
    for (int i = 0; i < ops; ++i) change(i);
  }

  std::string describe() const { return log_.str(); }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::optional<std::string> existing(bool folders) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      const fs::path rel = it->path().lexically_relative(root_);
      if (*rel.begin() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink()) continue;
      if (folders ? it->is_directory() : it->is_regular_file()) found.push_back(rel.string());
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end());
    return found[static_cast<std::size_t>(pick(0, static_cast<int>(found.size()) - 1))];
  }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::app) << text;
  }

  // A link at `rel` whose text leads to `target`, both relative to the root.
  void link(const std::string& rel, const std::string& target, bool folder) {
    const fs::path at = root_ / rel;
    fs::create_directories(at.parent_path());
    const fs::path text = (root_ / target).lexically_relative(at.parent_path());
    if (folder) {
      fs::create_directory_symlink(text, at);
    } else {
      fs::create_symlink(text, at);
    }
    log_ << "link " << rel << " -> " << text.string() << "\n";
  }

  void change(int n) {
    const std::string fresh = "n" + std::to_string(n);
    switch (pick(0, 8)) {
      case 0:
        if (auto f = existing(false)) write(*f, "edit\n"), log_ << "edit " << *f << "\n";
        break;
      case 1:
        if (auto f = existing(false)) fs::remove(root_ / *f), log_ << "rm " << *f << "\n";
        break;
      case 2:
        write(fresh, "new\n");
        log_ << "new " << fresh << "\n";
        break;
      case 3:
        if (auto f = existing(false)) link((pick(0, 1) ? "a/" : "") + fresh, *f, false);
        break;
      case 4:
        if (auto d = existing(true)) link(fresh, *d, true);
        break;
      case 5:
        if (auto d = existing(true), e = existing(true); d && e && *d != *e && !e->starts_with(*d + "/") &&
                                                         !d->starts_with(*e + "/")) {
          fs::remove_all(root_ / *d);
          link(*d, *e, true);
        }
        break;
      case 6:
        if (auto f = existing(false), g = existing(false); f && g && *f != *g) {
          fs::remove(root_ / *f);
          link(*f, *g, false);
        }
        break;
      case 7:
        link(fresh, "missing-" + fresh, false);
        break;
      default:
        if (staged_) break;
        staged_ = true;
        git(root_, "add -A");
        log_ << "git add -A\n";
        break;
    }
  }

  fs::path root_;
  std::mt19937 rng_;
  bool staged_ = false;
  std::ostringstream log_;
};

// Both presets: the scan's read and the refresh's, which adds clean files.
TEST(LinkStatuses, RandomRepositoriesWithLinksMatchGitPathForPath) {
  scantest::IsolatedHome home;
  constexpr unsigned kRepositories = 60;
  for (unsigned seed = 1; seed <= kRepositories; ++seed) {
    testsupport::TempDir dir;
    const fs::path root = *canonicalize_path(dir.path());
    RandomRepo repo(root, seed);
    repo.build();
    const std::string label = "seed " + std::to_string(seed) + ":\n" + repo.describe();
    for (const StatusOptions& options : {scan_status_options(), default_status_options()}) {
      auto read = read_all_statuses(root, options);
      ASSERT_TRUE(read) << label;
      EXPECT_EQ(compare_read_with_git(*read, root), "") << label << "flags 0x" << std::hex << options.flags;
    }
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quarn
