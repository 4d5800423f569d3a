// Scans of real folders: what is indexed outside and inside git, the table
// order, the post-scan passes, and the one-scan-at-a-time rule.
#include "quarn-search/src/index/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

#include <random>
#include <set>
#include <thread>

#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/tests/index/scan_fixture.h"
#include "tests/support/git_cli.h"

namespace quarn {
namespace {

using scantest::dir_paths;
using scantest::flags_of;
using scantest::IsolatedHome;
using scantest::LogCapture;
using scantest::start_picker;
using scantest::table_paths;
using scantest::wait_for_initial_scan;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Linear search of a path list; the symbolic-link test uses it where the order and the full set of
// paths depend on how far links are followed.
bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// With no repository around the base, hidden entries, files with binary extensions and the default
// ignored folders are left out at any depth, while a folder rule can depend on what lies inside
// the folder: target/debug goes but target/doc stays.
TEST(Scan, OutsideGitSkipsHiddenBinaryExtensionsAndDefaultFolders) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("src/main.c", "int main;");
  dir.write(".hidden", "x");
  dir.write(".config/tool.toml", "x");
  dir.write("logo.png", "not really a png");
  dir.write("node_modules/pkg/index.js", "x");
  dir.write("web/node_modules/pkg/index.js", "x");
  dir.write("venv/lib/site.py", "x");
  dir.write("target/debug/build.log", "x");
  dir.write("target/doc/index.html", "x");
  dir.write("bin/Release/app.txt", "x");
  // A file whose name only resembles an ignored folder name stays in, because the default rule is
  // matched against folders, not file names.
  dir.write("notes/myvenv2.txt", "x");

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  // Unordered on purpose: this test checks which paths get in, and the table order has its own
  // test below.
  EXPECT_THAT(table_paths(handle), UnorderedElementsAre("src/main.c", "target/doc/index.html", "notes/myvenv2.txt"));
  auto guard = handle.read();
  // No repository was found, so the picker records no git work tree.
  EXPECT_FALSE((*guard)->sync_data.git_workdir.has_value());
}

// The default-ignore rule looks only at folders below the base, so a base under "venv" is still
// scanned while node_modules inside it is still dropped.
TEST(Scan, ABaseBelowAFolderNamedLikeADefaultIgnoreStillIndexes) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("venv/project/src/a.py", "x");
  dir.write("venv/project/node_modules/b.js", "x");

  SharedPicker handle = start_picker(dir.path() / "venv" / "project");
  ASSERT_TRUE(wait_for_initial_scan(handle));
  EXPECT_THAT(table_paths(handle), ElementsAre("src/a.py"));
}

// Inside a repository the default rules give way to .gitignore: hidden files, binary extensions
// and node_modules are kept, and only what the ignore files exclude is left out.
TEST(Scan, InsideGitIndexesHiddenAndBinaryFilesAndHonoursGitignore) {
  IsolatedHome home;
  testsupport::TempDir dir;
  scantest::git_init(dir.path());
  // "*.log" drops app.log, "!keep.log" brings keep.log back, and the leading slash of "/build/"
  // ties that rule to the top folder, so sub/build/kept.txt is kept.
  dir.write(".gitignore", "*.log\n/build/\n!keep.log\n");
  dir.write(".env.example", "x");
  dir.write("logo.png", "png");
  dir.write("app.log", "x");
  dir.write("keep.log", "x");
  dir.write("build/out.txt", "x");
  dir.write("sub/build/kept.txt", "x");
  dir.write("node_modules/dep/index.js", "x");
  // A nested .gitignore applies only inside its own folder, hiding sub/secret.txt but nothing at
  // the top.
  dir.write("sub/.gitignore", "secret.txt\n");
  dir.write("sub/secret.txt", "x");
  dir.write("sub/open.txt", "x");

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  // The .gitignore files are listed too, because ignore files are not excluded by any rule here.
  EXPECT_THAT(table_paths(handle),
              UnorderedElementsAre(".gitignore", ".env.example", "logo.png", "keep.log", "sub/build/kept.txt",
                                   "node_modules/dep/index.js", "sub/.gitignore", "sub/open.txt"));
  // logo.png holds the bytes "png" and no NUL, so its binary flag can only come from its
  // extension; keep.log, with a text extension and plain content, stays unflagged.
  EXPECT_TRUE(flags_of(handle, "logo.png") & file_flags::kBinary);
  EXPECT_FALSE(flags_of(handle, "keep.log") & file_flags::kBinary);
  auto guard = handle.read();
  ASSERT_TRUE((*guard)->sync_data.git_workdir.has_value());
  // The recorded work tree is the canonical form of the temporary folder, which may differ from
  // dir.path() when that path passes through a symbolic link.
  EXPECT_EQ(*(*guard)->sync_data.git_workdir, *canonicalize_path(dir.path()));
}

