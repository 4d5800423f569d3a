// The definition and import rules as byte tests on the rest of the line;
// keywords are case-sensitive and the rules never look past the first word.
#include "quarn-search/src/lines/line_kinds.h"

#include <array>

#include "platform/text/src/utf8.h"

namespace quarn {
namespace {

constexpr std::array<std::string_view, 10> kModifierWords = {
    "pub", "export", "default", "async", "abstract", "unsafe", "static", "protected", "private", "public"};

constexpr std::array<std::string_view, 13> kDefinitionKeywords = {
    "struct", "fn", "enum", "trait", "impl", "class", "interface", "function", "def", "func", "type", "module",
    "object"};

// Tab, line feed, form feed, carriage return and space; not the vertical tab.
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view skip_leading_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = text::white_space_at(s, i);
    if (len == 0) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view skip_blanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  return s.substr(i);
}

// Strips one modifier from the front; false when none applies.
bool strip_modifier(std::string_view& rest) {
  if (rest.starts_with("pub(")) {
    std::size_t close = rest.find(')');
    if (close != std::string_view::npos) {
      rest = skip_blanks(rest.substr(close + 1));
      return true;
    }
  }
  for (std::string_view word : kModifierWords) {
    if (rest.size() > word.size() && rest.starts_with(word) && is_blank(rest[word.size()])) {
      rest = skip_blanks(rest.substr(word.size()));
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_definition_line(std::string_view line) {
  std::string_view rest = skip_leading_white_space(line);
  while (strip_modifier(rest)) {
  }
  for (std::string_view keyword : kDefinitionKeywords) {
    if (!rest.starts_with(keyword)) continue;
    if (rest.size() == keyword.size() || !is_identifier_byte(rest[keyword.size()])) return true;
  }
  return false;
}

bool is_import_line(std::string_view line) {
  std::string_view rest = skip_leading_white_space(line);
  if (rest.starts_with("import ") || rest.starts_with("import\t")) return true;
  if (rest.starts_with("from ") && rest.size() > 5 && (rest[5] == '"' || rest[5] == '\'')) return true;
  if (rest.starts_with("use ") || rest.starts_with("use\t")) return true;
  if (rest.starts_with("require(") || rest.starts_with("require (")) return true;
  if (rest.starts_with('#')) {
    std::string_view after = skip_blanks(rest.substr(1));
    return after.starts_with("include ") || after.starts_with("include\t");
  }
  return false;
}

}  // namespace quarn
