// Publish time against size for hostile documents: a line of mentions, one long
// slash token and many unknown commands; linear code keeps time per byte flat.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/lsp/src/thread_pool.h"
#include "src/backend.h"

namespace {

// Encodes every notification as the writer would, and keeps only its size.
class EncodingClient : public lsp::Client {
 public:
  bool send_notification(std::string_view, lsp::Json params) override {
    bytes_ += params.dump().size();
    return true;
  }
  bool send_notification_text(std::string_view, lsp::JsonText params) override {
    bytes_ += params.size();
    return true;
  }
  size_t bytes() const { return bytes_; }

 private:
  std::atomic<size_t> bytes_{0};
};

// A scratch folder for the documents, so that every mention is looked up
// and missing.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-bench-XXXXXX").string();
    return std::filesystem::path(mkdtemp(tmpl.data()));
  }();
  return dir;
}

tavro::Registry prompts(size_t n) {
  tavro::Registry r;
  for (size_t i = 0; i < n; ++i) r.prompts.push_back({"prompt-" + std::to_string(i), std::nullopt});
  return r;
}

void publish(benchmark::State& state, const std::string& text, tavro::Registry registry) {
  EncodingClient client;
  lsp::ThreadPool blocking("bench-blocking-", 1, 4);
  auto backend = tavro::backend_new(client, blocking);
  backend->registry->replace(std::make_shared<const tavro::Registry>(std::move(registry)));
  const std::string uri = "file://" + (scratch() / "doc.md").string();
  const tavro::DocumentPtr doc = tavro::insert_document(backend->documents, uri, text);
  for (auto _ : state) {
    auto out = lsp::sync_wait(tavro::publish_diagnostics(backend, uri, doc, 1));
    if (!out) state.SkipWithError("publish failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
  state.counters["out_MB"] = static_cast<double>(client.bytes()) / static_cast<double>(state.iterations()) / 1e6;
}

// n mentions of five bytes each ("@x", a two-byte letter, a space), so a
// line of 200k mentions is 1 MB.
void BM_PublishMentionsOnOneLine(benchmark::State& state) {
  std::string text;
  const auto n = static_cast<size_t>(state.range(0));
  text.reserve(5 * n);
  for (size_t i = 0; i < n; ++i) text += "@x\xC3\xA9 ";
  publish(state, text, {});
}

// One slash token of n bytes at the start of the only line.
void BM_PublishSlashTokenAgainst2000Prompts(benchmark::State& state) {
  std::string text = "/" + std::string(static_cast<size_t>(state.range(0)), 'q') + "\n";
  publish(state, text, prompts(2000));
}

// n bytes of short lines "/zq" and a number: each is an unknown command,
// checked against every built-in and every one of 2000 prompt names.
void BM_PublishSlashLinesAgainst2000Prompts(benchmark::State& state) {
  std::string text;
  const auto n = static_cast<size_t>(state.range(0));
  for (size_t i = 0; text.size() < n; ++i) text += "/zq" + std::to_string(i % 1000) + "\n";
  publish(state, text, prompts(2000));
}

BENCHMARK(BM_PublishMentionsOnOneLine)
    ->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PublishSlashTokenAgainst2000Prompts)
    ->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(BM_PublishSlashLinesAgainst2000Prompts)
    ->Arg(125000)->Arg(250000)->Arg(500000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return 0;
}
