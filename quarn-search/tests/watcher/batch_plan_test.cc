// Classification of synthetic batches over real folders: the path limits,
// rescan events, reads, ignore files, git metadata and ignored paths.
#include "quarn-search/src/watcher/batch_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using fswatch::Event;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BatchPlanTest : public ::testing::Test {
 public:
  // root_ is declared after dir_ and before rules_, so the folder exists before it is
  // canonicalized and rules_ is built from a set root; reordering these members would break both.
  BatchPlanTest() : root_(*canonicalize_path(dir_.path())) {}

  const std::filesystem::path& root() const { return root_; }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }

  // Only joins paths and touches no disk, so it also names paths that are gone or never existed,
  // as the removal events below need.
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  // Written once: rewriting a file makes the file system flush it on close.
  std::string file(const std::string& rel) const {
    // The error_code form keeps a failed check from throwing; the file is then written.
    std::error_code ec;
    // A second call for the same name returns the same path untouched, so loops may call
    // file("later.txt") on every pass.
    if (std::filesystem::exists(root_ / rel, ec)) return at(rel);
    return dir_.write(rel, "x").string();
  }
  // A base with no repository and empty git folders and head ref, so nothing is taken as git
  // metadata.
  BatchEnv plain() {
    BatchEnv e{root_, nullptr, {}, {}, {}};
    // Every env from plain() points at the one rules_, so what rules_ learns about folders carries
    // over from batch to batch; an env must not outlive the fixture.
    e.admission = &rules_;
    return e;
  }

  // Events that create `n` existing files, `per_event` paths to an event.
  std::vector<Event> creates(std::size_t n, std::size_t per_event = 1) const {
    std::vector<Event> events;
    // i steps by per_event and each event takes paths i to min(n, i + per_event) - 1; with n =
    // 1025 and per_event = 5 that is 205 events, the last holding f/1020 to f/1024.
    for (std::size_t i = 0; i < n; i += per_event) {
      Event e = Event::created(fswatch::CreateKind::File, file("f/" + std::to_string(i)));
      for (std::size_t j = i + 1; j < std::min(n, i + per_event); ++j) e.paths.push_back(file("f/" + std::to_string(j)));
      events.push_back(std::move(e));
    }
    return events;
  }

  scantest::IsolatedHome home_;
  testsupport::TempDir dir_;
  std::filesystem::path root_;
  // Outside a repository and not following links; the repository fixture passes true second and
  // the link test true third.
  PathAdmission rules_{root_, false, false};
};

TEST_F(BatchPlanTest, PathLimitCountsEveryPathOfTheBatch) {
  struct Case {
    std::size_t paths, per_event;
    bool rescan;
  };
  // The limit is 1024 paths over the whole batch, whatever the events: 1024 paths in 16 events of
  // 64 pass, while 1025 in 205 events of 5 fail like 1025 single ones.
  for (const Case& c : {Case{1024, 1, false}, Case{1025, 1, true}, Case{1024, 64, false}, Case{1025, 5, true}}) {
    std::vector<Event> events = creates(c.paths, c.per_event);
    BatchPlan plan = plan_batch(events, plain());
    EXPECT_EQ(plan.rescan, c.rescan) << c.paths << " paths, " << c.per_event << " per event";
    // Both rescan cases have 1025 paths, so the reported count is the full total in each.
    EXPECT_EQ(plan.affected_paths_count, c.rescan ? 1025u : c.paths);
    if (!c.rescan) {
      // All paths name existing plain files, so each one is added.
      EXPECT_EQ(plan.files_to_add.size(), c.paths);
    }
  }
}

TEST_F(BatchPlanTest, TooManyPathsLogsTheCountAndTheLimit) {
  scantest::LogCapture log;
  std::vector<Event> events = creates(1025);
  EXPECT_TRUE(plan_batch(events, plain()).rescan);
  EXPECT_TRUE(log.contains("Too many affected paths in a single batch, triggering full rescan"));
  // The log carries both numbers, so the limit can be read off it.
  EXPECT_TRUE(log.contains("affected_paths_count=1025"));
  EXPECT_TRUE(log.contains("max=1024"));
}

