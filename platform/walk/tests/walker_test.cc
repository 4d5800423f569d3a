// The walker on real folders: what it hands over and what it leaves out,
// .ignore files, overrides, links and their loops, FIFOs, nested repositories.
#include "platform/walk/src/walker.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/log/src/log.h"

#include "platform/walk/tests/walk_fixture.h"

namespace walk::testing {
namespace {

using Files = std::set<std::string>;

// Only base, threads and env are set, so hidden names are skipped and git and .ignore rules hold
// by default; env is read from the process, which inside a test means the sandbox's variables.
WalkOptions plain(const std::filesystem::path& base, size_t threads = 2) {
  WalkOptions o;
  o.base = base.string();
  o.threads = threads;
  o.env = GitEnv::from_process();
  return o;
}

// Besides returning the file set, fails the test if the walk failed or reported any file twice.
Files files_of(const WalkOptions& o) {
  auto r = walk_all(o);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.duplicates, 0u);
  return r.files;
}

class Walker : public ::testing::Test {
 protected:
  GitSandbox sandbox;  // also keeps the user's global excludes out
  testsupport::TempDir tmp;
  // Declared after tmp, so tmp exists when base is computed; nothing is made on disk until a
  // write.
  std::filesystem::path base = tmp.path() / "base";

  // Paths are relative to base; tmp.write is given them under "base/".
  void write(const std::string& rel, std::string_view content = "x") const { tmp.write("base/" + rel, content); }
};

TEST_F(Walker, HiddenEntriesOutsideARepository) {
  for (const char* f : {"a", ".h", ".d/x", "d/.e", "d/f"}) write(f);
  // Hidden files and hidden folders with all they hold are left out: .h, .d/x and d/.e go.
  EXPECT_EQ(files_of(plain(base)), (Files{"a", "d/f"}));
  auto o = plain(base);
  o.skip_hidden = false;
  EXPECT_EQ(files_of(o), (Files{"a", ".h", ".d/x", "d/.e", "d/f"}));
  // A rule that re-includes a hidden name wins over the hidden test.
  write(".ignore", "!.h\n");
  EXPECT_EQ(files_of(plain(base)), (Files{"a", ".h", "d/f"}));
}

TEST_F(Walker, GitRulesApplyOnlyInsideARepository) {
  write(".gitignore", "*.o\n");
  // The sandbox points XDG_CONFIG_HOME at home/.config, so this is git's default global excludes
  // file.
  sandbox.home_dir().write(".config/git/ignore", "*.tmp\n");
  for (const char* f : {"a.c", "a.o", "b.tmp"}) write(f);
  // No repository yet: neither the .gitignore nor the global file counts.
  EXPECT_EQ(files_of(plain(base)), (Files{"a.c", "a.o", "b.tmp"}));
  git_init(base);
  EXPECT_EQ(files_of(plain(base)), (Files{"a.c"}));
  auto o = plain(base);
  o.git_ignore = false;
  EXPECT_EQ(files_of(o), (Files{"a.c", "a.o", "b.tmp"}));
}

TEST_F(Walker, DotIgnoreInBaseAncestorsAndAboveGitRules) {
  // Above the base: from_above is unanchored and drops the name at any depth, while /base/anchored
  // is anchored at tmp and drops only base/anchored, keeping d/anchored.
  tmp.write(".ignore", "from_above\n/base/anchored\n");
  write(".ignore", "*.log\n!keep.gitignored\n");
  write("sub/.ignore", "!sub.log\n");
  write(".gitignore", "*.gitignored\n");
  git_init(base);
  for (const char* f : {"from_above", "d/from_above", "anchored", "d/anchored", "a.log", "sub/sub.log",
                        "x.gitignored", "keep.gitignored", "plain"})
    write(f);
  // keep.gitignored survives because the .ignore re-include outranks .gitignore's *.gitignored;
  // sub/sub.log comes back through the deeper .ignore.
  EXPECT_EQ(files_of(plain(base)),
            (Files{"d/anchored", "sub/sub.log", "keep.gitignored", "plain"}));
  auto o = plain(base);
  o.dot_ignore = false;
  auto without = files_of(o);
  EXPECT_TRUE(without.count("a.log"));
  EXPECT_TRUE(without.count("from_above"));
  // Without .ignore files, .gitignore alone drops keep.gitignored again.
  EXPECT_FALSE(without.count("keep.gitignored"));
}

TEST_F(Walker, OverridesExcludeFoldersAtAnyDepthAndIncludeGlobs) {
  for (const char* f : {"a.c", "node_modules/m.js", "x/node_modules/n.js", "x/my_node_modules/k.js",
                        "target/debug/t", "x/target/debug/u", "target/release2/v", "b.h", "x/y.c"})
    write(f);
  auto o = plain(base);
  ASSERT_TRUE(o.overrides.add("!**/node_modules/"));
  ASSERT_TRUE(o.overrides.add("!**/target/debug/"));
  EXPECT_EQ(files_of(o), (Files{"a.c", "x/my_node_modules/k.js", "target/release2/v", "b.h", "x/y.c"}));

  // A plain glob keeps only what it matches, still looking into every folder,
  // and beats the ignore files.
  write(".ignore", "*.c\n");
  // The override *.c keeps a.c and x/y.c though the .ignore drops them, and every other file goes.
  auto only = plain(base);
  ASSERT_TRUE(only.overrides.add("*.c"));
  EXPECT_EQ(files_of(only), (Files{"a.c", "x/y.c"}));

  Overrides bad;
  // An empty glob, an unclosed bracket and a trailing backslash are refused.
  EXPECT_FALSE(bad.add(""));
  EXPECT_FALSE(bad.add("a[b"));
  EXPECT_FALSE(bad.add("a\\"));
}

TEST_F(Walker, ExtraFilterSeesFolderPathsRelativeToTheBase) {
  for (const char* f : {"venv/a", "src/venv/b", "src/c", "d"}) write(f);
  // skip_dir may be called from several workers at once, so asked is guarded.
  std::mutex mu;
  std::set<std::string> asked;
  auto o = plain(base);
  o.skip_dir = [&](std::string_view rel) {
    std::lock_guard lock(mu);
    asked.emplace(rel);
    return rel == "venv" || rel.ends_with("/venv");
  };
  EXPECT_EQ(files_of(o), (Files{"src/c", "d"}));
  // Each folder is asked once by its path relative to the base; nothing below a pruned venv is
  // asked, and files never are.
  EXPECT_EQ(asked, (std::set<std::string>{"venv", "src", "src/venv"}));
}

TEST_F(Walker, EntriesCarryPathDepthAndMetadata) {
  write("a", "12345");
  write("d/e/f", "");
  // UTIME_OMIT leaves the access time; the modification time is set to a known second and
  // nanosecond.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, (base / "a").c_str(), times, 0), 0);
  auto r = walk_all(plain(base));
  ASSERT_TRUE(r.ok);
  // Only files become entries; the folders d and d/e do not.
  ASSERT_EQ(r.entries.size(), 2u);
  std::map<std::string, Collector::Owned> by_rel;
  for (auto& e : r.entries) by_rel[e.rel] = e;
  const auto& a = by_rel.at("a");
  EXPECT_EQ(a.path, (base / "a").string());
  EXPECT_EQ(a.type, FileType::Regular);
  // Depth counts path segments from the base: a is 1, d/e/f is 3.
  EXPECT_EQ(a.depth, 1u);
  ASSERT_TRUE(a.metadata);
  EXPECT_EQ(a.metadata->size, 5u);
  EXPECT_EQ(a.metadata->mtime_sec, 1700000000);
  EXPECT_EQ(a.metadata->mtime_nsec, 123u);
  struct stat st;
  ASSERT_EQ(stat((base / "a").c_str(), &st), 0);
  EXPECT_EQ(a.metadata->inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(by_rel.at("d/e/f").depth, 3u);
  EXPECT_EQ(by_rel.at("d/e/f").metadata->size, 0u);

  auto o = plain(base);
  o.read_metadata = false;
  // With read_metadata off, no entry carries metadata.
  for (auto& e : walk_all(o).entries) EXPECT_FALSE(e.metadata) << e.rel;
}

// The ignore files at every place the walk reads them, base, a subfolder, info/exclude and the
// global file, are FIFOs, and sub/.ignore is a folder; only the regular files a and sub/b come
// out, and the walk must still finish.
TEST_F(Walker, FifosSocketsAndNonRegularIgnoreFilesAreSkipped) {
  write("a");
  std::filesystem::create_directories(base / "d");
  ASSERT_EQ(mkfifo((base / "pipe").c_str(), 0600), 0);
  // Opening these for reading would block without O_NONBLOCK.
  ASSERT_EQ(mkfifo((base / ".gitignore").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base / "d/.ignore").c_str(), 0600), 0);
  std::filesystem::create_directories(base / ".git/info");
  ASSERT_EQ(mkfifo((base / ".git/info/exclude").c_str(), 0600), 0);
  std::filesystem::create_directories(sandbox.home() / ".config/git");
  ASSERT_EQ(mkfifo((sandbox.home() / ".config/git/ignore").c_str(), 0600), 0);
  std::filesystem::create_directories(base / "sub/.ignore");  // a folder, not a file
  write("sub/b");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock = (base / "d/sock").string();
  // sun_path must hold the path and its terminating null before strcpy copies it.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  // bind creates the socket file at that path.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto o = plain(base);
  o.skip_hidden = false;
  EXPECT_EQ(files_of(o), (Files{"a", "sub/b"}));
  // Closed only after the walk, so the socket file is present throughout.
  close(s);
}

TEST_F(Walker, LinksAreSkippedUnlessFollowed) {
  write("real/f");
  tmp.write("outside/g");
  std::filesystem::create_symlink(base / "real/f", base / "link_to_file");
  std::filesystem::create_symlink(tmp.path() / "outside", base / "link_to_dir");
  std::filesystem::create_symlink(base / "nowhere", base / "broken");
  // By default none of the three links is reported, not even the one to a file.
  EXPECT_EQ(files_of(plain(base)), (Files{"real/f"}));

  auto o = plain(base);
  o.follow_links = true;
  auto r = walk_all(o);
  EXPECT_EQ(r.files, (Files{"real/f", "link_to_file", "link_to_dir/g"}));
  // A followed link is reported with its target's type.
  for (auto& e : r.entries) EXPECT_EQ(e.type, FileType::Regular);
  // The broken link is the one failure, reported as an Io error at the link's own path.
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].kind, WalkError::Kind::Io);
  EXPECT_EQ(r.errors[0].path, (base / "broken").string());
}

