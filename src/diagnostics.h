// The document check: slash commands that name no command, and mentions
// that name no existing file or folder. The existence checks themselves are
// the caller's, so that they can run off the request threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lsp/src/protocol.h"
#include "platform/text/src/document.h"
#include "src/registry.h"
#include "src/tokens.h"

namespace tavro {

lsp::Diagnostic make_diagnostic(const text::Document& doc, size_t start, size_t end, int severity, std::string code,
                                std::string message);
// The same through a cursor, for the many diagnostics of one document: given
// in text order, their positions cost one pass over the text.
lsp::Diagnostic make_diagnostic(text::PositionCursor& positions, size_t start, size_t end, int severity,
                                std::string code, std::string message);

// One Error per slash command that is neither a known command nor a prefix
// of one, in text order.
std::vector<lsp::Diagnostic> unknown_command_diagnostics(const text::Document& doc, const Registry& registry);

// A mention that must be looked up on disk.
struct MentionCheck {
  TextToken token;
  std::filesystem::path path;
};

// The mentions to look up, in text order: skills are skipped, and without
// a folder nothing is looked up.
std::vector<MentionCheck> mention_checks(std::string_view text, const Registry& registry,
                                         const std::optional<std::filesystem::path>& folder);

lsp::Diagnostic missing_file_diagnostic(text::PositionCursor& positions, const TextToken& token);

// Every double quote at either end removed; quotes inside stay.
std::string_view strip_mention_quotes(std::string_view text);

// The mention without its outer quotes: an absolute result is taken as it
// is, a relative one is joined to the folder.
std::filesystem::path resolve_mention_path(const std::filesystem::path& folder, std::string_view text);

// The same with the Windows rules: drive and UNC prefixes, and a result that
// starts with a separator keeps only the folder's drive.
std::string resolve_mention_path_windows(std::string_view folder, std::string_view text);

// The path names an existing file or folder (links followed). Any failure
// to look counts as missing.
bool mention_path_exists(const std::filesystem::path& path);

}  // namespace tavro
