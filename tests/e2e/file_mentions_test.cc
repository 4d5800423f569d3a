// @-mentions of files over stdio in a plain folder and a git repository:
// ranked items, quoting, folders, the limit, the home refusal, picker reuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "tests/e2e/lsp_process.h"
#include "tests/support/git_cli.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

using testsupport::git;

class FileMentions : public ::testing::Test {
 protected:
  // The server's log once it holds at least `n` copies of `needle` (stderr
  // is read on its own thread), or as it is at the deadline.
  std::string log_with(const std::string& needle, size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 3s;
    std::string log = lsp_.stderr_text();
    while (count_of(log, needle) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      log = lsp_.stderr_text();
    }
    return log;
  }

  void start(const std::filesystem::path& root) {
    initialize(lsp_, root);
    lsp_.notify("initialized");
  }
  void TearDown() override { EXPECT_TRUE(lsp_.stdout_violations().empty()); }

  // Opens a document holding `text` and completes at its end (one line).
  Json complete(const std::filesystem::path& doc, const std::string& text) {
    const std::string uri = file_uri(doc);
    lsp_.notify("textDocument/didOpen",
                {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
    auto r = lsp_.request("textDocument/completion",
                          {{"textDocument", {{"uri", uri}}},
                           {"position", {{"line", 0}, {"character", static_cast<int>(text.size())}}}});
    EXPECT_TRUE(r.has_value());
    return r ? (*r)["result"] : Json();
  }
  // A full-text change, which stores the document as an open would.
  void change(const std::string& uri, int version, const std::string& text) {
    lsp_.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                           {"contentChanges", Json::array({{{"text", text}}})}});
  }
  std::optional<Json> publication(const std::string& uri, int version) {
    auto m = lsp_.wait_for([&](const Json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri &&
             m["params"].value("version", -1) == version;
    });
    return m ? std::optional<Json>((*m)["params"]) : std::nullopt;
  }
  // An edit of one ASCII line applied to it.
  static std::string apply_edit(std::string line, const Json& edit) {
    const size_t start = edit["range"]["start"]["character"];
    const size_t end = edit["range"]["end"]["character"];
    return line.replace(start, end - start, edit["newText"].get<std::string>());
  }
  static std::vector<Json> file_items(const Json& list) {
    std::vector<Json> out;
    for (const Json& item : list["items"]) {
      if (item["sortText"].get<std::string>().starts_with("2")) out.push_back(item);
    }
    return out;
  }
  static std::vector<std::string> labels(const std::vector<Json>& items) {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(item["label"]);
    return out;
  }

  TempDir home_;
  TempDir work_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", (home_.path() / ".tavro").string()}}};
};

TEST_F(FileMentions, PlainFolderCompletesRankedFilesAndFolders) {
  work_.write("notes.md", "n");
  work_.write("docs/guide.md", "g");
  work_.write("docs/guides/setup.md", "s");
  work_.write("src/main.rs", "m");
  start(work_.path());

  Json list = complete(work_.path() / "prompt.md", "see @guide");
  EXPECT_EQ(list["isIncomplete"], true);
  std::vector<Json> items = file_items(list);
  ASSERT_THAT(labels(items), ElementsAre("docs/guide.md", "docs/guides", "docs/guides/setup.md")) << list.dump();

  const Json& best = items[0];
  EXPECT_EQ(best["kind"], 17);
  EXPECT_EQ(best["filterText"], "docs/guide.md");
  EXPECT_FALSE(best.contains("detail"));
  EXPECT_FALSE(best.contains("insertText"));
  // The edit replaces only the query after the "@".
  EXPECT_EQ(best["textEdit"], Json::parse(R"({"range":{"start":{"line":0,"character":5},
      "end":{"line":0,"character":10}},"newText":"docs/guide.md"})"));
  // A folder is an item of the file kind, without a trailing separator.
  EXPECT_EQ(items[1]["kind"], 17);
  EXPECT_EQ(items[1]["textEdit"]["newText"], "docs/guides");
  // Sort texts follow the ranking: group 2, the negated score, the path.
  for (size_t i = 0; i < items.size(); ++i) {
    std::string sort = items[i]["sortText"];
    ASSERT_EQ(sort.size(), 21 + items[i]["label"].get<std::string>().size());
    EXPECT_TRUE(sort.ends_with(items[i]["label"].get<std::string>()));
    if (i > 0) {
      EXPECT_LT(items[i - 1]["sortText"].get<std::string>(), sort);
    }
  }

  // A trailing "/" asks for folders only.
  EXPECT_THAT(labels(file_items(complete(work_.path() / "prompt.md", "@docs/"))),
              ElementsAre("docs", "docs/guides"));
}

