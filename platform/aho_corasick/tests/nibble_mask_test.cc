// The fingerprint scan: the AVX2 loop against the one-position test, and no
// occurrence ever before the candidate it reports.
#include "platform/aho_corasick/src/nibble_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/aho_corasick/src/byte_search.h"
#include "platform/aho_corasick/tests/reference.h"

namespace aho_corasick::detail {
namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The first position at or after pos where a pattern really occurs, or size.
size_t first_occurrence(const std::vector<std::string>& patterns, bool fold, const std::string& h, size_t pos) {
  const testing::Reference ref{patterns, fold};
  for (size_t x = pos; x < h.size(); ++x) {
    for (const auto& p : patterns) {
      if (x + p.size() <= h.size() && ref.equal(std::string_view(h).substr(x, p.size()), p)) return x;
    }
  }
  return h.size();
}

TEST(NibbleMask, ScanNeverPassesAnOccurrence) {
  if (!backend::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(99);
  const std::string alphabet = "abcdAB@`xyz\x80";
  auto text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> patterns(1 + rng() % 20);
    for (auto& p : patterns) p = text(1 + rng() % 5);
    const bool fold = rng() % 2 == 0;
    std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const NibbleMask mask = NibbleMask::build(views, fold);
    // Exact size on the heap, so a read past the end shows under the sanitizer.
    const std::string h = text(rng() % 150);
    for (size_t pos = 0; pos <= h.size(); pos += 1 + rng() % 7) {
      const size_t fast = mask.find(bytes(h), pos, h.size());
      ASSERT_EQ(fast, mask.find_plain(bytes(h), pos, h.size())) << "round " << round << " pos " << pos;
      ASSERT_LE(fast, first_occurrence(patterns, fold, h, pos)) << "round " << round << " pos " << pos;
      ASSERT_GE(fast, pos);
    }
  }
}

TEST(NibbleMask, OnePatternStopsOnlyAtItsHead) {
  if (!backend::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  const std::vector<std::string_view> patterns = {"struct"};
  const NibbleMask mask = NibbleMask::build(patterns, false);
  EXPECT_EQ(mask.width(), 3u);
  std::string h(100, 's');
  h += "stx str";
  EXPECT_EQ(mask.find(bytes(h), 0, h.size()), 104u);
  EXPECT_EQ(mask.find(bytes(h), 105, h.size()), h.size());
  // A head cut off by the end of the text is no candidate.
  const std::string cut = std::string(40, '-') + "st";
  EXPECT_EQ(mask.find(bytes(cut), 0, cut.size()), cut.size());
}

}  // namespace
}  // namespace aho_corasick::detail
