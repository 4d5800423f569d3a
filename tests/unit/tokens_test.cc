// Slash commands and @-mentions in a whole document and at the cursor,
// including Unicode white space, multi-byte text and CR LF line endings.
#include "src/tokens.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tavro {

void PrintTo(const TextToken& t, std::ostream* os) {
  *os << "{\"" << t.text << "\", " << t.start << ", " << t.end << "}";
}

void PrintTo(const Mention& m, std::ostream* os) {
  *os << "Mention{\"" << m.query << "\", " << m.start << ", " << m.end << ", " << m.query_start << "}";
}

void PrintTo(const Slash& s, std::ostream* os) { *os << "Slash{\"" << s.name << "\", " << s.start << ", " << s.end << "}"; }

namespace {

const std::string kNbsp = "\xC2\xA0";             // U+00A0
const std::string kIdeoSpace = "\xE3\x80\x80";    // U+3000
const std::string kLineSep = "\xE2\x80\xA8";      // U+2028

TEST(FindSlashCommands, FoundAtLineStartsOnly) {
  struct Case {
    std::string text;
    std::vector<TextToken> expected;
  } cases[] = {
      {"/review now", {{"review", 0, 7}}},
      {"/review", {{"review", 0, 7}}},
      {" /review", {}},
      {"x/review", {}},
      {"/", {}},
      {"/\n", {}},
      {"/ review", {}},
      {"", {}},
      {"a\n/mod x\r\n/diff", {{"mod", 2, 6}, {"diff", 10, 15}}},
      {"/mod\r\n", {{"mod", 0, 4}}},
      {"\n\n/a\n", {{"a", 2, 4}}},
      {"/mod" + kNbsp + "x", {{"mod", 0, 4}}},
      {"/mod" + kIdeoSpace, {{"mod", 0, 4}}},
      {"/caf\xC3\xA9 x", {{"caf\xC3\xA9", 0, 6}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_slash_commands(c.text), c.expected) << c.text;
}

TEST(FindMentions, FoundWordByWord) {
  struct Case {
    std::string text;
    std::vector<TextToken> expected;
  } cases[] = {
      {"@", {}},
      {"", {}},
      {"@x,", {{"x,", 0, 3}}},
      {"mail a@b.c", {}},
      {"@a @b\n@c", {{"a", 0, 2}, {"b", 3, 5}, {"c", 6, 8}}},
      {" @x ", {{"x", 1, 3}}},
      {"@@", {{"@", 0, 2}}},
      {"@ @", {}},
      {"@a" + kNbsp + "@b", {{"a", 0, 2}, {"b", 4, 6}}},
      {"@a" + kLineSep + "@b", {{"a", 0, 2}, {"b", 5, 7}}},
      {"@src/a\xC3\xA9.md\r\n", {{"src/a\xC3\xA9.md", 0, 11}}},
      {"@a\xFF" "b", {{"a\xFF" "b", 0, 4}}},  // an invalid byte is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(find_mentions(c.text), c.expected) << c.text;
}

// "@" and a double quote start a mention that runs to the next double quote
// on its line; with none there, the word is an ordinary mention.
TEST(FindMentions, QuotedMentionsHoldWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<TextToken> expected;
  } cases[] = {
      {"@\"docs/my notes.md\"", {{"\"docs/my notes.md\"", 0, 19}}},
      {"see @\"a b\" and @c", {{"\"a b\"", 4, 10}, {"c", 15, 17}}},
      {"@\"a\" \"b c\"", {{"\"a\"", 0, 4}}},
      {"@\"\"", {{"\"\"", 0, 3}}},
      // After the closing quote the rest of the word starts nothing.
      {"@\"a b\",@c d", {{"\"a b\"", 0, 6}}},
      // Unclosed on its line: cut at the white space, as any word.
      {"@\"a b.md", {{"\"a", 0, 3}}},
      {"@\"a b\n\"c d\"", {{"\"a", 0, 3}}},
      {"@\"a b\r\"c d\"", {{"\"a", 0, 3}}},
      {"@\"", {{"\"", 0, 2}}},
      // Only at a word start, like any mention.
      {"x@\"a b\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_mentions(c.text), c.expected) << c.text;
}

TEST(FindMentions, PathTextOfAMention) {
  struct Case {
    std::string text;
    std::string path;
  } cases[] = {
      {"@\"docs/sp dir\"", "docs/sp dir"},
      {"@\"\"", ""},
      {"@\"a", "\"a"},
      {"@plain.md", "plain.md"},
      {"@a\"", "a\""},
  };
  for (const auto& c : cases) {
    auto spans = find_mentions(c.text);
    ASSERT_EQ(spans.size(), 1u) << c.text;
    EXPECT_EQ(mention_path_text(c.text, {spans[0].start, spans[0].end}), c.path) << c.text;
  }
}

struct CursorCase {
  std::string text;
  size_t cursor;
  std::optional<CursorToken> expected;
  std::vector<std::string> prompts = {};
};

void expect_cursor_cases(const std::vector<CursorCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(token_at_cursor(c.text, c.cursor, c.prompts), c.expected)
        << "text \"" << c.text << "\", cursor " << c.cursor;
  }
}

TEST(TokenAtCursor, Mentions) {
  expect_cursor_cases({
      {"@src", 4, Mention{"src", 0, 4, 1}},
      {"@src", 2, Mention{"src", 0, 4, 1}},
      {"@src", 0, Mention{"src", 0, 4, 1}},
      {"see @src now", 6, Mention{"src", 4, 8, 5}},
      {"@", 1, Mention{"", 0, 1, 1}},
      {"@ ", 1, std::nullopt},
      {"@\n", 1, std::nullopt},
      {"@a ", 3, std::nullopt},
      {"@ab cd", 4, std::nullopt},
      // On white space only the word that ends at the cursor counts: the
      // word after the space, perhaps on the next line, never does.
      {"@a @b", 2, Mention{"a", 0, 2, 1}},
      {"@a\n@b", 2, Mention{"a", 0, 2, 1}},
      {"@a\r\n@b", 2, Mention{"a", 0, 2, 1}},
      {"@a" + kIdeoSpace + "@b", 2, Mention{"a", 0, 2, 1}},
      {"@\n@sk", 1, std::nullopt},
      {"x @b", 1, std::nullopt},
      {" @b", 0, std::nullopt},
      // No mention after the space: the current word, cut at the cursor.
      {"@ab x", 3, Mention{"ab", 0, 3, 1}},
      {"@ab  ", 3, Mention{"ab", 0, 3, 1}},
      // An "@" inside a word starts a mention only under the cursor.
      {"ab@cd", 2, Mention{"cd", 2, 5, 3}},
      {"ab@cd", 3, std::nullopt},
      {"ab@cd", 5, std::nullopt},
      {"@a\xC3\xA9" "b", 4, Mention{"a\xC3\xA9" "b", 0, 5, 1}},
      // A mention wins over the slash command of its line.
      {"/mod @a", 7, Mention{"a", 5, 7, 6}},
  });
}

// Anywhere in a quoted mention, its ends included, the token is the whole
// mention and its query the path: an item then replaces all of it.
TEST(TokenAtCursor, QuotedMentions) {
  const std::string closed = "@\"docs/my no\"";  // 13 bytes
  const Mention whole{"docs/my no", 0, 13, 1};
  expect_cursor_cases({
      {closed, 0, whole},
      {closed, 4, whole},
      {closed, 9, whole},  // on the space
      {closed, 11, whole},
      {closed, 13, whole},
      {closed + " x", 14, std::nullopt},
      {"@\"a b\" @\"c d\"", 12, Mention{"c d", 7, 13, 8}},
      {"@\"a b\" @c", 9, Mention{"c", 7, 9, 8}},
      {"@\"a b\"\nx", 8, std::nullopt},
      {"x\n@\"a b\"", 6, Mention{"a b", 2, 8, 3}},
      {"@\"\"", 1, Mention{"", 0, 3, 1}},
      // Unclosed: the word rules, so past the space there is no token.
      {"@\"docs/my no", 12, std::nullopt},
      {"@\"docs/my no", 4, Mention{"\"docs/my", 0, 9, 1}},
  });
}

TEST(TokenAtCursor, SlashCommands) {
  expect_cursor_cases({
      {"/", 1, Slash{"", 1, 1}},
      {"/ ", 1, std::nullopt},
      {"/ x", 1, std::nullopt},
      {"/\n", 1, Slash{"", 1, 1}},
      {"/mod extra", 10, std::nullopt},
      {"/mod extra", 5, std::nullopt},
      {"/mod extra", 2, Slash{"mod", 1, 4}},
      {"/mod extra", 4, Slash{"mod", 1, 4}},
      {"/mod", 4, Slash{"mod", 1, 4}},
      {" /mod", 5, std::nullopt},
      {"x /mod", 6, std::nullopt},
      {"/mdl", 4, Slash{"mdl", 1, 4}},
      {"/xyz", 4, std::nullopt},
      {"/rollout", 8, std::nullopt},  // hidden commands are not matched
      {"hello\n/rev\nmore", 10, Slash{"rev", 7, 10}},
      {"hello\n/rev\nmore", 6, std::nullopt},  // in front of the "/"
      {"/rev\nhello", 8, std::nullopt},
      {"/prompts:dr", 11, std::nullopt},
      {"/prompts:dr", 11, Slash{"prompts:dr", 1, 11}, {"draft"}},
      {"/p:Dr", 5, Slash{"p:Dr", 1, 5}, {"draft"}},
      {"/prompts:dx", 11, std::nullopt, {"draft"}},
  });
}

TEST(TokenAtCursor, CrLfLineEndings) {
  expect_cursor_cases({
      {"/\r\n", 1, Slash{"", 1, 1}},
      {"a\r\n/\r\nb", 4, Slash{"", 4, 4}},
      {"/rev\r\n", 4, Slash{"rev", 1, 4}},
      {"/rev\r\nx", 2, Slash{"rev", 1, 4}},
      {"/ \r\n", 1, std::nullopt},
      {"/\r\r\n", 1, std::nullopt},  // only the CR right before the LF is dropped
      {"/\r", 1, std::nullopt},      // a CR without LF ends no line
  });
}

TEST(TriggerTokenAt, ClampsAndStaysOnCharacterStarts) {
  const std::string text = "@\xC3\xA9";  // "@é"
  EXPECT_EQ(trigger_token_at(text, 2, "@", false), (Mention{"\xC3\xA9", 0, 3, 1}));
  EXPECT_EQ(trigger_token_at(text, 99, "@", false), (Mention{"\xC3\xA9", 0, 3, 1}));
  // Inside U+3000 the cursor moves back onto the space: the word before it.
  const std::string spaced = "@a" + kIdeoSpace + "@b";
  EXPECT_EQ(trigger_token_at(spaced, 3, "@", false), (Mention{"a", 0, 2, 1}));
  EXPECT_EQ(trigger_token_at(spaced, 4, "@", false), (Mention{"a", 0, 2, 1}));
}

TEST(TriggerTokenAt, BareTriggerAndOtherTriggers) {
  EXPECT_EQ(trigger_token_at("@ ", 1, "@", true), (Mention{"", 0, 1, 1}));
  EXPECT_EQ(trigger_token_at("@ ", 1, "@", false), std::nullopt);
  EXPECT_EQ(trigger_token_at("@ @b", 1, "@", true), (Mention{"", 0, 1, 1}));
  EXPECT_EQ(trigger_token_at("run $$env now", 9, "$$", false), (Mention{"env", 4, 9, 6}));
  EXPECT_EQ(trigger_token_at("@a", 1, "", false), std::nullopt);
}

TEST(ParseSlashLine, NameAndRest) {
  using Result = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string line;
    size_t cursor;
    Result expected;
  } cases[] = {
      {"/", 1, Result{{"", ""}}},
      {"/ ", 1, Result{{"", " "}}},
      {"/ x", 1, Result{{"", "x"}}},
      {"/mod  extra", 4, Result{{"mod", "extra"}}},
      {"/mod  extra", 2, Result{{"mod", "extra"}}},
      {"/mod  extra", 5, std::nullopt},
      {"/mod   ", 4, Result{{"mod", "   "}}},
      {"/mod", 4, Result{{"mod", ""}}},
      {"/mod", 5, std::nullopt},
      {"/mod", 0, std::nullopt},
      {"/", 0, std::nullopt},
      {"/mod" + kNbsp + "x", 4, Result{{"mod", "x"}}},
      {"/mod" + kNbsp, 4, Result{{"mod", kNbsp}}},
      {"", 0, std::nullopt},
      {"x/mod", 2, std::nullopt},
      {" /mod", 2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_slash_line(c.line, c.cursor), c.expected) << c.line << " @" << c.cursor;
}

TEST(SlashCommandPrefix, MatchesBuiltinsThenPrompts) {
  const std::vector<std::string> none;
  const std::vector<std::string> prompts = {"draft", "Fix-Bug"};
  struct Case {
    std::string name;
    std::string rest;
    const std::vector<std::string>& prompts;
    bool expected;
  } cases[] = {
      {"", "", none, true},
      {"", " ", none, false},
      {"", "x", none, false},
      {"mdl", "", none, true},
      {"MOD", "", none, true},
      {"ps", "anything", none, true},
      {"zzz", "", none, false},
      {"test-approval", "", none, false},
      {"prompts:draft", "", none, false},
      {"prompts:draft", "", prompts, true},
      {"pfb", "", prompts, true},
      {"prompts:fix-bug", "", prompts, true},
      {"prompts:fixes", "", prompts, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_prefix_matches(c.name, c.rest, c.prompts), c.expected) << c.name << " / " << c.rest;
  }
}

TEST(TokensPromptNames, KeepsRegistryOrder) {
  Registry registry;
  registry.prompts = {{"zeta", std::nullopt}, {"Alpha", "first"}};
  EXPECT_EQ(prompt_names(registry), (std::vector<std::string>{"zeta", "Alpha"}));
  EXPECT_TRUE(prompt_names(Registry{}).empty());
}

}  // namespace
}  // namespace tavro