TEST_F(Walker, LinkLoopsAreCut) {
  write("a/f");
  write("b/g");
  std::filesystem::create_symlink(base, base / "a/to_base");    // back to an ancestor
  std::filesystem::create_symlink(".", base / "b/self");        // to itself
  std::filesystem::create_symlink(base / "b", base / "a/to_b");  // not a loop on its own
  std::filesystem::create_symlink(base / "a", base / "b/to_a");  // a -> b -> a
  // Four workers, so the loops are cut across threads.
  auto o = plain(base, 4);
  o.follow_links = true;
  auto r = walk_all(o);
  ASSERT_TRUE(r.ok);
  // a/to_b and b/to_a are each entered once, since neither target is an ancestor on that path; the
  // links inside them are then cut as loops.
  EXPECT_EQ(r.files, (Files{"a/f", "b/g", "a/to_b/g", "b/to_a/f"}));
  size_t loops = 0;
  for (auto& e : r.errors) loops += e.kind == WalkError::Kind::Loop;
  EXPECT_EQ(loops, r.errors.size());
  // a/to_base, b/self, a/to_b/self, a/to_b/to_a, b/to_a/to_base, b/to_a/to_b.
  EXPECT_EQ(loops, 6u);
}

TEST_F(Walker, NestedRepositoryHasRulesOfItsOwn) {
  git_init(base);
  write(".gitignore", "*.outer\n");
  write("inner/.gitignore", "*.inner\n");
  git_init(base / "inner");
  tmp.write("base/inner/.git/info/exclude", "excluded\n");
  for (const char* f : {"a.outer", "a.inner", "inner/b.outer", "inner/b.inner", "inner/excluded", "excluded"})
    write(f);
  // Each repository keeps its own rules: the outer *.outer does not reach into inner, so
  // inner/b.outer stays, and inner's *.inner and exclude do not reach the outer a.inner and
  // excluded.
  EXPECT_EQ(files_of(plain(base)),
            (Files{"a.inner", "excluded", "inner/b.outer"}));
}

