// The references a prompt file holds: slash commands at the start of a line
// and @-mentions anywhere, found in a whole document or at the cursor. All
// offsets are byte offsets into the UTF-8 text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/fuzzy.h"
#include "src/registry.h"

namespace tavro {

struct TextToken {
  std::string text;  // the name after "/" or the mention after "@"
  size_t start;      // offset of the "/" or "@"
  size_t end;        // just after the last byte
  bool operator==(const TextToken&) const = default;
};

struct Mention {
  std::string query;  // the whole word without its "@"; of a quoted mention, its path
  size_t start;       // the "@"
  size_t end;         // where the word ends
  size_t query_start; // start + 1
  bool operator==(const Mention&) const = default;
};

struct Slash {
  std::string name;  // as typed, without the "/"
  size_t start;      // just after the "/"
  size_t end;        // start + name length
  bool operator==(const Slash&) const = default;
};

using CursorToken = std::variant<Mention, Slash>;

// Where a token of a whole document stands, without a copy of its text.
struct TokenSpan {
  size_t start;  // offset of the "/" or "@"
  size_t end;    // just after the last byte
  // The name or mention: the bytes after the "/" or "@".
  std::string_view text_in(std::string_view doc) const { return doc.substr(start + 1, end - start - 1); }
};

// The tokens that find_slash_commands and find_mentions list, one at a
// time in text order: a huge document needs no list of them.
void for_each_slash_command(std::string_view text, const std::function<void(TokenSpan)>& visit);
// A mention is a word that starts with "@" and has more after it, or a
// quoted mention: "@" and a double quote, up to the next double quote on
// the same line, white space included.
void for_each_mention(std::string_view text, const std::function<void(TokenSpan)>& visit);

// The mention is quoted: its path is the text between the quotes.
bool is_quoted_mention(std::string_view text, TokenSpan mention);
// The path a mention names, as written: between the quotes of a quoted
// mention, else everything after the "@".
std::string_view mention_path_text(std::string_view text, TokenSpan mention);

std::vector<TextToken> find_slash_commands(std::string_view text);
std::vector<TextToken> find_mentions(std::string_view text);
void push_mention(std::string_view text, size_t word_start, size_t word_end, std::vector<TextToken>& out);

std::optional<Mention> trigger_token_at(std::string_view text, size_t cursor, std::string_view trigger,
                                        bool bare_trigger);
std::optional<CursorToken> token_at_cursor(std::string_view text, size_t cursor,
                                           const std::vector<std::string>& prompt_names);
std::optional<std::pair<std::string, std::string>> parse_slash_line(std::string_view line, size_t cursor);
bool command_prefix_matches(std::string_view name, std::string_view rest,
                            const std::vector<std::string>& prompt_names);

// The visible built-in commands, then "prompts:" and each prompt name,
// lowered once for checking many typed names against them.
class CommandNames {
 public:
  explicit CommandNames(const std::vector<std::string>& prompt_names);
  const std::vector<FuzzyName>& names() const { return names_; }

 private:
  std::vector<FuzzyName> names_;
};

bool command_prefix_matches(std::string_view name, std::string_view rest, const CommandNames& commands);
std::vector<std::string> prompt_names(const Registry& registry);

}  // namespace tavro
