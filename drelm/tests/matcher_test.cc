// One-shot rule over strings, file items and folders: the empty needle, the
// length floor, exact matches, the needle bound and the index guard.
#include "drelm/src/one_shot/matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "drelm/src/smith_waterman/greedy.h"
#include "drelm/tests/reference.h"

namespace drelm {
namespace {

// Builds a config from one of the two reference weight sets; leaving max_typos absent turns off
// the haystack length floor, which the tests below rely on.
MatcherConfig config(std::optional<std::uint16_t> typos = std::nullopt, bool capitals = false) {
  MatcherConfig c;
  c.max_typos = typos;
  c.scoring = capitals ? testing::weights_with_capitals() : testing::weights_without_capitals();
  return c;
}

// Only for needles expected to be accepted: a refusal fails the test through EXPECT_TRUE, and the
// matcher is moved out so each test owns its own copy.
Matcher make(std::string_view needle, const MatcherConfig& c) {
  auto m = new_matcher(needle, c);
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

// Keeps just the index of each match, in output order, so a test can check which haystacks were
// kept without fixing their scores.
std::vector<std::uint32_t> indices(const std::vector<Match>& v) {
  std::vector<std::uint32_t> out;
  for (const Match& m : v) out.push_back(m.index);
  return out;
}

// An empty list succeeds and appends nothing. An empty needle keeps every haystack, including the
// empty one, with score 0 and no exact flag, both with no typo limit and with a limit of zero;
// indices are the offset plus the position, so 10, 11 and 12.
TEST(MatchHaystacks, EmptyListAndEmptyNeedle) {
  std::vector<Match> out;
  Matcher m = make("abc", config(2));
  ASSERT_TRUE(match_haystacks(m, {}, 0, out));
  EXPECT_TRUE(out.empty());
  for (std::optional<std::uint16_t> typos : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{0}}) {
    Matcher empty = make("", config(typos));
    const std::vector<std::string_view> hs = {"a", "", "zzz"};
    out.clear();
    ASSERT_TRUE(match_haystacks(empty, hs, 10, out));
    EXPECT_EQ(out, (std::vector<Match>{{10, 0, 0, false}, {11, 0, 0, false}, {12, 0, 0, false}}));
  }
}

TEST(MatchHaystacks, LengthFloorAndPassedOverIndices) {
  // max_typos absent: a short haystack still reaches the scorer.
  std::vector<Match> out;
  Matcher loose = make("abcde", config());
  const std::vector<std::string_view> shorts = {"ab"};
  ASSERT_TRUE(match_haystacks(loose, shorts, 0, out));
  EXPECT_EQ(out.size(), 1u);

  // With a limit of 2, the two-byte haystacks are dropped and "abc" is kept, which fits a floor of
  // needle length minus typos (5 - 2 = 3); kept matches still report their input positions, 1 and
  // 3.
  Matcher strict = make("abcde", config(2));
  const std::vector<std::string_view> hs = {"ab", "abc", "xx", "abcde"};
  out.clear();
  ASSERT_TRUE(match_haystacks(strict, hs, 0, out));
  EXPECT_EQ(indices(out), (std::vector<std::uint32_t>{1, 3}));  // later indices still count the skipped ones

  // A limit equal to the needle length (5) leaves a floor of 0, so even the empty haystack is
  // kept.
  Matcher lenient = make("abcde", config(5));
  const std::vector<std::string_view> tiny = {"", "e"};
  out.clear();
  ASSERT_TRUE(match_haystacks(lenient, tiny, 0, out));
  EXPECT_EQ(out.size(), 2u);  // no floor, and the empty haystack scores 0
}

// Exactness is case-sensitive: "main.c" against needle "Main.c" is scored but not flagged exact.
TEST(MatchHaystacks, ExactMatch) {
  Matcher m = make("Main.c", config(std::nullopt, true));
  const std::vector<std::string_view> hs = {"Main.c", "main.c"};
  std::vector<Match> out;
  ASSERT_TRUE(match_haystacks(m, hs, 0, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].exact);
  EXPECT_FALSE(out[1].exact);
  // The exact match's score must equal the raw Smith-Waterman score of the same bytes plus 8, so
  // the exact match adds exactly 8 on top of the alignment.
  SimdSmithWaterman sw = new_simd_smith_waterman("Main.c", testing::weights_with_capitals());
  const auto raw = sw_score(sw, reinterpret_cast<const std::uint8_t*>("Main.c"), 6, false, 0);
  EXPECT_EQ(out[0].score, raw->score + 8);
}

TEST(MatchHaystacks, EndIsClampedIntoTheHaystack) {
  // The scorer ends this alignment one past the haystack's last byte.
  Matcher m = make("aaA/a/x", config(std::nullopt, true));
  // The needle is longer than the two-byte haystack, yet the reported end must be 1, the index of
  // the haystack's last byte.
  const std::vector<std::string_view> hs = {"AA"};
  std::vector<Match> out;
  ASSERT_TRUE(match_haystacks(m, hs, 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].score, 31);
  EXPECT_EQ(out[0].end, 1);
}

// The bound depends on the weights: 4679 without capitals and 2977 with them. A needle of exactly
// the bound is accepted, and one byte more is refused with a message that names both numbers.
TEST(NewMatcher, NeedleBound) {
  MatcherConfig c = config();
  EXPECT_EQ(needle_bound(c.scoring), 4679u);
  EXPECT_EQ(needle_bound(testing::weights_with_capitals()), 2977u);
  EXPECT_TRUE(new_matcher(std::string(4679, 'a'), c));
  const auto refused = new_matcher(std::string(4680, 'a'), c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "needle too long and could overflow the u16 score: 4680 > 4679");
  // A pasted megabyte is refused before its matrices would be allocated.
  EXPECT_FALSE(new_matcher(std::string(1 << 20, 'a'), c));
  // All-zero weights must not divide by zero.
  MatcherConfig zero;
  // A default MatcherConfig gives a bound of 65535, the u16 maximum, so a megabyte needle is still
  // refused.
  EXPECT_EQ(needle_bound(zero.scoring), 65535u);
  EXPECT_FALSE(new_matcher(std::string(1 << 20, 'a'), zero));
}

// A refused setter must leave the matcher as it was: after the 3000 > 2977 refusal the weights
// stay the no-capitals set, and a 5000-byte needle leaves the 3000-byte one in place. An accepted
// needle is used by the next match call, where, with no typo limit, "ab" is kept alongside the
// exact "xy".
TEST(NewMatcher, SettersCheckTheBoundAndKeepTheMatcherOnRefusal) {
  Matcher m = make(std::string(3000, 'a'), config());
  const auto refused = set_matcher_config(m, config(std::nullopt, true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "needle too long and could overflow the u16 score: 3000 > 2977");
  EXPECT_EQ(m.config.scoring, testing::weights_without_capitals());
  EXPECT_FALSE(set_matcher_needle(m, std::string(5000, 'a')));
  EXPECT_EQ(m.needle.size(), 3000u);
  ASSERT_TRUE(set_matcher_needle(m, "xy"));
  const std::vector<std::string_view> hs = {"xy", "ab"};
  std::vector<Match> out;
  ASSERT_TRUE(match_haystacks(m, hs, 0, out));
  EXPECT_EQ(indices(out), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(out[0].exact);
}

TEST(MatchHaystacks, IndexGuard) {
  Matcher m = make("a", config());
  const std::vector<std::string_view> hs = {"a", "b"};
  std::vector<Match> out;
  // Two haystacks from this offset are refused with the quoted message, and the same offset with
  // one haystack is accepted; out is reused after the refusal.
  const auto r = match_haystacks(m, hs, 4294967294u, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "too many haystack which will overflow the u32 index: 2 > 4294967295 (index offset: 4294967294)");
  EXPECT_TRUE(match_haystacks(m, std::span(hs).first(1), 4294967294u, out));
}

TEST(MatchFileItems, RemovedItemsAndChunkedExactMatch) {
  // The removed item 1 is passed over even by the empty needle, but the later items keep their
  // input positions, giving 0, 2 and 3, or 5, 7 and 8 with offset 5.
  const testing::TestStore ts({"src/main.rs", "src/lib.rs", "main.rs", "tests/long/path/main.rs"});
  std::vector<quarn::FileItem> items(4);
  for (std::size_t i = 0; i < 4; ++i) items[i].path = ts.paths[i];
  items[1].set_flag(quarn::file_flags::kRemoved);
  std::vector<Match> out;
  Matcher empty = make("", config());
  ASSERT_TRUE(match_file_items(empty, items, 0, ts.store, out));
  EXPECT_EQ(indices(out), (std::vector<std::uint32_t>{0, 2, 3}));

  Matcher m = make("main.rs", config(0));
  out.clear();
  ASSERT_TRUE(match_file_items(m, items, 5, ts.store, out));
  EXPECT_EQ(indices(out), (std::vector<std::uint32_t>{5, 7, 8}));
  EXPECT_FALSE(out[0].exact);
  EXPECT_TRUE(out[1].exact);
  // "tests/long/path/" fills chunk 0, which lacks m; the last chunk alone equals the needle.
  EXPECT_TRUE(out[2].exact);

  // The pointer form over the first three items must give the same records as the first two of the
  // slice run: item 1 is removed in both, so the indices are 5 and 7.
  std::vector<const quarn::FileItem*> refs = {&items[0], &items[1], &items[2]};
  std::vector<Match> via_refs;
  ASSERT_TRUE(match_item_refs(m, refs, 5, ts.store, via_refs));
  EXPECT_EQ(via_refs, std::vector<Match>(out.begin(), out.begin() + 2));
}

// Folder paths carry no flags, so every folder is a candidate; with one typo "src" keeps "src/"
// and "src/drelm/" but not "docs/".
TEST(MatchPathRefs, FoldersHaveNoRemovedFlag) {
  const testing::TestStore ts({"src/", "docs/", "src/drelm/"});
  std::vector<const quarn::ChunkedString*> refs;
  for (const auto& p : ts.paths) refs.push_back(&p);
  Matcher m = make("src", config(1));
  std::vector<Match> out;
  ASSERT_TRUE(match_path_refs(m, refs, 0, ts.store, out));
  EXPECT_EQ(indices(out), (std::vector<std::uint32_t>{0, 2}));
}

TEST(MatchPathRefs, LongAndBrokenPaths) {
  // Over 512 bytes: copied out and matched as a string, through the greedy aligner.
  const std::string long_path = std::string(600, 'x') + "/needle.txt";
  testing::TestStore ts({"a/needle.txt", long_path, "short"});
  quarn::ChunkedString broken = ts.paths[0];
  // The broken reference points its first chunk one past the store's last chunk. It must be passed
  // over without an error, like "short", which yields nothing, while the long path gets the greedy
  // aligner's score, and its end is the greedy aligner's last placed position.
  broken.first = static_cast<std::uint32_t>(ts.store.chunk_numbers.size());  // outside the store
  std::vector<const quarn::ChunkedString*> refs = {&ts.paths[0], &ts.paths[1], &broken, &ts.paths[2]};
  Matcher m = make("needle", config(2));
  std::vector<Match> out;
  ASSERT_TRUE(match_path_refs(m, refs, 0, ts.store, out));
  ASSERT_EQ(indices(out), (std::vector<std::uint32_t>{0, 1}));
  const auto g = greedy_match("needle", long_path, testing::weights_without_capitals());
  EXPECT_EQ(out[1].score, g->score);
  EXPECT_EQ(out[1].end, g->positions.back());
}

// With sorting and capital weights, the exact "ab" comes first. Its positions are listed last
// needle byte first, {1, 0}. All four haystacks are kept with no typo limit, in non-increasing
// score order.
TEST(MatchHaystacksWithIndices, PositionsExactAndSorting) {
  MatcherConfig c = config(std::nullopt, true);
  c.sort = true;
  Matcher m = make("ab", c);
  const std::vector<std::string_view> hs = {"xxxxa_b", "ab", "xab", "zz"};
  const auto r = match_haystacks_with_indices(m, hs);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].index, 1u);
  EXPECT_TRUE((*r)[0].exact);
  EXPECT_EQ((*r)[0].indices, (std::vector<std::size_t>{1, 0}));
  for (std::size_t i = 1; i < r->size(); ++i) EXPECT_GE((*r)[i - 1].score, (*r)[i].score);

  // More than 20 results take the general sort; order is score then index.
  std::vector<std::string> many;
  // Thirty haystacks with 0 to 6 leading x's give many equal scores, so the check also covers the
  // tie rule: a lower index comes first.
  for (int i = 0; i < 30; ++i) many.push_back(std::string(i % 7, 'x') + "ab");
  std::vector<std::string_view> views(many.begin(), many.end());
  const auto big = match_haystacks_with_indices(m, views);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 30u);
  for (std::size_t i = 1; i < big->size(); ++i) {
    const auto& a = (*big)[i - 1];
    const auto& b = (*big)[i];
    EXPECT_TRUE(a.score > b.score || (a.score == b.score && a.index < b.index));
  }
}

TEST(MatchHaystacksWithIndices, PositionsStayInsideTheHaystack) {
  // A needle byte 0 can match the zero lanes past the end.
  Matcher m = make(std::string("a\0\0", 3), config());
  const std::vector<std::string_view> hs = {"xa"};
  const auto r = match_haystacks_with_indices(m, hs);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  for (std::size_t p : (*r)[0].indices) EXPECT_LT(p, 2u);
  EXPECT_EQ((*r)[0].indices.front(), 1u);
}

// The scorer resumes a fill after the leading chunks it saw the last time.
// A buffer whose bytes changed in place (same address) is another
// haystack: the reused matcher must score it as a fresh one does.
TEST(MatchHaystacks, AMatcherReusedAfterItsBytesChangedScoresAsAFreshOne) {
  // Backends the processor cannot run are skipped. The typo limit is tried both absent and as 1,
  // so the cases with and without the length floor are both covered.
  for (SimdBackend backend : {SimdBackend::Avx2, SimdBackend::Sse41, SimdBackend::Portable}) {
    if (!simd_backend_supported(backend)) continue;
    SCOPED_TRACE(static_cast<int>(backend));
    for (std::optional<std::uint16_t> typos : {std::optional<std::uint16_t>{}, std::optional<std::uint16_t>{1}}) {
      BackendChoice choice;
      choice.scorer = backend;
      // One matcher is reused across every edit and length, while a fresh one is built for each
      // call. A difference between their whole Match vectors, scores included, shows state left
      // over from an earlier fill.
      auto reused = new_matcher("main", config(typos), choice);
      ASSERT_TRUE(reused);
      std::string buffer = "src/components/header/main.rs/x";
      const std::vector<std::function<void()>> changes = {
          [] {},
          [&] { buffer[3] = 'M'; },                  // the first chunk
          [&] { std::memcpy(&buffer[0], "main", 4); },
          [&] { buffer[23] = 'x'; },                 // the second chunk
          [&] { std::memcpy(&buffer[17], "main", 4); },
      };
      for (std::size_t step = 0; step < changes.size(); ++step) {
        changes[step]();
        // The full 31 bytes; 20, which ends partway into the second 16-byte chunk; and 16, which
        // ends exactly at the first chunk boundary.
        for (std::size_t len : {buffer.size(), std::size_t{20}, std::size_t{16}}) {
          const std::string_view hay[] = {std::string_view(buffer).substr(0, len)};
          auto fresh = new_matcher("main", config(typos), choice);
          ASSERT_TRUE(fresh);
          std::vector<Match> again, first;
          ASSERT_TRUE(match_haystacks(*reused, hay, 0, again));
          ASSERT_TRUE(match_haystacks(*fresh, hay, 0, first));
          EXPECT_EQ(again, first) << "step " << step << " length " << len;
        }
      }
    }
  }
}

}  // namespace
}  // namespace drelm
