// Line format, level filtering and span context of the log layer.
#include "platform/log/src/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// Routes every line into lines for the test's lifetime; the destructor puts back stderr and the
// Info gate so later tests see the defaults. The lambda holds this, so the Capture must outlive
// every event it catches.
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
  // 1609556645 seconds is 2021-01-02 03:04:05 UTC; the padded " INFO" after the separating space
  // makes two spaces, and field values print unquoted.
  EXPECT_EQ(line, "2021-01-02T03:04:05.000006Z  INFO lsp::server: hello count=3 path=a b\n");
}

TEST(Log, LevelsArePaddedToOneWidth) {
  EXPECT_EQ(logging::level_label(logging::Level::Error), "ERROR");
  EXPECT_EQ(logging::level_label(logging::Level::Warn), " WARN");
  EXPECT_EQ(logging::level_label(logging::Level::Trace), "TRACE");
}

// No global filter is installed in this process, so only the max level decides: Debug is dropped
// at Info, and after lowering the gate to Trace the trace event gets through.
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

// The three breaks in the message become spaces, so the only newline left is the terminator at the
// end.
TEST(Log, LineBreaksInMessagesStayOnOneLine) {
  Capture cap;
  logging::warn("t", "two\nlines\r\n");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0].find('\n'), cap.lines[0].size() - 1);
}

// inner is built while outer is entered, so outer is its parent; leaving the block unwinds e2 then
// e1, so the second event has no span prefix.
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

// Entering sets only the worker's thread-local current span; the span, made with none current,
// prints alone.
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


struct FilterCase {
  const char* spec;
  logging::Level fallback;
  const char* target;
  logging::Level expected;
};

// The filter's directives: a bare level replaces the default, a target
// covers itself and the targets below it, the longest cover wins, and
// directives that do not parse are ignored.
TEST(LogFilter, DirectivesPickEachTargetsLevel) {
  using logging::Level;
  // "quarn_searchx" falls back to Info because a cover needs "::" after the prefix; in the
  // "verbose,a=loud,=debug,b=" case every directive is rejected, leaving the Warn fallback.
  const FilterCase cases[] = {
      {"", Level::Warn, "quarn_search::grep", Level::Warn},
      {"debug", Level::Warn, "quarn_search::grep", Level::Debug},
      {" ERROR ", Level::Info, "x", Level::Error},
      {"quarn_search=trace", Level::Info, "quarn_search", Level::Trace},
      {"quarn_search=trace", Level::Info, "quarn_search::grep", Level::Trace},
      {"quarn_search=trace", Level::Info, "quarn_searchx", Level::Info},
      {"quarn_search=trace", Level::Info, "lsp", Level::Info},
      {"quarn_search=warn,quarn_search::grep=debug", Level::Info, "quarn_search::grep", Level::Debug},
      {"quarn_search::grep=debug,quarn_search=warn", Level::Info, "quarn_search::grep::x", Level::Debug},
      {"quarn_search::grep=debug,quarn_search=warn", Level::Info, "quarn_search::scan", Level::Warn},
      {"a=debug,a=error", Level::Info, "a", Level::Error},  // the later one of a target wins
      {"verbose,a=loud,=debug,b=", Level::Warn, "a", Level::Warn},
      {"error,warn", Level::Info, "a", Level::Warn},
  };
  for (const FilterCase& c : cases) {
    logging::Filter f = logging::Filter::parse(c.spec, c.fallback);
    EXPECT_EQ(f.level_for(c.target), c.expected) << c.spec << " for " << c.target;
  }
  // most_verbose takes the lowest of the default and every target level, here the Trace of a::b.
  EXPECT_EQ(logging::Filter::parse("warn,a::b=trace", logging::Level::Info).most_verbose(), logging::Level::Trace);
  EXPECT_EQ(logging::Filter::parse("warn", logging::Level::Info).most_verbose(), logging::Level::Warn);
}

TEST(LogFilter, LevelNames) {
  EXPECT_EQ(logging::level_from_name(" Debug\t"), logging::Level::Debug);
  EXPECT_EQ(logging::level_from_name("TRACE"), logging::Level::Trace);
  // Only the five exact names read; "warning" and the empty string do not.
  EXPECT_EQ(logging::level_from_name("warning"), std::nullopt);
  EXPECT_EQ(logging::level_from_name(""), std::nullopt);
}

// The global subscriber is installed once per process (a child here) and
// filters by target; a second install changes nothing.
TEST(LogFilterDeathTest, GlobalSubscriberFiltersAndIsInstalledOnce) {
  // The threadsafe style re-runs the test binary for the child, so the one-time install and its
  // leaked filter stay out of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The filter lowers the gate to Debug; grep's debug passes at its own level, scan's debug and
  // info fall below the Warn default, and the second install fails without replacing anything. The
  // exit code carries the verdict.
  EXPECT_EXIT(
      {
        std::vector<std::string> lines;
        auto first = logging::set_global_subscriber([&](std::string_view l) { lines.emplace_back(l); },
                                                    logging::Filter::parse("warn,grep=debug", logging::Level::Info));
        auto second = logging::set_global_subscriber([](std::string_view) {}, logging::Filter(logging::Level::Trace));
        logging::debug("grep", "kept");
        logging::debug("scan", "dropped");
        logging::info("scan", "dropped too");
        logging::warn("scan", "kept too");
        bool ok = first.has_value() && !second.has_value() && lines.size() == 2 &&
                  lines[0].find("grep: kept") != std::string::npos &&
                  lines[1].find("scan: kept too") != std::string::npos && logging::enabled_for(logging::Level::Debug, "grep") &&
                  !logging::enabled_for(logging::Level::Info, "scan");
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
