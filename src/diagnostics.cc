// Diagnostics builders and the mention path rules.
#include "src/diagnostics.h"

#include <system_error>

#include "platform/paths/src/native.h"
#include "platform/paths/src/windows.h"

namespace tavro {

namespace {
constexpr const char* kSource = "tavro";
}

lsp::Diagnostic make_diagnostic(text::PositionCursor& positions, size_t start, size_t end, int severity,
                                std::string code, std::string message) {
  return lsp::Diagnostic{positions.range_of(start, end), severity, std::move(code), std::string(kSource),
                         std::move(message)};
}

lsp::Diagnostic make_diagnostic(const text::Document& doc, size_t start, size_t end, int severity, std::string code,
                                std::string message) {
  text::PositionCursor positions(doc);
  return make_diagnostic(positions, start, end, severity, std::move(code), std::move(message));
}

std::vector<lsp::Diagnostic> unknown_command_diagnostics(const text::Document& doc, const Registry& registry) {
  std::vector<lsp::Diagnostic> out;
  const CommandNames commands(prompt_names(registry));
  text::PositionCursor positions(doc);
  for (const TextToken& t : find_slash_commands(doc.text())) {
    if (is_known_command(registry, t.text) || command_prefix_matches(t.text, "", commands)) continue;
    out.push_back(make_diagnostic(positions, t.start, t.end, lsp::diagnostic_severity::Error, "unknown-command",
                                  "Unknown slash command: /" + t.text));
  }
  return out;
}

std::vector<MentionCheck> mention_checks(std::string_view text, const Registry& registry,
                                         const std::optional<std::filesystem::path>& folder) {
  std::vector<MentionCheck> out;
  if (!folder) return out;
  for (TextToken& t : find_mentions(text)) {
    if (has_skill(registry, t.text)) continue;
    auto path = resolve_mention_path(*folder, t.text);
    out.push_back({std::move(t), std::move(path)});
  }
  return out;
}

lsp::Diagnostic missing_file_diagnostic(text::PositionCursor& positions, const TextToken& token) {
  return make_diagnostic(positions, token.start, token.end, lsp::diagnostic_severity::Warning, "missing-file",
                         "File not found: " + token.text);
}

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
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  return exists && !ec;
}

}  // namespace tavro
