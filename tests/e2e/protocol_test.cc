// The real binary over pipes: the protocol state table, initialize's exact
// answer, the ready message, default replies, log lines and exit status.
#include <gtest/gtest.h>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// Fixture giving each test a fresh server whose HOME and TAVRO_HOME point into a temporary
// directory, so the server reads no prompts or skills beyond what a test writes there.
class Protocol : public ::testing::Test {
 protected:
  // home_ is declared before lsp_, so the directory exists when the server starts and outlives it,
  // because members are destroyed in reverse order.
  TempDir home_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", (home_.path() / ".tavro").string()}}};

  bool stderr_has(const std::string& text) { return lsp_.stderr_text().find(text) != std::string::npos; }

  // Log lines are written before the answer that follows them, but stderr
  // is a separate pipe: poll for the line with a deadline.
  bool eventually_stderr_has(const std::string& text) {
    // 1000 polls of 5 ms each give a deadline of about five seconds before the line counts as
    // absent.
    for (int i = 0; i < 1000; ++i) {
      if (stderr_has(text)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // An ASSERT failing here returns only from this helper, not from the calling test, so the caller
  // goes on to its next line.
  void expect_error(const std::optional<Json>& reply, int code, const std::string& message) {
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->contains("error")) << reply->dump();
    EXPECT_EQ((*reply)["error"]["code"], code) << reply->dump();
    EXPECT_EQ((*reply)["error"]["message"], message) << reply->dump();
  }

  // Runs after every test body, so each test also checks that nothing but well-formed frames
  // reached stdout.
  void TearDown() override { EXPECT_TRUE(lsp_.stdout_violations().empty()); }
};

// The reply is compared whole, so any added capability, field or changed version string fails this
// test.
TEST_F(Protocol, InitializeAnswersExactlyTheCapabilities) {
  auto reply = initialize(lsp_);
  EXPECT_EQ(reply, Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{
      "capabilities":{"textDocumentSync":1,"completionProvider":{"resolveProvider":false,"triggerCharacters":["@","/","$"]}},
      "serverInfo":{"name":"tavro-lsp","version":"0.1.0"}}})"));
  lsp_.notify("initialized");
  auto ready = lsp_.wait_for([](const Json& m) { return m.value("method", "") == "window/logMessage"; });
  ASSERT_TRUE(ready.has_value());
  // With no root folder the ready line counts 0 prompts and 0 skills; type 3 is the log level of
  // the message.
  EXPECT_EQ((*ready)["params"], Json::parse(R"js({"type":3,"message":"tavro-lsp ready (0 prompts, 0 skills)"})js"));
}

// Before initialize every request is refused with -32002, shutdown included.
TEST_F(Protocol, BeforeInitialize) {
  expect_error(lsp_.request("textDocument/completion",
                            {{"textDocument", {{"uri", "file:///tmp/a.md"}}}, {"position", {{"line", 0}, {"character", 1}}}}),
               -32002, "Server not initialized");
  expect_error(lsp_.request("shutdown"), -32002, "Server not initialized");
  expect_error(lsp_.request("textDocument/hover"), -32002, "Server not initialized");
  // Dropped: the document is not there after initialize.
  lsp_.notify("textDocument/didOpen",
              {{"textDocument", {{"uri", "file:///tmp/a.md"}, {"languageId", "markdown"}, {"version", 1}, {"text", "/"}}}});
  initialize(lsp_);
  // A null result here shows that the didOpen sent before initialize was dropped, not kept for
  // later.
  auto r = lsp_.request("textDocument/completion",
                        {{"textDocument", {{"uri", "file:///tmp/a.md"}}}, {"position", {{"line", 0}, {"character", 1}}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE((*r)["result"].is_null()) << r->dump();
}

// The refused second initialize names a root with two skills; the ready line's count of 1 comes
// from the first root.
TEST_F(Protocol, SecondInitializeIsRefusedAndChangesNothing) {
  TempDir root;
  root.write("skills/one/SKILL.md", "---\nname: one\n---\n");
  initialize(lsp_, root.path());
  TempDir other;
  other.write("skills/a/SKILL.md", "---\nname: a\n---\n");
  other.write("skills/b/SKILL.md", "---\nname: b\n---\n");
  expect_error(lsp_.request("initialize", {{"rootUri", file_uri(other.path())}, {"capabilities", Json::object()}}),
               -32600, "Invalid request");
  EXPECT_TRUE(eventually_stderr_has("received duplicate `initialize` request, ignoring"));
  lsp_.notify("initialized");
  auto ready = lsp_.wait_for([](const Json& m) { return m.value("method", "") == "window/logMessage"; });
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ((*ready)["params"]["message"], "tavro-lsp ready (0 prompts, 1 skills)");
}

// After shutdown, every request is refused with -32600, even initialize and a second shutdown;
// exit then ends the process with status 0.
TEST_F(Protocol, ShutdownThenExit) {
  initialize(lsp_);
  auto r = lsp_.request("shutdown");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->contains("result"));
  EXPECT_TRUE((*r)["result"].is_null());
  EXPECT_TRUE(eventually_stderr_has("shutdown request received, shutting down"));
  expect_error(lsp_.request("textDocument/hover"), -32600, "Invalid request");
  expect_error(lsp_.request("shutdown"), -32600, "Invalid request");
  expect_error(lsp_.request("initialize", {{"capabilities", Json::object()}}), -32600, "Invalid request");
  lsp_.notify("exit");
  EXPECT_EQ(lsp_.wait_exit(), 0);
  EXPECT_TRUE(stderr_has("exit notification received, stopping"));
}

// An exit sent before any initialize still ends the process with status 0.
TEST_F(Protocol, ExitIsHonouredInEveryState) {
  lsp_.notify("exit");
  EXPECT_EQ(lsp_.wait_exit(), 0);
}

TEST_F(Protocol, EndOfInputEndsTheProcessCleanly) {
  initialize(lsp_);
  lsp_.close_stdin();
  EXPECT_EQ(lsp_.wait_exit(), 0);
}

// Unknown methods are answered -32601 in every case, but only the standard LSP method names are
// logged as not implemented.
TEST_F(Protocol, DefaultReplies) {
  initialize(lsp_);
  lsp_.notify("initialized");
  expect_error(lsp_.request("textDocument/hover", {{"textDocument", {{"uri", "file:///a"}}}, {"position", {{"line", 0}, {"character", 0}}}}),
               -32601, "Method not found");
  EXPECT_TRUE(eventually_stderr_has("Got a textDocument/hover request, but it is not implemented"));
  expect_error(lsp_.request("custom/unknown"), -32601, "Method not found");
  expect_error(lsp_.request("$/setTrace"), -32601, "Method not found");
  lsp_.notify("textDocument/didSave", {{"textDocument", {{"uri", "file:///a"}}}});
  lsp_.notify("custom/notification");
  // Both notifications get no answer: the next message is the answer to
  // the request sent after them.
  auto id = lsp_.send_request("shutdown");
  // Taking the first message without a method skips notifications such as the ready log and finds
  // the first response.
  auto next = lsp_.wait_for([](const Json& m) { return !m.contains("method"); });
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["id"], id);
  EXPECT_TRUE(eventually_stderr_has("Got a textDocument/didSave notification, but it is not implemented"));
  std::string err = lsp_.stderr_text();
  // Custom and $/ names must never appear in the log.
  EXPECT_EQ(err.find("custom/unknown"), std::string::npos);
  EXPECT_EQ(err.find("custom/notification"), std::string::npos);
  EXPECT_EQ(err.find("$/setTrace"), std::string::npos);
}

TEST_F(Protocol, LogLinesAreUncolouredWithTimeLevelAndTarget) {
  initialize(lsp_);
  lsp_.request("textDocument/hover", {{"textDocument", {{"uri", "file:///a"}}}, {"position", {{"line", 0}, {"character", 0}}}});
  lsp_.notify("exit");
  ASSERT_EQ(lsp_.wait_exit(), 0);
  std::string err = lsp_.stderr_text();
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  size_t pos = err.find("Got a textDocument/hover request");
  ASSERT_NE(pos, std::string::npos);
  // A match on the first line has no newline before it, so the line starts at 0; with no newline
  // after it, substr runs to the end of err.
  size_t line_start = err.rfind('\n', pos);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  std::string line = err.substr(line_start, err.find('\n', pos) - line_start);
  // 2026-12-16T06:42:15.123456Z ERROR lsp::server: Got a ...
  ASSERT_GE(line.size(), 28u) << line;
  // Index 4 is the dash after the year, 10 the T between date and time, and 26 the Z after six
  // fractional digits; 28 characters cover the timestamp and its following space.
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], 'T');
  EXPECT_EQ(line[26], 'Z');
  EXPECT_NE(line.find(" ERROR lsp::server: "), std::string::npos) << line;
}