using testsupport::git_output;

// Splits text into lines without their newlines; text after the last newline is dropped, so
// "x\ny\n" gives {"x","y"}, "x\ny" gives only {"x"}, and empty text gives none. Git output ends in
// a newline, so every listed path is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each pass takes the bytes from at up to the next newline, then moves at just past that
  // newline.
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

// A ".git" that git would not open makes no repository, for the scan as for
// git: at the base it leaves .gitignore unread, below it the outer rules hold.
TEST(Scan, AGitEntryThatGitWouldNotOpenMakesNoRepository) {
  struct Case {
    const char* name;
    bool outer_repository;
    const char* odd_git_at;  // "" is the base of the tree
    bool dangling_file;      // a "gitdir:" file naming nowhere, else an empty folder
    const char* base;        // relative to the tree
  };
  // The first two cases leave the tree with no repository at all; the rest put the odd ".git"
  // inside a real repository, either below the base or at the base itself.
  const Case cases[] = {
      {"empty folder at the base", false, "", false, ""},
      {"dangling file at the base", false, "", true, ""},
      {"empty folder below the base", true, "sub", false, ""},
      {"dangling file below the base", true, "sub", true, ""},
      {"base with an empty folder inside a repository", true, "sub", false, "sub"},
      {"base with a dangling file inside a repository", true, "sub", true, "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome home;
    testsupport::TempDir dir;
    // The real repository, when there is one, is always created at the top of the tree, above any
    // odd ".git".
    if (c.outer_repository) scantest::git_init(dir.path());
    dir.write(".gitignore", "*.log\n");
    dir.write("top.txt", "x");
    dir.write("top.log", "x");
    dir.write("sub/.gitignore", "hidden-by-sub.txt\n");
    dir.write("sub/inner.txt", "x");
    dir.write("sub/inner.log", "x");
    dir.write("sub/hidden-by-sub.txt", "x");
    // The odd entry sits at the top of the tree when odd_git_at is empty, otherwise inside "sub".
    const std::filesystem::path odd = dir.path() / c.odd_git_at / ".git";
    if (c.dangling_file) {
      dir.write((std::filesystem::path(c.odd_git_at) / ".git").string(), "gitdir: /nonexistent/quarn/repo\n");
    } else {
      std::filesystem::create_directories(odd);
    }
    const std::filesystem::path base = dir.path() / c.base;

    SharedPicker handle = start_picker(base);
    ASSERT_TRUE(wait_for_initial_scan(handle));
    // Git itself is the reference: git_output yields a value only when git finds a repository from
    // the base, and its answer decides both the expected paths and whether a work tree should be
    // recorded.
    const std::optional<std::string> toplevel = git_output(base, "rev-parse --show-toplevel");
    std::vector<std::string> expected;
    if (toplevel) {
      // Tracked and untracked files that the standard ignore rules keep, as git lists them when
      // run from the base.
      expected = lines_of(*git_output(base, "ls-files --cached --others --exclude-standard"));
    } else {
      // Outside a repository no .gitignore is read, and hidden files stay out.
      for (const char* rel : {"top.txt", "top.log", "sub/inner.txt", "sub/inner.log", "sub/hidden-by-sub.txt"}) {
        // Paths are made relative to the base and any that climb out are dropped: with base "sub",
        // "sub/inner.txt" becomes "inner.txt" and "top.txt" becomes "../top.txt", which the next
        // line skips. With an empty base every path stays as it is.
        std::filesystem::path rest = std::filesystem::path(rel).lexically_relative(c.base);
        if (!rest.empty() && *rest.begin() != "..") expected.push_back(rest.string());
      }
    }
    EXPECT_THAT(table_paths(handle), testing::UnorderedElementsAreArray(expected));
    auto guard = handle.read();
    // The scan finds a repository exactly when git does.
    EXPECT_EQ((*guard)->sync_data.git_workdir.has_value(), toplevel.has_value());
    if (toplevel) {
      // The toplevel output ends with a newline, which is cut off before the path is canonicalized
      // and compared.
      EXPECT_EQ(*(*guard)->sync_data.git_workdir, *canonicalize_path(toplevel->substr(0, toplevel->size() - 1)));
    }
  }
}

// Files that will be indexed come first, and each group is in folder-then-name order, with a
// folder's own files ahead of its subfolders' files.
TEST(Scan, TableOrderPutsIndexableFilesFirstThenFolderThenName) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a/z.txt", "z");
  dir.write("a/b/y.txt", "y");
  dir.write("a/c.txt", "c");
  dir.write("empty.txt", "");
  // 3 MiB of content and the empty file below are both kept out of the indexable group, so they
  // end up behind the four small files.
  dir.write("big.txt", std::string(3 * 1024 * 1024, 'x'));
  dir.write("top.txt", "t");

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  // "top.txt" in the root folder precedes everything under "a/", and "a/" files precede "a/b/"
  // files; big.txt and empty.txt then follow in their own group, ordered by name.
  EXPECT_THAT(table_paths(handle), ElementsAre("top.txt", "a/c.txt", "a/z.txt", "a/b/y.txt", "big.txt", "empty.txt"));
  // One folder entry per folder that holds files, the root included as the empty path.
  EXPECT_THAT(dir_paths(handle), ElementsAre("", "a/", "a/b/"));
  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  // indexable_count marks where the indexable group ends in the table: the first four files.
  EXPECT_EQ(sync.indexable_count, 4u);
  EXPECT_EQ(sync.base_count, 6u);
  EXPECT_EQ(sync.live_count, 6u);
  // files[3] is "a/b/y.txt", and folder index 2 is "a/b/" in the folder list checked above.
  EXPECT_EQ(sync.files[3].parent_dir, 2u);
  // For "a/b/" the last name starts after "a/", at byte 2.
  EXPECT_EQ(sync.dirs[2].dirname_offset, 2u);
  EXPECT_EQ(sync.files.size(), 6u);
  // The table keeps room for at least 1024 more files beyond the six scanned.
  EXPECT_GE(sync.files.capacity(), 6u + 1024u);
  EXPECT_EQ((*guard)->scanned_count(), 6u);
}

