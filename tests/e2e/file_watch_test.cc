// The index follows the workspace over stdio: a file created after the
// first completion is offered by a later one, a file newly ignored goes, and
// an edit in a git repository moves the edited file up the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/e2e/lsp_process.h"
#include "tests/support/git_cli.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;
using ::testing::Contains;
using ::testing::Not;

using testsupport::git;

// Fixture that starts the server on a fresh workspace with one open document, prompt.md, and keeps
// retyping that document's single line to ask for completions; `version_` counts those retypings.
class FileWatch : public ::testing::Test {
 protected:
  // Call this only after the files a test needs are written. It opens prompt.md empty at version
  // 1, which is the value `version_` starts from.
  void start() {
    initialize(lsp_, work_.path());
    lsp_.notify("initialized");
    lsp_.notify("textDocument/didOpen", {{"textDocument",
                                          {{"uri", file_uri(doc())}, {"languageId", "markdown"}, {"version", 1},
                                           {"text", ""}}}});
  }
  std::filesystem::path doc() const { return work_.path() / "prompt.md"; }

  // The file items' labels for `text` typed as the document's only line.
  std::vector<std::string> offered(const std::string& text) {
    // Each call sends a full-text change with the next version (2, 3, …), so the server always
    // takes it as newer than what it already holds.
    lsp_.notify("textDocument/didChange", {{"textDocument", {{"uri", file_uri(doc())}, {"version", ++version_}}},
                                           {"contentChanges", Json::array({{{"text", text}}})}});
    auto r = lsp_.request("textDocument/completion",
                          {{"textDocument", {{"uri", file_uri(doc())}}},
                           {"position", {{"line", 0}, {"character", static_cast<int>(text.size())}}}});
    std::vector<std::string> out;
    // No reply, or a reply whose result is not an object, gives an empty list, which callers read
    // as "nothing offered".
    if (!r || !(*r)["result"].is_object()) return out;
    for (const Json& item : (*r)["result"]["items"]) {
      // Only items whose sort text starts with "2" are file items; other completions are dropped.
      if (item["sortText"].get<std::string>().starts_with("2")) out.push_back(item["label"]);
    }
    return out;
  }

  // Asks again until pred holds for the offered labels, at most 5 s.
  std::vector<std::string> offered_until(const std::string& text,
                                         const std::function<bool(const std::vector<std::string>&)>& pred) {
    // The server picks up disk changes on its own schedule, so this polls. When the deadline
    // passes it returns the last list even if `pred` never held, and the caller's expectation then
    // reports that list.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::vector<std::string> got = offered(text);
    while (!pred(got) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      got = offered(text);
    }
    return got;
  }

  void TearDown() override { EXPECT_TRUE(lsp_.stdout_violations().empty()); }

  TempDir home_;
  TempDir work_;
  // Starts at 1 to match the didOpen in start(); offered() bumps it before each change.
  int version_ = 1;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", (home_.path() / ".tavro").string()}}};
};

TEST_F(FileWatch, AFileCreatedAfterTheScanIsOffered) {
  work_.write("notes/first.md", "f");
  start();
  // The first completion makes the server scan the workspace; the file written below does not
  // exist yet.
  ASSERT_THAT(offered("@quarterly"), Not(Contains("reports/quarterly-report.md")));
  ASSERT_THAT(offered("@first"), Contains("notes/first.md"));

  work_.write("reports/quarterly-report.md", "q");
  std::vector<std::string> got =
      offered_until("@quarterly", [](const auto& l) { return has(l, "reports/quarterly-report.md"); });
  EXPECT_THAT(got, Contains("reports/quarterly-report.md"));

  // Removal has to be seen too: polling goes on until the path is gone from the list.
  std::filesystem::remove(work_.path() / "notes" / "first.md");
  got = offered_until("@first", [](const auto& l) { return !has(l, "notes/first.md"); });
  EXPECT_THAT(got, Not(Contains("notes/first.md")));
}

TEST_F(FileWatch, AFileAddedToGitignoreIsNoLongerOffered) {
  work_.write("secret-keys.txt", "s");
  work_.write("public-keys.txt", "p");
  git(work_.path(), "init -q");
  start();
  ASSERT_THAT(offered("@keys"), Contains("secret-keys.txt"));

  // No .gitignore exists yet, so this append creates it with the one rule.
  std::ofstream(work_.path() / ".gitignore", std::ios::app) << "secret-keys.txt\n";
  // public-keys.txt still matches "@keys" and is checked below, which shows that the list as a
  // whole did not just go empty.
  std::vector<std::string> got = offered_until("@keys", [](const auto& l) { return !has(l, "secret-keys.txt"); });
  EXPECT_THAT(got, Not(Contains("secret-keys.txt")));
  EXPECT_THAT(got, Contains("public-keys.txt"));
}

TEST_F(FileWatch, AnEditedFileMovesUpTheCompletions) {
  work_.write("alpha/notes.md", "a\n");
  work_.write("beta/notes.md", "b\n");
  git(work_.path(), "init -q");
  git(work_.path(), "add -A");
  git(work_.path(), "commit -qm init");
  start();
  std::vector<std::string> before = offered("@notes.md");
  ASSERT_GE(before.size(), 2u);
  // Equal scores come in path order.
  ASSERT_EQ(before[0], "alpha/notes.md");

  // Appending changes only beta/notes.md, so that file is the one the repository now reports as
  // modified.
  std::ofstream(work_.path() / "beta" / "notes.md", std::ios::app) << "edited\n";
  std::vector<std::string> got =
      offered_until("@notes.md", [](const auto& l) { return !l.empty() && l[0] == "beta/notes.md"; });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "beta/notes.md");
}

}  // namespace
}  // namespace e2e
