// Greedy aligner: placement of each needle byte and the bonuses it earns.
#include "drelm/src/smith_waterman/greedy.h"

#include <gtest/gtest.h>

#include "drelm/tests/reference.h"

namespace drelm {
namespace {

struct GreedyCase {
  const char* needle;
  std::string haystack;
  std::optional<std::uint16_t> score;
  std::vector<std::size_t> positions;
};

TEST(GreedyMatch, PlacesAndScoresEachNeedleByte) {
  const Scoring w = testing::weights_with_capitals();
  const std::vector<GreedyCase> cases = {
      {"ab", "a-b", 43, {0, 2}},                 // worked example
      {"abc", "ab", std::nullopt, {}},           // needle longer than haystack
      {"ab", "a____ab", 12 + 4 + 12 + 12 - 9 + 4, {0, 6}},  // first a wins: gap of five
      {"b", "fooBar", 12 + 8, {3}},              // capital after lower, case differs
      {"b", "/b", 12 + 4, {1}},                  // no word byte before the slash
      {"b", "a/b", 12 + 4 + 4, {2}},
      {"b", "a//b", 12 + 4 + 4, {3}},
      {"", "abc", 0, {}},
      {"ab", "a" + std::string(40, 'x') + "b", 4, {0, 41}},  // gap above the score clears it, then the case bonus
      {"ba", "ab", std::nullopt, {}},            // no backtracking
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " / " + c.haystack);
    const auto got = greedy_match(c.needle, c.haystack, w);
    ASSERT_EQ(got.has_value(), c.score.has_value());
    if (!got) continue;
    EXPECT_EQ(got->score, *c.score);
    EXPECT_EQ(got->positions, c.positions);
  }
}

TEST(GreedyMatch, LeavesRoomForTheRestOfTheNeedle) {
  // b must not be taken at the last position when c still needs a byte.
  const auto got = greedy_match("bc", "xbxxb", testing::weights_with_capitals());
  EXPECT_FALSE(got.has_value());
}

}  // namespace
}  // namespace drelm
