// Diagnostics builders and the mention path rules.
#include "src/diagnostics.h"

#include <system_error>

#include "platform/paths/src/native.h"
#include "platform/paths/src/windows.h"

namespace tavro {

namespace {
// The source name carried by every diagnostic built here; it is copied into a fresh string for
// each one.
constexpr const char* kSource = "tavro";
}

lsp::Diagnostic make_diagnostic(text::PositionCursor& positions, size_t start, size_t end, int severity,
                                std::string code, std::string message) {
  return lsp::Diagnostic{positions.range_of(start, end), severity, std::move(code), std::string(kSource),
                         std::move(message)};
}

lsp::Diagnostic make_diagnostic(const text::Document& doc, size_t start, size_t end, int severity, std::string code,
                                std::string message) {
  // A cursor made for this single call, so each call pays its own walk over the text; a caller
  // with many diagnostics for one document does better to keep one cursor and use the other
  // overload.
  text::PositionCursor positions(doc);
  return make_diagnostic(positions, start, end, severity, std::move(code), std::move(message));
}

void for_each_unknown_command(const text::Document& doc, const Registry& registry,
                              const std::function<void(const lsp::Diagnostic&)>& emit) {
  // The command names are built once per document, so each slash token is checked against the same
  // set.
  const CommandNames commands(prompt_names(registry));
  text::PositionCursor positions(doc);
  const std::string_view text = doc.text();
  std::string message;
  for_each_slash_command(text, [&](TokenSpan t) {
    const std::string_view name = t.text_in(text);
    // A token is skipped when the registry knows it, or when command_prefix_matches accepts it
    // against the prompt names with an empty second argument; every other token becomes an Error.
    if (is_known_command(registry, name) || command_prefix_matches(name, "", commands)) return;
    message.assign("Unknown slash command: /").append(name);
    // Every Error reuses the one cursor made above, and message is assigned afresh for each token.
    emit(make_diagnostic(positions, t.start, t.end, lsp::diagnostic_severity::Error, "unknown-command", message));
  });
}

std::vector<TokenSpan> missing_mentions(std::string_view text, const Registry& registry,
                                        const std::filesystem::path& folder,
                                        const std::function<bool(const std::filesystem::path&)>& exists) {
  std::vector<TokenSpan> out;
  for_each_mention(text, [&](TokenSpan t) {
    // A name the registry holds as a skill is never treated as a path, so no existence check runs
    // for it.
    if (has_skill(registry, t.text_in(text))) return;
    // The mention's path text is resolved against the folder, and the span is kept only when the
    // callback says no; the callback may be mention_path_exists or any other test.
    if (!exists(resolve_mention_path(folder, mention_path_text(text, t)))) out.push_back(t);
  });
  return out;
}

lsp::Diagnostic missing_file_diagnostic(text::PositionCursor& positions, std::string_view text, TokenSpan mention) {
  return make_diagnostic(positions, mention.start, mention.end, lsp::diagnostic_severity::Warning, "missing-file",
                         "File not found: " + std::string(mention_path_text(text, mention)));
}

// Whole runs of quotes are stripped from both ends, so "\"\"a\"b\"" becomes a"b, and a text made
// only of quotes becomes empty.
std::string_view strip_mention_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::filesystem::path resolve_mention_path(const std::filesystem::path& folder, std::string_view text) {
  return paths::join_native(folder, strip_mention_quotes(text));
}

std::string resolve_mention_path_windows(std::string_view folder, std::string_view text) {
  return paths::windows::join(folder, strip_mention_quotes(text));
}

bool mention_path_exists(const std::filesystem::path& path) {
  // A NUL would cut the path short at the system call and test another file.
  if (path.native().find('\0') != std::string::npos) return false;
  // The error_code overload reports a failure to look instead of throwing.
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  // The result is false whenever an error is reported, even if exists returned true.
  return exists && !ec;
}

}  // namespace tavro
