// Finding slash commands and @-mentions: all of them for diagnostics, the
// one under the cursor for completion. Words are split on Unicode White_Space.
#include "src/tokens.h"

#include <algorithm>
#include <utility>

#include "platform/text/src/utf8.h"
#include "src/fuzzy.h"
#include "src/slash_commands.h"

namespace tavro {

namespace {

size_t skip_white_space(std::string_view s, size_t i) {
  while (size_t w = text::white_space_at(s, i)) i += w;
  return i;
}

// Start of the word that contains or ends at i: just after the nearest
// white-space character before i. Stepping back by char_start agrees with
// forward decoding, since an invalid byte is never white space.
size_t word_start_before(std::string_view s, size_t i) {
  while (i > 0) {
    size_t prev = text::char_start(s, i - 1);
    if (text::white_space_at(s, prev) != 0) break;
    i = prev;
  }
  return i;
}

// A word is a mention when it starts with "@" and has more after it.
bool is_mention(std::string_view text, size_t word_start, size_t word_end) {
  return word_start < word_end && word_end - word_start >= 2 && text[word_start] == '@';
}

// The closing quote of a quoted mention that starts at i: the next double
// quote before the line ends. Without one the word is an ordinary mention.
size_t closing_quote(std::string_view text, size_t i) {
  if (i + 1 >= text.size() || text[i] != '@' || text[i + 1] != '"') return std::string_view::npos;
  const size_t stop = text.find_first_of("\"\n\r", i + 2);
  return stop != std::string_view::npos && text[stop] == '"' ? stop : std::string_view::npos;
}

// The first mention from the word start i on; i moves to where the scan
// goes on. A quoted mention may hold white space, and the rest of the word
// after its closing quote starts nothing.
std::optional<TokenSpan> next_mention(std::string_view text, size_t& i) {
  for (i = skip_white_space(text, i); i < text.size(); i = skip_white_space(text, i)) {
    const size_t start = i;
    if (size_t close = closing_quote(text, start); close != std::string_view::npos) {
      i = text::find_white_space(text, close + 1);
      return TokenSpan{start, close + 1};
    }
    i = text::find_white_space(text, start);
    if (is_mention(text, start, i)) return TokenSpan{start, i};
  }
  return std::nullopt;
}

// The quoted mention of the cursor's line that holds the cursor, from its
// "@" to just after its closing quote.
std::optional<TokenSpan> quoted_mention_at(std::string_view text, size_t c) {
  const size_t before = c == 0 ? std::string_view::npos : text.find_last_of("\n\r", c - 1);
  size_t i = before == std::string_view::npos ? 0 : before + 1;
  const std::string_view line = text.substr(0, std::min(text.find_first_of("\n\r", c), text.size()));
  while (auto t = next_mention(line, i)) {
    if (t->start > c) break;
    if (t->end >= c && is_quoted_mention(text, *t)) return t;
  }
  return std::nullopt;
}

TextToken token_of(std::string_view text, TokenSpan t) { return {std::string(t.text_in(text)), t.start, t.end}; }

std::vector<TextToken> tokens_of(std::string_view text,
                                 void (*scan)(std::string_view, const std::function<void(TokenSpan)>&)) {
  std::vector<TextToken> out;
  scan(text, [&](TokenSpan t) { out.push_back(token_of(text, t)); });
  return out;
}

Mention mention_of(std::string_view text, size_t start, size_t end, std::string_view trigger) {
  size_t q = start + trigger.size();
  return Mention{std::string(text.substr(q, end - q)), start, end, q};
}

}  // namespace

void for_each_slash_command(std::string_view text, const std::function<void(TokenSpan)>& visit) {
  for (size_t line_start = 0; line_start < text.size();) {
    size_t lf = text.find('\n', line_start);
    size_t line_end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.size() > 1 && line[0] == '/') {
      size_t name_end = text::find_white_space(line, 1);
      if (name_end > 1) visit({line_start, line_start + name_end});
    }
    line_start = line_end;
  }
}

void for_each_mention(std::string_view text, const std::function<void(TokenSpan)>& visit) {
  size_t i = 0;
  while (auto t = next_mention(text, i)) visit(*t);
}

bool is_quoted_mention(std::string_view text, TokenSpan t) {
  return t.end - t.start >= 3 && text[t.start + 1] == '"' && text[t.end - 1] == '"';
}

std::string_view mention_path_text(std::string_view text, TokenSpan t) {
  if (is_quoted_mention(text, t)) return text.substr(t.start + 2, t.end - t.start - 3);
  return t.text_in(text);
}

std::vector<TextToken> find_slash_commands(std::string_view text) { return tokens_of(text, for_each_slash_command); }

std::vector<TextToken> find_mentions(std::string_view text) { return tokens_of(text, for_each_mention); }

void push_mention(std::string_view text, size_t word_start, size_t word_end, std::vector<TextToken>& out) {
  word_end = std::min(word_end, text.size());
  if (is_mention(text, word_start, word_end)) out.push_back(token_of(text, {word_start, word_end}));
}

