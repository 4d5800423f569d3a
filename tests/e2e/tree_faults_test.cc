// File mentions over stdio on trees that fight back: links into /sys and
// documents under /proc, a workspace that goes away and comes back or is
// swapped through a link, folders that go and come, links out of the
// workspace, backslashes in names, long paths and special files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "tests/e2e/lsp_process.h"
#include "tests/e2e/proc_stats.h"
#include "tests/support/git_cli.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_mount.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using ::testing::Contains;
using ::testing::Not;
using Labels = std::vector<std::string>;
using testsupport::quoted;
using testsupport::shell;
using testsupport::write_file;
long count(const Labels& labels, const std::string& label) { return std::ranges::count(labels, label); }

// A socket's file, as a server leaves it behind.
void make_socket(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof addr.sun_path) << path;
  std::copy(path.native().begin(), path.native().end(), addr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// The server's resident set in MiB, from /proc; 0 when it cannot be read.
long rss_mib(pid_t pid) { return status_kib(pid, "VmRSS") / 1024; }

// One server over one workspace folder ("ws" inside a temp folder, so that
// the workspace itself can be moved and copied beside itself).
class TreeFaults : public ::testing::Test {
 protected:
  TreeFaults() : top_(fs::canonical(top_dir_.path())), ws_(top_ / "ws") { fs::create_directory(ws_); }

  void start() {
    lsp_ = std::make_unique<LspProcess>(std::map<std::string, std::string>{
        {"HOME", home_.path().string()}, {"TAVRO_HOME", (home_.path() / ".tavro").string()}});
    initialize(*lsp_, ws_);
    lsp_->notify("initialized");
  }
  void TearDown() override {
    if (lsp_) {
      EXPECT_TRUE(lsp_->stdout_violations().empty());
    }
  }

  // The file items' labels for `text` typed as the only line of `doc`.
  Labels offered(const std::string& text, const fs::path& doc) {
    const std::string uri = file_uri(doc);
    if (!opened_.contains(uri)) {
      lsp_->notify("textDocument/didOpen",
                   {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
      opened_.insert(uri);
    } else {
      lsp_->notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", ++version_}}},
                                              {"contentChanges", Json::array({{{"text", text}}})}});
    }
    auto r = lsp_->request("textDocument/completion",
                           {{"textDocument", {{"uri", uri}}},
                            {"position", {{"line", 0}, {"character", static_cast<int>(text.size())}}}});
    Labels out;
    if (!r || !(*r)["result"].is_object()) return out;
    for (const Json& item : (*r)["result"]["items"]) {
      if (item["sortText"].get<std::string>().starts_with("2")) out.push_back(item["label"]);
    }
    return out;
  }
  Labels offered(const std::string& text) { return offered(text, ws_ / "prompt.md"); }

  // Asks again until pred holds for the labels, at most 10 s.
  Labels offered_until(const std::string& text, const std::function<bool(const Labels&)>& pred) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    Labels got = offered(text);
    while (!pred(got) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      got = offered(text);
    }
    return got;
  }

  TempDir home_;
  TempDir top_dir_;
  fs::path top_;
  fs::path ws_;
  std::unique_ptr<LspProcess> lsp_;
  std::set<std::string> opened_;
  int version_ = 1;
};

// Through the link, /sys is a tree of distinct paths without end: the
// workspace's own files are offered at once and the server stays small.
TEST_F(TreeFaults, ALinkToSysIsSteppedOver) {
  write_file(ws_ / "src" / "main.c", "int main;");
  fs::create_directory_symlink("/sys", ws_ / "sys");
  fs::create_directory_symlink("/proc/self", ws_ / "proc_self");
  start();
  Labels got = offered_until("@main", [](const Labels& l) { return has(l, "src/main.c"); });
  EXPECT_THAT(got, Contains("src/main.c"));
  const long first = rss_mib(lsp_->pid());
  ASSERT_GT(first, 0);
  // Later requests find the scan long over, and nothing grows meanwhile.
  for (int i = 0; i < 20; ++i) {
    EXPECT_THAT(offered("@main"), Contains("src/main.c"));
    EXPECT_THAT(offered("@kernel"), Not(Contains(::testing::StartsWith("sys/"))));
  }
  EXPECT_LT(rss_mib(lsp_->pid()), first + 64);
  EXPECT_LT(rss_mib(lsp_->pid()), 512);
}