TEST_F(BatchPlanTest, RescanEvents) {
  const std::string a = file("a.txt"), b = file("b.txt");
  std::filesystem::create_directories(root_ / "sub");
  std::vector<std::string> sixteen, fifteen;
  // sixteen and fifteen straddle the threshold: 16 paths in one rescan event ask for a rescan, 15
  // plain files do not.
  for (int i = 0; i < 16; ++i) sixteen.push_back(file("r/" + std::to_string(i)));
  fifteen.assign(sixteen.begin(), sixteen.begin() + 15);
  // Made only so that the ignored path exists on disk; node_modules is left out by default.
  file("node_modules/x.js");
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool rescan;
  };
  // A rescan event asks for a full rescan when it names no path, 16 or more paths, a folder or an
  // ignored path; otherwise it is passed over.
  const Case cases[] = {
      {"an overflow, which names no path", {}, true},
      {"16 paths", sixteen, true},
      {"15 plain files", fifteen, false},
      {"a folder", {at("sub")}, true},
      {"an ignored path", {at("node_modules/x.js")}, true},
      {"two plain files", {a, b}, false},
  };
  for (const Case& c : cases) {
    const std::string later = file("later.txt");
    // The rescan event sits between two creates, so the checks below show that events on both
    // sides still count once it is passed over.
    std::vector<Event> events = {Event::created(fswatch::CreateKind::File, a), Event::need_rescan(c.paths),
                                 Event::created(fswatch::CreateKind::File, later)};
    BatchPlan plan = plan_batch(events, plain());
    EXPECT_EQ(plan.rescan, c.rescan) << c.name;
    if (!c.rescan) {
      // The event itself adds nothing and is not counted; the events on
      // both sides of it are applied.
      EXPECT_THAT(plan.files_to_add, ElementsAre(a, later)) << c.name;
      // 2, not 17: the 15 paths of the passed-over rescan event are not counted.
      EXPECT_EQ(plan.affected_paths_count, 2u) << c.name;
    }
  }
}

TEST_F(BatchPlanTest, ReadsAreNeitherCountedNorApplied) {
  const std::string p = file("read.txt");
  using fswatch::AccessKind;
  using fswatch::AccessMode;
  // Reads, opens in any mode, and closes after reading or executing change no content, so none is
  // counted or added; note an open for writing is skipped too.
  std::vector<Event> reads = {Event::accessed(AccessKind::Read, AccessMode::Any, p),
                              Event::accessed(AccessKind::Open, AccessMode::Write, p),
                              Event::accessed(AccessKind::Close, AccessMode::Read, p),
                              Event::accessed(AccessKind::Close, AccessMode::Execute, p)};
  BatchPlan plan = plan_batch(reads, plain());
  EXPECT_EQ(plan.affected_paths_count, 0u);
  EXPECT_THAT(plan.files_to_add, IsEmpty());

  // A close in write, any or other mode may follow a write, so the file counts once and is added.
  for (AccessMode mode : {AccessMode::Write, AccessMode::Any, AccessMode::Other}) {
    std::vector<Event> close = {Event::accessed(AccessKind::Close, mode, p)};
    BatchPlan written = plan_batch(close, plain());
    EXPECT_EQ(written.affected_paths_count, 1u);
    EXPECT_THAT(written.files_to_add, ElementsAre(p));
  }
}

TEST_F(BatchPlanTest, IgnoreFilesAnywhereAskForARescan) {
  // An ignore file changed at any depth asks for a rescan even with an ordinary create earlier in
  // the batch.
  for (const char* rel : {".gitignore", "deep/er/.gitignore", "x/.ignore"}) {
    std::vector<Event> events = {Event::created(fswatch::CreateKind::File, file("before.txt")),
                                 Event::data_changed(fswatch::DataChange::Content, file(rel))};
    BatchPlan plan = plan_batch(events, plain());
    EXPECT_TRUE(plan.rescan) << rel;
  }
  // The name must be exactly .gitignore; a file merely ending in it is an ordinary file.
  std::vector<Event> not_ignore = {Event::created(fswatch::CreateKind::File, file("x.gitignore"))};
  EXPECT_FALSE(plan_batch(not_ignore, plain()).rescan);
}

