// Keyword tests on the start of a source line: does it likely define a type,
// function or module, or import one? No knowledge of the file's language.
#pragma once

#include <string_view>

namespace quarn {

// True when the line, after leading white space and definition modifiers
// ("pub", "export", "static", ...), starts with a definition keyword such as
// "fn", "class" or "def" that is not the start of a longer identifier.
bool is_definition_line(std::string_view line);

// True when the line, after leading white space, starts an import, use,
// require or #include line.
bool is_import_line(std::string_view line);

}  // namespace quarn
