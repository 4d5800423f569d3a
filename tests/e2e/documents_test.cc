// Documents over the wire: diagnostics on open, change and close, their
// order, completion on the newest text, and cancellation.
#include <gtest/gtest.h>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// Each test gets a fresh server whose HOME and TAVRO_HOME are one temporary folder, holding a
// prompt named "fix", so "/prompts:fix" counts as a known command and completes.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The description "Fix it" is what the completion item for this prompt carries as its detail
    // in CompletionItemsOnTheWire.
    home_.write("prompts/fix.md", "---\ndescription: Fix it\n---\n");
    initialize(lsp_, work_.path());
    lsp_.notify("initialized");
  }
  // Whatever a test checked, bytes on stdout that do not form whole frames fail it.
  void TearDown() override { EXPECT_TRUE(lsp_.stdout_violations().empty()); }

  void open(const std::string& uri, const std::string& text, int version = 1) {
    lsp_.notify("textDocument/didOpen",
                {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", version}, {"text", text}}}});
  }
  // Each string becomes a change with no range, that is a whole new text, sent in order in one
  // notification, so only the last one stands.
  void change(const std::string& uri, int version, const std::vector<std::string>& texts) {
    Json changes = Json::array();
    for (const auto& t : texts) changes.push_back({{"text", t}});
    lsp_.notify("textDocument/didChange",
                {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", changes}});
  }
  std::optional<Json> next_publish(const std::string& uri) {
    return lsp_.wait_for([&](const Json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
    });
  }
  std::optional<Json> complete(const std::string& uri, int line, int character) {
    return lsp_.request("textDocument/completion", {{"textDocument", {{"uri", uri}}},
                                                     {"position", {{"line", line}, {"character", character}}}});
  }

  TempDir home_;
  TempDir work_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}}};
};

TEST_F(Documents, OpenChangeCloseEachPublish) {
  const std::string uri = file_uri(work_.path() / "a.md");
  // Version 3 rather than the default 1, so the publish is seen to echo the document's own
  // version.
  open(uri, "/frobnicate\n/prompts:fix\n@missing.md", 3);
  auto first = next_publish(uri);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["params"]["version"], 3);
  const Json& diags = (*first)["params"]["diagnostics"];
  // Only two: "/prompts:fix" names the prompt from SetUp. The first range ends at character 11,
  // the length of "/frobnicate" with its slash.
  ASSERT_EQ(diags.size(), 2u) << first->dump();
  EXPECT_EQ(diags[0], Json::parse(R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":11}},
      "severity":1,"code":"unknown-command","source":"tavro","message":"Unknown slash command: /frobnicate"})"));
  EXPECT_EQ(diags[1]["message"], "File not found: missing.md");
  EXPECT_EQ(diags[1]["severity"], 2);
  EXPECT_EQ(diags[1]["code"], "missing-file");

  // The file appears before the change, so the second publish finds it; "/zzz" from the first of
  // the two texts is replaced by the second.
  work_.write("missing.md", "now here");
  change(uri, 4, {"/zzz", "/model @missing.md"});
  auto second = next_publish(uri);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["params"]["version"], 4);
  EXPECT_EQ((*second)["params"]["diagnostics"], Json::array());

  lsp_.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  auto closed = next_publish(uri);
  ASSERT_TRUE(closed.has_value());
  // The publish on close clears the list and carries no version.
  EXPECT_EQ((*closed)["params"], Json::parse(R"({"uri":")" + uri + R"(","diagnostics":[]})"));
}

TEST_F(Documents, NothingIsPublishedForADocumentAfterItsClose) {
  const std::string a = file_uri(work_.path() / "a.md");
  const std::string b = file_uri(work_.path() / "b.md");
  // Back to back: the diagnostics of the edits may still be computing when
  // the close arrives.
  open(a, "/zzz @nothing-here");
  // 28 whole-text edits, versions 2 to 29, each with its own unknown command and missing file.
  for (int v = 2; v < 30; ++v) change(a, v, {"/zzz" + std::to_string(v) + " @gone" + std::to_string(v)});
  lsp_.notify("textDocument/didClose", {{"textDocument", {{"uri", a}}}});
  open(b, "/model");
  // Notifications are handled in arrival order, so once b's diagnostics
  // arrive everything about a has been sent.
  std::vector<Json> about_a;
  auto got_b = lsp_.wait_for([&](const Json& m) {
    if (m.value("method", "") != "textDocument/publishDiagnostics") return false;
    if (m["params"]["uri"] == a) about_a.push_back(m["params"]);
    return m["params"]["uri"] == b;
  });
  ASSERT_TRUE(got_b.has_value());
  ASSERT_FALSE(about_a.empty());
  // The last publish about a is the clearing one from the close; every earlier one has a version,
  // so none came from an edit after the close.
  EXPECT_EQ(about_a.back(), Json::parse(R"({"uri":")" + a + R"(","diagnostics":[]})"));
  for (size_t i = 0; i + 1 < about_a.size(); ++i) EXPECT_TRUE(about_a[i].contains("version"));
}

