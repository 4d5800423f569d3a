// Lifecycle, document and completion handlers. Locks are held only to copy
// or replace a value, one at a time; the handlers log nothing.
#include "src/backend.h"

#include <fmt/format.h>

namespace tavro {

namespace {

constexpr const char* kServerName = "tavro-lsp";
constexpr const char* kServerVersion = "0.1.0";

lsp::InitializeResult initialize_result() {
  lsp::InitializeResult r;
  r.capabilities.text_document_sync = 1;  // full text on every change
  r.capabilities.completion_provider = lsp::CompletionOptions{false, std::vector<std::string>{"@", "/", "$"}};
  r.server_info = lsp::ServerInfo{kServerName, kServerVersion};
  return r;
}

std::vector<std::filesystem::path> workspace_roots_of(const lsp::InitializeParams& params) {
  std::vector<std::filesystem::path> roots;
  if (params.workspace_folders) {
    for (const auto& folder : *params.workspace_folders) {
      if (auto p = uri_to_path(folder.uri)) roots.push_back(std::move(*p));
    }
  }
  if (roots.empty() && params.root_uri) {
    if (auto p = uri_to_path(*params.root_uri)) roots.push_back(std::move(*p));
  }
  return roots;
}

}  // namespace

BackendPtr backend_new(lsp::Client& client, lsp::Executor& blocking) {
  return std::make_shared<Backend>(client, blocking);
}

lsp::Task<lsp::InitializeResult> initialize(BackendPtr backend, lsp::InitializeParams params) {
  auto roots = workspace_roots_of(params);
  backend->workspace_roots->replace(roots);
  Registry registry = load_registry(roots);
  backend->registry->replace(std::move(registry));
  co_return initialize_result();
}

lsp::Task<void> initialized(BackendPtr backend) {
  backend->registry->with_read([&](const Registry& r) {
    backend->client.send_notification(
        "window/logMessage",
        lsp::to_json(lsp::LogMessageParams{
            lsp::message_type::Info,
            fmt::format("tavro-lsp ready ({} prompts, {} skills)", r.prompts.size(), r.skills.size())}));
  });
  co_return;
}

lsp::Task<std::nullptr_t> shutdown(BackendPtr) { co_return nullptr; }

lsp::Task<void> did_open(const BackendPtr& backend, lsp::DidOpenTextDocumentParams params) {
  auto& doc = params.text_document;
  insert_document(backend->documents, doc.uri, std::move(doc.text));
  return publish_diagnostics(backend, doc.uri, doc.version);
}

lsp::Task<void> did_change(const BackendPtr& backend, lsp::DidChangeTextDocumentParams params) {
  if (params.content_changes.empty()) return {};
  insert_document(backend->documents, params.text_document.uri, std::move(params.content_changes.back().text));
  return publish_diagnostics(backend, params.text_document.uri, params.text_document.version);
}

namespace {
lsp::Task<void> publish_empty(BackendPtr backend, std::string uri) {
  backend->client.send_notification("textDocument/publishDiagnostics",
                                    lsp::to_json(lsp::PublishDiagnosticsParams{std::move(uri), {}, std::nullopt}));
  co_return;
}
}  // namespace

lsp::Task<void> did_close(const BackendPtr& backend, lsp::DidCloseTextDocumentParams params) {
  remove_document(backend->documents, params.text_document.uri);
  return publish_empty(backend, std::move(params.text_document.uri));
}

void register_methods(lsp::Server& server, const BackendPtr& backend) {
  server.on_request<lsp::InitializeParams, lsp::InitializeResult>(
      "initialize", [backend](lsp::InitializeParams p, lsp::RequestContext) { return initialize(backend, std::move(p)); });
  server.on_request<lsp::NoParams, std::nullptr_t>(
      "shutdown", [backend](lsp::NoParams, lsp::RequestContext) { return shutdown(backend); });
  server.on_request<lsp::CompletionParams, std::optional<lsp::CompletionList>>(
      "textDocument/completion",
      [backend](lsp::CompletionParams p, lsp::RequestContext) { return handle_completion(backend, std::move(p)); });
  server.on_notification<lsp::NoParams>("initialized", [backend](lsp::NoParams) { return initialized(backend); });
  server.on_notification<lsp::DidOpenTextDocumentParams>(
      "textDocument/didOpen", [backend](lsp::DidOpenTextDocumentParams p) { return did_open(backend, std::move(p)); });
  server.on_notification<lsp::DidChangeTextDocumentParams>(
      "textDocument/didChange",
      [backend](lsp::DidChangeTextDocumentParams p) { return did_change(backend, std::move(p)); });
  server.on_notification<lsp::DidCloseTextDocumentParams>(
      "textDocument/didClose",
      [backend](lsp::DidCloseTextDocumentParams p) { return did_close(backend, std::move(p)); });
}

}  // namespace tavro
