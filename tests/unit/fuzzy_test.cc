// The name matcher: greedy subsequence scoring, and the Unicode cases where
// lower-casing changes the length of the text or depends on context.
#include "src/fuzzy.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tavro {
namespace {

struct Case {
  std::string text;
  std::string query;
  std::optional<FuzzyMatch> expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = fuzzy_match(c.text, c.query);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text " << c.text << ", query " << c.query;
    if (!got) continue;
    EXPECT_EQ(got->indices, c.expected->indices) << "text " << c.text << ", query " << c.query;
    EXPECT_EQ(got->score, c.expected->score) << "text " << c.text << ", query " << c.query;
  }
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(FuzzyMatch, SubsequenceAndScore) {
  expect_cases({
      {"model", "md", FuzzyMatch{{0, 2}, 1 - 100}},
      {"model", "del", FuzzyMatch{{2, 3, 4}, 0}},
      {"model", "MO", FuzzyMatch{{0, 1}, -100}},
      {"MODEL", "mo", FuzzyMatch{{0, 1}, -100}},
      {"model", "model", FuzzyMatch{{0, 1, 2, 3, 4}, -100}},
      {"model", "ll", std::nullopt},
      {"model", "x", std::nullopt},
      {"model", "models", std::nullopt},
      {"model", "dm", std::nullopt},  // order matters
      {"", "a", std::nullopt},
      {"review", "rw", FuzzyMatch{{0, 5}, 6 - 2 - 100}},
      {"a-b", "ab", FuzzyMatch{{0, 2}, 1 - 100}},
      {"prompts:draft", "p:d", FuzzyMatch{{0, 7, 8}, 6 - 100}},
      {"model", "", FuzzyMatch{{}, kMax}},
      {"", "", FuzzyMatch{{}, kMax}},
  });
}

TEST(FuzzyMatch, OneLoweredQueryServesEveryName) {
  const FuzzyQuery query("ReV");
  struct Named {
    std::string text;
    std::optional<int32_t> score;
  } names[] = {{"review", -100}, {"model", std::nullopt}, {"prompts:rev", 7}, {"re", std::nullopt},
               {"", std::nullopt}, {"REVIEW", -100}};
  for (const auto& n : names) {
    auto got = fuzzy_match(n.text, query);
    EXPECT_EQ(got ? std::optional<int32_t>(got->score) : std::nullopt, n.score) << n.text;
  }
  // And one lowered name serves every query.
  const FuzzyName name("Prompts:Review");
  EXPECT_EQ(fuzzy_match(name, FuzzyQuery("prv"))->score, -100 + 8);
  EXPECT_EQ(fuzzy_match(name, FuzzyQuery("REV"))->indices, (std::vector<size_t>{1, 9, 10}));
  EXPECT_FALSE(fuzzy_match(name, FuzzyQuery("rz")).has_value());
  EXPECT_TRUE(FuzzyQuery("").empty());
  EXPECT_FALSE(FuzzyQuery("\xFF").empty());
}

TEST(FuzzyMatch, TakesTheLeftmostMatchNotTheTightest) {
  // "ab" at 3..4 would score 0; the greedy pass keeps a at 0.
  expect_cases({
      {"axxab", "ab", FuzzyMatch{{0, 4}, 3 - 100}},
      {"xaxxab", "ab", FuzzyMatch{{1, 5}, 3}},
  });
}

TEST(FuzzyMatch, PositionsCountCharactersNotBytes) {
  expect_cases({
      {"\xC3\xA9" "a", "a", FuzzyMatch{{1}, 0}},                            // é is two bytes
      {"\xC3\x89" "cole", "\xC3\xA9" "c", FuzzyMatch{{0, 1}, -100}},        // É matches é
      {"a\xF0\x90\x90\x80" "b", "\xF0\x90\x90\xA8" "B", FuzzyMatch{{1, 2}, 0}},  // U+10400 lowers to U+10428
      {"a\xF0\x90\x90\x80" "b", "\xF0\x90\x90\x80", FuzzyMatch{{1}, 0}},
  });
}

TEST(FuzzyMatch, CapitalIWithDotLowersToTwoCharacters) {
  const std::string dotted_i = "\xC4\xB0";       // U+0130
  const std::string combining_dot = "\xCC\x87";  // U+0307
  expect_cases({
      // Lowered text "i̇stanbul": s is lowered position 2, one skipped.
      {dotted_i + "stanbul", "is", FuzzyMatch{{0, 1}, 1 - 100}},
      // The query lowers to the same two characters: one index, nothing skipped.
      {dotted_i + "x", dotted_i + "x", FuzzyMatch{{0, 1}, -100}},
      {dotted_i, dotted_i, FuzzyMatch{{0}, -100}},
      // Matching only the dot: the span still starts at the i it came with.
      {"a" + dotted_i, combining_dot, FuzzyMatch{{1}, 1}},
      {dotted_i, combining_dot, FuzzyMatch{{0}, 1 - 100}},
  });
}

TEST(FuzzyMatch, QueryIsLoweredAsOneStringWithFinalSigma) {
  const std::string upper = "\xCE\xA3\xCE\x91\xCE\xA3";          // ΣΑΣ
  const std::string final_form = "\xCF\x83\xCE\xB1\xCF\x82";     // σας
  const std::string medial_form = "\xCF\x83\xCE\xB1\xCF\x83";    // σασ
  expect_cases({
      {final_form, upper, FuzzyMatch{{0, 1, 2}, -100}},
      // The query's last sigma lowers to the final form, the text's to the
      // medial one; the two forms still match, so a name matches itself.
      {upper, upper, FuzzyMatch{{0, 1, 2}, -100}},
      {medial_form, upper, FuzzyMatch{{0, 1, 2}, -100}},
      {"\xCE\xB1\xCE\xB2", "\xCF\x82", std::nullopt},
      // A lone capital sigma has no letter before it, so it is not final.
      {medial_form, "\xCE\xA3", FuzzyMatch{{0}, -100}},
      // The text is lowered one character at a time: its last Σ becomes σ.
      {upper, "\xCF\x83\xCE\xB1\xCF\x83", FuzzyMatch{{0, 1, 2}, -100}},
  });
}

TEST(FuzzyMatch, InvalidBytesAreReplacementCharacters) {
  expect_cases({
      {"a\xFF" "b", "ab", FuzzyMatch{{0, 2}, 1 - 100}},
      {"\xFF\xFE", "b", std::nullopt},
      {"a\xE2\x80", "a", FuzzyMatch{{0}, -100}},        // cut-off sequence: two replacement characters
      {"a\xE2\x80" "b", "b", FuzzyMatch{{3}, 0}},
      {"x\xFF", "\xFE", FuzzyMatch{{1}, 0}},             // both sides decode to U+FFFD
      {"model", "m\xC0", std::nullopt},
  });
}

}  // namespace
}  // namespace tavro
