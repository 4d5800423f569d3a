// Regular expressions as pair trees: the rules for each node kind, and the
// cases where a byte the index cannot see or an empty part must give no
// pair.
#include "quarn-search/src/bigram/bigram_regex.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

struct RegexCase {
  std::string pattern;
  std::string query;
};

void expect_queries(const std::vector<RegexCase>& cases) {
  for (const RegexCase& c : cases) {
    EXPECT_EQ(debug_form(bigram_query_from_regex(c.pattern)), c.query) << c.pattern;
  }
}

TEST(BigramRegex, NodeRules) {
  expect_queries({
      {"ab|cd", "Or(Pair ab, Pair cd)"},
      {"a(b|c)d", "And(Or(Pair ab, Pair ac), Or(Pair bd, Pair cd), SkipPair ad)"},
      {"a[xy]c", "And(Or(Pair ax, Pair ay), Or(Pair xc, Pair yc), SkipPair ac)"},
      {"a.c", "All"},
      {"a.*c", "All"},
      {"x*", "All"},
      {"(ab)+", "Pair ab"},
      {"(ab){2,}", "And(Pair ab, Pair ba)"},
      {"(ab){0,3}", "All"},
      {"abc", "And(Pair ab, Pair bc, SkipPair ac)"},
      {"A-B", "And(Pair a-, Pair -b, SkipPair ab)"},
      {"(?i)ab", "Pair ab"},
      {"", "All"},
      {"a", "All"},
      {"^ab$", "Pair ab"},
      {"ab?c", "All"},
      {"abc?d", "Pair ab"},
      {"(ab|cd)e", "And(Or(Pair ab, Pair cd), Or(Pair be, Pair de))"},
      {"(a|bc)d", "Or(Pair ad, Pair cd)"},
  });
}

TEST(BigramRegex, LargeClassesAndBadPatternsGiveNothing) {
  expect_queries({
      {"[a-z]x", "All"},            // 26 bytes: too many to list
      {"ab[a-q]", "Pair ab"},       // 17 bytes
      {"ab[a-p]", "And(Pair ab, Or(Pair ba, Pair bb, Pair bc, Pair bd, Pair be, Pair bf, Pair bg, Pair bh, "
                  "Pair bi, Pair bj, Pair bk, Pair bl, Pair bm, Pair bn, Pair bo, Pair bp))"},
      {"a(", "All"},
      {"(", "All"},
      {"a{2,1}", "All"},
      {"\\pL", "All"},
  });
}

TEST(BigramRegex, BytesTheIndexDropsGiveNoPair) {
  expect_queries({
      {"[a\\x00]b", "All"},
      {"[a\\t]b", "All"},
      {"[a\\x{e9}]b", "All"},   // é starts with a byte above 127
      {"(?i)kb", "All"},        // k also matches the Kelvin sign
      {"x\\sy", "SkipPair xy"}, // white space is not listed, but it is one byte
      {"a\\nb", "SkipPair ab"},
      {"\\x{e9}ab", "Pair ab"},
  });
}

TEST(BigramRegex, RepetitionsWhoseInnerPartCanBeEmptyAddNoCrossPairs) {
  expect_queries({
      {"(a?b?){2,}", "All"},
      {"(a*){3}b", "All"},
      {"(ab?){2,}c", "And(Or(Pair ba, Pair aa), Or(Pair bc, Pair ac))"},
  });
}

}  // namespace
}  // namespace quarn
