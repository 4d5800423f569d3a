// Seeded random pattern sets over small alphabets, so matches are frequent,
// searched by every configuration and by the naive reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/aho_corasick/src/aho_corasick.h"
#include "platform/aho_corasick/src/byte_search.h"
#include "platform/aho_corasick/tests/reference.h"
#include "platform/aho_corasick/tests/test_util.h"

namespace aho_corasick {
namespace {

using testing::all_matches;
using testing::build_or_die;
using testing::kConfigs;
using testing::options_for;
using testing::Reference;

const std::string kAlphabets[] = {
    "ab",
    "abc",
    "aAbB@`[{",             // letters beside the bytes that differ from them in bit 5
    std::string("\0\x80\xff z", 5),
    "abcdefghijklmnopqrstuvwxyz ",
};

std::string random_text(std::mt19937& rng, const std::string& alphabet, size_t size) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (size_t i = 0; i < size; ++i) s += alphabet[pick(rng)];
  return s;
}

struct Round {
  std::vector<std::string> patterns;
  std::string haystack;
  bool fold;
};

Round random_round(std::mt19937& rng) {
  const std::string& alphabet = kAlphabets[rng() % std::size(kAlphabets)];
  Round r;
  r.fold = rng() % 2 == 0;
  const size_t count = rng() % 4 == 0 ? 1 + rng() % 60 : 1 + rng() % 6;
  for (size_t i = 0; i < count; ++i) {
    // Now and then an empty pattern; otherwise one to six bytes.
    const size_t len = rng() % 40 == 0 ? 0 : 1 + rng() % 6;
    r.patterns.push_back(random_text(rng, alphabet, len));
  }
  // Long haystacks now and then, so the prefilter meets enough candidates to judge itself.
  const size_t size = rng() % 10 == 0 ? 2000 + rng() % 3000 : rng() % 200;
  r.haystack = random_text(rng, alphabet, size);
  return r;
}

TEST(AhoCorasickDifferential, AgreesWithTheReference) {
  std::mt19937 rng(20240611);
  size_t rounds_with_bytes = 0, rounds_with_fingerprint = 0, rounds_with_matches = 0;
  for (int round = 0; round < 3000; ++round) {
    const Round r = random_round(rng);
    const Reference ref{r.patterns, r.fold};
    const std::vector<Match> expected = ref.find_all(r.haystack);
    rounds_with_matches += !expected.empty();
    std::vector<size_t> offsets;
    for (int i = 0; i < 4; ++i) offsets.push_back(rng() % (r.haystack.size() + 2));

    for (const auto& config : kConfigs) {
      const Automaton a = build_or_die(r.patterns, options_for(config, r.fold));
      rounds_with_bytes += a.skip() == Skip::Bytes;
      rounds_with_fingerprint += a.skip() == Skip::Fingerprint;
      ASSERT_EQ(a.is_dense(), config.dense);
      ASSERT_EQ(all_matches(a, r.haystack), expected)
          << "round " << round << " " << config.name << " fold " << r.fold << " patterns "
          << ::testing::PrintToString(r.patterns) << " haystack " << ::testing::PrintToString(r.haystack);
      for (size_t from : offsets) {
        ASSERT_EQ(a.find(r.haystack, from), ref.find(r.haystack, from))
            << "round " << round << " " << config.name << " from " << from;
      }
    }
  }
  // The run must have exercised what it claims to compare.
  EXPECT_GT(rounds_with_bytes, 500u);
  if (detail::backend::has_avx2()) {
    EXPECT_GT(rounds_with_fingerprint, 500u);
  }
  EXPECT_GT(rounds_with_matches, 2000u);
}

// Hundreds of patterns over twenty letters: states with many children, long
// failure chains, and dense tables far larger than the small rounds build.
TEST(AhoCorasickDifferential, LargeSetsAgreeWithTheReference) {
  std::mt19937 rng(77);
  const std::string alphabet = "abcdefghijklmnopqrst";
  for (int round = 0; round < 12; ++round) {
    std::vector<std::string> patterns(800);
    for (auto& p : patterns) p = random_text(rng, alphabet, 2 + rng() % 4);
    const bool fold = round % 2 == 1;
    const Reference ref{patterns, fold};
    std::string haystack = random_text(rng, alphabet + "ABCDE", 600);
    const std::vector<Match> expected = ref.find_all(haystack);
    for (const auto& config : kConfigs) {
      const Automaton a = build_or_die(patterns, options_for(config, fold));
      ASSERT_EQ(all_matches(a, haystack), expected) << "round " << round << " " << config.name;
    }
  }
}

}  // namespace
}  // namespace aho_corasick
