// A client that stops reading while a large document changes: the server
// keeps only the newest diagnostics of each document waiting, and once the
// client reads again it gets every reply and the latest diagnostics of
// every document, never an older publication after a newer one.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/e2e/lsp_process.h"
#include "tests/e2e/proc_stats.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

constexpr int kChanges = 20;
constexpr int kMentions = 50000;

// A slash command to complete on line 0, then one missing file per line,
// named for the round so that each round's diagnostics differ.
std::string round_text(int round) {
  std::string text = "/mo\n";
  char line[64];
  for (int k = 0; k < kMentions; ++k) {
    std::snprintf(line, sizeof line, "@gone/r%02d/m%07d.md\n", round, k);
    text += line;
  }
  return text;
}

std::string first_message(int round) {
  char m[64];
  std::snprintf(m, sizeof m, "File not found: gone/r%02d/m%07d.md", round, 0);
  return m;
}

Json text_document(const std::string& uri, int version, const std::string& text) {
  return {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", version}, {"text", text}}}};
}

Json one_change(const std::string& uri, int version, const std::string& text) {
  return {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", Json::array({{{"text", text}}})}};
}

TEST(SlowReader, OnlyTheNewestDiagnosticsWaitAndNothingIsLost) {
  TempDir home;
  TempDir work;
  LspProcess lsp({{"HOME", home.path().string()}, {"TAVRO_HOME", home.path().string()}});
  initialize(lsp, work.path());
  lsp.notify("initialized");
  ASSERT_TRUE(lsp.wait_for([](const Json& m) { return m.value("method", "") == "window/logMessage"; }));
  const long idle_kib = status_kib(lsp.pid(), "VmRSS");

  const std::string big = file_uri(work.path() / "big.md");
  const std::string small = file_uri(work.path() / "small.md");
  lsp.pause_reading();
  lsp.notify("textDocument/didOpen", text_document(big, 1, round_text(0)));
  std::vector<int64_t> ids;
  for (int round = 1; round <= kChanges; ++round) {
    lsp.notify("textDocument/didChange", one_change(big, round + 1, round_text(round)));
    ids.push_back(lsp.send_request("textDocument/completion",
                                   {{"textDocument", {{"uri", big}}}, {"position", {{"line", 0}, {"character", 3}}}}));
    if (round == 5) lsp.notify("textDocument/didOpen", text_document(small, 1, "/zzz @gone.md"));
    if (round == 15) lsp.notify("textDocument/didChange", one_change(small, 2, "/frobnicate"));
  }
  // Let the server do all it can while nobody reads; how long it takes
  // changes only how much is still to check when reading resumes.
  wait_until_idle(lsp.pid(), std::chrono::milliseconds(750), std::chrono::seconds(240));
  const long peak_kib = status_kib(lsp.pid(), "VmHWM");
  lsp.resume_reading();

  std::map<int64_t, std::vector<Json>> replies;
  std::vector<Json> big_publications;
  std::vector<Json> small_publications;
  auto take = [&](const Json& m) {
    if (!m.contains("method")) {
      ASSERT_TRUE(m.value("id", Json()).is_number_integer()) << m.dump();
      replies[m["id"].get<int64_t>()].push_back(m);
    } else if (m["method"] == "textDocument/publishDiagnostics") {
      (m["params"]["uri"] == big ? big_publications : small_publications).push_back(m["params"]);
    }
  };
  auto last_of_big = lsp.wait_for(
      [&](const Json& m) {
        take(m);
        return !big_publications.empty() && big_publications.back()["version"] == kChanges + 1;
      },
      std::chrono::seconds(240));
  ASSERT_TRUE(last_of_big.has_value()) << "the diagnostics of the last text never came";
  const int64_t down = lsp.send_request("shutdown", nullptr);
  ASSERT_TRUE(lsp.wait_for(
      [&](const Json& m) {
        take(m);
        return m.value("id", Json()) == down;
      },
      std::chrono::seconds(60)));
  lsp.notify("exit", nullptr);
  ASSERT_EQ(lsp.wait_exit(std::chrono::seconds(30)), 0);
  while (auto m = lsp.next_message(std::chrono::seconds(5))) take(*m);

  for (int64_t id : ids) {
    ASSERT_EQ(replies[id].size(), 1u) << "request " << id;
    const Json& items = replies[id][0]["result"]["items"];
    ASSERT_FALSE(items.empty()) << replies[id][0].dump();
    EXPECT_EQ(items[0]["label"], "/model");
  }
  // Versions only go up, and the last publication is the last text's.
  for (size_t i = 1; i < big_publications.size(); ++i) {
    EXPECT_LT(big_publications[i - 1]["version"].get<int>(), big_publications[i]["version"].get<int>());
  }
  const Json& last = big_publications.back();
  EXPECT_EQ(last["version"], kChanges + 1);
  ASSERT_EQ(last["diagnostics"].size(), static_cast<size_t>(kMentions));
  EXPECT_EQ(last["diagnostics"][0]["message"], first_message(kChanges));
  ASSERT_FALSE(small_publications.empty());
  EXPECT_EQ(small_publications.back(),
            Json::parse(R"({"uri":")" + small + R"(","version":2,"diagnostics":[{"range":{"start":{"line":0,
                "character":0},"end":{"line":0,"character":11}},"severity":1,"code":"unknown-command",
                "source":"tavro","message":"Unknown slash command: /frobnicate"}]})"));
  EXPECT_TRUE(lsp.stdout_violations().empty());

  // Every publication waiting at once would cost their sum; the newest of
  // each document alone costs a few.
  const long publication_kib = static_cast<long>(last.dump().size() / 1024);
  std::printf("idle %ld KiB, peak %ld KiB, publication %ld KiB, %zu of %d publications of the large document sent\n",
              idle_kib, peak_kib, publication_kib, big_publications.size(), kChanges + 1);
  // A sanitizer's allocator holds freed blocks back, so only glibc's is held to it.
  if (!kSanitizedAllocator) {
    EXPECT_LT(peak_kib - idle_kib, (kChanges + 1) * publication_kib / 2);
  }
}

}  // namespace
}  // namespace e2e
