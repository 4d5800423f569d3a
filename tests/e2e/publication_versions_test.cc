// Each publication of diagnostics names the version whose text it checked:
// edits that come faster than their checks never lend one version's
// diagnostics to another, and a document's last publication is its last text's.
#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {
namespace {

using testsupport::TempDir;

Json did_open(const std::string& uri, int version, const std::string& text) {
  return notification("textDocument/didOpen", {{"textDocument",
                                                {{"uri", uri}, {"languageId", "markdown"}, {"version", version},
                                                 {"text", text}}}});
}

Json did_change(const std::string& uri, int version, const std::string& text) {
  return notification("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                                 {"contentChanges", Json::array({{{"text", text}}})}});
}

class PublicationVersions : public ::testing::Test {
 protected:
  std::string uri(const std::string& name) const { return file_uri(work_.path() / name); }

  // Every publication until the barrier document's, by URI in arrival
  // order. Notifications are checked in arrival order, so everything sent
  // before the barrier has been published by then.
  std::map<std::string, std::vector<Json>> publications_until(const std::string& barrier) {
    std::map<std::string, std::vector<Json>> by_uri;
    auto done = lsp_.wait_for(
        [&](const Json& m) {
          if (m.value("method", "") != "textDocument/publishDiagnostics") return false;
          if (m["params"]["uri"] == barrier) return true;
          by_uri[m["params"]["uri"].get<std::string>()].push_back(m["params"]);
          return false;
        },
        120s);
    EXPECT_TRUE(done.has_value()) << "the barrier's diagnostics never came";
    return by_uri;
  }

  TempDir home_;
  TempDir work_;
  LspProcess lsp_{{{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}}};
};

// A fresh server gets an open and a change of 200 documents in one write:
// version 1 has two problems, version 2 none.
TEST_F(PublicationVersions, PairedEditsOnAFreshServer) {
  constexpr int kDocuments = 200;
  std::vector<Json> messages = {
      {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", initialize_params(work_.path())}},
      notification("initialized", Json::object())};
  for (int i = 0; i < kDocuments; ++i) {
    const std::string u = uri("doc" + std::to_string(i) + ".md");
    messages.push_back(did_open(u, 1, "/frobnicate\n@no-such-file-k.txt"));
    messages.push_back(did_change(u, 2, "plain text"));
  }
  const std::string barrier = uri("barrier.md");
  messages.push_back(did_open(barrier, 1, "/model"));
  lsp_.send_together(messages);

  auto by_uri = publications_until(barrier);
  int right = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string u = uri("doc" + std::to_string(i) + ".md");
    const std::vector<Json>& pubs = by_uri[u];
    bool ok = !pubs.empty() && pubs.back()["version"] == 2;
    for (const Json& p : pubs) {
      const size_t count = p["diagnostics"].size();
      ok = ok && ((p["version"] == 1 && count == 2) || (p["version"] == 2 && count == 0));
    }
    if (ok) {
      ++right;
    } else {
      ADD_FAILURE() << u << ": " << Json(pubs).dump();
    }
  }
  EXPECT_EQ(right, kDocuments);
}

// Version v of a burst of full-text changes has v % 4 unknown commands and
// one missing file named for v, so any publication shows which text it holds.
TEST_F(PublicationVersions, ABurstOfChangesPublishesEachTextWithItsOwnVersion) {
  initialize(lsp_, work_.path());
  lsp_.notify("initialized");
  auto text_of = [](int version) {
    std::string text;
    for (int i = 0; i < version % 4; ++i) text += "/frobnicate\n";
    return text + "@gone-v" + std::to_string(version) + ".md";
  };
  constexpr int kVersions = 40;
  const std::string u = uri("typed.md");
  lsp_.send(did_open(u, 1, text_of(1)));
  for (int v = 2; v <= kVersions; ++v) lsp_.send(did_change(u, v, text_of(v)));
  const std::string barrier = uri("barrier.md");
  lsp_.send(did_open(barrier, 1, "/model"));

  const std::vector<Json> pubs = publications_until(barrier)[u];
  ASSERT_FALSE(pubs.empty());
  for (const Json& p : pubs) {
    const int v = p["version"];
    const Json& diagnostics = p["diagnostics"];
    ASSERT_EQ(diagnostics.size(), static_cast<size_t>(v % 4 + 1)) << p.dump();
    EXPECT_EQ(diagnostics.back()["message"], "File not found: gone-v" + std::to_string(v) + ".md") << p.dump();
  }
  EXPECT_EQ(pubs.back()["version"], kVersions);
}

}  // namespace
}  // namespace e2e
