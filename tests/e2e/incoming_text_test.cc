// Text as editors send it: lone surrogate escapes and bytes that are not
// UTF-8, in a document and in fields the server never reads. The message is
// handled with U+FFFD in their place, and positions stay in UTF-16 units.
#include <gtest/gtest.h>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

class IncomingText : public ::testing::Test {
 protected:
  void SetUp() override {
    initialize(lsp_, work_.path());
    lsp_.notify("initialized");
  }
  void TearDown() override { EXPECT_TRUE(lsp_.stdout_violations().empty()); }

  // A didOpen whose text (and language id) are JSON string contents as given.
  void open_raw(const std::string& uri, const std::string& language, const std::string& text, int version) {
    lsp_.send_body(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
                   R"(","languageId":")" + language + R"(","version":)" + std::to_string(version) +
                   R"(,"text":")" + text + R"("}}})");
  }
  // A completion request with an extra field of the given string contents.
  void complete_raw(int id, const std::string& uri, int line, int character, const std::string& extra) {
    lsp_.send_body(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                   R"(,"method":"textDocument/completion","params":{"textDocument":{"uri":")" + uri +
                   R"("},"position":{"line":)" + std::to_string(line) + R"(,"character":)" +
                   std::to_string(character) + R"(},"note":")" + extra + R"("}})");
  }
  std::optional<Json> next_publish(const std::string& uri) {
    return lsp_.wait_for([&](const Json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == uri;
    });
  }
  // The missing-file warnings of a publication as "line:start-end message".
  static std::vector<std::string> missing(const Json& publication) {
    std::vector<std::string> out;
    for (const Json& d : publication["params"]["diagnostics"]) {
      const Json& r = d["range"];
      out.push_back(std::to_string(r["start"]["line"].get<int>()) + ":" +
                    std::to_string(r["start"]["character"].get<int>()) + "-" +
                    std::to_string(r["end"]["character"].get<int>()) + " " + d["message"].get<std::string>());
    }
    return out;
  }
  void expect_slash_items(int id) {
    auto reply = lsp_.wait_response(id);
    ASSERT_TRUE(reply.has_value()) << "no reply to " << id;
    ASSERT_TRUE(reply->contains("result")) << reply->dump();
    const Json& items = (*reply)["result"]["items"];
    ASSERT_FALSE(items.empty()) << reply->dump();
    EXPECT_EQ(items[0]["label"], "/model");
  }

  TempDir home_;
  TempDir work_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}}};
};

using Lines = std::vector<std::string>;

TEST_F(IncomingText, LoneSurrogatesAreReadAsReplacementCharacters) {
  const std::string uri = file_uri(work_.path() / "a.md");
  // Line 0: a lone high surrogate, then x: the mention starts at unit 3.
  // Line 1: a pair (two units), a lone low surrogate: at unit 4.
  // Line 2: halves in the wrong order are two lone ones: at unit 3.
  open_raw(uri, "mark\\udfffdown",
           R"(\ud800x @gone.md\n\ud83d\ude00\udc00 @gone2.md\n\ude00\ud83d @gone3.md\n/mo)", 3);
  auto published = next_publish(uri);
  ASSERT_TRUE(published.has_value()) << "the document was not opened";
  EXPECT_EQ((*published)["params"]["version"], 3);
  EXPECT_EQ(missing(*published), (Lines{"0:3-11 File not found: gone.md", "1:4-13 File not found: gone2.md",
                                        "2:3-12 File not found: gone3.md"}));
  complete_raw(41, uri, 3, 3, R"(\udbff and \\ud800)");
  expect_slash_items(41);

  // A change holding one is taken as well.
  lsp_.send_body(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":")" + uri +
                 R"(","version":4},"contentChanges":[{"text":"\ud800\ud800\ud800 @gone4.md"}]}})");
  auto changed = next_publish(uri);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ((*changed)["params"]["version"], 4);
  EXPECT_EQ(missing(*changed), (Lines{"0:4-13 File not found: gone4.md"}));
}

TEST_F(IncomingText, InvalidUtf8IsReplacedSequenceBySequence) {
  const std::string uri = file_uri(work_.path() / "b.md");
  // Each byte of FF FE is one replacement; the cut sequence E2 82 is one;
  // so is F0 9F 98 before the space; C0 and AF are one each.
  open_raw(uri, "markdown\xC3",
           "\xFF\xFE @gone.md\\n\xE2\x82 @gone2.md\\n\xF0\x9F\x98 @gone3.md\\n\xC0\xAF @gone4.md\\n/mo", 1);
  auto published = next_publish(uri);
  ASSERT_TRUE(published.has_value()) << "the document was not opened";
  EXPECT_EQ(missing(*published),
            (Lines{"0:3-11 File not found: gone.md", "1:2-11 File not found: gone2.md",
                   "2:2-11 File not found: gone3.md", "3:3-12 File not found: gone4.md"}));
  complete_raw(42, uri, 4, 3, "\xC3(\xED\xA0\x80");
  expect_slash_items(42);
}

// Bytes that are no JSON remain a parse error, and the server goes on.
TEST_F(IncomingText, WhatIsNotJsonIsStillAParseError) {
  lsp_.send_body("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\xFF}");
  auto err = lsp_.wait_for([](const Json& m) { return m.contains("error"); });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ((*err)["error"]["code"], -32700);
  EXPECT_EQ((*err)["id"], nullptr);
  const std::string uri = file_uri(work_.path() / "c.md");
  open_raw(uri, "markdown", "/mo", 1);
  complete_raw(43, uri, 0, 3, "\\ud800");
  expect_slash_items(43);
}

}  // namespace
}  // namespace e2e
