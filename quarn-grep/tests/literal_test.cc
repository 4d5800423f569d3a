// The substring finder against a plain loop, with case respected and with
// ASCII letters folded; punctuation that differs in bit 5 never folds.
#include "quarn-grep/src/matcher/literal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quarn_grep {
namespace {

std::optional<std::size_t> reference_find(std::string_view hay, std::string_view needle, bool fold,
                                          std::size_t from) {
  // A start past the end finds nothing, while an empty needle matches at the start itself, since i
  // + 0 <= size holds there.
  if (from > hay.size()) return std::nullopt;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool ok = true;
    for (std::size_t j = 0; j < needle.size() && ok; ++j) {
      auto h = static_cast<unsigned char>(hay[i + j]);
      auto n = static_cast<unsigned char>(needle[j]);
      ok = fold ? ascii_lower(h) == ascii_lower(n) : h == n;
    }
    if (ok) return i;
  }
  return std::nullopt;
}

TEST(SubstringFinder, FoldsLettersOnly) {
  struct Case {
    const char* hay;
    const char* needle;
    bool fold;
    std::optional<std::size_t> at;
  } cases[] = {
      {"Hello World", "world", true, 6},
      {"Hello World", "world", false, std::nullopt},
      {"a{b", "a[b", true, std::nullopt},
      {"x`y", "x@y", true, std::nullopt},
      {"x@Y", "x@y", true, 0},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9", true, 3},
      {"aaa", "aa", false, 0},
      {"", "a", false, std::nullopt},
      {"abc", "", false, 0},
      {"ab", "abc", false, std::nullopt},
      {"zzzQ", "q", true, 3},
  };
  // The "é" needle finds the "é" at byte 3 but not the "É" before it, as folding touches only
  // ASCII letters; an empty needle matches at 0 and a needle longer than the haystack matches
  // nowhere.
  for (const Case& c : cases) {
    SubstringFinder finder(c.needle, c.fold);
    EXPECT_EQ(finder.find(c.hay), c.at) << c.hay << " / " << c.needle << " fold=" << c.fold;
  }
}

// Random haystacks over a small alphabet (so that candidates are frequent)
// cover the vector loop, its tail and the scalar path alike.
TEST(SubstringFinder, AgreesWithAPlainLoop) {
  // A fixed seed keeps each failing round reproducible.
  std::mt19937 rng(17);
  const std::string alphabet = "aAbB[{@`\n_x";
  auto pick = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string hay = pick(rng() % 200);
    std::string needle = pick(1 + rng() % 5);
    // Odd rounds fold case, even rounds keep it.
    bool fold = (round & 1) != 0;
    // The start may equal the haystack's size, which covers a search that begins at the very end.
    std::size_t from = hay.empty() ? 0 : rng() % (hay.size() + 1);
    SubstringFinder finder(needle, fold);
    ASSERT_EQ(finder.find(hay, from), reference_find(hay, needle, fold, from))
        << "hay=" << hay << " needle=" << needle << " fold=" << fold << " from=" << from;
  }
}

TEST(SubstringFinder, FindsMatchesNearTheEndOfLongBuffers) {
  std::string hay(4096, 'e');
  // The pattern sits at bytes 4090 to 4094 of 4096, so the matches end one byte before and at the
  // last byte, and the seven-byte needle would need bytes up to 4096.
  hay.replace(4090, 5, "QzXyW");
  EXPECT_EQ(SubstringFinder("QzXyW", false).find(hay), 4090u);
  EXPECT_EQ(SubstringFinder("qzxyw", true).find(hay), 4090u);
  EXPECT_EQ(SubstringFinder("zXyWe", false).find(hay), 4091u);
  EXPECT_EQ(SubstringFinder("QzXyWee", false).find(hay), std::nullopt);
}

}  // namespace
}  // namespace quarn_grep