std::optional<Mention> trigger_token_at(std::string_view text, size_t cursor, std::string_view trigger,
                                        bool bare_trigger) {
  if (trigger.empty()) return std::nullopt;
  const size_t c = text::char_start(text, cursor);
  const bool on_space = text::white_space_at(text, c) != 0;

  const size_t word_start = word_start_before(text, c);
  const size_t word_end = on_space ? c : text::find_white_space(text, c);
  const std::string_view word = text.substr(word_start, word_end - word_start);
  const bool current_has = word.starts_with(trigger);

  // On white space only the word that ends at the cursor counts: an edit
  // must contain the cursor, so the word after the space (perhaps on the
  // next line) is never taken.
  if (on_space) {
    if (word == trigger) {
      if (bare_trigger) return mention_of(text, word_start, word_end, trigger);
      return std::nullopt;
    }
    if (current_has) return mention_of(text, word_start, word_end, trigger);
    return std::nullopt;
  }
  // On a trigger in the middle of a word ("ab@cd"), the mention starts there.
  if (text.substr(c).starts_with(trigger)) return mention_of(text, c, word_end, trigger);
  if (current_has) return mention_of(text, word_start, word_end, trigger);
  return std::nullopt;
}

std::optional<CursorToken> token_at_cursor(std::string_view text, size_t cursor,
                                           const std::vector<std::string>& prompt_names) {
  cursor = std::min(cursor, text.size());
  // Inside a quoted mention, as completion inserts a path with white space,
  // the whole mention is the token: an edit then replaces all of it.
  if (auto quoted = quoted_mention_at(text, cursor)) {
    return CursorToken{Mention{std::string(mention_path_text(text, *quoted)), quoted->start, quoted->end,
                               quoted->start + 1}};
  }
  if (auto m = trigger_token_at(text, cursor, "@", false)) return CursorToken{std::move(*m)};

  const size_t before = cursor == 0 ? std::string_view::npos : text.rfind('\n', cursor - 1);
  const size_t line_start = before == std::string_view::npos ? 0 : before + 1;
  const size_t lf = text.find('\n', cursor);
  size_t line_end = lf == std::string_view::npos ? text.size() : lf;
  // The CR of a CR LF ending is part of the line break; left in, it would
  // read as text after a lone "/" and Windows files would get no completion.
  if (lf != std::string_view::npos && line_end > line_start && text[line_end - 1] == '\r') --line_end;

  auto parsed = parse_slash_line(text.substr(line_start, line_end - line_start), cursor - line_start);
  if (!parsed) return std::nullopt;
  auto& [name, rest] = *parsed;
  if (!command_prefix_matches(name, rest, prompt_names)) return std::nullopt;
  const size_t start = line_start + 1;
  const size_t end = start + name.size();
  return CursorToken{Slash{std::move(name), start, end}};
}

std::optional<std::pair<std::string, std::string>> parse_slash_line(std::string_view line, size_t cursor) {
  if (line.empty() || line[0] != '/') return std::nullopt;
  const size_t name_end = text::find_white_space(line, 1);
  // In front of the "/" the cursor is outside the name that an item would
  // replace, so editors would drop every item.
  if (cursor == 0 || cursor > name_end) return std::nullopt;
  std::string name(line.substr(1, name_end - 1));
  const size_t after = skip_white_space(line, name_end);
  // Trailing white space alone is kept as the rest: "/ " must not read as a
  // lone "/" being started.
  std::string_view rest = after == line.size() ? line.substr(name_end) : line.substr(after);
  return std::pair{std::move(name), std::string(rest)};
}

bool command_prefix_matches(std::string_view name, std::string_view rest,
                            const std::vector<std::string>& prompt_names) {
  if (name.empty()) return rest.empty();
  return command_prefix_matches(name, rest, CommandNames(prompt_names));
}

CommandNames::CommandNames(const std::vector<std::string>& prompt_names) {
  names_.reserve(builtin_commands().size() + prompt_names.size());
  for (const BuiltinCommand& command : builtin_commands()) names_.emplace_back(command.name);
  std::string candidate;
  for (const std::string& prompt : prompt_names) {
    candidate.assign("prompts:");
    candidate += prompt;
    names_.emplace_back(candidate);
  }
}

bool command_prefix_matches(std::string_view name, std::string_view rest, const CommandNames& commands) {
  if (name.empty()) return rest.empty();
  const FuzzyQuery query(name);
  return std::ranges::any_of(commands.names(), [&](const FuzzyName& command) {
    return fuzzy_match(command, query).has_value();
  });
}

std::vector<std::string> prompt_names(const Registry& registry) {
  std::vector<std::string> names;
  names.reserve(registry.prompts.size());
  for (const PromptEntry& prompt : registry.prompts) names.push_back(prompt.name);
  return names;
}

}  // namespace tavro
