// The server state that every handler shares, and the LSP surface: each
// handler turns one protocol message into calls on the core.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/lsp/src/protocol.h"
#include "platform/lsp/src/server.h"
#include "platform/lsp/src/task.h"
#include "src/diagnostics.h"
#include "src/documents.h"
#include "src/file_search.h"
#include "src/registry.h"
#include "src/rw_lock.h"

namespace tavro {

using RegistrySnapshot = std::shared_ptr<const Registry>;

struct Backend {
  Backend(lsp::Client& c, lsp::Executor& b)
      : client(c),
        registry(std::make_shared<RwLock<RegistrySnapshot>>(std::make_shared<const Registry>())),
        workspace_roots(std::make_shared<RwLock<std::vector<std::filesystem::path>>>()),
        pickers(std::make_shared<PickerMap>()),
        blocking(b),
        path_exists(mention_path_exists) {}

  lsp::Client& client;
  DocumentStore documents;
  // Readers copy the snapshot pointer under the lock; initialize replaces it.
  std::shared_ptr<RwLock<RegistrySnapshot>> registry;
  std::shared_ptr<RwLock<std::vector<std::filesystem::path>>> workspace_roots;
  std::shared_ptr<PickerMap> pickers;
  lsp::Executor& blocking;  // the runtime's pool for blocking calls
  // Whether a mention's path names a file or folder; a seam for tests.
  std::function<bool(const std::filesystem::path&)> path_exists;
};

using BackendPtr = std::shared_ptr<Backend>;

BackendPtr backend_new(lsp::Client& client, lsp::Executor& blocking);

// Registers every handled method with the framework.
void register_methods(lsp::Server& server, const BackendPtr& backend);

lsp::Task<lsp::InitializeResult> initialize(BackendPtr backend, lsp::InitializeParams params);
lsp::Task<void> initialized(BackendPtr backend);
lsp::Task<std::nullptr_t> shutdown(BackendPtr backend);

// Document handlers store or drop the text at once; the task they return
// publishes the diagnostics of that text, or nothing when a later message
// has replaced or closed it before the task runs.
lsp::Task<void> did_open(const BackendPtr& backend, lsp::DidOpenTextDocumentParams params);
lsp::Task<void> did_change(const BackendPtr& backend, lsp::DidChangeTextDocumentParams params);
lsp::Task<void> did_close(const BackendPtr& backend, lsp::DidCloseTextDocumentParams params);

// Checks this text of the document and sends the result with the version
// of the message that stored it.
lsp::Task<void> publish_diagnostics(BackendPtr backend, std::string uri, DocumentPtr doc,
                                    std::optional<int32_t> version);

lsp::Task<std::optional<lsp::CompletionList>> handle_completion(BackendPtr backend, lsp::CompletionParams params);

}  // namespace tavro
