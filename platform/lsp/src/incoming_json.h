// Incoming message bodies made fit for the JSON parser: editors send text
// as they hold it, lone UTF-16 surrogates and stray bytes included.
#pragma once

#include <string>

#include "platform/lsp/src/json_io.h"

namespace lsp {

// Rewrites, in place, each escape of a lone surrogate (\uD800 to \uDFFF
// without its other half) as \uFFFD. Both are one UTF-16 unit, so every
// position in the text stays where it was.
void replace_lone_surrogate_escapes(std::string& body);

// The body parsed as JSON once each lone surrogate escape and each invalid
// UTF-8 sequence (the longest start of a well-formed one, else one byte)
// stands for U+FFFD; a discarded value when it is still not JSON.
Json parse_incoming(std::string body);

}  // namespace lsp
