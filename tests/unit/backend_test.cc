// The handlers in process: initialize, the ready message, documents and their
// diagnostics, completion, and documents built to be slow to check.
#include "src/backend.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class RecordingClient : public lsp::Client {
 public:
  bool send_notification(std::string_view method, lsp::Json params) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(method), std::move(params)});
    return true;
  }
  std::vector<std::pair<std::string, lsp::Json>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, lsp::Json>> sent_;
};

std::string file_uri(const fs::path& p) { return "file://" + p.string(); }

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("prompts/fix.md", "---\ndescription: Fix the bug\n---\nbody");
    home_.write("prompts/plan.md", "no front matter");
    work_.write("skills/lint/SKILL.md", "---\nname: lint\ndescription: Lint code\n---\n");
  }
  lsp::InitializeResult init(const std::string& params_json) {
    lsp::InitializeParams p;
    EXPECT_TRUE(lsp::decode(lsp::Json::parse(params_json), p));
    auto out = lsp::sync_wait(initialize(backend_, std::move(p)));
    EXPECT_TRUE(out.has_value());
    return *out;
  }

  void run(lsp::Task<void> task) {
    if (task.valid()) {
      EXPECT_TRUE(lsp::sync_wait(std::move(task)).has_value());
    }
  }

  std::optional<lsp::CompletionList> complete(const std::string& uri, uint32_t line, uint32_t character) {
    lsp::CompletionParams p{{uri}, {line, character}};
    auto out = lsp::sync_wait(handle_completion(backend_, p));
    EXPECT_TRUE(out.has_value());
    return *out;
  }

  void open(const std::string& uri, const std::string& text, int32_t version = 1) {
    run(did_open(backend_, lsp::DidOpenTextDocumentParams{{uri, "markdown", version, text}}));
  }

  TempDir home_;
  ScopedEnv tavro_home_{"TAVRO_HOME", home_.path().string()};
  TempDir work_;
  RecordingClient client_;
  lsp::ThreadPool blocking_{"test-blocking-", 1, 4};
  BackendPtr backend_ = backend_new(client_, blocking_);
};

