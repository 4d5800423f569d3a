// Params decoding (required, optional and null fields, integer ranges) and
// encoders that leave absent fields out.
#include "platform/lsp/src/protocol.h"

#include <gtest/gtest.h>

#include "platform/lsp/src/methods.h"
#include "platform/lsp/src/server.h"

namespace lsp {
namespace {

// Both kinds of change decode from one list: the first keeps its range as a present optional, the
// second carries only the whole text.
TEST(Protocol, DecodesDidChangeAndIgnoresRanges) {
  auto j = Json::parse(R"({"textDocument":{"uri":"file:///a.md","version":3},
    "contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"text":"x"},
                      {"text":"whole"}]})");
  DidChangeTextDocumentParams p;
  ASSERT_TRUE(decode(j, p));
  EXPECT_EQ(p.text_document.uri, "file:///a.md");
  EXPECT_EQ(p.text_document.version, 3);
  ASSERT_EQ(p.content_changes.size(), 2u);
  EXPECT_TRUE(p.content_changes[0].range.has_value());
  EXPECT_EQ(p.content_changes[1].text, "whole");
}

TEST(Protocol, RejectsWrongShapes) {
  // Each body breaks one rule: contentChanges missing, a uri that is a number, a fractional
  // version, a version of 4294967296 (one past the largest 32-bit unsigned value), a null text,
  // and an array where an object is needed.
  const char* bad[] = {
      R"({"textDocument":{"uri":"file:///a","version":1}})",                         // no contentChanges
      R"({"textDocument":{"uri":1,"version":1},"contentChanges":[]})",                // uri not a string
      R"({"textDocument":{"uri":"u","version":1.5},"contentChanges":[]})",            // version not an integer
      R"({"textDocument":{"uri":"u","version":4294967296},"contentChanges":[]})",     // out of range
      R"({"textDocument":{"uri":"u","version":1},"contentChanges":[{"text":null}]})",  // null text
      R"([])",
  };
  for (const char* b : bad) {
    DidChangeTextDocumentParams p;
    EXPECT_FALSE(decode(Json::parse(b), p)) << b;
  }
  CompletionParams c;
  // Line -1 is rejected while 4294967295 is accepted, so the position fields take the whole 32-bit
  // unsigned range and nothing below zero.
  EXPECT_FALSE(decode(Json::parse(R"({"textDocument":{"uri":"u"},"position":{"line":-1,"character":0}})"), c));
  EXPECT_TRUE(decode(Json::parse(R"({"textDocument":{"uri":"u"},"position":{"line":4294967295,"character":0}})"), c));
}

TEST(Protocol, InitializeParamsAcceptNullsAndIgnoreTheRest) {
  InitializeParams p;
  // Nulls for processId, rootUri and workspaceFolders decode as absent, and the keys inside
  // capabilities are not checked.
  ASSERT_TRUE(decode(Json::parse(R"({"processId":null,"rootUri":null,"workspaceFolders":null,
                                     "capabilities":{"anything":[1,2]}})"), p));
  EXPECT_FALSE(p.root_uri.has_value());
  EXPECT_FALSE(p.workspace_folders.has_value());
  // The same p is decoded again, so the folders seen here come from this second body.
  ASSERT_TRUE(decode(Json::parse(R"({"workspaceFolders":[{"uri":"file:///w","name":"w"}]})"), p));
  ASSERT_TRUE(p.workspace_folders.has_value());
  EXPECT_EQ((*p.workspace_folders)[0].uri, "file:///w");
  // A folder without its uri makes the whole decode fail, not just that entry.
  EXPECT_FALSE(decode(Json::parse(R"({"workspaceFolders":[{"name":"w"}]})"), p));
}

TEST(Protocol, EncodersLeaveAbsentFieldsOut) {
  CompletionItem item;
  item.label = "/model";
  // Only the label is set, so every optional member is left out rather than written as null.
  EXPECT_EQ(to_json(item).dump(), R"({"label":"/model"})");
  PublishDiagnosticsParams d{"file:///a", {}, std::nullopt};
  // The expected keys are in sorted order because the dump writes object keys sorted.
  EXPECT_EQ(to_json(d).dump(), R"({"diagnostics":[],"uri":"file:///a"})");
  d.version = 7;
  EXPECT_EQ(to_json(d)["version"], 7);
  Diagnostic diag{{{0, 0}, {0, 1}}, 1, std::string("unknown-command"), std::string("tavro"), "m"};
  EXPECT_EQ(to_json(diag).dump(),
            R"({"code":"unknown-command","message":"m","range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}},"severity":1,"source":"tavro"})");
  // An empty optional list encodes as JSON null, not as an empty list.
  EXPECT_TRUE(to_json(std::optional<CompletionList>()).is_null());
}

TEST(Methods, TableKnowsTheProtocol) {
  size_t requests = 0, notifications = 0;
  for (const auto& m : known_methods()) (m.kind == MethodKind::Request ? requests : notifications)++;
  // Everything besides initialize, shutdown, completion and the six
  // notifications the server or the framework handles.
  EXPECT_EQ(requests - 3, 48u);
  // With the three and six subtracted, the table holds 51 requests and 18 notifications in all.
  EXPECT_EQ(notifications - 6, 12u);
  ASSERT_NE(find_known_method("textDocument/hover"), nullptr);
  EXPECT_EQ(find_known_method("textDocument/hover")->kind, MethodKind::Request);
  EXPECT_EQ(find_known_method("textDocument/didSave")->kind, MethodKind::Notification);
  // Methods missing from the table give nullptr, whatever their prefix.
  EXPECT_EQ(find_known_method("$/setTrace"), nullptr);
  EXPECT_EQ(find_known_method("custom/thing"), nullptr);
}

TEST(Json, DepthLimitIgnoresBracketsInStrings) {
  // Ten brackets inside a string value do not count toward the depth.
  EXPECT_FALSE(json_too_deep(R"({"a":"[[[[[[[[[["})", 3));
  EXPECT_TRUE(json_too_deep("[[[[", 3));
  // Exactly three levels pass with a limit of 3, while the four opens above fail, so the limit
  // itself is allowed.
  EXPECT_FALSE(json_too_deep("[[[]]]", 3));
  // The escaped quote does not end the string, so the brackets after it are still text.
  EXPECT_FALSE(json_too_deep(R"(["\"[[[["])", 2));
}

}  // namespace
}  // namespace lsp