TEST_F(BatchPlanTest, ClassifiesByEventAndByWhatIsOnDisk) {
  const std::string kept = file("z/kept.txt");
  const std::string also = file("a/also.txt");
  std::filesystem::create_directories(root_ / "newdir");
  // "gone", "gone.txt" and "gone-any" never exist, so removals are taken from the event kind
  // alone.
  std::vector<Event> events = {
      Event::removed(fswatch::RemoveKind::Folder, at("gone")),
      Event::removed(fswatch::RemoveKind::File, at("gone.txt")),
      Event::removed(fswatch::RemoveKind::Any, at("gone-any")),
      Event::created(fswatch::CreateKind::File, at("vanished.txt")),
      Event::created(fswatch::CreateKind::Folder, at("newdir")),
      Event::data_changed(fswatch::DataChange::Content, kept),
      Event::created(fswatch::CreateKind::File, also),
      Event::metadata_changed(fswatch::MetadataKind::Any, kept),
      Event::created(fswatch::CreateKind::File, file("node_modules/pkg/i.js")),
  };
  BatchPlan plan = plan_batch(events, plain());
  ASSERT_FALSE(plan.rescan);
  EXPECT_THAT(plan.dirs_to_remove, ElementsAre(root_ / "gone"));
  // A File or Any removal is a file removal, and a created file no longer on disk is treated as
  // removed.
  EXPECT_THAT(plan.files_to_remove, ElementsAre(at("gone.txt"), at("gone-any"), at("vanished.txt")));
  // Only a created folder that exists lands here; a removed Folder goes to dirs_to_remove instead.
  EXPECT_THAT(plan.new_dirs, ElementsAre(root_ / "newdir"));
  // In path order, once each; the default ignored folder is left out.
  EXPECT_THAT(plan.files_to_add, ElementsAre(also, kept));
}

class RepoBatchPlanTest : public BatchPlanTest {
 protected:
  // Opening in SetUp lets a failed open stop the test through ASSERT_TRUE.
  void SetUp() override {
    scantest::git_init(root_);
    // *.log and build/ give the scan-rule helper something only a repository obeys.
    dir_.write(".gitignore", "*.log\nbuild/\n");
    auto opened = Repository::open(root_);
    ASSERT_TRUE(opened);
    repo_.emplace(std::move(*opened));
  }
  BatchEnv env() {
    // In a plain repository git_dir and common_dir are both .git; head_ref is read from HEAD on
    // each call, so a later symbolic-ref is seen.
    BatchEnv e{root_, &*repo_, root_ / ".git", root_ / ".git", {}};
    e.head_ref = read_head_ref(e.git_dir);
    e.admission = &repo_rules_;
    return e;
  }

  std::optional<Repository> repo_;
  // Inside a repository and not following links.
  PathAdmission repo_rules_{root_, true, false};
};

TEST_F(RepoBatchPlanTest, GitMetadataFilesAskForARefresh) {
  // Points HEAD at "work", so only that branch's ref file counts below and refs/heads/main does
  // not.
  scantest::git(root_, "symbolic-ref HEAD refs/heads/work");
  ASSERT_EQ(env().head_ref, "refs/heads/work");
  struct Case {
    const char* rel;
    bool metadata;
  };
  // The index and its lock, HEAD, the merge, cherry-pick and revert heads, the current branch and
  // packed-refs move statuses; logs, objects, config and other branches do not.
  for (const Case& c : {Case{".git/index", true}, Case{".git/index.lock", true}, Case{".git/HEAD", true},
                        Case{".git/MERGE_HEAD", true}, Case{".git/CHERRY_PICK_HEAD", true},
                        Case{".git/REVERT_HEAD", true}, Case{".git/refs/heads/work", true},
                        Case{".git/refs/heads/main", false}, Case{".git/packed-refs", true},
                        Case{".git/logs/HEAD", false},
                        Case{".git/objects/ab/cdef", false}, Case{".git/config", false}}) {
    std::vector<Event> events = {Event::data_changed(fswatch::DataChange::Content, at(c.rel))};
    BatchPlan plan = plan_batch(events, env());
    EXPECT_EQ(plan.git_metadata_changed, c.metadata) << c.rel;
    // Paths inside .git are never work-tree files, metadata or not.
    EXPECT_THAT(plan.files_to_add, IsEmpty()) << c.rel;
    EXPECT_THAT(plan.files_to_remove, IsEmpty()) << c.rel;
  }
}