TEST_F(BackendTest, InitializeChoosesRoots) {
  struct Case {
    std::string params;
    std::vector<fs::path> roots;
  } cases[] = {
      {R"({"workspaceFolders":[{"uri":"file:///a","name":"a"},{"uri":"file:///b","name":"b"}],"rootUri":"file:///c"})",
       {"/a", "/b"}},
      {R"({"workspaceFolders":[],"rootUri":"file:///c"})", {"/c"}},
      {R"({"workspaceFolders":[{"uri":"untitled:x","name":"x"}],"rootUri":"file:///c"})", {"/c"}},
      {R"({"rootUri":"file:///c"})", {"/c"}},
      {R"({"rootUri":"https://example.com/c"})", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    init(c.params);
    EXPECT_EQ(backend_->workspace_roots->read_copy(), c.roots) << c.params;
  }
}

TEST_F(BackendTest, InitializeResultHasExactlyTheCapabilities) {
  auto result = init("{}");
  EXPECT_EQ(lsp::to_json(result), lsp::Json::parse(R"({
    "capabilities": {"textDocumentSync": 1,
                     "completionProvider": {"resolveProvider": false, "triggerCharacters": ["@", "/", "$"]}},
    "serverInfo": {"name": "tavro-lsp", "version": "0.1.0"}})"));
}

TEST_F(BackendTest, InitializedReportsTheRegistryCounts) {
  init(R"({"rootUri":")" + file_uri(work_.path()) + R"("})");
  run(initialized(backend_));
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "window/logMessage");
  EXPECT_EQ(sent[0].second, lsp::Json::parse(R"js({"type":3,"message":"tavro-lsp ready (2 prompts, 1 skills)"})js"));
}

TEST_F(BackendTest, DocumentsAreStoredAndChecked) {
  init(R"({"rootUri":")" + file_uri(work_.path()) + R"("})");
  work_.write("present.md", "x");
  const std::string uri = file_uri(work_.path() / "doc.md");
  open(uri, "/frobnicate\n@present.md @absent.md @lint", 4);
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& pub = sent[0].second;
  EXPECT_EQ(sent[0].first, "textDocument/publishDiagnostics");
  EXPECT_EQ(pub["uri"], uri);
  EXPECT_EQ(pub["version"], 4);
  ASSERT_EQ(pub["diagnostics"].size(), 2u);
  EXPECT_EQ(pub["diagnostics"][0]["message"], "Unknown slash command: /frobnicate");
  EXPECT_EQ(pub["diagnostics"][1]["message"], "File not found: absent.md");
  EXPECT_EQ(pub["diagnostics"][1]["range"], lsp::Json::parse(R"({"start":{"line":1,"character":12},"end":{"line":1,"character":22}})"));

  // Only the last change counts; an empty change list changes nothing.
  lsp::DidChangeTextDocumentParams change;
  change.text_document.uri = uri;
  change.text_document.version = 5;
  change.content_changes.resize(2);
  change.content_changes[0].text = "/zzz";
  change.content_changes[1].text = "/model";
  run(did_change(backend_, change));
  EXPECT_EQ((*get_document(backend_->documents, uri))->text(), "/model");
  auto after = client_.sent();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].second["diagnostics"], lsp::Json::array());
  EXPECT_EQ(after[1].second["version"], 5);

  change.text_document.version = 6;
  change.content_changes.clear();
  EXPECT_FALSE(did_change(backend_, change).valid());
  EXPECT_EQ((*get_document(backend_->documents, uri))->text(), "/model");

  run(did_close(backend_, lsp::DidCloseTextDocumentParams{{uri}}));
  EXPECT_FALSE(get_document(backend_->documents, uri).has_value());
  auto closed = client_.sent().back().second;
  EXPECT_EQ(closed, lsp::Json::parse(R"({"uri":")" + uri + R"(","diagnostics":[]})"));
}

// An executor that takes no work.
class RefusingPool : public lsp::Executor {
 public:
  void post(std::move_only_function<void()>) override { throw std::runtime_error("refused"); }
};

// When the lookups cannot be made, every mention that is not a skill counts
// as missing, the ones that exist included.
TEST_F(BackendTest, ALookupThatFailsReportsEveryMentionMissing) {
  init(R"({"rootUri":")" + file_uri(work_.path()) + R"("})");
  work_.write("present.md", "x");
  const std::string text = "@present.md @lint @absent.md";
  const std::vector<std::string> expected = {"File not found: present.md", "File not found: absent.md"};
  auto messages = [](const lsp::Json& pub) {
    std::vector<std::string> out;
    for (const auto& d : pub["diagnostics"]) out.push_back(d["message"]);
    return out;
  };

  backend_->path_exists = [](const fs::path&) -> bool { throw std::runtime_error("cannot look"); };
  open(file_uri(work_.path() / "throws.md"), text);

  RefusingPool refusing;
  RecordingClient client;
  auto refused = backend_new(client, refusing);
  refused->registry->replace(backend_->registry->read_copy());
  run(did_open(refused, lsp::DidOpenTextDocumentParams{{file_uri(work_.path() / "refused.md"), "markdown", 1, text}}));

  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(messages(sent[0].second), expected);
  auto refused_sent = client.sent();
  ASSERT_EQ(refused_sent.size(), 1u);
  EXPECT_EQ(messages(refused_sent[0].second), expected);
}

TEST_F(BackendTest, ADocumentWithoutAFolderGetsOnlyCommandDiagnostics) {
  init("{}");
  open("untitled:doc", "/frobnicate @absent.md");
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].second["diagnostics"].size(), 1u);
  EXPECT_EQ(sent[0].second["diagnostics"][0]["code"], "unknown-command");
}

TEST_F(BackendTest, DiagnosticsOfAClosedDocumentAreNotSent) {
  init("{}");
  const std::string uri = file_uri(work_.path() / "doc.md");
  // The close comes in before the open's check runs; the tasks then run in
  // arrival order, as on the notification lane.
  auto late = did_open(backend_, lsp::DidOpenTextDocumentParams{{uri, "markdown", 1, "/zzz"}});
  auto close = did_close(backend_, lsp::DidCloseTextDocumentParams{{uri}});
  run(std::move(late));
  EXPECT_TRUE(client_.sent().empty());
  run(std::move(close));
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, lsp::Json::parse(R"({"uri":")" + uri + R"(","diagnostics":[]})"));
}

// A change to one full text.
lsp::DidChangeTextDocumentParams change_to(const std::string& uri, int32_t version, std::string text) {
  lsp::DidChangeTextDocumentParams change;
  change.text_document.uri = uri;
  change.text_document.version = version;
  change.content_changes.push_back({std::nullopt, std::nullopt, std::move(text)});
  return change;
}

