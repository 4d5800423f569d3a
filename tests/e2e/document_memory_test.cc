// What a large document leaves resident once it is closed, or replaced by a
// small text, while a later document stays open. Its blocks then sit below
// live ones, where only handing freed pages back returns them; the sizes
// keep every block under the allocator's mapping threshold (4 MiB).
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/lsp_process.h"
#include "tests/e2e/proc_stats.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

// 250k short lines, 3.1 MB: the text and each of its two line tables
// (2 MiB) are allocated from the heap.
std::string many_short_lines(char tag) {
  std::string text;
  char line[32];
  for (int i = 0; i < 250000; ++i) {
    std::snprintf(line, sizeof line, "line %c%06d\n", tag, i);
    text += line;
  }
  return text;
}

class DocumentMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSanitizedAllocator) GTEST_SKIP() << "resident sizes are only bounded with glibc's allocator";
    initialize(lsp_, work_.path());
    lsp_.notify("initialized");
  }
  std::string uri(const std::string& name) { return file_uri(work_.path() / name); }
  void open(const std::string& u, const std::string& text) {
    lsp_.notify("textDocument/didOpen",
                {{"textDocument", {{"uri", u}, {"languageId", "markdown"}, {"version", 1}, {"text", text}}}});
  }
  // Notifications are handled in order: once a small document's diagnostics
  // arrive, everything sent before it is done, memory handed back included.
  long resident_kib_when_done() {
    const std::string u = uri("barrier" + std::to_string(++barriers_) + ".md");
    open(u, "/model");
    EXPECT_TRUE(lsp_.wait_for([&](const Json& m) {
      return m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == u;
    }));
    return status_kib(lsp_.pid(), "VmRSS");
  }
  // Resident sizes with the first large document open, with both, and after
  // `drop` has let go of the first.
  void check(const std::function<void(const std::string&)>& drop) {
    open(uri("first.md"), many_short_lines('a'));
    const long one = resident_kib_when_done();
    open(uri("second.md"), many_short_lines('b'));
    const long both = resident_kib_when_done();
    drop(uri("first.md"));
    const long after = resident_kib_when_done();
    std::printf("one %ld KiB, both %ld KiB, after %ld KiB\n", one, both, after);
    ASSERT_GT(both - one, 3000) << "a large document costs memory";
    // Back to about one document's worth: at most half of the second.
    EXPECT_LT(after, one + (both - one) / 2);
  }

  TempDir home_;
  TempDir work_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}}};
  int barriers_ = 0;
};

TEST_F(DocumentMemory, ALargeDocumentClosedIsHandedBack) {
  check([&](const std::string& u) { lsp_.notify("textDocument/didClose", {{"textDocument", {{"uri", u}}}}); });
}

TEST_F(DocumentMemory, ALargeDocumentReplacedByASmallTextIsHandedBack) {
  check([&](const std::string& u) {
    lsp_.notify("textDocument/didChange", {{"textDocument", {{"uri", u}, {"version", 2}}},
                                           {"contentChanges", Json::array({{{"text", "small"}}})}});
  });
}

}  // namespace
}  // namespace e2e
