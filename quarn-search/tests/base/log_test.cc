// Trace ids, the root span, level names, log-file retention, the file log
// set-up, and the crash report with its hook.
#include "quarn-search/src/base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(TraceIdTest, MixesTimePidAndCounter) {
  EXPECT_EQ(trace_id_value(0, 0, 0), 0u);
  EXPECT_EQ(trace_id_value(5, 0, 0), 5u);
  EXPECT_EQ(trace_id_value(0, 1, 0), 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(trace_id_value(0, 0, 3), 3ull << 32);
  EXPECT_EQ(trace_id_value(0xFF, 2, 1), 0xFFull ^ (2 * 0x9E3779B97F4A7C15ull) ^ (1ull << 32));
  // Consecutive counters differ at bit 32 or above whatever the clock says.
  std::uint64_t a = trace_id_value(123456789, 42, 7);
  std::uint64_t b = trace_id_value(123456789, 42, 8);
  EXPECT_NE((a ^ b) >> 32, 0u);
}

TEST(TraceIdTest, TextIsSixteenLowercaseHexDigits) {
  std::string a = new_trace_id();
  std::string b = new_trace_id();
  EXPECT_THAT(a, testing::MatchesRegex("[0-9a-f]{16}"));
  EXPECT_NE(a, b);
}

TEST(TraceSpanTest, CarriesIdAndLabelAndIsOffBelowInfo) {
  std::vector<std::string> lines;
  logging::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  {
    auto span = trace_span("00000000000000ab", "picker");
    ASSERT_TRUE(span.has_value());
    auto entered = span->enter();
    logging::info("quarn_search::file_picker", "inside");
  }
  logging::set_max_level(logging::Level::Warn);
  EXPECT_FALSE(trace_span("00000000000000ab", "picker").has_value());
  logging::set_max_level(logging::Level::Info);
  logging::reset_sink();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::HasSubstr("quarn.trace{trace_id=00000000000000ab label=picker}:"));
}

TEST(LogLevelTest, NamesAreTrimmedAndLowerCased) {
  struct Case {
    std::optional<std::string_view> text;
    logging::Level level;
  };
  using L = logging::Level;
  for (const auto& c : std::vector<Case>{{"  DEBUG \n", L::Debug}, {"trace", L::Trace}, {"Warn", L::Warn},
                                         {"error", L::Error}, {"info", L::Info}, {"verbose", L::Info},
                                         {"warning", L::Info}, {"", L::Info}, {std::nullopt, L::Info}}) {
    EXPECT_EQ(parse_log_level(c.text), c.level) << (c.text ? *c.text : "(none)");
  }
}

// Files "app+<n>+<pid>.txt" with last-write times n seconds apart.
void make_runs(const fs::path& folder, int count) {
  fs::create_directories(folder);
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < count; ++i) {
    fs::path p = folder / ("app+" + std::to_string(1000 + i) + "+77.txt");
    std::ofstream(p) << i;
    fs::last_write_time(p, now - std::chrono::hours(1) + std::chrono::seconds(i));
  }
}

TEST(RetentionTest, KeepsTheNewestRunsAndNothingElseIsTouched) {
  testsupport::TempDir dir;
  fs::path logs = dir.path() / "logs";
  make_runs(logs, 25);
  for (const char* other : {"other+1+2.txt", "app+1+2.log", "app.txt", "app+x"}) std::ofstream(logs / other) << "x";
  EXPECT_EQ(prune_log_files(logs, "app", "txt", 20), 5u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(fs::exists(logs / ("app+" + std::to_string(1000 + i) + "+77.txt")), i >= 5) << i;
  }
  for (const char* other : {"other+1+2.txt", "app+1+2.log", "app.txt", "app+x"}) EXPECT_TRUE(fs::exists(logs / other));
  EXPECT_EQ(prune_log_files(logs, "app", "txt", 20), 0u);
  EXPECT_EQ(prune_log_files(dir.path() / "missing", "app", "txt", 20), 0u);
}

