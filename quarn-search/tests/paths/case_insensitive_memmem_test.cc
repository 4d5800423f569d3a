// The case-blind substring search: fixed examples, the rare-pair choice, and
// a seeded differential run of every form against a plain loop.
#include "quarn-search/src/paths/case_insensitive_memmem.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quarn {
namespace {

// This fold is ASCII-only: just A to Z move by 32, so bytes such as 0xC3, '@' or '[' stay as they
// are.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// This is the reference answer. It tries every start from 0 to hay.size() - needle.size() and
// compares folded haystack bytes with raw needle bytes, so a needle holding an upper-case letter
// never matches. An empty needle matches at start 0, even in an empty haystack.
bool plain_loop(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && fold(static_cast<unsigned char>(hay[i + k])) == static_cast<unsigned char>(needle[k])) {
      ++k;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

// Every form the process can run here, by name.
std::vector<std::pair<std::string, bool (*)(std::string_view, std::string_view)>> forms() {
  // The dispatching entry and the narrow first-byte form are always listed. Capture-free lambdas
  // convert to the plain function pointer type.
  std::vector<std::pair<std::string, bool (*)(std::string_view, std::string_view)>> out = {
      {"dispatch", [](std::string_view h, std::string_view n) { return case_insensitive_memmem(h, n); }},
      {"first_byte", [](std::string_view h, std::string_view n) { return case_insensitive_memmem_first_byte(h, n, false); }},
  };
  // The AVX2 forms join only when the CPU reports AVX2, so every test looping over forms() covers
  // fewer forms on other machines.
  if (cpu_has_avx2()) {
    out.push_back({"avx2", [](std::string_view h, std::string_view n) { return case_insensitive_memmem_avx2(h, n); }});
    out.push_back({"first_byte_wide",
                   [](std::string_view h, std::string_view n) { return case_insensitive_memmem_first_byte(h, n, true); }});
  }
  return out;
}

TEST(CaseInsensitiveMemmemTest, Examples) {
  struct Case {
    std::string hay;
    std::string needle;
    bool found;
  };
  // The match sits after 100 bytes of 'x', past any 16- or 32-byte first block. "xs" matches the
  // last 'x' followed by the folded 'S'. "yx" never occurs, since every 'y' comes after every 'x'.
  std::string long_hay = std::string(100, 'x') + "SRC/Quarn/Engine.RS" + std::string(100, 'y');
  // "Main" in "Main.c" and "B" in "abc" fail because only the haystack is folded. "aazq" ends
  // exactly at the last haystack byte, and "aazqa" would need one byte more.
  std::vector<Case> cases = {
      {"SRC/MAIN.C", "main.c", true},
      {"Main.c", "Main", false},
      {"anything", "", true},
      {"", "", true},
      {"ab", "abc", false},
      {"xyzB", "b", true},
      {"abc", "B", false},
      {"a.b", ".", true},
      {"a-b", ".", false},
      {long_hay, "src/quarn/engine.rs", true},
      {long_hay, "src/quarn/engine.rz", false},
      {long_hay, "yyyy", true},
      {long_hay, "xs", true},
      {long_hay, "yx", false},
      {std::string(64, 'A') + "zq", "aazq", true},
      {std::string(64, 'A') + "zq", "aazqa", false},
  };
  for (const auto& [name, fn] : forms()) {
    for (const auto& c : cases) {
      EXPECT_EQ(fn(c.hay, c.needle), c.found) << name << ": " << c.needle << " in " << c.hay;
    }
  }
}

// Passing shows that the length check comes before any load.
TEST(CaseInsensitiveMemmemTest, ShorterHaystackIsNotRead) {
  // A needle longer than the haystack answers without touching it.
  std::string needle = "needle";
  for (const auto& [name, fn] : forms()) {
    EXPECT_FALSE(fn(std::string_view(nullptr, 0), needle)) << name;
    // Address 16 is not readable memory, so any dereference would crash the test.
    EXPECT_FALSE(fn(std::string_view(reinterpret_cast<const char*>(16), 3), needle)) << name;
  }
}

// Each row gives the expected needle positions p and q and which of them is rarest, where a lower
// byte_rank means rarer. For "then", h (235) and n (246) beat e (253) and t (251). For "a_qz", q
// (139) ranks below z (152).
TEST(CaseInsensitiveMemmemTest, RarePairPrefersRareBytes) {
  struct Case {
    std::string needle;
    std::size_t p, q, rarest;
  };
  std::vector<Case> cases = {
      {"ez", 0, 1, 1},      // z is rarer than e
      {"then", 1, 3, 1},    // h (235) is rarest, then n (246); t falls out
      {"a_qz", 2, 3, 2},    // q ranks below z
      {"  ", 0, 1, 0},      // nothing below 255: the starting pair stays
  };
  for (const auto& c : cases) {
    RarePair r = rare_pair(c.needle);
    EXPECT_EQ(r.p, c.p) << c.needle;
    EXPECT_EQ(r.q, c.q) << c.needle;
    EXPECT_EQ(r.rarest, c.rarest) << c.needle;
  }
}

TEST(CaseInsensitiveMemmemTest, ByteRankKeepsItsTellingEntries) {
  std::vector<std::pair<unsigned char, int>> entries = {
      {' ', 255}, {'e', 253}, {'t', 251}, {'a', 249}, {'i', 247}, {'n', 246}, {'r', 245}, {'o', 244},
      {'s', 243}, {'/', 224}, {'_', 223}, {'.', 215}, {'z', 152}, {'q', 139}, {'j', 135}, {'E', 189},
      {'Z', 128}, {0, 55},    {127, 27},
  };
  // These are spot checks of single ranks.
  for (auto [byte, rank] : entries) EXPECT_EQ(byte_rank[byte], rank) << int(byte);
  // Every byte from 0xC0 to 0xFF ranks 255, the same as a space.
  for (int b = 0xC0; b <= 0xFF; ++b) EXPECT_EQ(byte_rank[b], 255) << b;
  for (int b = 0; b < 256; ++b) {
    if (b != 127) {
      // Together with the entry for 127, this makes 127 the only byte whose rank is 27 or lower.
      EXPECT_GT(byte_rank[b], 27) << b;
    }
  }
}

// Haystacks live in exact-size heap blocks, so ASan flags any load past the
// end. Bytes come from a small alphabet so that matches are common; half of
// the needles are cut from the haystack itself and folded.
TEST(CaseInsensitiveMemmemTest, AllFormsAgreeWithAPlainLoop) {
  // A fixed seed makes the run repeatable, so the iteration number in a failure message reproduces
  // the case.
  std::mt19937 rng(0x5eed1234u);
  // The literal is given its length (18) because it holds non-ASCII bytes. The NUL is appended
  // separately, since a literal NUL would end the C-string constructor, which makes an alphabet of
  // 19 bytes.
  const std::string alphabet = std::string("aAbBzZqQ/._-e \x01\xC3\xA9\x7F", 18) + std::string(1, '\0');
  auto forms_here = forms();
  std::size_t found = 0;
  for (int iter = 0; iter < 30000; ++iter) {
    std::size_t hay_len = rng() % 160;
    // At least one byte is allocated, while the view keeps the true length, so an empty haystack
    // still has a real pointer.
    std::unique_ptr<char[]> hay(new char[hay_len == 0 ? 1 : hay_len]);
    for (std::size_t i = 0; i < hay_len; ++i) hay[i] = alphabet[rng() % alphabet.size()];
    std::string_view h(hay.get(), hay_len);

    std::size_t needle_len = rng() % 48;
    std::string needle;
    if (rng() % 2 == 0 && needle_len <= hay_len) {
      // With equal lengths, 0 is the only possible start.
      std::size_t at = hay_len == needle_len ? 0 : rng() % (hay_len - needle_len + 1);
      // The cut is folded, so it is findable by the case-blind search.
      for (std::size_t k = 0; k < needle_len; ++k) needle += static_cast<char>(fold(static_cast<unsigned char>(h[at + k])));
      // In a quarter of the cuts, one byte is replaced by an unfolded alphabet byte. If that byte
      // is an upper-case letter, the needle cannot match.
      if (needle_len > 0 && rng() % 4 == 0) needle[rng() % needle_len] = alphabet[rng() % alphabet.size()];
    } else {
      for (std::size_t k = 0; k < needle_len; ++k) {
        needle += static_cast<char>(fold(static_cast<unsigned char>(alphabet[rng() % alphabet.size()])));
      }
    }
    // An exact-size copy lets ASan catch reads past the needle's end as well.
    std::unique_ptr<char[]> nbuf(new char[needle.empty() ? 1 : needle.size()]);
    std::copy(needle.begin(), needle.end(), nbuf.get());
    std::string_view n(nbuf.get(), needle.size());

    bool expected = plain_loop(h, n);
    found += expected;
    for (const auto& [name, fn] : forms_here) {
      // ASSERT stops at the first disagreement instead of flooding the log.
      ASSERT_EQ(fn(h, n), expected) << name << " iteration " << iter << " needle length " << n.size()
                                    << " haystack length " << h.size();
    }
  }
  // The generator must exercise both answers.
  EXPECT_GT(found, 3000u);
  // The bounds are 10% and 90% of the 30000 iterations.
  EXPECT_LT(found, 27000u);
}

}  // namespace
}  // namespace quarn
