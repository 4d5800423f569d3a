// Leaving: every request read before `exit`, or before the input ends, gets
// its answer, slow ones in flight included, and the process ends with status
// 0 even when its client has stopped reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "tests/e2e/lsp_process.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

Json request(int64_t id, const std::string& method, Json params = nullptr) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json did_open(const std::string& uri, const std::string& text) {
  return notification("textDocument/didOpen",
                      {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
}

Json completion(int64_t id, const std::string& uri, int character) {
  return request(id, "textDocument/completion",
                 {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", character}}}});
}

// What one server wrote once it has ended: its exit status and its replies
// by id, each id with every reply it got.
struct Ended {
  std::optional<int> status;
  std::map<int64_t, std::vector<Json>> replies;
};

Ended until_ended(LspProcess& lsp) {
  Ended ended;
  ended.status = lsp.wait_exit(60s);
  // Once it has ended, stdout closes and whatever is still buffered comes.
  while (auto m = lsp.next_message(10s)) {
    if (!m->contains("method") && m->value("id", Json()).is_number_integer()) {
      ended.replies[(*m)["id"].get<int64_t>()].push_back(*m);
    }
  }
  return ended;
}

// The ids in `expected` that did not get exactly one reply.
std::vector<int64_t> unanswered(const Ended& ended, const std::vector<int64_t>& expected) {
  std::vector<int64_t> missing;
  for (int64_t id : expected) {
    auto it = ended.replies.find(id);
    if (it == ended.replies.end() || it->second.size() != 1) missing.push_back(id);
  }
  return missing;
}

class Exit : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}};
  }
  TempDir home_;
};

// A client that does not wait for the answer to `shutdown` before `exit`,
// or one that closes its end instead; each run is a fresh server.
TEST_F(Exit, EveryRequestReadBeforeTheEndIsAnswered) {
  struct Case {
    const char* name;
    std::function<void(LspProcess&)> drive;
    std::vector<int64_t> expected;
  } cases[] = {
      {"shutdown and exit in one write",
       [](LspProcess& lsp) {
         initialize(lsp);
         lsp.send_together({notification("initialized"), request(2, "shutdown"), notification("exit", nullptr)});
       },
       {2}},
      {"initialize to exit in one write",
       [](LspProcess& lsp) {
         lsp.send_together({request(1, "initialize", initialize_params()), notification("initialized"),
                            request(2, "shutdown"), notification("exit", nullptr)});
       },
       {1, 2}},
      {"input closed after shutdown, without exit",
       [](LspProcess& lsp) {
         lsp.send_together(
             {request(1, "initialize", initialize_params()), notification("initialized"), request(2, "shutdown")});
         lsp.close_stdin();
       },
       {1, 2}},
  };
  constexpr int kRuns = 20;
  for (const Case& c : cases) {
    int runs_with_a_loss = 0;
    for (int run = 0; run < kRuns; ++run) {
      LspProcess lsp(env());
      c.drive(lsp);
      Ended ended = until_ended(lsp);
      EXPECT_EQ(ended.status, 0) << c.name;
      if (!unanswered(ended, c.expected).empty()) ++runs_with_a_loss;
    }
    EXPECT_EQ(runs_with_a_loss, 0) << c.name << ": runs of " << kRuns << " that lost a reply";
  }
}

// Completions on a folder whose first scan is still running wait for it;
// `exit` arrives while they are in flight.
TEST_F(Exit, SlowRequestsInFlightAtExitAreAnswered) {
  TempDir work;
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 100; ++f) {
      testsupport::write_file(work.path() / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".md"));
    }
  }
  const std::string doc = file_uri(work.path() / "doc.md");
  constexpr int kCompletions = 20;
  constexpr int kRuns = 3;
  for (int run = 0; run < kRuns; ++run) {
    LspProcess lsp(env());
    std::vector<Json> messages = {request(1, "initialize", initialize_params(work.path())),
                                  notification("initialized"), did_open(doc, "@file1")};
    std::vector<int64_t> expected = {1, 2};
    for (int i = 0; i < kCompletions; ++i) {
      messages.push_back(completion(100 + i, doc, 6));
      expected.push_back(100 + i);
    }
    messages.push_back(request(2, "shutdown"));
    messages.push_back(notification("exit", nullptr));
    lsp.send_together(messages);

    Ended ended = until_ended(lsp);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(unanswered(ended, expected), std::vector<int64_t>{}) << "run " << run;
    for (int i = 0; i < kCompletions; ++i) {
      for (const Json& reply : ended.replies[100 + i]) {
        EXPECT_TRUE(reply.contains("result") && !reply["result"].is_null()) << reply.dump();
      }
    }
  }
}

// The answers fill the pipe and the client reads none of them: the server
// still leaves, once its grace for writing them has passed.
TEST_F(Exit, AClientThatStopsReadingDoesNotHoldTheProcess) {
  LspProcess lsp(env());
  initialize(lsp);
  const std::string doc = "file:///nowhere/doc.md";
  std::vector<Json> messages = {notification("initialized"), did_open(doc, "/")};
  // Each answer lists every slash command, a few KB: far more than a pipe holds.
  for (int i = 0; i < 300; ++i) messages.push_back(completion(100 + i, doc, 1));
  messages.push_back(notification("exit", nullptr));
  lsp.pause_reading();
  lsp.send_together(messages);
  EXPECT_EQ(lsp.wait_exit(60s), 0) << "the server is still running";
  lsp.resume_reading();
}

// A client that reads everything, but slowly, and sends a flood of
// completions, `shutdown` and `exit` in one write. The grace runs out with
// answers still unwritten, and what was written still ends with a whole
// message.
TEST_F(Exit, OutputEndsAtAMessageBoundaryWhenTheGraceRunsOut) {
  LspProcess lsp(env(), TAVRO_LSP_SHORT_GRACE_BINARY);
  lsp.pace_reading(5ms);
  initialize(lsp);
  const std::string doc = "file:///nowhere/doc.md";
  constexpr int kCompletions = 20000;
  std::vector<Json> messages = {notification("initialized"), did_open(doc, "/")};
  for (int i = 0; i < kCompletions; ++i) messages.push_back(completion(100 + i, doc, 1));
  messages.push_back(request(2, "shutdown"));
  messages.push_back(notification("exit", nullptr));
  lsp.send_together(messages);

  // Counted as they come: the frames that would have been written fill
  // hundreds of megabytes.
  int replies = 0;
  while (auto m = lsp.next_message(60s)) {
    if (!m->contains("method")) ++replies;
  }
  EXPECT_EQ(lsp.wait_exit(60s), 0);
  const auto violations = lsp.stdout_violations();
  EXPECT_TRUE(violations.empty()) << violations.size() << " broken frames, the first of "
                                  << violations.front().size() << " bytes";
  EXPECT_LT(replies, kCompletions + 1) << "every answer was written: the grace never ran out";
  std::printf("%d of %d answers written before the grace ran out\n", replies, kCompletions + 1);
}

}  // namespace
}  // namespace e2e