TEST_F(FileMentions, PathsWithSpacesAreQuotedUnlessTheyHoldAQuote) {
  work_.write("my notes.md", "a");
  work_.write("say \"hi\" now.md", "b");
  work_.write("plain.md", "c");
  start(work_.path());
  std::vector<Json> items = file_items(complete(work_.path() / "p.md", "@.md"));
  std::map<std::string, std::string> inserted;
  for (const Json& item : items) inserted[item["label"]] = item["textEdit"]["newText"];
  EXPECT_EQ(inserted["my notes.md"], "\"my notes.md\"");
  EXPECT_EQ(inserted["say \"hi\" now.md"], "say \"hi\" now.md");
  EXPECT_EQ(inserted["plain.md"], "plain.md");
  EXPECT_EQ(inserted.size(), 3u);
}

// What the server inserts for a path with white space, a quoted mention,
// is checked as that one path; and completing inside it again replaces it
// whole.
TEST_F(FileMentions, AnAcceptedQuotedPathIsCheckedAsOnePath) {
  work_.write("docs/my notes.md", "a");
  work_.write("docs/sp dir/inner.md", "b");
  start(work_.path());
  struct Case {
    std::string typed;
    std::string label;
  } cases[] = {{"@my", "docs/my notes.md"}, {"@inner", "docs/sp dir/inner.md"}, {"@sp", "docs/sp dir"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::filesystem::path doc = work_.path() / ("accepted" + std::to_string(n++) + ".md");
    const std::string uri = file_uri(doc);
    std::vector<Json> items = file_items(complete(doc, c.typed));
    auto it = std::find_if(items.begin(), items.end(), [&](const Json& item) { return item["label"] == c.label; });
    ASSERT_NE(it, items.end()) << c.typed << ": " << ::testing::PrintToString(labels(items));
    const std::string accepted = apply_edit(c.typed, (*it)["textEdit"]);
    ASSERT_EQ(accepted, "@\"" + c.label + "\"");
    change(uri, 2, accepted);
    auto published = publication(uri, 2);
    ASSERT_TRUE(published.has_value()) << c.typed;
    EXPECT_EQ((*published)["diagnostics"], Json::array()) << accepted;

    // The cursor after the space inside the quotes: the item replaces the
    // whole mention after its "@", quotes included.
    const int inside = static_cast<int>(accepted.rfind(' ')) + 2;
    auto again = lsp_.request("textDocument/completion", {{"textDocument", {{"uri", uri}}},
                                                          {"position", {{"line", 0}, {"character", inside}}}});
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE((*again)["result"].is_object()) << accepted << ": " << again->dump();
    std::vector<Json> inner = file_items((*again)["result"]);
    ASSERT_FALSE(inner.empty()) << accepted;
    EXPECT_EQ(inner[0]["label"], c.label) << accepted;
    EXPECT_EQ(apply_edit(accepted, inner[0]["textEdit"]), accepted);
  }
}

TEST_F(FileMentions, AMissingQuotedPathIsReportedOnceWithItsWholePath) {
  work_.write("docs/my notes.md", "a");
  start(work_.path());
  const std::string uri = file_uri(work_.path() / "p.md");
  // The plain mention is cut at its space, and so is the second line, whose
  // quote never closes.
  change(uri, 1, "@\"docs/no such.md\" @\"docs/my notes.md\" @docs/my notes.md\n@\"docs/my notes.md");
  auto published = publication(uri, 1);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ((*published)["diagnostics"], Json::parse(R"([
    {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":18}},"severity":2,
     "code":"missing-file","source":"tavro","message":"File not found: docs/no such.md"},
    {"range":{"start":{"line":0,"character":39},"end":{"line":0,"character":47}},"severity":2,
     "code":"missing-file","source":"tavro","message":"File not found: docs/my"},
    {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":9}},"severity":2,
     "code":"missing-file","source":"tavro","message":"File not found: \"docs/my"}])"));
}

TEST_F(FileMentions, GitRepositoryHonoursItsIgnoreRulesAndKeepsHiddenFiles) {
  work_.write(".gitignore", "build/\n*.log\n");
  work_.write("src/server.cc", "s");
  work_.write("src/server.h", "h");
  work_.write(".github/server-check.yml", "c");
  work_.write("build/server.o", "o");
  work_.write("server.log", "l");
  work_.write("notes/readme.md", "r");
  git(work_.path(), "init -q");
  git(work_.path(), "add -A");
  git(work_.path(), "commit -qm init");
  start(work_.path());

  std::vector<std::string> got = labels(file_items(complete(work_.path() / "notes" / "p.md", "@server")));
  // The search base is the document's folder, not the workspace root.
  EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);

  got = labels(file_items(complete(work_.path() / "p.md", "@server")));
  // Equal scores come in path order.
  EXPECT_THAT(got, ElementsAre(".github/server-check.yml", "src/server.cc", "src/server.h"));
}