TEST_F(Walker, BaseReachedThroughALinkKeepsTheRulesAboveIt) {
  git_init(base);
  write(".gitignore", "*.o\n");
  write("sub/a.c");
  write("sub/a.o");
  std::filesystem::create_symlink(base / "sub", tmp.path() / "alias");
  // Walking base/sub through the alias still applies base's .gitignore, found above the link's
  // target.
  auto r = walk_all(plain(tmp.path() / "alias"));
  EXPECT_EQ(r.files, (Files{"a.c"}));
  ASSERT_EQ(r.entries.size(), 1u);
  // Paths keep the alias spelling the caller gave, not the resolved one.
  EXPECT_EQ(r.entries[0].path, (tmp.path() / "alias/a.c").string());
}

TEST_F(Walker, GitFolderIsPrunedAndSymlinkedGitignoreRefused) {
  git_init(base);
  tmp.write("rules", "a\n");
  // A .gitignore that is a link is not read as rules, so a is still listed.
  std::filesystem::create_symlink(tmp.path() / "rules", base / ".gitignore");
  write("a");
  write("d/.git", "gitdir: nowhere\n");  // not a repository, still never listed
  write("d/b");
  auto o = git_like(base);
  auto files = files_of(o);
  EXPECT_EQ(files, (Files{"a", "d/b"}));
  // git agrees, apart from the link itself, which it lists as a file.
  auto git = git_files(base);
  git.erase(".gitignore");
  EXPECT_EQ(files, git);
}

