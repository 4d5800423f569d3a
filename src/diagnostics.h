// The document check: slash commands that name no command, and mentions
// that name no existing file or folder. The existence checks themselves are
// the caller's, so that they can run off the request threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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
// of one, handed on in text order.
void for_each_unknown_command(const text::Document& doc, const Registry& registry,
                              const std::function<void(const lsp::Diagnostic&)>& emit);

// The mentions that `exists` rejects, in text order: skills are skipped, and
// each other mention is resolved against the folder and asked about in turn.
// Only spans are kept, so a huge document costs 16 bytes per missing file.
std::vector<TokenSpan> missing_mentions(std::string_view text, const Registry& registry,
                                        const std::filesystem::path& folder,
                                        const std::function<bool(const std::filesystem::path&)>& exists);

// Over the whole mention, quotes included; the message shows its path as written.
lsp::Diagnostic missing_file_diagnostic(text::PositionCursor& positions, std::string_view text, TokenSpan mention);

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