TEST_F(FileMentions, AtMostFiftyItemsBestFirst) {
  for (int i = 0; i < 70; ++i) work_.write("pages/page" + std::to_string(100 + i) + ".md", "p");
  start(work_.path());
  std::vector<Json> items = file_items(complete(work_.path() / "p.md", "@page"));
  ASSERT_EQ(items.size(), 50u);
  for (size_t i = 1; i < items.size(); ++i) {
    EXPECT_LT(items[i - 1]["sortText"].get<std::string>(), items[i]["sortText"].get<std::string>());
  }
}

TEST_F(FileMentions, ADocumentInTheHomeFolderGetsNoFileItemsAndIsRefusedEachTime) {
  home_.write("notes.md", "n");
  home_.write(".tavro/prompts/notes-prompt.md", "---\ndescription: d\n---\n");
  start(work_.path());
  for (int i = 0; i < 2; ++i) {
    Json list = complete(home_.path() / "p.md", "@notes");
    EXPECT_TRUE(file_items(list).empty()) << list.dump();
    // Prompt mentions are still offered.
    ASSERT_EQ(list["items"].size(), 1u) << list.dump();
    EXPECT_EQ(list["items"][0]["label"], "/prompts:notes-prompt");
  }
  const std::string refused = "Refusing to index home directory: " + home_.path().string();
  std::string log = log_with(refused, 2);
  EXPECT_EQ(count_of(log, refused), 2u) << log;
}

TEST_F(FileMentions, RequestsDuringTheFirstScanWaitForItAndLaterOnesReuseThePicker) {
  // Enough files that the scan is still walking when the requests arrive.
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 100; ++f) work_.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", "x");
  work_.write("d7/target-file.md", "t");
  start(work_.path());
  const std::string uri = file_uri(work_.path() / "p.md");
  const std::string text = "@target-file";
  lsp_.notify("textDocument/didOpen",
              {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
  Json params = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 12}}}};
  // Sent back to back: both reach the server before the scan is done. The
  // replies may come in either order.
  std::set<int64_t> pending = {lsp_.send_request("textDocument/completion", params),
                               lsp_.send_request("textDocument/completion", params)};
  while (!pending.empty()) {
    auto r = lsp_.wait_for([&](const Json& m) { return m.contains("id") && pending.contains(m["id"].get<int64_t>()); });
    ASSERT_TRUE(r.has_value());
    pending.erase((*r)["id"].get<int64_t>());
    std::vector<std::string> got = labels(file_items((*r)["result"]));
    ASSERT_FALSE(got.empty()) << r->dump();
    EXPECT_EQ(got[0], "d7/target-file.md");
  }
  // Two racing first requests may each have started a picker (one is kept);
  // a later request starts none.
  const std::string spawned = "Spawning background threads: base_path=" + work_.path().string();
  const std::string searched = "Fuzzy search completed";
  std::string before = log_with(searched, 2);
  size_t pickers = count_of(before, spawned);
  EXPECT_GE(pickers, 1u);
  auto third = lsp_.request("textDocument/completion", params);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(labels(file_items((*third)["result"]))[0], "d7/target-file.md");
  std::string after = log_with(searched, count_of(before, searched) + 1);
  EXPECT_EQ(count_of(after, searched), count_of(before, searched) + 1) << after;
  EXPECT_EQ(count_of(after, spawned), pickers) << after;
}

}  // namespace
}  // namespace e2e