// A linked work tree: HEAD and the index are in its own folder below the
// main repository's, the branches in the main one; the main work tree's
// own index and HEAD move nothing here.
TEST(GitMetadata, LinkedWorkTreeLooksInBothFolders) {
  // Paths need not exist: is_git_metadata judges by path alone, with git_dir the work tree's own
  // folder and common_dir the main .git.
  BatchEnv env{"/w/wt", nullptr, "/w/main/.git/worktrees/wt", "/w/main/.git", "refs/heads/side"};
  struct Case {
    const char* path;
    bool metadata;
  };
  // Per-tree files count under git_dir, branches and packed-refs under common_dir; the same names
  // in the other folder, or a path in the work tree itself, do not.
  for (const Case& c : {Case{"/w/main/.git/worktrees/wt/index", true}, Case{"/w/main/.git/worktrees/wt/HEAD", true},
                        Case{"/w/main/.git/worktrees/wt/index.lock", true},
                        Case{"/w/main/.git/worktrees/wt/MERGE_HEAD", true},
                        Case{"/w/main/.git/refs/heads/side", true}, Case{"/w/main/.git/packed-refs", true},
                        Case{"/w/main/.git/refs/heads/main", false}, Case{"/w/main/.git/index", false},
                        Case{"/w/main/.git/HEAD", false}, Case{"/w/main/.git/worktrees/wt/refs/heads/side", false},
                        Case{"/w/wt/index", false}}) {
    EXPECT_EQ(is_git_metadata(env, c.path), c.metadata) << c.path;
  }
}

// A repository folder kept apart (`git init --separate-git-dir`) has no
// ".git" in its path, and still holds no work-tree file; nor does its
// common folder when the base is one of its linked work trees, where the
// branches and objects live.
TEST_F(RepoBatchPlanTest, ASeparateGitFolderHoldsNoWorkTreeFiles) {
  struct Case {
    const char* name;
    const char* git_dir;
    const char* common_dir;
  };
  for (const Case& c : {Case{"its own work tree", "store", "store"},
                        Case{"a linked work tree", "store/worktrees/wt", "store"}}) {
    SCOPED_TRACE(c.name);
    BatchEnv e = env();
    // "store" lies inside the root and has no ".git" in its path, so only git_dir and common_dir
    // can mark it as a repository folder.
    e.git_dir = root_ / c.git_dir;
    e.common_dir = root_ / c.common_dir;
    e.head_ref = "refs/heads/main";
    // "store/index" for its own tree, "store/worktrees/wt/index" for the linked one.
    const std::string index = std::string(c.git_dir) + "/index";
    std::vector<Event> events = {Event::data_changed(fswatch::DataChange::Content, file(index)),
                                 Event::created(fswatch::CreateKind::File, file("store/objects/ab/cd")),
                                 Event::data_changed(fswatch::DataChange::Content, file("store/refs/heads/main")),
                                 Event::created(fswatch::CreateKind::File, file("store/refs/heads/topic")),
                                 Event::created(fswatch::CreateKind::File, file("store/packed-refs"))};
    BatchPlan plan = plan_batch(events, e);
    EXPECT_TRUE(plan.git_metadata_changed);
    EXPECT_THAT(plan.files_to_add, IsEmpty());
    EXPECT_THAT(plan.new_dirs, IsEmpty());
    // Nothing under either folder is added, made a new folder or counted, even though every file
    // exists on disk.
    EXPECT_EQ(plan.affected_paths_count, 0u);

    // Only the branch HEAD names, the index and packed-refs move statuses.
    std::vector<Event> others = {Event::created(fswatch::CreateKind::File, file("store/objects/ab/cd")),
                                 Event::created(fswatch::CreateKind::File, file("store/refs/heads/topic"))};
    // Objects and a branch HEAD does not name are the only events here, so no refresh is asked
    // for.
    EXPECT_FALSE(plan_batch(others, e).git_metadata_changed);
  }
}

TEST(ReadHeadRef, NamesTheBranchOrNothing) {
  testsupport::TempDir dir;
  struct Case {
    const char* head;
    const char* ref;
  };
  // A branch is returned with or without a trailing newline; a bare hash, a ref with "..", an
  // absolute ref and an empty file give "".
  for (const Case& c : {Case{"ref: refs/heads/main\n", "refs/heads/main"}, Case{"ref: refs/heads/a/b", "refs/heads/a/b"},
                        Case{"0123456789abcdef0123456789abcdef01234567\n", ""}, Case{"ref: ../../outside\n", ""},
                        Case{"ref: /abs\n", ""}, Case{"", ""}}) {
    dir.write("HEAD", c.head);
    EXPECT_EQ(read_head_ref(dir.path()), c.ref) << c.head;
  }
  // A missing HEAD gives "" as well instead of failing.
  EXPECT_EQ(read_head_ref(dir.path() / "missing"), "");
}