// A document under /proc gets no file items; the refusal is logged.
TEST_F(TreeFaults, ADocumentUnderProcGetsNoFileItems) {
  start();
  const long first = rss_mib(lsp_->pid());
  EXPECT_TRUE(offered("@status", "/proc/self/prompt.md").empty());
  EXPECT_TRUE(offered("@stat", "/sys/kernel/prompt.md").empty());
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (lsp_->stderr_text().find("Refusing to index kernel pseudo file system (sysfs)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string log = lsp_->stderr_text();
  EXPECT_NE(log.find("Refusing to index kernel pseudo file system (proc): /proc/"), std::string::npos) << log;
  EXPECT_NE(log.find("Refusing to index kernel pseudo file system (sysfs): /sys/kernel"), std::string::npos) << log;
  EXPECT_LT(rss_mib(lsp_->pid()), first + 64);
}

// Each way the workspace goes and comes back: its files as they are now
// are offered, and files made afterwards too.
TEST_F(TreeFaults, TheWorkspaceGoesAwayAndComesBack) {
  struct Case {
    std::string name;
    bool git;
    std::function<void(const fs::path& ws, const fs::path& top)> prepare;
    std::function<void(const fs::path& ws, const fs::path& top)> go;
    std::function<void(const fs::path& ws, const fs::path& top)> back;
    std::string now_there;  // offered once it is back
    std::string gone;       // offered before, not after
  };
  const Case cases[] = {
      {"rm -rf and a fresh copy", true,
       [](const fs::path& ws, const fs::path& top) {
         write_file(ws / "old-notes.md");
         shell("cp -a " + quoted(ws) + " " + quoted(top / "fresh"));
         fs::remove(top / "fresh" / "old-notes.md");
         write_file(top / "fresh" / "fresh-notes.md");
       },
       [](const fs::path& ws, const fs::path&) { shell("rm -rf " + quoted(ws)); },
       [](const fs::path& ws, const fs::path& top) { shell("cp -a " + quoted(top / "fresh") + " " + quoted(ws)); },
       "fresh-notes.md", "old-notes.md"},
      {"mv away and back", true, [](const fs::path& ws, const fs::path&) { write_file(ws / "old-notes.md"); },
       [](const fs::path& ws, const fs::path& top) {
         fs::rename(ws, top / "away");
         fs::remove(top / "away" / "old-notes.md");
         write_file(top / "away" / "away-notes.md");
       },
       [](const fs::path& ws, const fs::path& top) { fs::rename(top / "away", ws); }, "away-notes.md",
       "old-notes.md"},
      {"a new copy swapped in by rename", true,
       [](const fs::path& ws, const fs::path& top) {
         write_file(ws / "old-notes.md");
         shell("cp -a " + quoted(ws) + " " + quoted(top / "next"));
         fs::remove(top / "next" / "old-notes.md");
         write_file(top / "next" / "next-notes.md");
       },
       [](const fs::path& ws, const fs::path& top) { fs::rename(ws, top / "previous"); },
       [](const fs::path& ws, const fs::path& top) { fs::rename(top / "next", ws); }, "next-notes.md",
       "old-notes.md"},
      // The document is open in the editor only, so the folder can be empty.
      {"rmdir and mkdir without git", false, [](const fs::path&, const fs::path&) {},
       [](const fs::path& ws, const fs::path&) { fs::remove(ws); },
       [](const fs::path& ws, const fs::path&) {
         fs::create_directory(ws);
         write_file(ws / "made-notes.md");
       },
       "made-notes.md", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top_);
    fs::create_directories(ws_);
    if (c.git) testsupport::git(ws_, "init -q");
    c.prepare(ws_, top_);
    opened_.clear();
    start();
    if (!c.gone.empty()) {
      ASSERT_THAT(offered_until("@notes", [&](const Labels& l) { return has(l, c.gone); }), Contains(c.gone));
    } else {
      ASSERT_TRUE(offered("@notes").empty());
    }

    c.go(ws_, top_);
    c.back(ws_, top_);
    Labels got = offered_until("@notes", [&](const Labels& l) {
      return has(l, c.now_there) && (c.gone.empty() || !has(l, c.gone));
    });
    EXPECT_THAT(got, Contains(c.now_there));
    if (!c.gone.empty()) {
      EXPECT_THAT(got, Not(Contains(c.gone)));
    }
    write_file(ws_ / "later" / "later-notes.md");
    got = offered_until("@notes", [](const Labels& l) { return has(l, "later/later-notes.md"); });
    EXPECT_THAT(got, Contains("later/later-notes.md"));
    lsp_.reset();
  }
}

// The workspace removed, a link to another folder put in its place, then
// a real folder again: each time what the path names is offered, and the
// other folder is followed no more.
TEST_F(TreeFaults, TheWorkspaceSwappedThroughALinkIsFollowed) {
  const fs::path other = top_ / "other";
  write_file(other / "lnk" / "via_link-notes.md");
  write_file(ws_ / "old-notes.md");
  start();
  ASSERT_THAT(offered_until("@notes", [](const Labels& l) { return has(l, "old-notes.md"); }),
              Contains("old-notes.md"));

  shell("rm -rf " + quoted(ws_));
  fs::create_directory_symlink(other, ws_);
  // Documents in the workspace now belong to the other folder's index; the
  // workspace's own watcher has taken up the link once it asks for a rescan.
  Labels got = offered_until("@notes", [](const Labels& l) {
    return has(l, "lnk/via_link-notes.md") && !has(l, "old-notes.md");
  });
  EXPECT_THAT(got, Contains("lnk/via_link-notes.md"));
  EXPECT_THAT(got, Not(Contains("old-notes.md")));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (lsp_->stderr_text().find("Triggering full rescan") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(lsp_->stderr_text().find("Triggering full rescan"), std::string::npos);

  fs::remove(ws_);
  write_file(ws_ / "new-notes.md");
  got = offered_until("@notes",
                      [](const Labels& l) { return has(l, "new-notes.md") && !has(l, "lnk/via_link-notes.md"); });
  EXPECT_THAT(got, Contains("new-notes.md"));
  EXPECT_THAT(got, Not(Contains("lnk/via_link-notes.md")));
  write_file(ws_ / "later" / "later-notes.md");
  EXPECT_THAT(offered_until("@notes", [](const Labels& l) { return has(l, "later/later-notes.md"); }),
              Contains("later/later-notes.md"));
  // Written in the folder left behind, then a marker in the workspace.
  write_file(other / "lnk" / "stale-notes.md");
  write_file(ws_ / "marker-notes.md");
  got = offered_until("@notes", [](const Labels& l) { return has(l, "marker-notes.md"); });
  EXPECT_THAT(got, Contains("marker-notes.md"));
  EXPECT_THAT(got, Not(Contains("lnk/stale-notes.md")));
}

// A file system mounted over the workspace hides its files: they are no
// longer offered, the mount's files are, and the unmount brings them back.
TEST_F(TreeFaults, AMountOverTheWorkspaceReplacesItsFiles) {
  write_file(ws_ / "hidden-notes.md");
  start();
  ASSERT_THAT(offered_until("@notes", [](const Labels& l) { return has(l, "hidden-notes.md"); }),
              Contains("hidden-notes.md"));
  testsupport::ScopedTmpfs mount(ws_.string());
  if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.error();
  write_file(ws_ / "mounted-notes.md");
  Labels got = offered_until("@notes", [](const Labels& l) {
    return has(l, "mounted-notes.md") && !has(l, "hidden-notes.md");
  });
  EXPECT_THAT(got, Contains("mounted-notes.md"));
  EXPECT_THAT(got, Not(Contains("hidden-notes.md")));

  ASSERT_EQ(mount.unmount(), "");
  got = offered_until("@notes", [](const Labels& l) {
    return has(l, "hidden-notes.md") && !has(l, "mounted-notes.md");
  });
  EXPECT_THAT(got, Contains("hidden-notes.md"));
  EXPECT_THAT(got, Not(Contains("mounted-notes.md")));
}

// A file whose path in the workspace is 600 bytes long, made after the
// scan and written five times, is offered once, and not after its deletion.
TEST_F(TreeFaults, ALongPathMadeAfterTheScanIsOfferedOnce) {
  write_file(ws_ / "seed-notes.md");
  start();
  ASSERT_THAT(offered_until("@notes", [](const Labels& l) { return has(l, "seed-notes.md"); }),
              Contains("seed-notes.md"));
  std::string rel;
  for (char c : std::string("abcde")) rel += std::string(110, c) + "/";
  rel += std::string(600 - rel.size() - std::string("-longpath.md").size(), 'f') + "-longpath.md";
  ASSERT_EQ(rel.size(), 600u);
  const fs::path file = ws_ / rel;
  write_file(file, "first");
  ASSERT_EQ(count(offered_until("@longpath", [&](const Labels& l) { return has(l, rel); }), rel), 1);
  for (int i = 0; i < 5; ++i) {
    std::ofstream(file, std::ios::app) << " more";
    // A marker after each write: once it is offered, that write's batch
    // has been applied, so the next write comes in a batch of its own.
    const std::string marker = "mark" + std::to_string(i) + "-longpath.md";
    write_file(ws_ / marker);
    ASSERT_THAT(offered_until("@longpath", [&](const Labels& l) { return has(l, marker); }), Contains(marker));
  }
  EXPECT_EQ(count(offered("@longpath"), rel), 1);
  fs::remove(file);
  Labels got = offered_until("@longpath", [&](const Labels& l) { return !has(l, rel); });
  EXPECT_EQ(count(got, rel), 0);
}

// A FIFO and a socket are never offered, whether made after the scan or
// listed again after a rescan; a fresh scan would not offer them either.
TEST_F(TreeFaults, SpecialFilesMadeAfterTheScanAreNeverOffered) {
  testsupport::git(ws_, "init -q");
  write_file(ws_ / "sub" / "plain-special.md");
  write_file(ws_ / "dropped-special.md");
  TempDir outside;
  start();
  ASSERT_THAT(offered_until("@special", [](const Labels& l) { return has(l, "sub/plain-special.md"); }),
              Contains("sub/plain-special.md"));
  ASSERT_EQ(::mkfifo((ws_ / "sub" / "fifo-special.md").c_str(), 0600), 0);
  make_socket(ws_ / "sub" / "sock-special.md");
  write_file(ws_ / "marker-special.md");
  Labels got = offered_until("@special", [](const Labels& l) { return has(l, "marker-special.md"); });
  EXPECT_THAT(got, Contains("marker-special.md"));
  EXPECT_THAT(got, Not(Contains("sub/fifo-special.md")));
  EXPECT_THAT(got, Not(Contains("sub/sock-special.md")));

  // A new ignore rule rescans; once its file goes, the rescan has listed
  // its folders again. A link to an outside folder is listed after them.
  write_file(ws_ / ".gitignore", "dropped-special.md\n");
  got = offered_until("@special", [](const Labels& l) { return !has(l, "dropped-special.md"); });
  ASSERT_THAT(got, Not(Contains("dropped-special.md")));
  write_file(outside.path() / "linked-special.md");
  fs::create_directory_symlink(outside.path(), ws_ / "lnk");
  got = offered_until("@special", [](const Labels& l) { return has(l, "lnk/linked-special.md"); });
  EXPECT_THAT(got, Contains("lnk/linked-special.md"));
  EXPECT_THAT(got, Contains("sub/plain-special.md"));
  EXPECT_THAT(got, Not(Contains("sub/fifo-special.md")));
  EXPECT_THAT(got, Not(Contains("sub/sock-special.md")));
}

TEST_F(TreeFaults, ARemovedFolderIsNeverOfferedAndANewOneIs) {
  write_file(ws_ / "gamma" / "sub" / "gamma-deep.md");
  write_file(ws_ / "gamma" / "gamma-top.md");
  write_file(ws_ / "delta" / "delta.md");
  start();
  ASSERT_THAT(offered_until("@gamma", [](const Labels& l) { return has(l, "gamma/sub"); }), Contains("gamma/sub"));

  shell("rm -rf " + quoted(ws_ / "gamma"));
  Labels got = offered_until("@gamma", [](const Labels& l) { return l.empty(); });
  EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);

  // Moved out, the same.
  fs::rename(ws_ / "delta", top_ / "delta");
  got = offered_until("@delta", [](const Labels& l) { return l.empty(); });
  EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);

  // A folder made after the scan is offered like its files.
  write_file(ws_ / "epsilon" / "inner" / "epsilon.md");
  got = offered_until("@epsilon", [](const Labels& l) { return has(l, "epsilon/inner"); });
  EXPECT_THAT(got, Contains("epsilon/inner"));
  EXPECT_THAT(got, Contains("epsilon/inner/epsilon.md"));
}

// Links are followed: a folder outside the workspace is searchable through one.
TEST_F(TreeFaults, ALinkToAFolderOutsideTheWorkspaceIsSearchable) {
  TempDir outside;
  outside.write("lib/util-helpers.c", "u");
  fs::create_directory_symlink(outside.path() / "lib", ws_ / "vendor");
  write_file(ws_ / "own.md");
  start();
  EXPECT_THAT(offered_until("@util-helpers", [](const Labels& l) { return has(l, "vendor/util-helpers.c"); }),
              Contains("vendor/util-helpers.c"));
}

// On Linux a backslash is part of a name: no folder "back" appears, and a
// folder named "tail\" is offered under that name.
TEST_F(TreeFaults, ABackslashInANameIsNoSeparator) {
  write_file(ws_ / "back\\slash.txt");
  write_file(ws_ / "a\\b" / "inside.txt");
  write_file(ws_ / "tail\\" / "tail.txt");
  start();
  Labels got = offered_until("@back", [](const Labels& l) { return has(l, "back\\slash.txt"); });
  EXPECT_THAT(got, Contains("back\\slash.txt"));
  EXPECT_THAT(got, Not(Contains("back")));
  got = offered("@inside");
  EXPECT_THAT(got, Contains("a\\b/inside.txt"));
  EXPECT_THAT(offered("@ab"), Contains("a\\b"));
  // A folder whose name ends in a backslash keeps it.
  got = offered("@tail");
  EXPECT_THAT(got, Contains("tail\\"));
  EXPECT_THAT(got, Contains("tail\\/tail.txt"));
}

}  // namespace
}  // namespace e2e