// On Linux a backslash is a byte of a name like any other: it makes no
// folder, and every such name is found again by its path.
TEST(Scan, BackslashesInNamesAreNotSeparators) {
  IsolatedHome home;
  testsupport::TempDir dir;
  // Each name mixes backslashes and slashes; only the slashes divide folders, so "tail\\/t.txt" is
  // the file t.txt in a folder named "tail\\".
  const std::vector<std::string> rels = {"back\\slash.txt", "a\\b\\c/inner.txt", "plain/x\\y.txt", "tail\\/t.txt"};
  for (const std::string& rel : rels) dir.write(rel, "x");

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  // Folders sort bytewise as whole paths: "a\\b\\c/" < "plain/" < "tail\\/".
  EXPECT_THAT(dir_paths(handle), ElementsAre("", "a\\b\\c/", "plain/", "tail\\/"));
  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  for (const std::string& rel : rels) {
    // Each file is found again from its absolute path, and the stored path text reads back byte
    // for byte.
    auto found = find_file_index(sync, (*guard)->base_path / rel, (*guard)->base_path);
    ASSERT_TRUE(found) << rel;
    EXPECT_EQ(path_text(sync.files[*found].path, *sync.chunked_paths), rel);
  }
  // Neither folder has a slash before its trailing one, so the last name starts at byte 0.
  EXPECT_EQ(sync.dirs[1].dirname_offset, 0u);
  EXPECT_EQ(sync.dirs[3].dirname_offset, 0u);
}

// Folder and file names draw from '-', '.', '_', digits and both letter cases, some of which sort
// before '/', so comparing whole path strings would give a different order from folder-then-name.
TEST(Scan, LargerRandomTreeKeepsFolderThenNameOrder) {
  IsolatedHome home;
  testsupport::TempDir dir;
  std::mt19937 rng(7);
  const std::string letters = "aAbB-._09z";
  auto word = [&] {
    std::string w;
    // Each word is one to six characters long.
    for (int i = 1 + static_cast<int>(rng() % 6); i > 0; --i) w += letters[rng() % letters.size()];
    return w;
  };
  std::vector<std::string> folders = {""};
  // Each new folder nests one level inside a folder already made, so the tree grows to random
  // depths; the same folder may be produced twice.
  for (int i = 0; i < 40; ++i) folders.push_back(folders[rng() % folders.size()] + "d" + word() + "/");
  std::set<std::string> written;
  for (int i = 0; i < 500; ++i) {
    std::string rel = folders[rng() % folders.size()] + "f" + word() + ".txt";
    // Paths that come up more than once are written only once, so expected holds no duplicates.
    if (written.insert(rel).second) dir.write(rel, "x");
  }

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  std::vector<std::string> expected(written.begin(), written.end());
  // Splits at the last slash and keeps that slash on the folder: "dx/fy.txt" becomes ("dx/",
  // "fy.txt"); a root file gets an empty folder.
  auto split = [](const std::string& p) {
    std::size_t cut = p.rfind('/');
    return cut == std::string::npos ? std::pair<std::string, std::string>("", p)
                                    : std::pair<std::string, std::string>(p.substr(0, cut + 1), p.substr(cut + 1));
  };
  // Sorting the pairs gives the expected table order; every file has non-empty content, so all of
  // them fall in the indexable group and only folder-then-name order applies.
  std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) { return split(a) < split(b); });
  EXPECT_EQ(table_paths(handle), expected);
  std::vector<std::string> dirs = dir_paths(handle);
  EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end()));
  // Each folder appears once in the folder list.
  EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()).size(), dirs.size());
}