TEST(LogFileNameTest, StemSecondsPidExtension) {
  EXPECT_EQ(log_file_name("app", "txt", 1700000000, 4242), "app+1700000000+4242.txt");
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The only test that sets up the file log: the set-up acts once per process.
TEST(InitTracingTest, CreatesTheRunFileKeepsTwentyAndActsOnce) {
  testsupport::TempDir dir;
  fs::path logs = dir.path() / "logs";
  make_runs(logs, 25);
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto path = init_tracing(logs / "app.txt", " debug ", std::nullopt);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  std::string name = fs::path(*path).filename().native();
  std::string pid = std::to_string(::getpid());
  EXPECT_THAT(name, testing::MatchesRegex("app\\+[0-9]+\\+" + pid + "\\.txt"));
  std::int64_t secs = std::stoll(name.substr(4, name.find('+', 4) - 4));
  EXPECT_GE(secs, before);
  EXPECT_EQ(fs::path(*path).parent_path(), logs);

  std::size_t runs = 0;
  for (const auto& e : fs::directory_iterator(logs)) runs += e.path().extension() == ".txt";
  EXPECT_EQ(runs, 21u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fs::exists(logs / ("app+" + std::to_string(1000 + i) + "+77.txt")));

  EXPECT_EQ(logging::max_level(), logging::Level::Debug);
  std::string expected = "QUARN tracing initialized: " + *path + " (pid=" + pid + ", retain_runs=20)";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (read_all(*path).find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(read_all(*path), testing::HasSubstr(expected));

  auto again = init_tracing(dir.path() / "elsewhere" / "x.log", "error", 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *path);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  logging::reset_sink();
  logging::set_max_level(logging::Level::Info);
}

// A death test's child runs the test again from its start, so it has a
// folder of its own, which exit would leave behind.
[[noreturn]] void exit_child(const testsupport::TempDir& dir, int code) {
  std::error_code ec;
  fs::remove_all(dir.path(), ec);
  std::exit(code);
}

// The level text is only the default: the log's filter variable can raise
// or lower any target. Run in a child, as the set-up acts once per process.
TEST(InitTracingDeathTest, FilterVariableOverridesTheLevelText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv(std::string(logging::kFilterEnvVar).c_str(), "warn,quarn_search::grep=trace", 1);
        auto path = init_tracing(dir.path() / "logs" / "app.log", "debug", std::nullopt);
        bool ok = path.has_value() && logging::enabled_for(logging::Level::Trace, "quarn_search::grep::x") &&
                  !logging::enabled_for(logging::Level::Info, "quarn_search::scan") &&
                  logging::enabled_for(logging::Level::Warn, "quarn_search::scan");
        exit_child(dir, ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::unsetenv(std::string(logging::kFilterEnvVar).c_str());
        auto path = init_tracing(dir.path() / "logs" / "app.log", " WARN ", std::nullopt);
        bool ok = path.has_value() && !logging::enabled_for(logging::Level::Info, "quarn_search::grep") &&
                  logging::enabled_for(logging::Level::Warn, "quarn_search::grep");
        exit_child(dir, ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A host that installed its own subscriber first keeps it: the set-up says
// so on stderr and still returns its file.
TEST(InitTracingDeathTest, ASubscriberAlreadyInstalledIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempDir dir;
  EXPECT_EXIT(
      {
        if (!logging::set_global_subscriber([](std::string_view) {}, logging::Filter())) exit_child(dir, 2);
        auto path = init_tracing(dir.path() / "app.log", std::nullopt, std::nullopt);
        exit_child(dir, path.has_value() && fs::exists(*path) ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "Failed to set tracing subscriber: a global log subscriber is already installed");
}

// A host that logs and exits at once: normal exit waits for the writer, so
// every line is in the file. The child process sets up the log, as only
// the first set-up in a process acts; it runs this test again from the
// start, and finds the parent's folder in the environment.
TEST(InitTracingDeathTest, LinesLoggedJustBeforeExitAreInTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kDirVar = "QUARN_TEST_EXIT_LOG_DIR";
  constexpr int kLines = 2000;
  std::optional<testsupport::TempDir> own;
  fs::path dir;
  if (const char* inherited = std::getenv(kDirVar)) {
    dir = inherited;
  } else {
    own.emplace();
    dir = own->path();
    ::setenv(kDirVar, dir.c_str(), 1);
  }
  EXPECT_EXIT(
      {
        if (!init_tracing(dir / "app.log", "info", std::nullopt)) std::exit(2);
        for (int i = 0; i < kLines; ++i) logging::info("quarn_search::log", "line " + std::to_string(i));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  ::unsetenv(kDirVar);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string text = read_all(files[0]);
  EXPECT_THAT(text, testing::HasSubstr("line " + std::to_string(kLines - 1) + "\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines + 1) << "the set-up line and every line logged";
}

TEST(CrashReportTest, PayloadTextAndBanner) {
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("text"))), "text");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "Unknown panic payload");
  EXPECT_EQ(panic_message(nullptr), "Unknown panic payload");
  EXPECT_EQ(crash_report("boom", "a.cc:1:2"),
            "\n=== CRASH (this might NOT BE quarn related) FATALERROR ===\nMessage: boom\nLocation: a.cc:1:2\n"
            "=== CRASH END FATALERROR ===\n");
}

// Leaves a thread with an exception of a type that carries no text.
[[noreturn]] void throw_uncaught() {
  std::thread([] { throw 42; }).join();
  std::abort();
}

TEST(CrashHookDeathTest, UncaughtNonTextPayloadIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_crash_hook();
        throw_uncaught();
      },
      "PANIC occurred in QUARN.*Unknown panic payload(.|\n)*=== CRASH \\(this might NOT BE quarn related\\) "
      "FATALERROR ===\nMessage: Unknown panic payload");
}

TEST(CrashHookDeathTest, FatalErrorNamesItsLocation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_crash_hook();
        fatal_error("Failed to create the search pool");
      },
      "Message: Failed to create the search pool\nLocation: .*log_test\\.cc:[0-9]+:[0-9]+");
}

}  // namespace
}  // namespace quarn