TEST_F(RepoBatchPlanTest, GitFolderPathsDoNotCountTowardsTheLimit) {
  // A large commit writes thousands of objects; it must not cost a rescan.
  std::vector<Event> events;
  for (int i = 0; i < 2000; ++i) {
    // 2000 object paths alone would pass the 1024 limit several times over.
    events.push_back(Event::created(fswatch::CreateKind::File, at(".git/objects/" + std::to_string(i))));
  }
  events.push_back(Event::data_changed(fswatch::DataChange::Content, at(".git/index")));
  events.push_back(Event::data_changed(fswatch::DataChange::Content, file("work.txt")));
  BatchPlan plan = plan_batch(events, env());
  EXPECT_FALSE(plan.rescan);
  // Only work.txt counts; the index counts as metadata, not as a path.
  EXPECT_EQ(plan.affected_paths_count, 1u);
  EXPECT_TRUE(plan.git_metadata_changed);
  EXPECT_THAT(plan.files_to_add, ElementsAre(at("work.txt")));
}

// What the batch adds is what a scan would index: by .gitignore (nested
// negations included) in a repository only, by .ignore everywhere, and
// outside one without hidden, binary-extension or default ignored files.
void expect_scan_rules(BatchPlanTest& test, bool in_repository, const BatchEnv& env,
                       const std::function<std::string(const std::string&)>& file) {
  // .ignore applies with or without a repository; the nested .gitignore re-admits keep.log below
  // lib/deep in a repository only.
  test.write(".ignore", "skip_me.txt\n");
  test.write("lib/deep/.gitignore", "!keep.log\n");
  struct Case {
    const char* rel;
    bool in_git;
    bool outside;
  };
  // in_git is what a repository base adds, outside what a plain base adds: in a repository the
  // .gitignore rules decide while hidden, binary and node_modules files stay; outside, .log and
  // build files stay while those are left out.
  const Case cases[] = {
      {"src/main.c", true, true},          {"debug.log", false, true},
      {"build/out/a.txt", false, true},      {"lib/deep/keep.log", true, true},
      {"lib/deep/other.log", false, true}, {"skip_me.txt", false, false},
      {"u/skip_me.txt", false, false},     {"node_modules/m.js", true, false},
      {".env", true, false},               {"u/.hidden/x.txt", true, false},
      {"pic.png", true, false},            {"u/v/lib.so", true, false},
  };
  std::vector<Event> events;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    events.push_back(Event::created(fswatch::CreateKind::File, file(c.rel)));
    // The second file() call returns the path made one line above.
    if (in_repository ? c.in_git : c.outside) expected.push_back(file(c.rel));
  }
  std::filesystem::create_directories(test.at("hidden_parent/.cache"));
  // build/out is a new folder only outside a repository, hidden_parent/.cache only inside one, src
  // in both, matching how the files below them are taken.
  events.push_back(Event::created(fswatch::CreateKind::Folder, test.at("build/out")));
  events.push_back(Event::created(fswatch::CreateKind::Folder, test.at("hidden_parent/.cache")));
  events.push_back(Event::created(fswatch::CreateKind::Folder, test.at("src")));
  BatchPlan plan = plan_batch(events, env);
  ASSERT_FALSE(plan.rescan);
  // files_to_add comes in path order, so expected is sorted; new_dirs is compared without order.
  std::ranges::sort(expected);
  EXPECT_THAT(plan.files_to_add, ::testing::ElementsAreArray(expected));
  std::vector<std::filesystem::path> dirs = {test.root() / "src"};
  if (in_repository) dirs.insert(dirs.begin(), test.root() / "hidden_parent/.cache");
  if (!in_repository) dirs.insert(dirs.begin(), test.root() / "build/out");
  EXPECT_THAT(plan.new_dirs, ::testing::UnorderedElementsAreArray(dirs));
}