// A NUL byte marks a file as binary wherever the test places it, and empty files are checked for
// nothing.
TEST(Scan, BinaryCheckFlagsNulContentAndSkipsEmptyFiles) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("data.txt", std::string("abc\0def", 7));
  // The only NUL comes after 100000 bytes, so the check must read at least that far into the file.
  dir.write("late.txt", std::string(100000, 'a') + std::string(1, '\0'));
  dir.write("plain.txt", "plain");
  dir.write("empty.txt", "");

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  EXPECT_EQ(flags_of(handle, "data.txt"), file_flags::kBinary);
  EXPECT_EQ(flags_of(handle, "late.txt"), file_flags::kBinary);
  EXPECT_EQ(flags_of(handle, "plain.txt"), 0);
  EXPECT_EQ(flags_of(handle, "empty.txt"), 0);
}

TEST(Scan, FifoInTheTreeIsLeftOutAndDoesNotBlockTheScan) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  // Opening a FIFO for reading blocks until a writer appears, so the scan must never open these;
  // "pipe.txt" has a text extension and is still left out.
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);

  SharedPicker handle = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  EXPECT_THAT(table_paths(handle), ElementsAre("a.txt"));
}

TEST(Scan, SymbolicLinkLoopsEndAndLinkedFilesAreFollowed) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("real/file.txt", "x");
  // "real/up" points back at the top of the tree, which makes a loop when links are followed.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "real" / "up");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "again");
  std::filesystem::create_symlink(dir.path() / "real" / "file.txt", dir.path() / "alias.txt");
  // A link whose target does not exist must stay out of the table in both modes.
  std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling.txt");

  SharedPicker followed = start_picker(dir.path(), /*follow_links=*/true);
  ASSERT_TRUE(wait_for_initial_scan(followed));
  std::vector<std::string> paths = table_paths(followed);
  EXPECT_TRUE(contains(paths, "real/file.txt"));
  EXPECT_TRUE(contains(paths, "alias.txt"));
  EXPECT_FALSE(contains(paths, "dangling.txt"));
  // At most the real file, its alias, and one path through the "again" link; any walk around the
  // loop would add more.
  EXPECT_LE(paths.size(), 3u) << "a loop must not repeat the tree";

  SharedPicker plain = start_picker(dir.path(), /*follow_links=*/false);
  ASSERT_TRUE(wait_for_initial_scan(plain));
  // Without following, every link is skipped, the file alias included, and only the real file
  // remains.
  EXPECT_THAT(table_paths(plain), ElementsAre("real/file.txt"));
}

TEST(Scan, StatusesFromTheReaderReachTheItems) {
  IsolatedHome home;
  testsupport::TempDir dir;
  scantest::git_init(dir.path());
  dir.write("clean.txt", "c");
  dir.write("dirty.txt", "d");
  scantest::git(dir.path(), "add -A");
  scantest::git(dir.path(), "commit -q -m init");
  const std::filesystem::path canonical = *canonicalize_path(dir.path());
  std::filesystem::path seen_workdir;
  // The reader is handed the work tree and answers with statuses keyed by absolute canonical path.
  auto reader = [&](const std::filesystem::path& workdir) -> std::optional<GitStatusMap> {
    seen_workdir = workdir;
    return GitStatusMap{{(canonical / "dirty.txt").string(), 0x100u}};
  };

  SharedPicker handle = start_picker(dir.path(), /*follow_links=*/false, reader);
  // A second picker on the same folder without a reader, to show the first reader is not shared.
  SharedPicker without = start_picker(dir.path());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  ASSERT_TRUE(wait_for_initial_scan(without));
  // The reader belongs to its own picker only.
  EXPECT_THAT(table_paths(without), testing::SizeIs(2));
  for (const FileItem& item : (*without.read())->sync_data.files) EXPECT_EQ(item.git_status(), std::nullopt);
  // The reader was called with the canonical work tree, not the path the picker was started with.
  EXPECT_EQ(seen_workdir, canonical);
  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  auto dirty = find_file_index(sync, canonical / "dirty.txt", canonical);
  auto clean = find_file_index(sync, canonical / "clean.txt", canonical);
  ASSERT_TRUE(dirty && clean);
  EXPECT_EQ(sync.files[*dirty].git_status(), std::optional<std::uint32_t>(0x100u));
  // A file missing from the map gets no status rather than a default one.
  EXPECT_EQ(sync.files[*clean].git_status(), std::nullopt);
}