// A pair of texts whose checks differ: version 1 has two problems, version 2
// none. Whenever the check of version 1 runs, a publication that carries
// version 1 must hold version 1's problems, and the last one is version 2's.
TEST_F(BackendTest, APublicationHoldsTheDiagnosticsOfItsOwnVersion) {
  init(R"({"rootUri":")" + file_uri(work_.path()) + R"("})");
  const std::string first = "/frobnicate\n@no-such-file-k.txt";
  // The number of publications for the URI.
  auto check = [&](const std::string& uri, const std::string& label) -> size_t {
    std::vector<std::pair<int, size_t>> seen;
    for (const auto& [method, pub] : client_.sent()) {
      if (pub["uri"] != uri) continue;
      seen.emplace_back(pub["version"].get<int>(), pub["diagnostics"].size());
    }
    for (auto [version, count] : seen) {
      EXPECT_TRUE((version == 1 && count == 2) || (version == 2 && count == 0))
          << label << ": version " << version << " with " << count << " diagnostics";
    }
    EXPECT_TRUE(!seen.empty() && seen.back().first == 2) << label;
    return seen.size();
  };

  // Both messages read before either check runs, as when they come in one
  // write: the reader stores version 2 while version 1 waits on the lane.
  const std::string queued = file_uri(work_.path() / "queued.md");
  auto open_task = did_open(backend_, lsp::DidOpenTextDocumentParams{{queued, "markdown", 1, first}});
  auto change_task = did_change(backend_, change_to(queued, 2, "plain text"));
  run(std::move(open_task));
  run(std::move(change_task));
  check(queued, "queued");

  // Version 2 arrives while version 1's check waits on its file lookups.
  const std::string in_flight = file_uri(work_.path() / "in_flight.md");
  std::promise<void> looking;
  std::promise<void> stored;
  std::shared_future<void> stored_done = stored.get_future().share();
  std::atomic<bool> first_lookup{true};
  backend_->path_exists = [&](const fs::path& p) {
    if (first_lookup.exchange(false)) {
      looking.set_value();
      stored_done.wait();
    }
    return mention_path_exists(p);
  };
  auto checking = std::async(std::launch::async, [&] {
    return lsp::sync_wait(did_open(backend_, lsp::DidOpenTextDocumentParams{{in_flight, "markdown", 1, first}}));
  });
  looking.get_future().wait();
  auto later = did_change(backend_, change_to(in_flight, 2, "plain text"));
  stored.set_value();
  EXPECT_TRUE(checking.get().has_value());
  run(std::move(later));
  EXPECT_EQ(check(in_flight, "in flight"), 2u) << "a check under way still publishes";
}

// A change that comes while the text before it is still in use elsewhere,
// as by a slow completion that holds its snapshot: the check queued for the
// older text finds it alive but no longer stored, and publishes nothing.
TEST_F(BackendTest, AnOldTextKeptAliveAcrossAChangePublishesNothing) {
  init(R"({"rootUri":")" + file_uri(work_.path()) + R"("})");
  const std::string uri = file_uri(work_.path() / "doc.md");
  auto open_task = did_open(backend_, lsp::DidOpenTextDocumentParams{{uri, "markdown", 1, "/frobnicate"}});
  DocumentPtr in_use = *get_document(backend_->documents, uri);
  auto change_task = did_change(backend_, change_to(uri, 2, "/model"));
  run(std::move(open_task));
  run(std::move(change_task));
  auto sent = client_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second["version"], 2);
  EXPECT_EQ(sent[0].second["diagnostics"], lsp::Json::array());
  EXPECT_EQ(in_use->text(), "/frobnicate");
}

TEST_F(BackendTest, CompletionAnswers) {
  init(R"({"rootUri":")" + file_uri(work_.path()) + R"("})");
  const std::string uri = file_uri(work_.path() / "doc.md");
  open(uri, "/rev\nplain words\n/\r\nmid\n/\nx\n@");

  auto slash = complete(uri, 4, 1);
  ASSERT_TRUE(slash.has_value());
  EXPECT_TRUE(slash->is_incomplete);
  ASSERT_EQ(slash->items.size(), 22u);  // 20 built-ins and 2 prompt commands
  EXPECT_EQ(slash->items[0].label, "/model");
  EXPECT_EQ(slash->items[20].label, "/prompts:fix");
  EXPECT_EQ(slash->items[20].detail, "Fix the bug");

  auto crlf = complete(uri, 2, 1);
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(crlf->items.size(), 22u);

  auto at = complete(uri, 6, 1);
  ASSERT_TRUE(at.has_value());
  ASSERT_EQ(at->items.size(), 3u);  // one skill, two prompts, no files for an empty query
  EXPECT_EQ(at->items[0].label, "@lint");
  EXPECT_EQ(at->items[0].sort_text, "000000000004147483647");
  EXPECT_EQ(at->items[1].label, "/prompts:fix");
  EXPECT_EQ(at->items[1].sort_text, "100000000004147483647");

  auto rev = complete(uri, 0, 4);
  ASSERT_TRUE(rev.has_value());
  ASSERT_EQ(rev->items.size(), 1u);
  EXPECT_EQ(rev->items[0].text_edit->range, (lsp::Range{{0, 1}, {0, 4}}));

  EXPECT_FALSE(complete(uri, 1, 3).has_value());       // no token
  EXPECT_FALSE(complete(uri, 99, 0).has_value());      // past the last line
  EXPECT_FALSE(complete(uri + "x", 0, 1).has_value());  // not open
}

