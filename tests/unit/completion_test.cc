// Completion items: sort keys, inserted texts, and the fields of each kind.
#include "src/completion.h"

#include <gtest/gtest.h>

#include "src/slash_commands.h"

namespace tavro {
namespace {

const lsp::Range kRange{{0, 1}, {0, 4}};

// Each key is the score plus 2000000000, zero-padded to 20 characters. So 0 gives 2000000000, and
// -100 gives 1999999900. A lower score therefore sorts first when keys are compared as strings. At
// -2147483648 the sum is -147483648, and the minus sign takes the first place of the padding.
TEST(Completion, SortTextNumber) {
  struct Case {
    int32_t score;
    std::string expected;
  } cases[] = {
      {0, "00000000002000000000"},
      {2147483647, "00000000004147483647"},
      {-100, "00000000001999999900"},
      {-150, "00000000001999999850"},
      {-2147483648, "-0000000000147483648"},
      {-2000000000, "00000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sort_text_number(c.score), c.expected) << c.score;
    // The width stays at 20 in every case, the negative key included, so keys from different
    // scores compare place by place.
    EXPECT_EQ(sort_text_number(c.score).size(), 20u);
  }
}

// A name is wrapped in double quotes only when it holds whitespace.
TEST(Completion, MentionInsertText) {
  EXPECT_EQ(mention_insert_text("notes.md"), "notes.md");
  EXPECT_EQ(mention_insert_text("my notes.md"), "\"my notes.md\"");
  EXPECT_EQ(mention_insert_text("a\xC2\xA0" "b"), "\"a\xC2\xA0" "b\"");  // no-break space counts
  // Quotes with no whitespace do not cause quoting, and the inner quotes are left unescaped.
  EXPECT_EQ(mention_insert_text("my \"notes\".md"), "my \"notes\".md");
}

// With an empty query, each built-in gets the key of the largest score (2147483647). The tie keeps
// table order, and the two prompt commands follow at indices 20 and 21.
TEST(Completion, LoneSlashListsEveryCommandInTableOrder) {
  std::vector<PromptEntry> prompts = {{"fix", "Fix it"}, {"zeta", std::nullopt}};
  auto items = slash_command_items("", prompts, kRange);
  ASSERT_EQ(items.size(), 22u);
  auto builtins = builtin_commands();
  for (size_t i = 0; i < builtins.size(); ++i) {
    EXPECT_EQ(items[i].label, "/" + std::string(builtins[i].name));
    EXPECT_EQ(items[i].sort_text, "00000000004147483647");
  }
  // The filter and inserted texts lack the leading slash because the range starts after it. The
  // inserted text ends in a space.
  EXPECT_EQ(items[20].label, "/prompts:fix");
  EXPECT_EQ(items[20].kind, lsp::completion_item_kind::Value);
  EXPECT_EQ(items[20].detail, "Fix it");
  EXPECT_EQ(items[20].filter_text, "prompts:fix");
  EXPECT_EQ(items[20].text_edit->new_text, "prompts:fix ");
  EXPECT_EQ(items[21].label, "/prompts:zeta");
  // A prompt with no description has no detail.
  EXPECT_FALSE(items[21].detail.has_value());
}

// "rev" starts only "review", scoring -100, which gives key 1999999900. The edit replaces kRange
// with the name and a space.
TEST(Completion, TypedNameKeepsMatchesSortedByScore) {
  auto items = slash_command_items("rev", {}, kRange);
  ASSERT_EQ(items.size(), 1u);
  const auto& review = items[0];
  EXPECT_EQ(review.label, "/review");
  EXPECT_EQ(review.kind, lsp::completion_item_kind::Function);
  EXPECT_EQ(review.detail, "review my current changes and find issues");
  EXPECT_EQ(review.sort_text, "00000000001999999900");
  EXPECT_EQ(review.filter_text, "review");
  EXPECT_EQ(review.text_edit->range, kRange);
  EXPECT_EQ(review.text_edit->new_text, "review ");

  // "e" is in many names; starting matches (score -100 and below) come
  // first, ties keep table order.
  auto e = slash_command_items("e", {{"edit", std::nullopt}}, kRange);
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[0].label, "/experimental");
  EXPECT_EQ(e[1].label, "/exit");
  // Keys never decrease along the list, whatever the match kind.
  for (size_t i = 1; i < e.size(); ++i) EXPECT_LE(*e[i - 1].sort_text, *e[i].sort_text);
}

// Skill keys get the group prefix "0", prompt mentions "1" and files "2", so skills come first in
// a mixed list.
TEST(Completion, SkillItems) {
  SkillEntry plain{"lint", std::nullopt, std::nullopt};
  auto a = skill_item(plain, 0, kRange);
  EXPECT_EQ(a.label, "@lint");
  EXPECT_EQ(a.kind, lsp::completion_item_kind::Event);
  EXPECT_EQ(a.detail, "tavro skill");
  EXPECT_EQ(a.sort_text, "0" + sort_text_number(0));
  EXPECT_EQ(a.filter_text, "@lint");
  EXPECT_EQ(a.text_edit->new_text, "@lint ");

  // With a display name, the label and filter text use it, while the inserted text still uses the
  // skill's name.
  SkillEntry display{"my-skill", "Does things", "My Skill"};
  auto b = skill_item(display, -100, kRange);
  EXPECT_EQ(b.label, "My Skill");
  EXPECT_EQ(b.detail, "Does things");
  EXPECT_EQ(b.filter_text, "@My Skill");
  EXPECT_EQ(b.text_edit->new_text, "@my-skill ");
  EXPECT_EQ(b.text_edit->range, kRange);
}

// "Reviewer" shows that matching ignores case: "rev" scores -100 against it.
TEST(Completion, SkillMatchTakesTheBetterOfNameAndDisplayName) {
  SkillEntry s{"code-review", std::nullopt, "Reviewer"};
  EXPECT_EQ(skill_match(s, "rev"), -100);  // display name starts with it
  EXPECT_EQ(skill_match(s, "cod"), -100);
  EXPECT_EQ(skill_match(s, "wer"), 0);     // only the display name has it
  EXPECT_FALSE(skill_match(s, "xyz").has_value());
  SkillEntry no_display{"lint", std::nullopt, std::nullopt};
  // An empty query matches with the largest score, so the skill sorts after every typed match.
  EXPECT_EQ(skill_match(no_display, ""), 2147483647);
}

TEST(Completion, PromptMentionItems) {
  // The filter text is "@fix", so a query typed after "@" matches the prompt, while the insertion
  // is the slash command.
  auto item = prompt_mention_item({"fix", std::nullopt}, -100, kRange);
  EXPECT_EQ(item.label, "/prompts:fix");
  EXPECT_EQ(item.kind, lsp::completion_item_kind::Reference);
  EXPECT_EQ(item.detail, "tavro prompt");
  EXPECT_EQ(item.sort_text, "1" + sort_text_number(-100));
  EXPECT_EQ(item.filter_text, "@fix");
  EXPECT_EQ(item.text_edit->new_text, "/prompts:fix ");
}

TEST(Completion, FileItems) {
  auto item = file_item({"notes.md", 150, false}, kRange);
  EXPECT_EQ(item.label, "notes.md");
  EXPECT_EQ(item.kind, lsp::completion_item_kind::File);
  EXPECT_FALSE(item.detail.has_value());
  // A file's score is negated before keying: 150 becomes -150, giving key 1999999850, so higher
  // file scores sort first. The path is appended to order ties.
  EXPECT_EQ(item.sort_text, "200000000001999999850notes.md");
  EXPECT_EQ(item.filter_text, "notes.md");
  EXPECT_EQ(item.text_edit->new_text, "notes.md");

  auto spaced = file_item({"docs/my notes.md", 1, true}, kRange);
  EXPECT_EQ(spaced.kind, lsp::completion_item_kind::File);
  EXPECT_EQ(spaced.text_edit->new_text, "\"docs/my notes.md\"");

  // A cursor on the "@" gets an edit that starts there and keeps the "@".
  EXPECT_EQ(file_item({"notes.md", 150, false}, kRange, true).text_edit->new_text, "@notes.md");
  EXPECT_EQ(file_item({"docs/my notes.md", 1, true}, kRange, true).text_edit->new_text, "@\"docs/my notes.md\"");

  // The lowest int32 score takes the key of 2147483647, the largest int32.
  auto lowest = file_item({"x", -2147483648, false}, kRange);
  EXPECT_EQ(lowest.sort_text, "2" + sort_text_number(2147483647) + "x");

  // The invalid byte 0xFF becomes U+FFFD in the label, so the label stays valid UTF-8.
  auto bad_bytes = file_item({std::string("a\xFF.md"), 0, false}, kRange);
  EXPECT_EQ(bad_bytes.label, "a\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace tavro