TEST(Scan, AFailingStatusReaderLeavesStatusesAbsent) {
  IsolatedHome home;
  testsupport::TempDir dir;
  scantest::git_init(dir.path());
  dir.write("a.txt", "a");
  // The reader throws instead of returning an empty result; the scan must contain that and still
  // commit its table.
  auto reader = [](const std::filesystem::path&) -> std::optional<GitStatusMap> {
    throw std::runtime_error("repository vanished");
  };
  LogCapture logs;
  SharedPicker handle = start_picker(dir.path(), /*follow_links=*/false, reader);
  ASSERT_TRUE(wait_for_initial_scan(handle));
  EXPECT_THAT(table_paths(handle), ElementsAre("a.txt"));
  EXPECT_EQ((*handle.read())->sync_data.files[0].git_status(), std::nullopt);
  // The exception's message reaches the log.
  EXPECT_TRUE(logs.contains("repository vanished"));
}

TEST(DefaultIgnoredDir, LooksOnlyBelowTheBase) {
  const std::filesystem::path base = "/work/venv/project";
  struct Case {
    std::filesystem::path path;
    bool ignored;
  };
  // Inside the base only the folders below it count, so the base's own "venv" is ignored; a path
  // outside the base is judged on all of its folders, so "/elsewhere/venv/x" is ignored.
  const Case cases[] = {
      {"/work/venv/project/src/a.py", false},
      {"/work/venv/project/node_modules/x", true},
      {"/work/venv/project/deep/target/debug/x", true},
      {"/work/venv/project/target/doc/x", false},
      {"/work/venv/project/myvenv2/x", true},
      {"/elsewhere/venv/x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_default_ignored_dir(c.path, base), c.ignored) << c.path;
}

// A picker holding a committed table, with no scan thread of its own.
SharedPicker idle_picker(const std::filesystem::path& base) {
  SharedPicker handle = start_picker(base);
  // A failure here is recorded rather than aborting, since a function that returns a value cannot
  // use ASSERT.
  EXPECT_TRUE(wait_for_initial_scan(handle));
  return handle;
}

TEST(ScanClaimRule, OnlyOneJobExistsAtATime) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  SharedPicker handle = idle_picker(dir.path());
  SharedFrecency frecency = shared_frecency_new();

  // prepare_rescan returns an error only when there is no picker; when another job holds the scan
  // claim it succeeds with an empty job.
  auto first = prepare_rescan(handle, frecency);
  ASSERT_TRUE(first.has_value() && first->has_value());
  auto second = prepare_rescan(handle, frecency);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value()) << "a prepared job holds the claim";
  // Resetting destroys the job, and the job's destructor gives up the claim.
  first->reset();
  auto third = prepare_rescan(handle, frecency);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value()) << "dropping a job releases its claim";
  third->reset();

  std::atomic<int> jobs{0};
  std::vector<std::optional<ScanJob>> held(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each winning thread stores its job in held, so the claim stays taken until every thread has
    // finished; a job dropped at once would free the claim and let a later thread win too.
    threads.emplace_back([&, t] {
      auto job = prepare_rescan(handle, frecency);
      if (job && job->has_value()) {
        jobs.fetch_add(1);
        held[t] = std::move(**job);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one of the eight racing threads gets a job.
  EXPECT_EQ(jobs.load(), 1);
}

TEST(ScanClaimRule, MissingPickerIsAnError) {
  // A default-built handle holds no picker.
  SharedPicker empty;
  auto job = prepare_rescan(empty, shared_frecency_new());
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error().kind(), ErrorKind::FilePickerMissing);
}

TEST(ScanClaimRule, PendingRequestsDuringAScanGiveOneRescanAfterIt) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  SharedPicker handle = idle_picker(dir.path());
  auto job = prepare_rescan(handle, shared_frecency_new());
  ASSERT_TRUE(job && job->has_value());
  ScanSignals signals = (*job)->signals;
  // Two requests while the scan runs.
  signals.rescan_pending->store(true);
  signals.rescan_pending->store(true);
  dir.write("b.txt", "b");

  LogCapture logs;
  // The scan runs on this thread; the rescan it reschedules afterwards runs elsewhere, hence the
  // wait below.
  scan_thread_main(std::move(**job));
  EXPECT_TRUE(logs.contains("Rescheduling deferred rescan after current scan finished"));
  // Taking up the pending request clears its flag.
  EXPECT_FALSE(signals.rescan_pending->load());
  // The rescan is finished once its claim is released and it is no longer scanning.
  ASSERT_TRUE(scantest::wait_until([&] { return !signals.scan_claimed->load() && !signals.is_scanning->load(); }));
  EXPECT_THAT(table_paths(handle), ElementsAre("a.txt", "b.txt"));
  int reschedules = 0;
  for (const auto& line : logs.lines()) {
    reschedules += line.find("Rescheduling deferred rescan") != std::string::npos;
  }
  // Two requests produced exactly one rescheduled rescan.
  EXPECT_EQ(reschedules, 1);
}

// A watcher that cannot start (the inotify or descriptor limit) is said
// once, with the folder it leaves unfollowed; a rescan does not retry it.
TEST(ScanClaimRule, AWatcherThatCannotStartIsLoggedOncePerPicker) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  std::atomic<int> attempts{0};
  FilePickerOptions options = scantest::picker_options(dir.path());
  options.watch = true;
  // Every start attempt is counted and fails with an error naming too many open files.
  options.start_watcher = [&attempts](const SharedPicker&, const SharedFrecency&,
                                      const WatcherStartArgs&) -> Result<std::shared_ptr<PickerWatcher>> {
    ++attempts;
    return std::unexpected(Error::file_system_watch(ErrorSource::watcher("eventfd: Too many open files (os error 24)")));
  };
  LogCapture logs;
  SharedPicker handle = scantest::start_picker(options);
  ASSERT_TRUE(wait_for_initial_scan(handle));
  auto job = prepare_rescan(handle, shared_frecency_new());
  ASSERT_TRUE(job && job->has_value());
  // A rescan driven directly; it must not try to start the watcher again.
  scan_thread_main(std::move(**job));

  const std::string base = handle.read()->value().base_path.string();
  int said = 0;
  for (const std::string& line : logs.lines()) {
    if (line.find("failed to initialize background watcher") == std::string::npos) continue;
    ++said;
    EXPECT_NE(line.find("Too many open files"), std::string::npos) << line;
    // The log line carries both the cause and the base path the watcher was meant to follow.
    EXPECT_NE(line.find("base_path=" + base), std::string::npos) << line;
  }
  EXPECT_EQ(said, 1);
  // One attempt in total: the first scan tried, and the rescan did not.
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_EQ(handle.read()->value().background_watcher, nullptr);
}

