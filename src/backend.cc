// Lifecycle, document and completion handlers. Locks are held only to copy
// or replace a value, one at a time; the handlers log nothing.
#include "src/backend.h"

#include <fmt/format.h>
#include <malloc.h>

#include "platform/text/src/utf8.h"
#include "src/completion.h"
#include "src/diagnostics.h"
#include "src/fuzzy.h"
#include "src/tokens.h"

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
  RegistrySnapshot registry = std::make_shared<const Registry>(load_registry(roots));
  backend->registry->replace(std::move(registry));
  co_return initialize_result();
}

lsp::Task<void> initialized(BackendPtr backend) {
  backend->registry->with_read([&](const RegistrySnapshot& snapshot) {
    const Registry& r = *snapshot;
    backend->client.send_notification(
        "window/logMessage",
        lsp::to_json(lsp::LogMessageParams{
            lsp::message_type::Info,
            fmt::format("tavro-lsp ready ({} prompts, {} skills)", r.prompts.size(), r.skills.size())}));
  });
  co_return;
}

lsp::Task<std::nullptr_t> shutdown(BackendPtr) { co_return nullptr; }

namespace {

// A document's diagnostics are sent as its latest state: one that a slow
// client has not read yet gives way to the newer one.
void send_diagnostics(Backend& backend, const std::string& uri, lsp::JsonText params) {
  backend.client.send_latest_notification_text("textDocument/publishDiagnostics", uri, std::move(params));
}

// Past this size a document's text, its line table and its publication are
// worth handing back to the system once they are freed.
constexpr size_t kLargeText = 1u << 20;

bool is_large(const std::optional<DocumentPtr>& doc) { return doc && (*doc)->text().size() >= kLargeText; }

// Freed blocks of a large document stay in malloc's arenas, and would stay
// resident for the rest of the session; give their pages back.
void release_freed_memory() { malloc_trim(0); }

// The stored text while the map still holds it under the URI; null once a
// later change has replaced it or the document has closed, since the
// message that did so publishes in its turn.
DocumentPtr still_stored(const DocumentStore& documents, const std::string& uri,
                         const std::weak_ptr<const Document>& stored) {
  DocumentPtr doc = stored.lock();
  if (!doc) return nullptr;
  auto current = get_document(documents, uri);
  return current && *current == doc ? doc : nullptr;
}

// The check works on the text its message stored, so a publication's
// diagnostics and version always come from one text. The queued task holds
// that text weakly, so that a burst of changes behind a slow check does not
// keep every text of the burst alive. The trims run in the task, on the
// notification lane, not on the reader: before the check, for what reading
// the message freed, and after it.
lsp::Task<void> publish_then_release(BackendPtr backend, std::string uri, std::weak_ptr<const Document> stored,
                                     std::optional<int32_t> version, bool release) {
  if (release) release_freed_memory();
  {
    // Its frame, with everything the check held, is gone before the trim.
    if (DocumentPtr doc = still_stored(backend->documents, uri, stored)) {
      auto publish = publish_diagnostics(backend, std::move(uri), std::move(doc), version);
      co_await std::move(publish);
    }
  }
  if (release) release_freed_memory();
}

lsp::Task<void> publish_empty(BackendPtr backend, std::string uri, bool release) {
  if (release) release_freed_memory();
  send_diagnostics(*backend, uri, lsp::PublishDiagnosticsWriter(uri).finish(std::nullopt));
  co_return;
}

// Stores the text at once; the task publishes, with the trims when the
// text before or the text now is large.
lsp::Task<void> store_and_publish(const BackendPtr& backend, std::string uri, std::string text,
                                  std::optional<int32_t> version) {
  const bool release = is_large(get_document(backend->documents, uri)) || text.size() >= kLargeText;
  std::weak_ptr<const Document> stored = insert_document(backend->documents, uri, std::move(text));
  return publish_then_release(backend, std::move(uri), std::move(stored), version, release);
}

}  // namespace

lsp::Task<void> did_open(const BackendPtr& backend, lsp::DidOpenTextDocumentParams params) {
  auto& doc = params.text_document;
  return store_and_publish(backend, std::move(doc.uri), std::move(doc.text), doc.version);
}

lsp::Task<void> did_change(const BackendPtr& backend, lsp::DidChangeTextDocumentParams params) {
  if (params.content_changes.empty()) return {};
  return store_and_publish(backend, std::move(params.text_document.uri),
                           std::move(params.content_changes.back().text), params.text_document.version);
}