// Records what a watcher would see of the walk, per worker and in order.
class Recorder final : public FolderObserver {
 public:
  struct Step {
    char what;  // 'o'pened, 'l'isted, 'p'assed over
    std::string path;
  };
  struct Listing {
    uint64_t device;
    std::map<std::string, std::pair<uint64_t, bool>> entries;  // name -> inode, folder
  };

  void opened(size_t worker, const std::string& path, size_t) override { step(worker, 'o', path); }
  // Keeps the device and, per entry name, its inode and whether it is a folder, under the lock
  // since workers report concurrently.
  void listed(size_t worker, const std::string& path, uint64_t device, std::span<const ListedEntry> entries) override {
    step(worker, 'l', path);
    std::lock_guard lock(mutex);
    Listing& l = listings[path];
    l.device = device;
    for (const ListedEntry& e : entries) l.entries[std::string(e.name)] = {e.inode, e.folder};
  }
  void passed_over(size_t worker, const std::string& path) override { step(worker, 'p', path); }

  // Gathers one kind of step from every worker into one set; it reads steps without the lock, so
  // call it only after the walk.
  std::set<std::string> paths(char what) {
    std::set<std::string> out;
    for (auto& [worker, log] : steps)
      for (const Step& s : log)
        if (s.what == what) out.insert(s.path);
    return out;
  }

  std::mutex mutex;
  std::map<size_t, std::vector<Step>> steps;
  std::map<std::string, Listing> listings;

 private:
  void step(size_t worker, char what, const std::string& path) {
    std::lock_guard lock(mutex);
    steps[worker].push_back({what, path});
  }
};

TEST_F(Walker, AnObserverSeesEachRealFolderOpenedBeforeItsWholeListing) {
  git_init(base);
  write(".gitignore", "ignored/\n");
  for (const char* f : {"a.txt", ".hidden", "sub/b.txt", "sub/deep/c.txt", "ignored/x/y.txt", "skipme/z.txt"})
    write(f);
  std::filesystem::create_symlink(base / "sub", base / "dir_link");
  std::filesystem::create_symlink(base / "a.txt", base / "file_link");
  ASSERT_EQ(mkfifo((base / "fifo").c_str(), 0600), 0);
  Recorder seen;
  auto o = git_like(base, 3);
  o.follow_links = true;
  o.skip_dir = [](std::string_view rel) { return rel == "skipme"; };
  o.observer = &seen;
  auto r = walk_all(o);
  ASSERT_TRUE(r.ok);
  // The walk itself is unchanged: the link's files are still reported.
  EXPECT_TRUE(r.files.contains("dir_link/b.txt"));

  const std::string b = base.string();
  // Only real folders are opened: dir_link is followed for its files yet never opened, and .git,
  // ignored and skipme are passed over instead.
  EXPECT_EQ(seen.paths('o'), (Files{b, b + "/sub", b + "/sub/deep"}));
  EXPECT_EQ(seen.paths('l'), seen.paths('o'));
  EXPECT_EQ(seen.paths('p'), (Files{b + "/.git", b + "/ignored", b + "/skipme"}));
  // On one worker, each folder's opening comes before its listing.
  for (auto& [worker, log] : seen.steps) {
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].what != 'l') continue;
      bool opened_before = false;
      // Searches only this worker's earlier steps, so the opening and listing of a folder must
      // happen on the same worker.
      for (size_t j = 0; j < i; ++j) opened_before |= log[j].what == 'o' && log[j].path == log[i].path;
      EXPECT_TRUE(opened_before) << log[i].path;
    }
  }

  struct stat st;
  ASSERT_EQ(lstat(b.c_str(), &st), 0);
  const Recorder::Listing& top = seen.listings[b];
  EXPECT_EQ(top.device, static_cast<uint64_t>(st.st_dev));
  std::map<std::string, std::pair<uint64_t, bool>> expected;
  for (const auto& e : std::filesystem::directory_iterator(base)) {
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    // lstat, not stat, so a link to a folder counts as no folder, as the listing has it.
    expected[e.path().filename().string()] = {static_cast<uint64_t>(st.st_ino), S_ISDIR(st.st_mode)};
  }
  EXPECT_EQ(top.entries, expected);
  EXPECT_FALSE(top.entries.at("dir_link").second);
}

