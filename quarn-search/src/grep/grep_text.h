// Turning a parsed content-search query into the text to look for, the
// smart-case rule, and the newline escape that makes a search multi-line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quarn-query-parser/src/parser.h"

namespace quarn {

// The fuzzy part's text: the one token of Text, the tokens of Parts joined
// by one space. A leading backslash before "!", "*" or "/" is dropped.
std::string grep_text_from_query(const query::QuarnQuery& query);

// The text a grep_search looks for. A query of constraints only searches
// for its own trimmed raw text; "\" before such a text keeps it literal.
std::string grep_search_text(const query::QuarnQuery& query);

// True when smart case asks to ignore case: no text holds an uppercase
// character (ASCII or Unicode Uppercase).
bool smart_case_ignores_case(bool smart_case, std::span<const std::string_view> texts);

// A backslash followed by "n" where the backslash is not itself escaped
// (an even number of backslashes before it).
bool has_newline_escape(std::string_view text);

// Each unescaped "\n" becomes a line feed; everything else, other
// backslashes included, stays as it was.
std::string rewrite_newline_escapes(std::string_view text);

// ASCII letters lowered; all other bytes kept.
std::string ascii_lowercase(std::string_view text);

}  // namespace quarn
