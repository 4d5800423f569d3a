// Git statuses over stdio in a linked work tree that is removed and added
// again at the same path while the server watches it: an edited tracked
// file and a new file are boosted again, as git reports them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/e2e/lsp_process.h"
#include "tests/support/git_cli.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::git;
using testsupport::TempDir;
// Label to the number in its sort key: lower is a better score.
using Ranks = std::map<std::string, std::string>;

class WorkTree : public ::testing::Test {
 protected:
  WorkTree() : top_(fs::canonical(top_dir_.path())), main_(top_ / "main"), ws_(top_ / "ws") {}

  void start() {
    lsp_ = std::make_unique<LspProcess>(std::map<std::string, std::string>{
        {"HOME", home_.path().string()}, {"TAVRO_HOME", (home_.path() / ".tavro").string()}});
    initialize(*lsp_, ws_);
    lsp_->notify("initialized");
    lsp_->notify("textDocument/didOpen", {{"textDocument",
                                           {{"uri", file_uri(doc())}, {"languageId", "markdown"}, {"version", 1},
                                            {"text", ""}}}});
  }
  void TearDown() override {
    if (lsp_) {
      EXPECT_TRUE(lsp_->stdout_violations().empty());
    }
  }
  fs::path doc() const { return ws_ / "prompt.md"; }

  // The file items for `text` typed as the document's only line.
  Ranks offered(const std::string& text) {
    lsp_->notify("textDocument/didChange", {{"textDocument", {{"uri", file_uri(doc())}, {"version", ++version_}}},
                                            {"contentChanges", Json::array({{{"text", text}}})}});
    auto r = lsp_->request("textDocument/completion",
                           {{"textDocument", {{"uri", file_uri(doc())}}},
                            {"position", {{"line", 0}, {"character", static_cast<int>(text.size())}}}});
    Ranks out;
    if (!r || !(*r)["result"].is_object()) return out;
    for (const Json& item : (*r)["result"]["items"]) {
      const std::string sort = item["sortText"];
      if (sort.starts_with("2")) out[item["label"]] = sort.substr(1, 20);
    }
    return out;
  }

  // Asks again until pred holds, at most `deadline`.
  Ranks offered_until(const std::string& text, const std::function<bool(const Ranks&)>& pred,
                      std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    Ranks got = offered(text);
    while (!pred(got) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      got = offered(text);
    }
    return got;
  }

  // Waits for the server's log to hold the text, at most 10 s.
  bool logged(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (lsp_->stderr_text().find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    return lsp_->stderr_text().find(text) != std::string::npos;
  }

  TempDir home_;
  TempDir top_dir_;
  fs::path top_;
  fs::path main_;
  fs::path ws_;
  std::unique_ptr<LspProcess> lsp_;
  int version_ = 1;
};

std::string describe(const Ranks& ranks) {
  std::string out;
  for (const auto& [label, rank] : ranks) out += label + " " + rank + "\n";
  return out;
}

TEST_F(WorkTree, RemovedAndAddedAgainGetsStatusesAgain) {
  // Folders of one length, so that files without a status score alike.
  fs::create_directories(main_);
  git(main_, "init -q");
  for (const char* name : {"aaa/notes.md", "mmm/notes.md"}) {
    fs::create_directories((main_ / name).parent_path());
    std::ofstream(main_ / name) << "n\n";
  }
  git(main_, "add -A");
  git(main_, "commit -qm init");
  git(main_, "worktree add -q ../ws -b side");
  start();
  auto both = [](const Ranks& r) { return r.contains("aaa/notes.md") && r.contains("mmm/notes.md"); };
  Ranks got = offered_until("@notes.md", both);
  ASSERT_TRUE(both(got)) << describe(got);
  const std::string clean = got["aaa/notes.md"];
  ASSERT_EQ(got["mmm/notes.md"], clean);

  git(main_, "worktree remove --force ../ws");
  // Completions alone cannot tell: a folder that is gone has no index.
  ASSERT_TRUE(logged("Git repository of the watched folder changed from " + ws_.string() + " to none"));
  git(main_, "worktree add -q ../ws -b newbranch");
  got = offered_until("@notes.md", both);
  ASSERT_TRUE(both(got)) << describe(got);

  std::ofstream(ws_ / "mmm" / "notes.md", std::ios::app) << "edited\n";
  fs::create_directories(ws_ / "zzz");
  std::ofstream(ws_ / "zzz" / "notes.md") << "new\n";
  auto boosted = [&](const Ranks& r) {
    return r.contains("zzz/notes.md") && r.at("mmm/notes.md") < clean && r.at("zzz/notes.md") < clean &&
           r.at("aaa/notes.md") == clean;
  };
  got = offered_until("@notes.md", boosted, 2s);
  EXPECT_TRUE(boosted(got)) << "clean " << clean << "\n" << describe(got);
  // Asked only now: a status may refresh the index, which the server sees.
  EXPECT_EQ(testsupport::git_output(ws_, "--no-optional-locks status --porcelain=v1 -uall"),
            " M mmm/notes.md\n?? zzz/notes.md\n");
}

}  // namespace
}  // namespace e2e