// A watcher as the first scan sees it, counting the releases that would
// apply the batches it kept; it may cancel the scan from inside the walk or
// fail its registration.
class CountingWatcher final : public PickerWatcher, public walk::FolderObserver {
 public:
  // Passing no flag means the walk is never cancelled.
  CountingWatcher(SharedFlag cancel_in_walk, bool fail_registration)
      : cancel_in_walk_(std::move(cancel_in_walk)), fail_registration_(fail_registration) {}
  void hold() override { ++holds; }
  void release() override { ++releases; }
  void send_folder(std::filesystem::path) override {}
  walk::FolderObserver* tree_observer() override { return this; }
  std::expected<void, Error> finish_registration() override {
    if (fail_registration_) return std::unexpected(Error::file_system_watch(ErrorSource::watcher("no watch")));
    return {};
  }
  void opened(size_t, const std::string&, size_t) override {
    // The first folder the walk opens sets the picker's cancel flag, so the scan is cancelled
    // partway through its walk.
    if (cancel_in_walk_) cancel_in_walk_->store(true);
  }
  void listed(size_t, const std::string&, uint64_t, std::span<const walk::ListedEntry>) override {}
  void passed_over(size_t, const std::string&) override {}

  std::atomic<int> holds{1};  // held once by its start
  std::atomic<int> releases{0};

 private:
  SharedFlag cancel_in_walk_;
  bool fail_registration_;
};