lsp::Task<void> did_close(const BackendPtr& backend, lsp::DidCloseTextDocumentParams params) {
  const bool release = is_large(get_document(backend->documents, params.text_document.uri));
  remove_document(backend->documents, params.text_document.uri);
  return publish_empty(backend, std::move(params.text_document.uri), release);
}

lsp::Task<void> publish_diagnostics(BackendPtr backend, std::string uri, DocumentPtr doc,
                                    std::optional<int32_t> version) {
  RegistrySnapshot registry = backend->registry->read_copy();
  auto folder = document_dir(uri);
  const text::Document& d = *doc;
  // Written as it is found: unknown commands first, then missing files.
  lsp::PublishDiagnosticsWriter out(uri);
  for_each_unknown_command(d, *registry, [&out](const lsp::Diagnostic& diagnostic) { out.add(diagnostic); });
  if (folder) {
    // One after another on the blocking pool; a failed task counts every
    // mention as missing.
    auto lookups = lsp::spawn_blocking(backend->blocking, [&] {
      return missing_mentions(d.text(), *registry, *folder, backend->path_exists);
    });
    auto missing = co_await lookups;
    if (!missing) missing = missing_mentions(d.text(), *registry, *folder, [](const auto&) { return false; });
    // Mentions come in text order: one forward pass gives all their positions.
    text::PositionCursor positions(d);
    for (TokenSpan mention : *missing) out.add(missing_file_diagnostic(positions, d.text(), mention));
  }
  send_diagnostics(*backend, uri, std::move(out).finish(version));
}

namespace {

constexpr size_t kFileResultLimit = 50;

std::vector<FileSearchResult> find_files(const std::shared_ptr<PickerMap>& pickers, const std::filesystem::path& base,
                                         const std::string& query) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(base, ec);
  if (ec) return {};
  auto handle = picker_for_dir(*pickers, canonical);
  if (!handle) return {};
  return search_files(*handle, query, kFileResultLimit);
}

}  // namespace

lsp::Task<std::optional<lsp::CompletionList>> handle_completion(BackendPtr backend, lsp::CompletionParams params) {
  const std::string& uri = params.text_document.uri;
  auto doc = get_document(backend->documents, uri);
  if (!doc) co_return std::nullopt;
  RegistrySnapshot registry = backend->registry->read_copy();
  std::optional<std::filesystem::path> base = document_dir(uri);
  if (!base) {
    auto roots = backend->workspace_roots->read_copy();
    if (!roots.empty()) base = roots.front();
  }
  const text::Document& d = **doc;
  auto offset = d.position_to_offset(params.position.line, params.position.character);
  if (!offset) co_return std::nullopt;
  auto token = token_at_cursor(d.text(), *offset, prompt_names(*registry));
  if (!token) co_return std::nullopt;

  if (const Slash* slash = std::get_if<Slash>(&*token)) {
    auto range = d.range_from_offsets(slash->start, slash->end);
    co_return lsp::CompletionList{true, slash_command_items(slash->name, registry->prompts, range)};
  }

  const Mention& mention = std::get<Mention>(*token);
  auto range = d.range_from_offsets(mention.start, mention.end);
  lsp::CompletionList list{true, {}};
  const FuzzyQuery query(mention.query);
  for (const SkillEntry& skill : registry->skills) {
    if (auto score = skill_match(skill, query)) list.items.push_back(skill_item(skill, *score, range));
  }
  for (const PromptEntry& prompt : registry->prompts) {
    if (auto m = fuzzy_match(prompt.name, query)) list.items.push_back(prompt_mention_item(prompt, m->score, range));
  }
  if (base && !text::trim_white_space(mention.query).empty()) {
    auto search = lsp::spawn_blocking(backend->blocking, [pickers = backend->pickers, folder = *base,
                                                         query = mention.query] {
      return find_files(pickers, folder, query);
    });
    auto results = co_await search;
    if (results) {
      // A file edit replaces the text after the "@". With the cursor on the
      // "@" itself that range would not hold the cursor, and clients drop
      // such items, so the edit takes the "@" in as well.
      const bool on_trigger = *offset < mention.query_start;
      auto query_range = d.range_from_offsets(on_trigger ? mention.start : mention.query_start, mention.end);
      for (const auto& r : *results) list.items.push_back(file_item(r, query_range, on_trigger));
    }
  }
  co_return list;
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
