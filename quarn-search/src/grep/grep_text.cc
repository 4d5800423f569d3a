// Query text derivation and the escape rules of a content search.
#include "quarn-search/src/grep/grep_text.h"

#include "platform/text/src/utf8.h"
#include "quarn-search/src/ranking/score_pass.h"

namespace quarn {

namespace {

// Only the first byte pair is checked, and one backslash is dropped only before "!", "*" or "/":
// "\!foo" becomes "!foo", while "\n" and "\\!" keep every byte.
std::string_view unescape_token(std::string_view token) {
  if (token.size() >= 2 && token[0] == '\\' && (token[1] == '!' || token[1] == '*' || token[1] == '/'))
    token.remove_prefix(1);
  return token;
}

}  // namespace

std::string grep_text_from_query(const query::QuarnQuery& query) {
  std::string out;
  bool first = true;
  for (std::string_view part : query.fuzzy_query.parts()) {
    if (!first) out += ' ';
    out += unescape_token(part);
    first = false;
  }
  return out;
}

std::string grep_search_text(const query::QuarnQuery& query) {
  // A query with any fuzzy part searches its joined tokens; only an empty fuzzy part falls back to
  // the raw query text.
  if (query.fuzzy_query.kind() != query::FuzzyQuery::Kind::Empty) return grep_text_from_query(query);
  std::string_view trimmed = text::trim_white_space(query.raw_query);
  // The backslash is dropped only when the rest parses to at least one constraint; any other text
  // starting with "\" is searched with its backslash.
  if (trimmed.size() > 1 && trimmed[0] == '\\') {
    std::string_view rest = trimmed.substr(1);
    if (!query::parse_grep_query(rest).constraints.empty()) return std::string(rest);
  }
  return std::string(trimmed);
}

bool smart_case_ignores_case(bool smart_case, std::span<const std::string_view> texts) {
  return smart_case && !has_uppercase(texts);
}

bool has_newline_escape(std::string_view text) {
  // Only an odd run makes "n" an escape: in "\\n" the run is 2 and the backslashes escape each
  // other, while "\\\n" (run 3) is a newline escape.
  std::size_t run = 0;  // backslashes just before i
  for (char c : text) {
    if (c == 'n' && run % 2 == 1) return true;
    run = c == '\\' ? run + 1 : 0;
  }
  return false;
}

std::string rewrite_newline_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (char c : text) {
    if (c == 'n' && run % 2 == 1) {
      // An odd run means the byte just appended was a backslash, so it is overwritten and the "n"
      // is skipped; the run resets so the line feed escapes nothing after it.
      out.back() = '\n';  // the escaping backslash
      run = 0;
      continue;
    }
    out += c;
    run = c == '\\' ? run + 1 : 0;
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

}  // namespace quarn