// Keeps the number of diagnostics of each publication and the ones at the
// chosen indices, so that a huge list need not be held.
class SamplingClient : public lsp::Client {
 public:
  explicit SamplingClient(std::vector<size_t> indices) : indices_(std::move(indices)) {}
  bool send_notification(std::string_view, lsp::Json params) override {
    const lsp::Json& diags = params["diagnostics"];
    counts.push_back(diags.size());
    for (size_t i : indices_) samples[i] = i < diags.size() ? diags[i] : lsp::Json();
    return true;
  }
  std::vector<size_t> counts;
  std::map<size_t, lsp::Json> samples;

 private:
  std::vector<size_t> indices_;
};

lsp::Json diagnostic_json(uint32_t line, uint32_t start, uint32_t end, int severity, const std::string& code,
                          const std::string& message) {
  return lsp::to_json(lsp::Diagnostic{{{line, start}, {line, end}}, severity, code, "tavro", message});
}

TEST(BackendLargeDocuments, MillionByteLineOfMentions) {
  TempDir folder;
  SamplingClient client({0, 1, 123456, 199999});
  lsp::ThreadPool blocking("test-blocking-", 1, 4);
  auto backend = backend_new(client, blocking);
  // 200k mentions of five bytes: "@x", a two-byte letter, a space. Each
  // takes four UTF-16 units, and none names an existing file.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "@x\xC3\xA9 ";
  ASSERT_EQ(text.size(), 1000000u);
  const std::string uri = file_uri(folder.path() / "doc.md");
  auto doc = insert_document(backend->documents, uri, text);
  ASSERT_TRUE(lsp::sync_wait(publish_diagnostics(backend, uri, doc, 1)).has_value());

  ASSERT_EQ(client.counts, std::vector<size_t>{200000});
  const std::string message = "File not found: x\xC3\xA9";
  for (uint32_t i : {0u, 1u, 123456u, 199999u}) {
    EXPECT_EQ(client.samples[i], diagnostic_json(0, 4 * i, 4 * i + 3, 2, "missing-file", message)) << i;
  }
}

TEST(BackendLargeDocuments, LongTokensAgainst2000Prompts) {
  TempDir folder;
  SamplingClient client({0, 1, 2});
  lsp::ThreadPool blocking("test-blocking-", 1, 4);
  auto backend = backend_new(client, blocking);
  Registry registry;
  for (int i = 0; i < 2000; ++i) registry.prompts.push_back({"p" + std::to_string(i), std::nullopt});
  backend->registry->replace(std::make_shared<const Registry>(std::move(registry)));

  const std::string slash(400000, 'q');
  const std::string mention(400000, 'p');
  const std::string text = "/" + slash + "\n/prompts:p1999\n/zzz \xC3\xA9\n/mod\n@" + mention + "\n";
  const std::string uri = file_uri(folder.path() / "doc.md");
  auto doc = insert_document(backend->documents, uri, text);
  ASSERT_TRUE(lsp::sync_wait(publish_diagnostics(backend, uri, doc, 7)).has_value());

  // The known prompt command and the prefix of model pass; the mention is
  // looked up (its name is too long for any file) and is missing.
  ASSERT_EQ(client.counts, std::vector<size_t>{3});
  EXPECT_EQ(client.samples[0], diagnostic_json(0, 0, 400001, 1, "unknown-command", "Unknown slash command: /" + slash));
  EXPECT_EQ(client.samples[1], diagnostic_json(2, 0, 4, 1, "unknown-command", "Unknown slash command: /zzz"));
  EXPECT_EQ(client.samples[2], diagnostic_json(4, 0, 400001, 2, "missing-file", "File not found: " + mention));

  // Completion on either token matches no name, and answers.
  auto on_slash = lsp::sync_wait(handle_completion(backend, lsp::CompletionParams{{uri}, {0, 400001}}));
  ASSERT_TRUE(on_slash.has_value());
  EXPECT_FALSE(on_slash->has_value());
  auto on_mention = lsp::sync_wait(handle_completion(backend, lsp::CompletionParams{{uri}, {4, 400001}}));
  ASSERT_TRUE(on_mention.has_value() && on_mention->has_value());
  EXPECT_TRUE((*on_mention)->items.empty());
}

}  // namespace
}  // namespace tavro