TEST_F(Protocol, MalformedMessagesGetTheirErrors) {
  initialize(lsp_);
  struct Case {
    std::string bytes;
    int code;
    std::string message;
    // A body shorter than its declared length is padded with spaces: the 21-byte object plus two
    // spaces makes the declared 23, and its readable id 1 is echoed, while an id of [1] is not a
    // valid id, so the error carries null.
    Json id = nullptr;  // the request's id, where it could be read
  } cases[] = {
      {"Content-Length: 5\r\n\r\n{oops", -32700, "Parse error"},
      {"Content-Length: 4\r\n\r\n\xFF\xFE{}", -32700, "Parse error"},
      {"Content-Length: 5\r\n\r\n[1,2]", -32600, "Invalid request"},
      {"Content-Length: 23\r\n\r\n{\"id\":1,\"method\":\"x\"}  ", -32600, "Invalid request", 1},
      {"Content-Length: 12\r\n\r\n\"just text\" ", -32600, "Invalid request"},
      {"Content-Length: 42\r\n\r\n{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"x\"}   ", -32600, "Invalid request"},
      {"Content-Length: abc\r\n\r\n{}", -32700, "Parse error"},
      {"Content-Length: 999999999\r\n\r\n", -32700, "Parse error"},
      {"no header at all\r\n\r\n", -32700, "Parse error"},
      {"Content-Type: application/vscode-jsonrpc\r\n\r\n{}", -32700, "Parse error"},
  };
  for (const auto& c : cases) {
    lsp_.send_raw(c.bytes);
    // wait_for drops any earlier messages, so the first error after the bad frame is the one
    // checked.
    auto err = lsp_.wait_for([](const Json& m) { return m.contains("error"); });
    expect_error(err, c.code, c.message);
    EXPECT_EQ((*err)["id"], c.id) << c.bytes;
    // The server goes on with the next message.
    auto id = lsp_.send_request("custom/ping");
    auto pong = lsp_.wait_response(id);
    expect_error(pong, -32601, "Method not found");
  }
  // Params of the wrong shape are answered, and the handler is not called.
  expect_error(lsp_.request("textDocument/completion", {{"textDocument", 5}}), -32602, "Invalid params");
  auto ok = lsp_.request("shutdown");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->contains("result"));
}

}  // namespace
}  // namespace e2e
