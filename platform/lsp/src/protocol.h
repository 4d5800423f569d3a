// The protocol records the server reads and writes, each with its JSON
// form beside it. Encoders leave absent fields out instead of writing null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/lsp/src/json_io.h"
#include "platform/lsp/src/json_text.h"
#include "platform/text/src/document.h"

// The position records are the text layer's own; their JSON forms live in
// its namespace so that argument-dependent lookup finds them.
namespace text {
bool decode(const nlohmann::json& j, Position& out);
bool decode(const nlohmann::json& j, Range& out);
nlohmann::json to_json(const Position& p);
nlohmann::json to_json(const Range& r);
}  // namespace text

namespace lsp {

using Position = text::Position;
using Range = text::Range;
using text::decode;
using text::to_json;

// --- incoming -------------------------------------------------------------

// Accepts any params, including none: for methods that read nothing.
struct NoParams {};

struct TextDocumentIdentifier {
  std::string uri;
};

struct VersionedTextDocumentIdentifier {
  std::string uri;
  int32_t version = 0;
};

struct TextDocumentItem {
  std::string uri;
  std::string language_id;
  int32_t version = 0;
  std::string text;
};

struct DidOpenTextDocumentParams {
  TextDocumentItem text_document;
};

struct TextDocumentContentChangeEvent {
  std::optional<Range> range;
  std::optional<uint32_t> range_length;
  std::string text;
};

struct DidChangeTextDocumentParams {
  VersionedTextDocumentIdentifier text_document;
  std::vector<TextDocumentContentChangeEvent> content_changes;
};

struct DidCloseTextDocumentParams {
  TextDocumentIdentifier text_document;
};

struct WorkspaceFolder {
  std::string uri;
  std::string name;
};

// Only what the server reads; the client's capabilities and options are
// accepted whatever their shape.
struct InitializeParams {
  std::optional<std::vector<WorkspaceFolder>> workspace_folders;
  std::optional<std::string> root_uri;
};

struct CompletionParams {
  TextDocumentIdentifier text_document;
  Position position;
};

struct CancelParams {
  Json id;  // an integer or a string
};

bool decode(const Json& j, NoParams& out);
bool decode(const Json& j, TextDocumentIdentifier& out);
bool decode(const Json& j, VersionedTextDocumentIdentifier& out);
bool decode(const Json& j, TextDocumentItem& out);
bool decode(const Json& j, DidOpenTextDocumentParams& out);
bool decode(const Json& j, TextDocumentContentChangeEvent& out);
bool decode(const Json& j, DidChangeTextDocumentParams& out);
bool decode(const Json& j, DidCloseTextDocumentParams& out);
bool decode(const Json& j, WorkspaceFolder& out);
bool decode(const Json& j, InitializeParams& out);
bool decode(const Json& j, CompletionParams& out);
bool decode(const Json& j, CancelParams& out);

// --- outgoing -------------------------------------------------------------

struct CompletionOptions {
  std::optional<bool> resolve_provider;
  std::optional<std::vector<std::string>> trigger_characters;
};

struct ServerCapabilities {
  std::optional<int> text_document_sync;  // TextDocumentSyncKind
  std::optional<CompletionOptions> completion_provider;
};

struct ServerInfo {
  std::string name;
  std::optional<std::string> version;
};

struct InitializeResult {
  ServerCapabilities capabilities;
  std::optional<ServerInfo> server_info;
};

struct TextEdit {
  Range range;
  std::string new_text;
};

namespace completion_item_kind {
constexpr int Function = 3;
constexpr int Value = 12;
constexpr int File = 17;
constexpr int Reference = 18;
constexpr int Event = 23;
}  // namespace completion_item_kind

struct CompletionItem {
  std::string label;
  std::optional<int> kind;
  std::optional<std::string> detail;
  std::optional<std::string> sort_text;
  std::optional<std::string> filter_text;
  std::optional<TextEdit> text_edit;
};

struct CompletionList {
  bool is_incomplete = false;
  std::vector<CompletionItem> items;
};

namespace diagnostic_severity {
constexpr int Error = 1;
constexpr int Warning = 2;
}  // namespace diagnostic_severity

struct Diagnostic {
  Range range;
  std::optional<int> severity;
  std::optional<std::string> code;
  std::optional<std::string> source;
  std::string message;
};

struct PublishDiagnosticsParams {
  std::string uri;
  std::vector<Diagnostic> diagnostics;
  std::optional<int32_t> version;
};

namespace message_type {
constexpr int Error = 1;
constexpr int Warning = 2;
constexpr int Info = 3;
constexpr int Log = 4;
}  // namespace message_type

struct LogMessageParams {
  int type = message_type::Info;
  std::string message;
};

inline Json to_json(std::nullptr_t) { return nullptr; }
inline Json to_json(const Json& j) { return j; }
Json to_json(const CompletionOptions& o);
Json to_json(const ServerCapabilities& c);
Json to_json(const ServerInfo& i);
Json to_json(const InitializeResult& r);
Json to_json(const TextEdit& e);
Json to_json(const CompletionItem& i);
Json to_json(const CompletionList& l);
Json to_json(const Diagnostic& d);
Json to_json(const PublishDiagnosticsParams& p);
Json to_json(const LogMessageParams& p);

template <class T>
Json to_json(const std::optional<T>& v) {
  return v ? to_json(*v) : Json(nullptr);
}

// Appends the text that to_json(d).dump() gives.
void write_json(JsonText& out, const Diagnostic& d);

// The params of textDocument/publishDiagnostics written one diagnostic at a
// time, the same text as to_json of the whole record dumps: a huge list
// costs its bytes, not a tree of values.
class PublishDiagnosticsWriter {
 public:
  explicit PublishDiagnosticsWriter(std::string uri);
  void add(const Diagnostic& d);
  JsonText finish(std::optional<int32_t> version) &&;

 private:
  std::string uri_;
  JsonText text_;
  bool empty_ = true;
};

}  // namespace lsp
