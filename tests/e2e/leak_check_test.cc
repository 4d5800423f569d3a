// The sanitized server checks for leaks before it leaves: a block leaked in
// its process fails the test that started it, and a clean run fails nothing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

#ifdef TAVRO_LEAK_LIBRARY
// The failures that one session of the server adds to the running test.
std::vector<std::string> failures_of_a_session(std::map<std::string, std::string> env) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    testsupport::TempDir home;
    env.emplace("HOME", home.path().string());
    LspProcess lsp(std::move(env));
    initialize(lsp, home.path());
    lsp.notify("initialized");
    lsp.notify("textDocument/didOpen", {{"textDocument",
                                         {{"uri", file_uri(home.path() / "a.md")},
                                          {"languageId", "markdown"},
                                          {"version", 1},
                                          {"text", "/zzz @gone.md"}}}});
    EXPECT_TRUE(lsp.wait_for([](const Json& m) { return m.value("method", "") == "textDocument/publishDiagnostics"; }));
    EXPECT_TRUE(lsp.request("shutdown", nullptr).has_value());
    lsp.notify("exit", nullptr);
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

TEST(LeakCheck, ALeakInTheServerProcessFailsTheTest) {
  EXPECT_EQ(failures_of_a_session({}), std::vector<std::string>{});

  // The sanitizer wants its runtime first among the loaded libraries; the
  // preloaded one comes before it here.
  std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  options += options.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
  auto failures = failures_of_a_session({{"LD_PRELOAD", TAVRO_LEAK_LIBRARY}, {"ASAN_OPTIONS", options}});
  bool exit_status = false, report = false;
  for (const std::string& f : failures) {
    exit_status |= f.find("server exited with status") != std::string::npos;
    report |= f.find("LeakSanitizer") != std::string::npos && f.find("4321 byte") != std::string::npos;
  }
  EXPECT_TRUE(exit_status) << testing::PrintToString(failures);
  EXPECT_TRUE(report) << testing::PrintToString(failures);
}
#else
TEST(LeakCheck, ALeakInTheServerProcessFailsTheTest) {
  GTEST_SKIP() << "only the AddressSanitizer build checks the server for leaks";
}
#endif

}  // namespace
}  // namespace e2e