// The batches a first scan's watcher keeps reach the table only through the
// watcher the scan installs; a watcher dropped on the way applies nothing.
TEST(ScanClaimRule, AHeldWatcherIsReleasedOnlyOnceInstalled) {
  struct Case {
    std::string name;
    bool cancel_in_walk;
    bool fail_registration;
    bool installed;
  };
  const Case cases[] = {
      {"installed", false, false, true},
      {"cancelled during the walk", true, false, false},
      {"registration failed", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedHome home;
    testsupport::TempDir dir;
    dir.write("a.txt", "a");
    std::shared_ptr<CountingWatcher> watcher;
    FilePickerOptions options = scantest::picker_options(dir.path());
    options.watch = true;
    options.start_watcher = [&](const SharedPicker& picker, const SharedFrecency&,
                                const WatcherStartArgs&) -> Result<std::shared_ptr<PickerWatcher>> {
      // The cancel flag comes from the picker the watcher is being started for; no flag is passed
      // when the case does not cancel.
      SharedFlag cancelled = c.cancel_in_walk ? picker.read()->value().signals.cancelled : nullptr;
      watcher = std::make_shared<CountingWatcher>(cancelled, c.fail_registration);
      return watcher;
    };
    SharedPicker handle = scantest::start_picker(options);
    ASSERT_TRUE(wait_for_initial_scan(handle));
    ASSERT_TRUE(watcher);
    // An installed watcher has every hold matched by a release; a watcher dropped because of
    // cancellation or failed registration is never released, so whatever it kept is never applied.
    EXPECT_EQ(watcher->releases.load(), c.installed ? watcher->holds.load() : 0);
    EXPECT_EQ(handle.read()->value().background_watcher != nullptr, c.installed);
  }
}

TEST(ScanClaimRule, CancelledScanDiscardsItsWalk) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  SharedPicker handle = idle_picker(dir.path());
  auto job = prepare_rescan(handle, shared_frecency_new());
  ASSERT_TRUE(job && job->has_value());
  ScanSignals signals = (*job)->signals;
  // Both flags are set before the scan begins, so cancellation is seen between the walk and the
  // commit.
  signals.cancelled->store(true);
  signals.rescan_pending->store(true);
  // A new file that a committed walk would have picked up, making it visible if the discarded walk
  // were committed.
  dir.write("b.txt", "b");

  LogCapture logs;
  scan_thread_main(std::move(**job));
  EXPECT_TRUE(logs.contains("scan cancelled between walk and commit, discarding"));
  EXPECT_THAT(table_paths(handle), ElementsAre("a.txt"));
  EXPECT_FALSE(signals.is_scanning->load());
  EXPECT_FALSE(signals.scan_claimed->load());
  // The pending request survives the cancelled scan, left for a later one.
  EXPECT_TRUE(signals.rescan_pending->load()) << "a cancelled scan takes up no rescan";
}

TEST(ScanClaimRule, PoisonedFrecencyLockFailsTheWalkAndKeepsTheTable) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  SharedPicker handle = idle_picker(dir.path());
  SharedFrecency frecency = shared_frecency_new();
  // Throwing while the write guard is held releases it during unwinding, which leaves the frecency
  // lock poisoned for the walk to find.
  try {
    auto guard = SharedFrecency::Lock::write(frecency.lock);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  auto job = prepare_rescan(handle, frecency);
  ASSERT_TRUE(job && job->has_value());
  dir.write("b.txt", "b");

  LogCapture logs;
  scan_thread_main(std::move(**job));
  EXPECT_TRUE(logs.contains("scan walk failed"));
  // The walk fails while taking the frecency lock, and the log names that step.
  EXPECT_TRUE(logs.contains("AcquireFrecencyLock"));
  EXPECT_THAT(table_paths(handle), ElementsAre("a.txt"));
}

TEST(ScanClaimRule, AScanNeverCommitsIntoAPickerThatReplacedItsOwn) {
  IsolatedHome home;
  testsupport::TempDir big;
  // Two thousand files across fifty folders keep the first scan busy long enough for the picker to
  // be replaced while it runs.
  for (int i = 0; i < 2000; ++i) big.write("d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt", "x");
  testsupport::TempDir small;
  small.write("only.txt", "o");

  SharedPicker handle = start_picker(big.path());
  // The first scan's signals are kept so the test can wait for that scan itself to finish.
  ScanSignals first = (*handle.read())->signals;
  FilePickerOptions options = file_picker_options_default();
  options.base_path = small.path().string();
  options.watch = false;
  // Re-initialising the same handle with a new base replaces the picker that the running scan was
  // started for.
  ASSERT_TRUE(init_shared_picker(handle, shared_frecency_new(), options).has_value());
  ASSERT_TRUE(wait_for_initial_scan(handle));
  // Waits until the first scan has ended and released its claim, so whatever it would have
  // committed would already be visible.
  ASSERT_TRUE(scantest::wait_until([&] { return first.initial_scan_done->load() && !first.scan_claimed->load(); }));
  EXPECT_THAT(table_paths(handle), ElementsAre("only.txt"));
}

TEST(PostScanSnapshot, OneAtATimeAndDroppingReleasesIt) {
  IsolatedHome home;
  testsupport::TempDir dir;
  dir.write("a.txt", "a");
  SharedPicker handle = idle_picker(dir.path());
  auto guard = handle.read();
  LogCapture logs;
  auto first = post_scan_snapshot(**guard);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->base_count, 1u);
  // Only one snapshot can be held at a time; a second request gets nothing and logs why.
  EXPECT_FALSE(post_scan_snapshot(**guard).has_value());
  EXPECT_TRUE(logs.contains("Can not acquire post scan unsafe snapshot, someone already acquired it"));
  first.reset();
  // Dropping the first snapshot makes the next request succeed.
  EXPECT_TRUE(post_scan_snapshot(**guard).has_value());
}

