// Matrix scorer and traceback on every backend this processor runs: worked
// rows, score and position tables, and the routing by haystack length.
#include "drelm/src/smith_waterman/simd.h"

#include <cstring>

#include <gtest/gtest.h>

#include "drelm/src/smith_waterman/greedy.h"
#include "drelm/tests/reference.h"

namespace drelm {
namespace {

using testing::u8;

class ScorerBackend : public ::testing::TestWithParam<SimdBackend> {
 protected:
  void SetUp() override {
    if (!simd_backend_supported(GetParam())) GTEST_SKIP() << "processor lacks this backend";
  }
  SimdSmithWaterman make(std::string_view needle, const Scoring& w = testing::weights_with_capitals()) {
    SimdSmithWaterman sw = new_simd_smith_waterman(needle, w, GetParam());
    EXPECT_EQ(sw.backend, GetParam());
    return sw;
  }
};

TEST_P(ScorerBackend, WorkedRowsForAbAgainstXab) {
  SimdSmithWaterman sw = make("ab");
  const auto r = sw_score(sw, u8("xab"), 3, false, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (SwResult{32, 2}));
  const std::vector<std::uint16_t> row1 = {0, 16, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0};
  const std::vector<std::uint16_t> row2 = {0, 11, 32, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15};
  EXPECT_EQ(std::vector<std::uint16_t>(sw.scores.row(1) + 16, sw.scores.row(1) + 32), row1);
  EXPECT_EQ(std::vector<std::uint16_t>(sw.scores.row(2) + 16, sw.scores.row(2) + 32), row2);
  EXPECT_EQ(sw.columns_used, 2u);
}

struct TraceCase {
  const char* needle;
  const char* haystack;
  std::uint16_t score;
  std::vector<std::size_t> positions;
  std::uint16_t typos;
};

TEST_P(ScorerBackend, TracebackTable) {
  const std::vector<TraceCase> cases = {
      {"ab", "xab", 32, {2, 1}, 0},       {"abc", "axbc", 55, {3, 2, 0}, 0}, {"abc", "a_b_c", 58, {4, 2, 0}, 0},
      {"fb", "fooBar", 42, {3, 0}, 0},    {"abc", "ac", 39, {1, 0}, 1},      {"abcd", "abd", 55, {2, 1, 0}, 1},
      {"ab", "ba", 28, {0}, 1},           {"abc", "xyz", 0, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " / " + c.haystack);
    SimdSmithWaterman sw = make(c.needle);
    const std::string_view hay = c.haystack;
    const auto r = sw_score_with_indices(sw, u8(hay), hay.size(), 0, false, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, c.score);
    EXPECT_EQ(r->second, c.positions);
    // The typo count shows in where the check starts to accept.
    if (c.typos > 0) {
      EXPECT_FALSE(sw_score_with_indices(sw, u8(hay), hay.size(), 0, true, c.typos - 1));
    }
    EXPECT_TRUE(sw_score_with_indices(sw, u8(hay), hay.size(), 0, true, c.typos));
    EXPECT_EQ(testing::ref_matrix_score(c.needle, hay, testing::weights_with_capitals(), false, 0).typos, c.typos);
  }
}

struct ScoreCase {
  const char* needle;
  std::string haystack;
  bool capitals;
  std::uint16_t score;
  std::uint16_t end;
};

TEST_P(ScorerBackend, ScoreAndEndTable) {
  const std::vector<ScoreCase> cases = {
      {"ab", "xab", true, 32, 2},
      {"aaA/a/x", "AA", true, 31, 2},  // the best cell lies one past the last byte
      {"ab", "a", true, 23, 0},
      {"b", "abab", false, 12, 1},  // equal scores: the earliest end wins
      {"a", "A", true, 12 + 12, 0},      // case-blind match, no matching-case bonus
      {"a", "a", true, 12 + 12 + 4, 0},
      {"_", "x_", false, 12, 1},         // non-letters always count as same case
      {"b", "fooBar", true, 12 + 8, 3},
      {"b", "foo_bar", false, 12 + 4, 4},
      {"_", "foo_bar", false, 12, 3},
      {"b", "\xC3" "b", false, 12, 1},   // a high byte is a word byte: no delimiter bonus
      {"b", "-\xC3", false, 0, 0},
      {"\xC3", "-\xC3", false, 12 + 4, 1},
      {"f", "foo", false, 12 + 12, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " / " + c.haystack);
    SimdSmithWaterman sw =
        make(c.needle, c.capitals ? testing::weights_with_capitals() : testing::weights_without_capitals());
    const auto r = sw_score(sw, u8(c.haystack), c.haystack.size(), false, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (SwResult{c.score, c.end}));
  }
}

TEST_P(ScorerBackend, EmptyAndDisjointHaystacks) {
  SimdSmithWaterman sw = make("abc");
  EXPECT_EQ(sw_score(sw, u8(""), 0, false, 0), (SwResult{0, 0}));
  const std::uint8_t* none[1] = {nullptr};
  EXPECT_FALSE(sw_score_chunks(sw, none, 0, 0, false, 0));
  EXPECT_EQ(sw_score(sw, u8("xyz"), 3, false, 0), (SwResult{0, 0}));
  EXPECT_FALSE(sw_score(sw, u8("xyz"), 3, true, 2));
  EXPECT_EQ(sw_score(sw, u8("xyz"), 3, true, 3), (SwResult{0, 0}));
  alignas(16) std::uint8_t chunk[16] = {'x', 'y', 'z'};
  const std::uint8_t* refs[1] = {chunk};
  EXPECT_FALSE(sw_score_chunks(sw, refs, 1, 3, false, 0));  // score 0 gives none
  // An empty haystack with the check: every needle byte is a typo.
  EXPECT_FALSE(sw_score(sw, u8(""), 0, true, 2));
  EXPECT_EQ(sw_score(sw, u8(""), 0, true, 3), (SwResult{0, 0}));
}

TEST_P(ScorerBackend, TypoLimit) {
  SimdSmithWaterman sw = make("abc");
  EXPECT_FALSE(sw_score(sw, u8("ac"), 2, true, 0));
  const auto r = sw_score(sw, u8("ac"), 2, true, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->score, 39);
}

TEST_P(ScorerBackend, RoutesByLength) {
  const Scoring w = testing::weights_without_capitals();
  SimdSmithWaterman sw = make("zq", w);
  std::string hay(512, 'x');
  hay[300] = 'z';
  hay[301] = 'q';
  ASSERT_TRUE(sw_score(sw, u8(hay), hay.size(), false, 0));
  EXPECT_EQ(sw.columns_used, 33u);
  hay.push_back('x');  // 513 bytes: greedy, matrices untouched
  const auto r = sw_score(sw, u8(hay), hay.size(), false, 0);
  const auto g = greedy_match("zq", hay, w);
  ASSERT_TRUE(r && g);
  EXPECT_EQ(r->score, g->score);
  EXPECT_EQ(r->end, 301);
  EXPECT_EQ(sw.columns_used, 33u);
  const auto with = sw_score_with_indices(sw, u8(hay), hay.size(), 2, false, 0);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->second, (std::vector<std::size_t>{332, 333}));  // ascending, shifted by the skip
  hay[301] = 'x';
  EXPECT_FALSE(sw_score(sw, u8(hay), hay.size(), false, 0));  // greedy: no placement
}

TEST_P(ScorerBackend, SkipShiftsPositions) {
  SimdSmithWaterman sw = make("abc");
  const auto plain = sw_score_with_indices(sw, u8("xxa_b_c"), 7, 0, false, 0);
  const auto skipped = sw_score_with_indices(sw, u8("xxa_b_c"), 7, 3, false, 0);
  ASSERT_TRUE(plain && skipped);
  EXPECT_EQ(plain->first, skipped->first);
  ASSERT_EQ(plain->second.size(), skipped->second.size());
  for (std::size_t i = 0; i < plain->second.size(); ++i) EXPECT_EQ(skipped->second[i], plain->second[i] + 48);
}

TEST_P(ScorerBackend, ChunksMatchContiguous) {
  // A chunk whose padding is not zero (as a shared chunk could be) must
  // still score like the contiguous haystack.
  SimdSmithWaterman sw = make("bar");
  const std::string hay = "src/foo/barbaz/lib.rs";
  alignas(16) std::uint8_t c0[16], c1[16];
  std::memcpy(c0, hay.data(), 16);
  std::memset(c1, 'r', 16);
  std::memcpy(c1, hay.data() + 16, hay.size() - 16);
  const std::uint8_t* refs[2] = {c0, c1};
  const auto chunked = sw_score_chunks(sw, refs, 2, static_cast<std::uint16_t>(hay.size()), false, 0);
  const auto flat = sw_score(sw, u8(hay), hay.size(), false, 0);
  ASSERT_TRUE(chunked && flat);
  EXPECT_EQ(*chunked, *flat);
}

TEST_P(ScorerBackend, AfterSkipFirstByteGetsOnlyThePrefixBonus) {
  // Scoring "Bx" as the tail of "aB|x..." gives B the prefix bonus, no capital bonus.
  SimdSmithWaterman sw = make("b");
  const auto r = sw_score(sw, u8("Bx"), 2, false, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->score, 12 + 12);
}

// A last chunk holding 1 to 16 bytes of the haystack, its padding the bytes
// that would follow: the fill scores exactly as for the same bytes given as
// a string, and with no typos allowed a needle that runs one byte past the
// end is rejected, padding or not.
TEST_P(ScorerBackend, PartialLastChunkScoresAsTheString) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEF";
  for (std::size_t len = 17; len <= 32; ++len) {
    alignas(16) std::uint8_t c0[16], c1[16];
    std::memcpy(c0, text.data(), 16);
    std::memcpy(c1, text.data() + 16, 16);  // bytes past len stand in the padding
    const std::uint8_t* refs[2] = {c0, c1};
    const auto n = static_cast<std::uint16_t>(len);
    const std::string fits = text.substr(len - 3, 3);
    const std::string past = text.substr(len - 2, 3);  // its last byte lies past the end
    for (const std::string& needle : {fits, past}) {
      SimdSmithWaterman sw = make(needle);
      for (auto [check, typos] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{true, 1}}) {
        const auto flat = sw_score(sw, u8(text), len, check, static_cast<std::uint16_t>(typos));
        const auto chunked = sw_score_chunks(sw, refs, 2, n, check, static_cast<std::uint16_t>(typos));
        forget_filled_chunks(sw);
        const auto stored = sw_score_stored_chunks(sw, refs, 2, n, check, static_cast<std::uint16_t>(typos));
        forget_filled_chunks(sw);
        EXPECT_EQ(chunked, flat) << needle << " in " << len << " bytes, typos " << check << typos;
        EXPECT_EQ(stored, flat) << needle << " in " << len << " bytes, typos " << check << typos;
        if (check && typos == 0) {
          EXPECT_EQ(chunked.has_value(), needle == fits) << needle << " in " << len;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllBackends, ScorerBackend,
                         ::testing::Values(SimdBackend::Avx2, SimdBackend::Sse41, SimdBackend::Portable),
                         [](const auto& info) {
                           switch (info.param) {
                             case SimdBackend::Avx2: return std::string("Avx2");
                             case SimdBackend::Sse41: return std::string("Sse41");
                             default: return std::string("Portable");
                           }
                         });

}  // namespace
}  // namespace drelm
