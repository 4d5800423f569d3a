// Plain and fuzzy text against a small tree, the fuzzy subsets, and the
// evaluation rules for trees whose members cannot all narrow.
#include "quarn-search/src/bigram/bigram_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-search/tests/bigram/content_fixture.h"

namespace quarn {
namespace {

using bigramtest::code;
using bigramtest::ContentTree;
using bigramtest::files_of;
using testing::ElementsAre;

class QueryTree : public testing::Test {
 protected:
  QueryTree()
      : tree_(std::vector<std::string>{"int main() {}", "hello world", "help me", "yellow fellow", "MAIN entry",
                                       "domain name", "nothing here", "qq"}),
        filter_(tree_.build()) {}

  std::optional<std::vector<std::size_t>> plain(std::string_view text) const {
    auto set = query_bigram_candidates(filter_, text);
    if (!set) return std::nullopt;
    return files_of(*set);
  }

  ContentTree tree_;
  BigramFilter filter_;
};

TEST_F(QueryTree, PlainText) {
  using Files = std::vector<std::size_t>;
  struct Case {
    std::string text;
    std::optional<Files> files;
  };
  const Case cases[] = {
      {"main", Files{0, 4, 5}},
      {"MAIN", Files{0, 4, 5}},
      {"hel", Files{1, 2}},
      {"ello", Files{1, 3}},
      {"qq", std::nullopt},  // in one file only: no column
      {"zx", std::nullopt},  // in no file
      {"m", std::nullopt},   // no pair at all
      {"", std::nullopt},
      {"mainqq", Files{0, 4, 5}},  // pairs without a column are passed over
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.text), c.files) << '"' << c.text << '"';
}

TEST_F(QueryTree, EvaluationSkipsUnconstrainedMembersOfAndButNotOfOr) {
  BigramQuery ma = BigramQuery::pair(code("ma"));
  BigramQuery qq = BigramQuery::pair(code("qq"));
  BigramQuery in = BigramQuery::pair(code("in"));

  auto lone = evaluate_bigram_query(ma, filter_);
  ASSERT_TRUE(lone.has_value());
  // A lone pair is the index's own column.
  EXPECT_EQ(lone->words().data(), filter_.column(code("ma"))->data());
  EXPECT_THAT(files_of(*lone), ElementsAre(0, 4, 5));

  auto both = evaluate_bigram_query(BigramQuery{BigramQuery::Kind::And, 0, {qq, in, ma}}, filter_);
  ASSERT_TRUE(both.has_value());
  EXPECT_THAT(files_of(*both), ElementsAre(0, 4, 5));
  EXPECT_NE(both->words().data(), filter_.column(code("in"))->data());  // the index is not changed
  EXPECT_THAT(files_of(*filter_.column(code("in"))), ElementsAre(0, 4, 5, 6));

  auto either = evaluate_bigram_query(BigramQuery::or_of({ma, BigramQuery::pair(code("he"))}), filter_);
  ASSERT_TRUE(either.has_value());
  EXPECT_THAT(files_of(*either), ElementsAre(0, 1, 2, 4, 5, 6));

  EXPECT_FALSE(evaluate_bigram_query(BigramQuery{BigramQuery::Kind::Or, 0, {ma, qq}}, filter_).has_value());
  EXPECT_FALSE(evaluate_bigram_query(BigramQuery{BigramQuery::Kind::And, 0, {qq}}, filter_).has_value());
  EXPECT_FALSE(evaluate_bigram_query(BigramQuery::all(), filter_).has_value());

  auto skip = evaluate_bigram_query(BigramQuery::skip_pair(code("mi")), filter_);
  ASSERT_TRUE(skip.has_value());
  EXPECT_THAT(files_of(*skip), ElementsAre(0, 4, 5));
  BigramFilter no_skip_index;
  EXPECT_FALSE(evaluate_bigram_query(BigramQuery::skip_pair(code("mi")), no_skip_index).has_value());
}

TEST(BigramQueryTree, AndAndOrFlatten) {
  BigramQuery a = BigramQuery::pair(code("ab"));
  BigramQuery b = BigramQuery::pair(code("cd"));
  BigramQuery c = BigramQuery::skip_pair(code("ef"));
  EXPECT_EQ(debug_form(BigramQuery::and_of({})), "All");
  EXPECT_EQ(debug_form(BigramQuery::and_of({BigramQuery::all(), a})), "Pair ab");
  EXPECT_EQ(debug_form(BigramQuery::and_of({a, BigramQuery::and_of({b, c}), BigramQuery::all()})),
            "And(Pair ab, Pair cd, SkipPair ef)");
  EXPECT_EQ(debug_form(BigramQuery::or_of({a, BigramQuery::all(), b})), "All");
  EXPECT_EQ(debug_form(BigramQuery::or_of({a, BigramQuery::or_of({b, c})})), "Or(Pair ab, Pair cd, SkipPair ef)");
  EXPECT_EQ(debug_form(BigramQuery::or_of({BigramQuery::and_of({a, b})})), "And(Pair ab, Pair cd)");
  EXPECT_EQ(debug_form(BigramQuery::pair(pair_code(' ', 0x7f))), "Pair \\x20\\x7f");
}

TEST(BigramQueryTree, FuzzyText) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string query;
  };
  const Case cases[] = {
      {"", 7, "All"},
      {"a", 7, "All"},
      {"\x01\x02\x03", 7, "All"},
      {"Ab", 7, "Pair ab"},
      {"abc", 7, "Or(Pair ab, Pair bc)"},
      {"abcd", 7, "Or(And(Pair ab, Pair bc), And(Pair ab, Pair cd), And(Pair bc, Pair cd))"},
      {"abcde", 7,
       "Or(And(Pair ab, Pair bc, Pair cd), And(Pair ab, Pair bc, Pair de), And(Pair ab, Pair cd, Pair de), "
       "And(Pair bc, Pair cd, Pair de))"},
      // One printable pair, and room for two typos: any listed pair.
      {"ab\x01\x01\x01\x01", 7, "Pair ab"},
      // A limit at or below the typo allowance keeps every pair, as an Or.
      {"abcdef", 2, "Or(Pair ab, Pair bc, Pair cd, Pair de, Pair ef)"},
      // Repeats are kept: "aaa" lists aa twice.
      {"aaa", 7, "Or(Pair aa, Pair aa)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_form(bigram_query_from_literal(c.text, c.limit)), c.query) << '"' << c.text << '"';
  }
}

TEST(BigramQueryTree, LongFuzzyTextSamplesSevenPairs) {
  // 19 pairs; pairs 0, 3, 6, 9, 12, 15 and 18 are kept, and two typos leave
  // subsets of 5 of them: 21 Ands.
  BigramQuery q = bigram_query_from_literal("abcdefghijklmnopqrst");
  ASSERT_EQ(q.kind, BigramQuery::Kind::Or);
  ASSERT_EQ(q.members.size(), 21u);
  EXPECT_EQ(debug_form(q.members.front()), "And(Pair ab, Pair de, Pair gh, Pair jk, Pair mn)");
  EXPECT_EQ(debug_form(q.members[1]), "And(Pair ab, Pair de, Pair gh, Pair jk, Pair pq)");
  EXPECT_EQ(debug_form(q.members.back()), "And(Pair gh, Pair jk, Pair mn, Pair pq, Pair st)");
}

}  // namespace
}  // namespace quarn