TEST_F(BatchPlanTest, WhatAScanLeavesOutIsNotAdded) {
  // The fixture's file() is passed in so the free helper makes files in this test's folder.
  expect_scan_rules(*this, false, plain(), [&](const std::string& rel) { return file(rel); });
}

TEST_F(RepoBatchPlanTest, WhatAScanLeavesOutIsNotAdded) {
  expect_scan_rules(*this, true, env(), [&](const std::string& rel) { return file(rel); });
}

// A folder's rules are read again once it is made anew or its ignore file
// changes; until then they are kept.
TEST_F(BatchPlanTest, ChangedFoldersAreReadAgain) {
  // Rules are kept per folder in rules_, shared across the plain() envs, so each batch below sees
  // what earlier ones learned.
  write("pkg/.ignore", "x.txt\n");
  const std::string x = file("pkg/x.txt");
  std::vector<Event> create = {Event::created(fswatch::CreateKind::File, x)};
  EXPECT_THAT(plan_batch(create, plain()).files_to_add, IsEmpty());

  // Made anew without its .ignore: the folder's own events say so.
  std::filesystem::remove_all(root_ / "pkg");
  // Same path as x; only the folder's own remove and create events make its rules be read again,
  // now without .ignore.
  const std::string again = file("pkg/x.txt");
  std::vector<Event> remade = {Event::removed(fswatch::RemoveKind::Folder, at("pkg")),
                               Event::created(fswatch::CreateKind::Folder, at("pkg")),
                               Event::created(fswatch::CreateKind::File, again)};
  EXPECT_THAT(plan_batch(remade, plain()).files_to_add, ElementsAre(again));

  // A .ignore written there asks for a rescan, and what follows sees it.
  write("pkg/.ignore", "x.txt\n");
  std::vector<Event> written = {Event::created(fswatch::CreateKind::File, at("pkg/.ignore"))};
  // The batch writing .ignore asks for a rescan, and the rules are read again so the next batch
  // leaves x.txt out.
  EXPECT_TRUE(plan_batch(written, plain()).rescan);
  EXPECT_THAT(plan_batch(create, plain()).files_to_add, IsEmpty());

  // And its removal.
  std::filesystem::remove(root_ / "pkg/.ignore");
  std::vector<Event> removed = {Event::removed(fswatch::RemoveKind::File, at("pkg/.ignore"))};
  EXPECT_TRUE(plan_batch(removed, plain()).rescan);
  // Once .ignore is removed the same create adds x.txt again.
  EXPECT_THAT(plan_batch(create, plain()).files_to_add, ElementsAre(x));

  // Moved away and back in with a .ignore of its own: the move in says so.
  std::filesystem::rename(root_ / "pkg", root_ / "moved");
  write("moved/.ignore", "x.txt\n");
  std::filesystem::rename(root_ / "moved", root_ / "pkg");
  // Only a rename-to event for the folder arrives; it makes pkg a new folder and its new .ignore
  // is read.
  std::vector<Event> back = {Event::renamed(fswatch::RenameMode::To, {at("pkg")})};
  EXPECT_THAT(plan_batch(back, plain()).new_dirs, ElementsAre(root_ / "pkg"));
  EXPECT_THAT(plan_batch(create, plain()).files_to_add, IsEmpty());
}

// A link to a file is a file of its own where the scan follows links, and
// no file at all where it does not; a link in a file's place then takes it out.
TEST_F(BatchPlanTest, LinksAreTakenAsTheScanTakesThem) {
  const std::string target = file("t/target.txt");
  std::filesystem::create_symlink(target, root_ / "link.txt");
  std::vector<Event> made = {Event::created(fswatch::CreateKind::File, at("link.txt"))};

  // Without following links the link is no file: it is not added, and it is listed for removal so
  // that an earlier entry at that path goes.
  BatchPlan not_followed = plan_batch(made, plain());
  EXPECT_THAT(not_followed.files_to_add, IsEmpty());
  EXPECT_THAT(not_followed.files_to_remove, ElementsAre(at("link.txt")));

  // The third argument turns on link following, making the link a file of its own.
  PathAdmission following(root_, false, true);
  BatchEnv env = plain();
  env.admission = &following;
  BatchPlan followed = plan_batch(made, env);
  EXPECT_THAT(followed.files_to_add, ElementsAre(at("link.txt")));
  EXPECT_THAT(followed.files_to_remove, IsEmpty());
}

}  // namespace
}  // namespace quarn
