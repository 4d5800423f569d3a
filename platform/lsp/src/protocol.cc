// JSON forms of the protocol records, field names as the protocol spells
// them.
#include "platform/lsp/src/protocol.h"

namespace text {

// Position and Range are read from the protocol's "line"/"character" and "start"/"end" keys; each
// decode returns the reader's ok() after the whole chain.
bool decode(const nlohmann::json& j, Position& out) {
  return lsp::ObjectReader(j).required("line", out.line).required("character", out.character).ok();
}

bool decode(const nlohmann::json& j, Range& out) {
  return lsp::ObjectReader(j).required("start", out.start).required("end", out.end).ok();
}

nlohmann::json to_json(const Position& p) { return {{"line", p.line}, {"character", p.character}}; }

nlohmann::json to_json(const Range& r) { return {{"start", to_json(r.start)}, {"end", to_json(r.end)}}; }

}  // namespace text

namespace lsp {

// Accepts any JSON, including null, arrays and scalars, and leaves the record untouched.
bool decode(const Json&, NoParams&) { return true; }

bool decode(const Json& j, TextDocumentIdentifier& out) { return ObjectReader(j).required("uri", out.uri).ok(); }

bool decode(const Json& j, VersionedTextDocumentIdentifier& out) {
  return ObjectReader(j).required("uri", out.uri).required("version", out.version).ok();
}

bool decode(const Json& j, TextDocumentItem& out) {
  return ObjectReader(j)
      .required("uri", out.uri)
      .optional("languageId", out.language_id)
      .required("version", out.version)
      .required("text", out.text)
      .ok();
}

bool decode(const Json& j, DidOpenTextDocumentParams& out) {
  return ObjectReader(j).required("textDocument", out.text_document).ok();
}

bool decode(const Json& j, TextDocumentContentChangeEvent& out) {
  return ObjectReader(j)
      .optional("range", out.range)
      .optional("rangeLength", out.range_length)
      .required("text", out.text)
      .ok();
}

bool decode(const Json& j, DidChangeTextDocumentParams& out) {
  return ObjectReader(j)
      .required("textDocument", out.text_document)
      .required("contentChanges", out.content_changes)
      .ok();
}

bool decode(const Json& j, DidCloseTextDocumentParams& out) {
  return ObjectReader(j).required("textDocument", out.text_document).ok();
}

bool decode(const Json& j, WorkspaceFolder& out) {
  return ObjectReader(j).required("uri", out.uri).optional("name", out.name).ok();
}

bool decode(const Json& j, InitializeParams& out) {
  return ObjectReader(j).optional("workspaceFolders", out.workspace_folders).optional("rootUri", out.root_uri).ok();
}

bool decode(const Json& j, CompletionParams& out) {
  return ObjectReader(j).required("textDocument", out.text_document).required("position", out.position).ok();
}

// The id must also be a string or an integer. A float, boolean or null id fails the decode, and
// the server then drops the cancel without a reply.
bool decode(const Json& j, CancelParams& out) {
  if (!ObjectReader(j).required("id", out.id).ok()) return false;
  return out.id.is_string() || out.id.is_number_integer();
}

// Only options that are set are written, so a default CompletionOptions encodes as {}. A
// resolve_provider set to false is still written as false.
Json to_json(const CompletionOptions& o) {
  Json j = Json::object();
  if (o.resolve_provider) j["resolveProvider"] = *o.resolve_provider;
  if (o.trigger_characters) j["triggerCharacters"] = *o.trigger_characters;
  return j;
}

Json to_json(const ServerCapabilities& c) {
  Json j = Json::object();
  if (c.text_document_sync) j["textDocumentSync"] = *c.text_document_sync;
  if (c.completion_provider) j["completionProvider"] = to_json(*c.completion_provider);
  return j;
}

Json to_json(const ServerInfo& i) {
  Json j{{"name", i.name}};
  if (i.version) j["version"] = *i.version;
  return j;
}

Json to_json(const InitializeResult& r) {
  Json j{{"capabilities", to_json(r.capabilities)}};
  if (r.server_info) j["serverInfo"] = to_json(*r.server_info);
  return j;
}

Json to_json(const TextEdit& e) { return Json{{"range", to_json(e.range)}, {"newText", e.new_text}}; }

Json to_json(const CompletionItem& i) {
  Json j{{"label", i.label}};
  if (i.kind) j["kind"] = *i.kind;
  if (i.detail) j["detail"] = *i.detail;
  if (i.sort_text) j["sortText"] = *i.sort_text;
  if (i.filter_text) j["filterText"] = *i.filter_text;
  if (i.text_edit) j["textEdit"] = to_json(*i.text_edit);
  return j;
}

// The items array is built explicitly so that an empty list still encodes as "items":[].
// isIncomplete is always written.
Json to_json(const CompletionList& l) {
  Json items = Json::array();
  for (const auto& i : l.items) items.push_back(to_json(i));
  return Json{{"isIncomplete", l.is_incomplete}, {"items", std::move(items)}};
}

// The message key is always written, even when empty. Range and message are the only keys every
// diagnostic has.
Json to_json(const Diagnostic& d) {
  Json j{{"range", to_json(d.range)}};
  if (d.severity) j["severity"] = *d.severity;
  if (d.code) j["code"] = *d.code;
  if (d.source) j["source"] = *d.source;
  j["message"] = d.message;
  return j;
}

Json to_json(const PublishDiagnosticsParams& p) {
  Json diags = Json::array();
  for (const auto& d : p.diagnostics) diags.push_back(to_json(d));
  Json j{{"uri", p.uri}, {"diagnostics", std::move(diags)}};
  if (p.version) j["version"] = *p.version;
  return j;
}

Json to_json(const LogMessageParams& p) { return Json{{"type", p.type}, {"message", p.message}}; }

// Keys in the order a dump of the tree writes them: sorted.
namespace {
void write_json(JsonText& out, const Position& p) {
  out.raw("{\"character\":");
  out.number(p.character);
  out.raw(",\"line\":");
  out.number(p.line);
  out.raw("}");
}
}  // namespace

// Keys go out in sorted order: code, message, range, severity, source. Message is always present
// and always follows code, so code ends with a comma and the optional keys after message begin
// with one. The range writes end before start for the same reason.
void write_json(JsonText& out, const Diagnostic& d) {
  out.raw("{");
  if (d.code) {
    out.raw("\"code\":");
    out.string(*d.code);
    out.raw(",");
  }
  out.raw("\"message\":");
  out.string(d.message);
  out.raw(",\"range\":{\"end\":");
  write_json(out, d.range.end);
  out.raw(",\"start\":");
  write_json(out, d.range.start);
  out.raw("}");
  if (d.severity) {
    out.raw(",\"severity\":");
    out.number(*d.severity);
  }
  if (d.source) {
    out.raw(",\"source\":");
    out.string(*d.source);
  }
  out.raw("}");
}

// The object opens with "diagnostics", the first key in sorted order, before "uri" and "version".
// add() fills the array and finish() closes it.
PublishDiagnosticsWriter::PublishDiagnosticsWriter(std::string uri) : uri_(std::move(uri)) {
  text_.raw("{\"diagnostics\":[");
}

// empty_ tells whether a separator is due. The first add writes none, so three adds give
// [d1,d2,d3].
void PublishDiagnosticsWriter::add(const Diagnostic& d) {
  if (!empty_) text_.raw(",");
  empty_ = false;
  write_json(text_, d);
}

// This is callable only on an rvalue, because the text is moved out and the writer is spent. With
// no adds and no version it yields {"diagnostics":[],"uri":<uri>}, the same as the dump of a
// record with an empty list.
JsonText PublishDiagnosticsWriter::finish(std::optional<int32_t> version) && {
  text_.raw("],\"uri\":");
  text_.string(uri_);
  if (version) {
    text_.raw(",\"version\":");
    text_.number(*version);
  }
  text_.raw("}");
  return std::move(text_);
}

}  // namespace lsp
