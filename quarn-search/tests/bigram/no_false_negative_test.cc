// Over random files and patterns with a fixed seed: no file that a search
// would match is ever left out of the candidates. The oracle is a plain
// case-blind substring search, or RE2 over the whole file.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <random>

#include "quarn-search/src/bigram/bigram_regex.h"
#include "quarn-search/tests/bigram/content_fixture.h"

namespace quarn {
namespace {

using bigramtest::ContentTree;

const std::vector<std::string> kPieces = {"a", "b", "c", "A", "B", "x", " ", "-", "\t", "\n", "\x01", "\xc3\xa9",
                                          "ab", "bc", "ca"};

std::string random_text(std::mt19937& rng, std::size_t max_pieces) {
  std::string s;
  std::size_t n = rng() % (max_pieces + 1);
  for (std::size_t i = 0; i < n; ++i) s += kPieces[rng() % kPieces.size()];
  return s;
}

std::string fold(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return s;
}

class NoFalseNegatives : public testing::Test {
 protected:
  NoFalseNegatives() : rng_(20261216) {
    for (int f = 0; f < 400; ++f) contents_.push_back(random_text(rng_, f % 10 == 0 ? 200 : 30));
    tree_ = std::make_unique<ContentTree>(contents_);
    filter_ = tree_->build();
  }

  // A piece of a random file, sometimes with its case changed, or noise.
  std::string random_needle() {
    if (rng_() % 4 == 0) return random_text(rng_, 4);
    const std::string& s = contents_[rng_() % contents_.size()];
    if (s.empty()) return "ab";
    std::size_t at = rng_() % s.size();
    std::string piece = s.substr(at, 1 + rng_() % 8);
    for (char& c : piece) {
      if (rng_() % 3 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return piece;
  }

  // Fails for each matching file the set leaves out; counts the narrowing.
  template <class Matches>
  void check(const std::optional<CandidateSet>& set, const std::string& what, Matches matches) {
    if (!set) return;
    ++narrowed_;
    for (std::size_t f = 0; f < contents_.size(); ++f) {
      if (!set->contains(f) && matches(contents_[f])) {
        ADD_FAILURE() << what << " left out file " << f << ": \"" << contents_[f] << "\"";
        return;
      }
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> contents_;
  std::unique_ptr<ContentTree> tree_;
  BigramFilter filter_;
  int narrowed_ = 0;
};

TEST_F(NoFalseNegatives, PlainAndFuzzyText) {
  for (int i = 0; i < 1500; ++i) {
    std::string needle = random_needle();
    auto holds = [&](const std::string& content) { return fold(content).find(fold(needle)) != std::string::npos; };
    check(query_bigram_candidates(filter_, needle), "plain " + needle, holds);
    check(evaluate_bigram_query(bigram_query_from_literal(needle), filter_), "fuzzy " + needle, holds);
  }
  // The test means something only if the index narrows often.
  EXPECT_GT(narrowed_, 1000);
}

// A random pattern over the pieces' bytes with classes, groups,
// alternations and repetitions.
std::string random_pattern(std::mt19937& rng, int depth) {
  static const std::vector<std::string> atoms = {
      "a", "b", "c", "A", "x", " ", "-", "ab", "bc", "\\t", "\\n", "\\x01", "\xc3\xa9", "[ab]", "[a-c]", "[^a]",
      "[A-C]", "[a\\t]", ".", "\\s", "\\w", "\\d", "\\bab", "^", "$", "(?i:ab)", "(?i:k)", "[\\x00-a]"};
  static const std::vector<std::string> repeats = {"", "", "", "*", "+", "?", "{2}", "{1,3}", "{2,}", "{0,2}"};
  std::string out;
  int parts = 1 + static_cast<int>(rng() % 4);
  for (int p = 0; p < parts; ++p) {
    std::string atom;
    if (depth < 3 && rng() % 4 == 0) {
      atom = "(" + random_pattern(rng, depth + 1);
      if (rng() % 2 == 0) atom += "|" + random_pattern(rng, depth + 1);
      atom += ")";
    } else {
      atom = atoms[rng() % atoms.size()];
    }
    out += atom + repeats[rng() % repeats.size()];
  }
  return out;
}

TEST_F(NoFalseNegatives, RegularExpressions) {
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string pattern = random_pattern(rng_, 0);
    if (rng_() % 5 == 0) pattern = "(?i)" + pattern;
    RE2 re(pattern, RE2::Quiet);
    if (!re.ok()) continue;
    ++compiled;
    check(evaluate_bigram_query(bigram_query_from_regex(pattern), filter_), "regex " + pattern,
          [&](const std::string& content) { return RE2::PartialMatch(content, re); });
  }
  EXPECT_GT(compiled, 2500);
  EXPECT_GT(narrowed_, 500);
}

}  // namespace
}  // namespace quarn
