// Editors' rules over the wire: every completion edit holds the cursor on its
// line, and only LF, CR and CR LF end lines, whatever other breaks there are.
#include <gtest/gtest.h>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

const std::string kFormFeed = "\f";
const std::string kLineSeparator = "\xE2\x80\xA8";  // U+2028

class EditorRules : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("prompts/fix.md", "---\ndescription: Fix it\n---\n");
    work_.write("skills/lint/SKILL.md", "---\nname: lint\n---\n");
    initialize(lsp_, work_.path());
    lsp_.notify("initialized");
  }
  void TearDown() override { EXPECT_TRUE(lsp_.stdout_violations().empty()); }

  void open(const std::string& uri, const std::string& text) {
    lsp_.notify("textDocument/didOpen",
                {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
  }
  Json complete(const std::string& uri, int line, int character) {
    auto r = lsp_.request("textDocument/completion", {{"textDocument", {{"uri", uri}}},
                                                       {"position", {{"line", line}, {"character", character}}}});
    EXPECT_TRUE(r.has_value());
    return r ? (*r)["result"] : Json();
  }
  static Json range(int line, int start, int end) {
    return {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
  }

  TempDir home_;
  TempDir work_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}}};
};

TEST_F(EditorRules, EveryCompletionEditContainsTheCursor) {
  // Lines as the editor counts them, each with its length in UTF-16 units.
  const std::vector<std::pair<std::string, int>> lines = {
      {"@fi @li", 7},
      {"@", 1},
      {"@li tail", 8},
      {"/rev @fi", 8},
      {"ab@fi x", 7},
      {"a" + kFormFeed + "@fi" + kLineSeparator + "@li end", 13},
      {"/", 1},
      {"@fi", 3},
      {"last @", 6},
  };
  const std::vector<std::string> ends = {"\n", "\n", "\n", "\n", "\n", "\n", "\r\n", "\r", ""};
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i].first + ends[i];
  const std::string uri = file_uri(work_.path() / "a.md");
  open(uri, text);

  size_t items_seen = 0;
  for (int line = 0; line < static_cast<int>(lines.size()); ++line) {
    for (int ch = 0; ch <= lines[line].second + 1; ++ch) {
      Json result = complete(uri, line, ch);
      if (result.is_null()) continue;
      const int cursor = std::min(ch, lines[line].second);
      for (const Json& item : result["items"]) {
        const Json& r = item["textEdit"]["range"];
        EXPECT_EQ(r["start"]["line"], line) << item.dump() << " at " << line << ":" << ch;
        EXPECT_EQ(r["end"]["line"], line) << item.dump() << " at " << line << ":" << ch;
        EXPECT_LE(r["start"]["character"].get<int>(), cursor) << item.dump() << " at " << line << ":" << ch;
        EXPECT_GE(r["end"]["character"].get<int>(), cursor) << item.dump() << " at " << line << ":" << ch;
        ++items_seen;
      }
    }
  }
  EXPECT_GT(items_seen, 50u);

  // After "@fi", on the space before "@li": the word before the cursor.
  // The prompt comes first; the rest are files of the workspace, whose
  // ranges the loop above has checked.
  Json on_space = complete(uri, 0, 3);
  ASSERT_GE(on_space["items"].size(), 1u) << on_space.dump();
  EXPECT_EQ(on_space["items"][0]["label"], "/prompts:fix");
  EXPECT_EQ(on_space["items"][0]["textEdit"]["range"], range(0, 0, 3));
  for (size_t i = 1; i < on_space["items"].size(); ++i) {
    EXPECT_TRUE(on_space["items"][i]["sortText"].get<std::string>().starts_with("2")) << on_space.dump();
  }
  // A line that ends in a lone "@", the next one starting with "@li": nothing.
  EXPECT_TRUE(complete(uri, 1, 1).is_null());
  // Form feed and U+2028 are one character of their line.
  Json after_separator = complete(uri, 5, 9);
  ASSERT_GE(after_separator["items"].size(), 1u) << after_separator.dump();
  EXPECT_EQ(after_separator["items"][0]["label"], "@lint");
  EXPECT_EQ(after_separator["items"][0]["textEdit"]["range"], range(5, 6, 9));
}

TEST_F(EditorRules, DiagnosticsAfterFormFeedAndLineSeparatorAreOnTheEditorsLines) {
  const std::string uri = file_uri(work_.path() / "b.md");
  open(uri, "x" + kFormFeed + "@gone.md\n" + kLineSeparator + "@lost.md\r\n/zzz" + kLineSeparator + "@far.md");
  auto published = lsp_.wait_for([&](const Json& m) {
    return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
  });
  ASSERT_TRUE(published.has_value());
  auto diagnostic = [](Json r, int severity, const std::string& code, const std::string& message) {
    return Json{{"range", std::move(r)}, {"severity", severity}, {"code", code}, {"source", "tavro"},
                {"message", message}};
  };
  EXPECT_EQ((*published)["params"]["diagnostics"],
            Json::array({diagnostic(range(2, 0, 4), 1, "unknown-command", "Unknown slash command: /zzz"),
                         diagnostic(range(0, 2, 10), 2, "missing-file", "File not found: gone.md"),
                         diagnostic(range(1, 1, 9), 2, "missing-file", "File not found: lost.md"),
                         diagnostic(range(2, 5, 12), 2, "missing-file", "File not found: far.md")}));
}

}  // namespace
}  // namespace e2e
