// Thousands of malformed and random frames from a fixed seed, then a valid
// initialize: it must be answered, and the server must neither crash nor
// hang.
#include <gtest/gtest.h>

#include <random>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One hostile frame. Each kind is well delimited, so that the stream can
// be resynchronised; a frame that lies about its length is followed by the
// bytes it claims.
std::string hostile_frame(std::mt19937& rng) {
  // No initialize, shutdown or exit: those would change the state under test.
  static const char* methods[] = {"textDocument/completion", "textDocument/didOpen", "textDocument/didChange",
                                  "textDocument/didClose", "$/cancelRequest",        "textDocument/hover",
                                  "initialized",             "x"};
  const std::string method = methods[rng() % 8];
  switch (rng() % 12) {
    case 0: return frame(random_bytes(rng, rng() % 200));
    case 1: return "Content-Length: " + std::to_string(rng()) + "x\r\n\r\n";
    case 2: return "Content-Length: 67108865\r\n\r\n";
    case 3: return "Content-Type: text/plain\r\n\r\n" + random_bytes(rng, rng() % 50);
    case 4: return random_bytes(rng, rng() % 100) + "\r\n";
    case 5: return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(rng() % 100) + ",\"method\":\"" + method +
                         "\",\"params\":" + random_bytes(rng, rng() % 20) + "}");
    case 6: return frame("{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":{\"textDocument\":" +
                         std::to_string(rng()) + "}}");
    case 7: return frame("{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"" + method + "\"}");
    case 8: return frame(std::string(rng() % 600, '['));
    case 9: return frame("{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"method\":\"" + method + "\"}");
    case 10: return frame("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"textDocument/completion\",\"params\":"
                          "{\"textDocument\":{\"uri\":\"file:///x\"},\"position\":{\"line\":-4,\"character\":1e99}}}");
    default: return "cOnTeNt-LeNgTh:" + std::to_string(rng() % 10) + "\r\n\r\n" + random_bytes(rng, 0);
  }
}

std::string hostile_stream(uint32_t seed, int frames) {
  std::mt19937 rng(seed);
  std::string stream;
  for (int i = 0; i < frames; ++i) stream += hostile_frame(rng);
  // A frame whose claimed length ran past its bytes could swallow what
  // follows; padding closes any such gap before the valid message.
  stream += "\r\n\r\n" + frame("{}") + std::string(64, ' ') + "\r\n\r\n";
  return stream;
}

TEST(Robustness, HostileInputThenInitialize) {
  TempDir home;
  LspProcess lsp({{"HOME", home.path().string()}, {"TAVRO_HOME", home.path().string()}});
  lsp.send_raw(hostile_stream(20261216, 4000));
  int64_t id = 424242;
  lsp.send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"},
                {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", Json::object()}}}});
  auto reply = lsp.wait_response(id, 60s);
  ASSERT_TRUE(reply.has_value()) << "no answer; running=" << lsp.running();
  EXPECT_TRUE(reply->contains("result")) << reply->dump();
  EXPECT_EQ((*reply)["result"]["serverInfo"]["name"], "tavro-lsp");
  EXPECT_TRUE(lsp.running());
  lsp.notify("exit");
  EXPECT_EQ(lsp.wait_exit(10s), 0);
  EXPECT_TRUE(lsp.stdout_violations().empty());
}

TEST(Robustness, HostileInputWhileServing) {
  TempDir home;
  TempDir work;
  work.write("a.md", "/model @a.md");
  LspProcess lsp({{"HOME", home.path().string()}, {"TAVRO_HOME", home.path().string()}});
  initialize(lsp, work.path());
  lsp.notify("initialized");
  lsp.notify("textDocument/didOpen", {{"textDocument", {{"uri", file_uri(work.path() / "a.md")},
                                                        {"languageId", "markdown"}, {"version", 1}, {"text", "/"}}}});
  lsp.send_raw(hostile_stream(99, 4000));
  auto r = lsp.request("textDocument/completion", {{"textDocument", {{"uri", file_uri(work.path() / "a.md")}}},
                                                   {"position", {{"line", 0}, {"character", 1}}}});
  ASSERT_TRUE(r.has_value()) << "no answer; running=" << lsp.running();
  EXPECT_EQ((*r)["result"]["items"].size(), 20u) << r->dump();
  auto down = lsp.request("shutdown");
  ASSERT_TRUE(down.has_value());
  EXPECT_TRUE(down->contains("result"));
  lsp.notify("exit");
  EXPECT_EQ(lsp.wait_exit(10s), 0);
  EXPECT_TRUE(lsp.stdout_violations().empty());
}

TEST(Robustness, RandomBytesThenEndOfInput) {
  TempDir home;
  LspProcess lsp({{"HOME", home.path().string()}, {"TAVRO_HOME", home.path().string()}});
  std::mt19937 rng(7);
  lsp.send_raw(random_bytes(rng, 1 << 20));
  lsp.close_stdin();
  EXPECT_EQ(lsp.wait_exit(30s), 0);
  EXPECT_TRUE(lsp.stdout_violations().empty());
}

}  // namespace
}  // namespace e2e