// /sys through links is a tree of distinct paths without end, and /proc
// holds files that never end: the walk steps over both and goes on.
TEST_F(Walker, KernelPseudoFileSystemsAreNeverEntered) {
  write("a.txt");
  write("sub/b.txt");
  std::filesystem::create_directory_symlink("/sys", base / "sys");
  std::filesystem::create_directory_symlink("/proc/self", base / "sub/self");
  std::filesystem::create_directory_symlink("/sys/class", base / "sub/class");
  auto o = plain(base, 3);
  o.follow_links = true;
  auto r = walk_all(o);
  ASSERT_TRUE(r.ok);
  // No link target is entered: only the base's own files come out.
  EXPECT_EQ(r.files, (Files{"a.txt", "sub/b.txt"}));
  std::map<std::string, std::string> refused;
  for (const WalkError& e : r.errors) {
    // Each refusal names the link's path and the file system's type.
    if (e.kind == WalkError::Kind::PseudoFilesystem) refused[e.path] = std::string(e.filesystem);
  }
  EXPECT_EQ(refused, (std::map<std::string, std::string>{{(base / "sys").string(), "sysfs"},
                                                         {(base / "sub/self").string(), "proc"},
                                                         {(base / "sub/class").string(), "sysfs"}}));

  // As the base, itself or through a link, it is refused whole.
  std::filesystem::create_directory_symlink("/proc", tmp.path() / "proc_link");
  // /sys/kernel given directly and /proc given through a link both fail the walk before any file
  // is reported.
  for (const std::filesystem::path& pseudo : {std::filesystem::path("/sys/kernel"), tmp.path() / "proc_link"}) {
    std::deque<Collector> c;
    auto refused_base = walk_parallel(plain(pseudo), [&](size_t) -> Visitor& { return c.emplace_back(); });
    ASSERT_FALSE(refused_base) << pseudo;
    EXPECT_EQ(refused_base.error().kind, WalkError::Kind::PseudoFilesystem);
    EXPECT_NE(refused_base.error().message().find("kernel pseudo file system"), std::string::npos);
    for (const Collector& one : c) EXPECT_TRUE(one.rels.empty());
  }
}

TEST_F(Walker, ManyThreadsSeeEachFileOnce) {
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 25; ++f) write("d" + std::to_string(d % 7) + "/e" + std::to_string(d) + "/f" + std::to_string(f));
  auto one = walk_all(plain(base, 1));
  auto many = walk_all(plain(base, 8));
  EXPECT_EQ(one.files.size(), 1000u);
  EXPECT_EQ(many.duplicates, 0u);
  // Eight workers must report exactly the single worker's set.
  EXPECT_EQ(one.files, many.files);
}

TEST_F(Walker, BaseMustBeAFolder) {
  write("file");
  // A missing base fails before any visitor is asked for; the factory aborts if it ever is.
  auto missing = walk_parallel(plain(base / "nope"), [](size_t) -> Visitor& { std::abort(); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error, ENOENT);
  std::deque<Collector> c;
  auto file = walk_parallel(plain(base / "file"), [&](size_t) -> Visitor& { return c.emplace_back(); });
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().error, ENOTDIR);
}

TEST_F(Walker, VisitorThatThrowsDoesNotStopTheWalk) {
  for (const char* f : {"a/1", "b/2", "c/3"}) write(f);
  struct Thrower : Collector {
    void visit(const Entry& e) override {
      if (e.rel == "b/2") throw std::runtime_error("boom");
      Collector::visit(e);
    }
  };
  std::deque<Thrower> ts;
  std::vector<std::string> lines;
  // Captures log lines so the caught exception's message can be checked; the sink is reset right
  // after the walk.
  logging::set_sink([&](std::string_view l) { lines.emplace_back(l); });
  // One worker, so a single Thrower receives every file and ts[0] holds them all.
  auto r = walk_parallel(plain(base, 1), [&](size_t) -> Visitor& { return ts.emplace_back(); });
  logging::reset_sink();
  ASSERT_TRUE(r);
  Files got(ts[0].rels.begin(), ts[0].rels.end());
  EXPECT_EQ(got, (Files{"a/1", "c/3"}));
  ASSERT_EQ(lines.size(), 1u);
  // The exception is logged once with its message, and the walk goes on to c/3.
  EXPECT_NE(lines[0].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace walk::testing
