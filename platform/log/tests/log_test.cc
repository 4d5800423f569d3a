// Line format, level filtering and span context of the log layer.
#include "platform/log/src/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Capture {
  std::vector<std::string> lines;
  Capture() {
    logging::set_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Capture() {
    logging::reset_sink();
    logging::set_max_level(logging::Level::Info);
  }
};

TEST(Log, FormatsTimestampLevelTargetMessageAndFields) {
  // 2021-01-02T03:04:05.000006Z
  std::string line = logging::format_line(1609556645000006, logging::Level::Info, "lsp::server",
                                          "hello", {{"count", 3}, {"path", "a b"}});
  EXPECT_EQ(line, "2021-01-02T03:04:05.000006Z  INFO lsp::server: hello count=3 path=a b\n");
}

TEST(Log, LevelsArePaddedToOneWidth) {
  EXPECT_EQ(logging::level_label(logging::Level::Error), "ERROR");
  EXPECT_EQ(logging::level_label(logging::Level::Warn), " WARN");
  EXPECT_EQ(logging::level_label(logging::Level::Trace), "TRACE");
}

TEST(Log, EventsBelowMaxLevelAreDropped) {
  Capture cap;
  logging::debug("t", "hidden");
  logging::info("t", "shown");
  logging::error("t", "also shown");
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_NE(cap.lines[0].find(" INFO t: shown"), std::string::npos);
  EXPECT_NE(cap.lines[1].find("ERROR t: also shown"), std::string::npos);
  logging::set_max_level(logging::Level::Trace);
  logging::trace("t", "now visible");
  EXPECT_EQ(cap.lines.size(), 3u);
}

TEST(Log, LineBreaksInMessagesStayOnOneLine) {
  Capture cap;
  logging::warn("t", "two\nlines\r\n");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0].find('\n'), cap.lines[0].size() - 1);
}

TEST(Log, SpansPrefixEventsWithTheirChain) {
  Capture cap;
  logging::Span outer("run_post_scan", {{"files", 10}});
  {
    auto e1 = outer.enter();
    logging::Span inner("git_status_for_paths");
    auto e2 = inner.enter();
    logging::info("quarn_search::git", "done");
  }
  logging::info("quarn_search::git", "outside");
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_NE(cap.lines[0].find(" INFO run_post_scan{files=10}:git_status_for_paths: quarn_search::git: done"),
            std::string::npos)
      << cap.lines[0];
  EXPECT_NE(cap.lines[1].find(" INFO quarn_search::git: outside"), std::string::npos) << cap.lines[1];
}

TEST(Log, SpanCanBeEnteredOnAnotherThread) {
  Capture cap;
  logging::Span span("walk_filesystem", {{"root", "/tmp"}});
  std::thread t([&] {
    auto e = span.enter();
    logging::info("quarn_search::scan", "from worker");
  });
  t.join();
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_NE(cap.lines[0].find("walk_filesystem{root=/tmp}: quarn_search::scan: from worker"), std::string::npos);
}

}  // namespace