TEST_F(Documents, CompletionRightAfterAChangeSeesTheNewText) {
  const std::string uri = file_uri(work_.path() / "a.md");
  open(uri, "plain");
  for (int round = 0; round < 20; ++round) {
    // Odd rounds type "/rev", even ones "/prompts:f", and the cursor sits at the end of the text.
    std::string text = round % 2 ? "/rev" : "/prompts:f";
    change(uri, round + 2, {text});
    auto r = complete(uri, 0, static_cast<int>(text.size()));
    ASSERT_TRUE(r.has_value());
    const Json& items = (*r)["result"]["items"];
    // One item only: an answer built from the previous round's text would carry the other label.
    ASSERT_EQ(items.size(), 1u) << r->dump();
    EXPECT_EQ(items[0]["label"], round % 2 ? "/review" : "/prompts:fix");
  }
}

TEST_F(Documents, CompletionItemsOnTheWire) {
  const std::string uri = file_uri(work_.path() / "a.md");
  open(uri, "@fi\n/rev");
  auto slash = complete(uri, 1, 4);
  ASSERT_TRUE(slash.has_value());
  EXPECT_EQ((*slash)["result"], Json::parse(R"({"isIncomplete":true,"items":[{"label":"/review","kind":3,
      "detail":"review my current changes and find issues","sortText":"00000000001999999900","filterText":"review",
      "textEdit":{"range":{"start":{"line":1,"character":1},"end":{"line":1,"character":4}},"newText":"review "}}]})"));
  // "@fi" matches the prompt "fix", which is offered as its slash command; the edit replaces the
  // whole mention from character 0, and the filter text keeps the "@".
  auto mention = complete(uri, 0, 3);
  ASSERT_TRUE(mention.has_value());
  EXPECT_EQ((*mention)["result"], Json::parse(R"({"isIncomplete":true,"items":[{"label":"/prompts:fix","kind":18,
      "detail":"Fix it","sortText":"100000000001999999900","filterText":"@fix",
      "textEdit":{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":3}},"newText":"/prompts:fix "}}]})"));
}

TEST_F(Documents, CancelledRequestIsAnsweredOnce) {
  const std::string uri = file_uri(work_.path() / "a.md");
  open(uri, "/");
  std::vector<int64_t> ids;
  // Each request is cancelled right after it is sent, so the server may or may not have started
  // it; either answer is allowed.
  for (int i = 0; i < 50; ++i) {
    int64_t id = lsp_.send_request("textDocument/completion", {{"textDocument", {{"uri", uri}}},
                                                               {"position", {{"line", 0}, {"character", 1}}}});
    lsp_.notify("$/cancelRequest", {{"id", id}});
    ids.push_back(id);
  }
  int64_t last = lsp_.send_request("custom/ping");
  std::map<int64_t, int> answers;
  auto end = lsp_.wait_for([&](const Json& m) {
    // Only responses with numeric ids count; notifications and server requests are passed over.
    if (m.contains("method") || !m.contains("id") || !m["id"].is_number()) return false;
    int64_t id = m["id"];
    answers[id]++;
    if (id != last) {
      // -32800 is the protocol's code for a cancelled request.
      bool ok = m.contains("result") || (m.contains("error") && m["error"]["code"] == -32800 &&
                                         m["error"]["message"] == "Request cancelled");
      EXPECT_TRUE(ok) << m.dump();
    }
    return id == last;
  });
  ASSERT_TRUE(end.has_value());
  // Replies to the cancelled requests can still trail the last one.
  while (answers.size() < ids.size() + 1) {
    auto m = lsp_.next_message(5s);
    ASSERT_TRUE(m.has_value());
    if (m->contains("id")) answers[(*m)["id"].get<int64_t>()]++;
  }
  // Exactly once: a cancelled request is neither left unanswered nor answered twice.
  for (int64_t id : ids) EXPECT_EQ(answers[id], 1) << id;
}

}  // namespace
}  // namespace e2e