// The scan's map was read before its walk: it fills the statuses nothing
// has written since the commit, and never brings back a removed file's.
TEST(ApplyGitStatus, FillsOnlyStatusesNothingNewerWroteAndResetsFolderScores) {
  IsolatedHome home;
  testsupport::TempDir dir;
  for (const char* name : {"x/a.txt", "x/b.txt", "x/c.txt", "x/d.txt"}) dir.write(name, "a");
  SharedPicker handle = idle_picker(dir.path());
  const std::filesystem::path base = *canonicalize_path(dir.path());
  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  // Set after the commit, standing for a newer status refresh the older map must not overwrite.
  sync.files.mutable_at(1).set_git_status(0x80u);  // a refresh since the commit
  // Cleared after the commit, standing for a file removed since then, whose status the map must
  // not restore.
  sync.files.mutable_at(2).clear_git_status();     // removed since the commit
  sync.dirs.mutable_at(0).frecency.store(42);

  auto snapshot = post_scan_snapshot(**guard);
  ASSERT_TRUE(snapshot.has_value());
  const GitStatusMap read_before{{(base / "x/a.txt").string(), 0x2u},
                                 {(base / "x/b.txt").string(), 0x100u},
                                 {(base / "x/c.txt").string(), 0x80u}};
  // The map was read before the walk: a.txt gets the map's value, b.txt keeps its newer one, c.txt
  // stays cleared, and d.txt, absent from the map, stays without a status.
  apply_git_status_and_frecency(read_before, shared_frecency_new(), EngineMode::Ai, *snapshot);
  EXPECT_EQ(sync.files[0].git_status(), std::optional<std::uint32_t>(0x2u));
  EXPECT_EQ(sync.files[1].git_status(), std::optional<std::uint32_t>(0x80u));
  EXPECT_EQ(sync.files[2].git_status(), std::nullopt);
  EXPECT_EQ(sync.files[3].git_status(), std::nullopt);
  // Folder scores are reset, here from 42 to 0.
  EXPECT_EQ(sync.dirs[0].frecency.load(), 0);
}

TEST(SharedPickerLife, DroppingEveryHandleDuringAScanIsSafe) {
  IsolatedHome home;
  testsupport::TempDir dir;
  for (int i = 0; i < 200; ++i) dir.write("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt", "x");
  std::weak_ptr<PickerCell> weak;
  {
    SharedPicker handle = start_picker(dir.path());
    // Only a weak reference is kept once the block ends, so the picker's lifetime is left to
    // whatever still holds it.
    weak = handle.downgrade();
  }
  // The scan thread may now hold the last handle; the picker goes away off
  // that thread once the scan ends.
  EXPECT_TRUE(scantest::wait_until([&] { return weak.expired(); }));
}

// Searches read statuses and flags while the passes after the commit write
// them; run under ThreadSanitizer this shows the fields are race-free.
TEST(ScanConcurrency, ReadersDuringPostScanPasses) {
  IsolatedHome home;
  testsupport::TempDir dir;
  scantest::git_init(dir.path());
  for (int i = 0; i < 600; ++i) dir.write("d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt", "x");
  const std::filesystem::path canonical = *canonicalize_path(dir.path());
  // Every even-numbered file gets the same status, so the later check on d0/f0.txt has a known
  // value.
  auto statuses = [&](const std::filesystem::path&) -> std::optional<GitStatusMap> {
    GitStatusMap map;
    for (int i = 0; i < 600; i += 2) {
      map.emplace((canonical / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".txt")).string(), 0x80u);
    }
    return map;
  };
  SharedPicker handle = start_picker(dir.path(), /*follow_links=*/false, statuses);
  std::atomic<bool> stop{false};
  std::uint64_t seen = 0;
  std::thread reader([&] {
    // On a busy machine the scan may end before this thread first runs; it
    // goes on until it has read the committed table at least once.
    while (!stop.load() || seen == 0) {
      auto guard = handle.read();
      // The handle may not hold a picker yet, and the loop simply tries again.
      if (!guard->has_value()) continue;
      const FileSync& sync = (*guard)->sync_data;
      for (const FileItem& item : sync.files) {
        // Statuses, flags and sizes are read while the passes after the commit may be writing
        // them.
        seen += item.git_status().value_or(0) + item.flags.load(std::memory_order_relaxed) +
                item.size.load(std::memory_order_relaxed);
      }
      for (const DirItem& d : sync.dirs) seen += static_cast<std::uint64_t>(d.frecency.load());
    }
  });
  ASSERT_TRUE(wait_for_initial_scan(handle));
  stop.store(true);
  reader.join();
  EXPECT_GT(seen, 0u);
  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  auto even = find_file_index(sync, canonical / "d0" / "f0.txt", canonical);
  ASSERT_TRUE(even.has_value());
  // f0.txt is even-numbered, so the reader's status reached it.
  EXPECT_EQ(sync.files[*even].git_status(), std::optional<std::uint32_t>(0x80u));
}

}  // namespace
}  // namespace quarn
