// Randomised comparison, fixed seed: every scorer and prefilter backend, in
// the contiguous, chunked and with-indices forms, against the plain oracles.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "drelm/src/one_shot/matcher.h"
#include "drelm/src/prefilter/prefilter.h"
#include "drelm/src/smith_waterman/greedy.h"
#include "drelm/src/smith_waterman/simd.h"
#include "drelm/tests/reference.h"

namespace drelm {
namespace {

using testing::u8;

// Letters of both cases, digits, the delimiters, byte 0 and high bytes.
const std::string kAlphabet = std::string("abcABCxyzXq09_/-. :,") + '\0' + "\x80\xC3\xFF";

// Every case draws from one engine with a fixed seed, so a failing case number reproduces the same
// inputs on each run.
struct Gen {
  std::mt19937_64 rng{0x5eed1234};
  // Uniform from 0 to n - 1; callers pass n of at least 1.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  char byte() { return kAlphabet[below(kAlphabet.size())]; }
  std::string text(std::size_t len) {
    std::string s(len, ' ');
    for (char& c : s) c = byte();
    return s;
  }
  std::size_t hay_len() {
    // Four equally likely length ranges: up to 16, up to 79, up to 600, and 500 to 529 near the
    // 512-byte matrix limit.
    switch (below(4)) {
      case 0: return below(17);
      case 1: return below(80);
      case 2: return below(601);
      default: return 500 + below(30);  // around the matrix limit
    }
  }
  std::string needle(const std::string& hay) {
    // One needle in four may reach 24 bytes; the rest stay at 8 or fewer.
    const std::size_t len = below(4) == 0 ? below(25) : below(9);
    // An empty haystack, and one case in three otherwise, gets unrelated random text.
    if (hay.empty() || below(3) == 0) return text(len);
    // Mostly bytes of the haystack in order, with case flips and mutations.
    std::string out;
    std::size_t pos = below(hay.size());
    // Steps of 1 to 3 bytes from a random start can reach the haystack's end first, so the needle
    // may come out shorter than len, or even empty.
    while (out.size() < len && pos < hay.size()) {
      char c = hay[pos];
      if (below(4) == 0 && std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
      if (below(8) == 0) c = byte();
      out.push_back(c);
      pos += 1 + below(3);
    }
    return out;
  }
  Scoring scoring() {
    // Two cases in three use one of two fixed weight sets. The rest draw nine weights, each either
    // below 20 or, one time in ten, from 60000 to 64999, so values near the 16-bit limit occur.
    if (below(3) != 0) return below(2) ? testing::weights_with_capitals() : testing::weights_without_capitals();
    auto w = [&]() -> std::uint16_t { return below(10) == 0 ? static_cast<std::uint16_t>(60000 + below(5000)) : below(20); };
    return Scoring{w(), w(), w(), w(), w(), w(), w(), w(), w()};
  }
};

std::vector<SimdBackend> scorer_backends() {
  std::vector<SimdBackend> out;
  // Only backends this processor supports are tested, so the list varies from machine to machine.
  for (SimdBackend b : {SimdBackend::Avx2, SimdBackend::Sse41, SimdBackend::Portable})
    if (simd_backend_supported(b)) out.push_back(b);
  return out;
}

PrefilterBackend partner(SimdBackend b) {
  // Pairs each scorer with the prefilter the one-shot matcher is built with: AVX2 with AVX2,
  // SSE4.1 with SSE2, and portable with scalar.
  return b == SimdBackend::Avx2 ? PrefilterBackend::Avx2 : b == SimdBackend::Sse41 ? PrefilterBackend::Sse2
                                                                                     : PrefilterBackend::Scalar;
}

std::uint16_t clamp_end(std::size_t end, std::size_t len) {
  // Clamps an end position to the last haystack byte, and an empty haystack gives 0. Example: end
  // 20 in an 18-byte haystack gives 17.
  return len == 0 ? 0 : static_cast<std::uint16_t>(std::min(end, len - 1));
}

// The one-shot rule composed from the oracles.
std::optional<Match> ref_string(std::string_view needle, std::string_view hay, const MatcherConfig& c, bool vec) {
  // An empty needle matches with a default-constructed Match.
  if (needle.empty()) return Match{};
  std::size_t k = 0;
  const std::uint16_t t = c.max_typos.value_or(0);
  if (c.max_typos) {
    // The haystack plus the allowed typos must cover the needle: 5 needle bytes against 3 haystack
    // bytes with t = 1 give 4 < 5, so there is no match.
    if (hay.size() + t < needle.size()) return std::nullopt;
    const auto pf = testing::ref_prefilter(needle, hay, t, vec);
    if (!pf.pass) return std::nullopt;
    // A prefilter skip counts whole 16-byte chunks and is used only if it leaves at least one
    // byte; otherwise scoring starts at byte 0.
    k = 16 * pf.skip < hay.size() ? pf.skip : 0;
  }
  const auto r = testing::ref_sw_score(needle, hay.substr(16 * k), c.scoring, c.max_typos.has_value(), t);
  if (!r) return std::nullopt;
  Match m;
  m.score = r->first;
  // Adding the 16 * k skipped bytes puts the end back in full-haystack coordinates.
  m.end = clamp_end(r->second + 16 * k, hay.size());
  // Only an unskipped haystack identical to the needle is exact, and its bonus is added with
  // 16-bit wraparound.
  m.exact = k == 0 && hay == needle;
  if (m.exact) m.score = static_cast<std::uint16_t>(m.score + c.scoring.exact_match_bonus);
  return m;
}

std::optional<Match> ref_path(std::string_view needle, std::string_view path, const MatcherConfig& c, bool vec) {
  // Paths longer than 512 bytes fall back to the contiguous rule.
  if (path.size() > 512) return ref_string(needle, path, c, vec);
  if (needle.empty()) return Match{};
  std::size_t k = 0;
  const std::uint16_t t = c.max_typos.value_or(0);
  const std::size_t chunks = (path.size() + 15) / 16;
  if (c.max_typos) {
    if (path.size() + t < needle.size()) return std::nullopt;
    const auto pf = testing::ref_prefilter_chunks(needle, path, t, vec);
    if (!pf.pass) return std::nullopt;
    // Here the skip is kept whenever it is below the chunk count: a 20-byte path has 2 chunks, so
    // a skip of 1 leaves 4 bytes.
    k = pf.skip < chunks ? pf.skip : 0;
  }
  const std::string_view rest = path.substr(16 * k);
  if (rest.empty()) return std::nullopt;
  const auto r = testing::ref_matrix_score(needle, rest, c.scoring, c.max_typos.has_value(), t);
  // In the path form, a zero score or a typo rejection means no match.
  if (r.score == 0 || r.rejected) return std::nullopt;
  Match m;
  m.score = r.score;
  m.end = clamp_end(r.end + 16 * k, path.size());
  // Exact needs a single chunk left after the skip and that remainder equal to the needle.
  m.exact = chunks - k == 1 && rest == needle;
  if (m.exact) m.score = static_cast<std::uint16_t>(m.score + c.scoring.exact_match_bonus);
  return m;
}

std::optional<MatchIndices> ref_indices(std::string_view needle, std::string_view hay, const MatcherConfig& c,
                                        bool vec) {
  MatchIndices out;
  if (needle.empty()) return out;
  std::size_t k = 0;
  const std::uint16_t t = c.max_typos.value_or(0);
  if (c.max_typos) {
    if (hay.size() + t < needle.size()) return std::nullopt;
    const auto pf = testing::ref_prefilter(needle, hay, t, vec);
    if (!pf.pass) return std::nullopt;
    k = 16 * pf.skip < hay.size() ? pf.skip : 0;
  }
  const std::string_view rest = hay.substr(16 * k);
  // Remainders over 512 bytes use the greedy matcher, and its positions are shifted by the 16 * k
  // skipped bytes.
  if (rest.size() > 512) {
    auto g = greedy_match(needle, rest, c.scoring);
    if (!g) return std::nullopt;
    out.score = g->score;
    for (std::size_t p : g->positions) out.indices.push_back(p + 16 * k);
  } else if (rest.empty()) {
    // An empty remainder rejects only under a typo check with a needle longer than the allowance;
    // otherwise the match has score 0 and no indices.
    if (c.max_typos && needle.size() > t) return std::nullopt;
  } else {
    // The skip is passed to the matrix oracle. Its positions are clamped to the last haystack
    // byte, and a clamped position equal to the previous one is dropped.
    auto r = testing::ref_matrix_score(needle, rest, c.scoring, c.max_typos.has_value(), t, k);
    if (r.rejected) return std::nullopt;
    out.score = r.score;
    for (std::size_t p : r.positions) {
      const std::size_t q = std::min(p, hay.size() - 1);
      if (out.indices.empty() || out.indices.back() != q) out.indices.push_back(q);
    }
  }
  out.exact = k == 0 && hay == needle;
  if (out.exact) out.score = static_cast<std::uint16_t>(out.score + c.scoring.exact_match_bonus);
  return out;
}

// For each of 2000 cases, every supported scorer backend is checked in its contiguous, chunked and
// with-indices forms. Then its partner prefilter and the one-shot matcher built on the pair are
// checked.
TEST(Differential, BackendsAgreeWithTheOracles) {
  Gen gen;
  const auto backends = scorer_backends();
  constexpr int kCases = 2000;
  for (int iter = 0; iter < kCases; ++iter) {
    const std::string hay = gen.text(gen.hay_len());
    const std::string needle = gen.needle(hay);
    MatcherConfig cfg;
    cfg.scoring = gen.scoring();
    if (gen.below(3) != 0) cfg.max_typos = static_cast<std::uint16_t>(gen.below(4));
    // Needles beyond the scoring's needle bound are skipped rather than tested.
    if (needle.size() > needle_bound(cfg.scoring)) continue;
    const std::uint16_t t = cfg.max_typos.value_or(0);
    const bool check = cfg.max_typos.has_value();
    SCOPED_TRACE(::testing::Message() << "case " << iter << " needle len " << needle.size() << " hay len "
                                      << hay.size());
    const testing::TestStore ts({hay});
    std::vector<const std::uint8_t*> refs;
    // Chunk addresses are taken straight from the store's arena, one per chunk of the single path.
    for (std::size_t i = 0; i < ts.paths[0].chunk_count(); ++i) refs.push_back(ts.store.arena[i].bytes.data());

    // One oracle result serves every backend in this case.
    const auto want_sw = testing::ref_sw_score(needle, hay, cfg.scoring, check, t);
    for (SimdBackend b : backends) {
      SCOPED_TRACE(static_cast<int>(b));
      SimdSmithWaterman sw = new_simd_smith_waterman(needle, cfg.scoring, b);
      const auto got = sw_score(sw, u8(hay), hay.size(), check, t);
      ASSERT_EQ(got.has_value(), want_sw.has_value());
      if (got) {
        ASSERT_EQ(std::pair(got->score, got->end), *want_sw);
      }
      // Chunked forms take at most 512 bytes. Unlike the contiguous form, they report a match only
      // for a non-empty haystack with a nonzero oracle score.
      if (hay.size() <= 512) {
        const auto chunked = sw_score_chunks(sw, refs.data(), refs.size(), static_cast<std::uint16_t>(hay.size()), check, t);
        const bool want_some = want_sw && !hay.empty() && want_sw->first != 0;
        ASSERT_EQ(chunked.has_value(), want_some);
        if (chunked) {
          ASSERT_EQ(std::pair(chunked->score, chunked->end), *want_sw);
        }
      }
      if (!hay.empty()) {
        const auto with = sw_score_with_indices(sw, u8(hay), hay.size(), 0, check, t);
        // The with-indices score and positions are compared with the matrix oracle only up to 512
        // bytes; longer haystacks just run the call.
        if (hay.size() <= 512) {
          const auto r = testing::ref_matrix_score(needle, hay, cfg.scoring, check, t);
          ASSERT_EQ(with.has_value(), !r.rejected);
          if (with) {
            ASSERT_EQ(with->first, r.score);
            ASSERT_EQ(with->second, r.positions);
          }
        }
      }

      // One-shot forms with the backend's partner prefilter.
      const PrefilterBackend pb = partner(b);
      // The oracles take a flag saying whether the partner prefilter is a vector one or the scalar
      // one.
      const bool vec = pb != PrefilterBackend::Scalar;
      // Prefilters are checked only for a non-empty needle and a supported backend, and a skip is
      // compared only when both results pass.
      if (!needle.empty() && prefilter_backend_supported(pb)) {
        const Prefilter pf = new_prefilter(needle, pb);
        const auto want = testing::ref_prefilter(needle, hay, t, vec);
        const auto have = prefilter_haystack(pf, u8(hay), hay.size(), t);
        ASSERT_EQ(have.pass, want.pass);
        if (have.pass) {
          ASSERT_EQ(have.skip, want.skip);
        }
        const auto want_c = testing::ref_prefilter_chunks(needle, hay, t, vec);
        const auto have_c = prefilter_chunks_dispatch(pf, refs.data(), refs.size(), static_cast<std::uint16_t>(hay.size()), t);
        ASSERT_EQ(have_c.pass, want_c.pass);
        if (have_c.pass) {
          ASSERT_EQ(have_c.skip, want_c.skip);
        }
      }
      auto m = new_matcher(needle, cfg, {b, pb});
      ASSERT_TRUE(m);
      const std::vector<std::string_view> one = {hay};
      std::vector<Match> out;
      // Haystack index 7 must come back in the Match unchanged.
      ASSERT_TRUE(match_haystacks(*m, one, 7, out));
      const auto want_s = ref_string(needle, hay, cfg, vec);
      ASSERT_EQ(out.size(), want_s ? 1u : 0u);
      if (want_s) {
        Match w = *want_s;
        w.index = 7;
        ASSERT_EQ(out[0], w);
      }
      const std::vector<const quarn::ChunkedString*> paths = {&ts.paths[0]};
      out.clear();
      ASSERT_TRUE(match_path_refs(*m, paths, 0, ts.store, out));
      const auto want_p = ref_path(needle, hay, cfg, vec);
      ASSERT_EQ(out.size(), want_p ? 1u : 0u);
      if (want_p) {
        ASSERT_EQ(out[0], *want_p);
      }
      // The with-indices matcher goes unchecked only for an empty haystack under a typo check with
      // a needle longer than the allowance.
      if (!hay.empty() || !check || needle.size() <= t) {
        const auto with = match_haystacks_with_indices(*m, one);
        ASSERT_TRUE(with);
        const auto want_i = ref_indices(needle, hay, cfg, vec);
        ASSERT_EQ(with->size(), want_i ? 1u : 0u);
        if (want_i) {
          ASSERT_EQ((*with)[0], *want_i);
        }
      }
    }
  }
}

}  // namespace
}  // namespace drelm

namespace drelm {
namespace {

// Each haystack sits at the very end of its own heap block, so any load past
// its last byte is an out-of-bounds read under AddressSanitizer.
TEST(NoStrayLoads, HaystacksAndChunksAreReadOnlyWithinBounds) {
  Gen gen;
  std::vector<std::size_t> lengths;
  // Lengths 0 to 48 cover every partial chunk up to three chunks; the rest sit around 256 and 512
  // bytes and past the matrix limit.
  for (std::size_t len = 0; len <= 48; ++len) lengths.push_back(len);
  for (std::size_t len : {255u, 256u, 257u, 511u, 512u, 513u, 600u}) lengths.push_back(len);
  for (std::size_t len : lengths) {
    SCOPED_TRACE(len);
    const std::string text = gen.text(len);
    // Allocated at exactly len bytes with no padding, so the sanitizer reports any read past the
    // end.
    std::unique_ptr<std::uint8_t[]> hay(new std::uint8_t[len]);
    std::memcpy(hay.get(), text.data(), len);
    // Chunks of their own, 16 bytes each, the last zero-padded.
    const std::size_t count = (len + 15) / 16;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
    std::vector<const std::uint8_t*> refs;
    // Chunk copies exist only up to 512 bytes, so refs stays empty for 513 and 600 and the chunked
    // calls are skipped for those lengths.
    for (std::size_t i = 0; i < count && len <= 512; ++i) {
      chunks.emplace_back(new std::uint8_t[16]());
      // The last chunk copies only the bytes that are left, and its tail stays zero from the
      // value-initialised allocation.
      std::memcpy(chunks.back().get(), text.data() + 16 * i, std::min<std::size_t>(16, len - 16 * i));
      refs.push_back(chunks.back().get());
    }
    for (const std::string& needle : {std::string("a"), std::string("xq"), std::string("aB_/z\x80")}) {
      // All three prefilter kinds are built here. The oracle flag comes from the backend recorded
      // in the built prefilter, not from the one requested.
      for (PrefilterBackend pb : {PrefilterBackend::Avx2, PrefilterBackend::Sse2, PrefilterBackend::Scalar}) {
        const Prefilter pf = new_prefilter(needle, pb);
        for (std::uint16_t t = 0; t <= 3; ++t) {
          const auto r = prefilter_haystack(pf, hay.get(), len, t);
          EXPECT_EQ(r.pass, testing::ref_prefilter(needle, text, t, pf.backend != PrefilterBackend::Scalar).pass);
          if (!refs.empty()) {
            EXPECT_EQ(prefilter_chunks_dispatch(pf, refs.data(), refs.size(), static_cast<std::uint16_t>(len), t).pass,
                      testing::ref_prefilter_chunks(needle, text, t, pf.backend != PrefilterBackend::Scalar).pass);
          }
        }
      }
      for (SimdBackend b : scorer_backends()) {
        SimdSmithWaterman sw = new_simd_smith_waterman(needle, testing::weights_with_capitals(), b);
        const auto flat = sw_score(sw, hay.get(), len, false, 0);
        EXPECT_EQ(flat.has_value(), testing::ref_sw_score(needle, text, testing::weights_with_capitals(), false, 0).has_value());
        // Chunked and with-indices forms run with a typo check allowing 1 typo, and only on 1 to
        // 512 bytes.
        if (len > 0 && len <= 512) {
          const auto want = testing::ref_matrix_score(needle, text, testing::weights_with_capitals(), true, 1);
          const auto chunked = sw_score_chunks(sw, refs.data(), refs.size(), static_cast<std::uint16_t>(len), true, 1);
          // The chunked form reports a match only when the oracle neither rejects nor scores 0.
          EXPECT_EQ(chunked.has_value(), !want.rejected && want.score > 0);
          const auto with = sw_score_with_indices(sw, hay.get(), len, 0, true, 1);
          ASSERT_EQ(with.has_value(), !want.rejected);
          if (with) {
            EXPECT_EQ(with->second, want.positions);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace drelm

namespace drelm {
namespace {

// One scorer kept across many haystacks, as a matcher worker keeps it, must
// score each like a fresh scorer: haystacks share leading chunks with the one
// before (as paths of a folder do), differ in the chunk after, or repeat.
TEST(Differential, ReusedScorerMatchesAFreshOne) {
  // One kept scorer per backend sees 40 haystacks in a row, and each of its three forms is
  // compared with a scorer never used before.
  Gen gen;
  const auto backends = scorer_backends();
  for (int round = 0; round < 60; ++round) {
    const std::string needle = gen.text(1 + gen.below(8));
    const Scoring w = gen.scoring();
    if (needle.size() > needle_bound(w)) continue;
    const std::uint16_t t = static_cast<std::uint16_t>(gen.below(4));
    const bool check = gen.below(3) != 0;
    std::vector<std::string> prefixes;
    // Three prefixes of 0 to 3 whole chunks, half of them extended by up to 15 more bytes, so
    // shared runs also end mid-chunk.
    for (int p = 0; p < 3; ++p) prefixes.push_back(gen.text(16 * gen.below(4) + (gen.below(2) ? 0 : gen.below(16))));
    for (SimdBackend b : backends) {
      SimdSmithWaterman kept = new_simd_smith_waterman(needle, w, b);
      std::string last;
      for (int k = 0; k < 40; ++k) {
        // One haystack in six repeats the previous one; the rest join a prefix to up to 69 random
        // bytes.
        std::string hay = gen.below(6) == 0 ? last : prefixes[gen.below(prefixes.size())] + gen.text(gen.below(70));
        if (hay.size() > 512) hay.resize(512);
        last = hay;
        SCOPED_TRACE(::testing::Message() << "round " << round << " backend " << static_cast<int>(b) << " hay "
                                          << k << " len " << hay.size());
        auto fresh = [&] { return new_simd_smith_waterman(needle, w, b); };
        // Each form gets its own fresh scorer, so no fresh result depends on an earlier call.
        SimdSmithWaterman f1 = fresh(), f2 = fresh(), f3 = fresh();
        ASSERT_EQ(sw_score(kept, u8(hay), hay.size(), check, t), sw_score(f1, u8(hay), hay.size(), check, t));
        // The chunked forms need at least one byte.
        if (hay.empty()) continue;
        const testing::TestStore ts({hay});
        std::vector<const std::uint8_t*> refs;
        for (std::size_t i = 0; i < ts.paths[0].chunk_count(); ++i)
          refs.push_back(ts.store.chunk_bytes(ts.store.chunk_numbers[ts.paths[0].first + i]));
        const auto len = static_cast<std::uint16_t>(hay.size());
        ASSERT_EQ(sw_score_chunks(kept, refs.data(), refs.size(), len, check, t),
                  sw_score_chunks(f2, refs.data(), refs.size(), len, check, t));
        ASSERT_EQ(sw_score_with_indices(kept, u8(hay), hay.size(), 0, check, t),
                  sw_score_with_indices(f3, u8(hay), hay.size(), 0, check, t));
      }
    }
  }
}

// A kept scorer fed chunks it knows by address, as a matcher worker feeds it
// a store's: paths share leading chunks (the same addresses), differ after
// them, repeat, hold equal bytes at another address or bytes past their end,
// and contiguous haystacks come in between. Each must score as a fresh
// scorer scores it.
TEST(Differential, StoredChunksScoreAsFreshOnes) {
  Gen gen;
  const auto backends = scorer_backends();
  for (int round = 0; round < 40; ++round) {
    const std::string needle = gen.text(1 + gen.below(8));
    const Scoring w = gen.scoring();
    if (needle.size() > needle_bound(w)) continue;
    const std::uint16_t t = static_cast<std::uint16_t>(gen.below(4));
    const bool check = gen.below(3) != 0;
    // Twelve random chunks, with chunk 11 copying chunk 3's bytes, so equal bytes turn up at a
    // different address.
    std::vector<std::array<std::uint8_t, 16>> pool(12);
    for (auto& chunk : pool)
      for (auto& b : chunk) b = static_cast<std::uint8_t>(gen.byte());
    pool[11] = pool[3];
    for (SimdBackend b : backends) {
      SimdSmithWaterman kept = new_simd_smith_waterman(needle, w, b);
      std::vector<const std::uint8_t*> refs;
      for (int k = 0; k < 60; ++k) {
        // Four paths in five keep up to 3 leading chunks of the last path and add 1 to 4 new ones;
        // otherwise the previous path repeats unchanged.
        if (gen.below(5) != 0) {
          // Keep a leading run of the last path, then new chunks.
          refs.resize(std::min(refs.size(), gen.below(4)));
          const std::size_t count = refs.size() + 1 + gen.below(4);
          while (refs.size() < count) refs.push_back(pool[gen.below(pool.size())].data());
        }
        // A repeat drawn before any path exists would leave refs empty, so the path starts from
        // chunk 0.
        if (refs.empty()) refs.push_back(pool[0].data());
        // The last chunk holds 1 to 16 of the path's bytes, and the rest of its 16 bytes lie past
        // the path's end.
        const auto len = static_cast<std::uint16_t>(16 * (refs.size() - 1) + 1 + gen.below(16));
        SCOPED_TRACE(::testing::Message() << "round " << round << " backend " << static_cast<int>(b) << " path " << k
                                          << " chunks " << refs.size() << " len " << len);
        // One path in eight is preceded by a contiguous haystack scored on the kept scorer, and
        // that score must also match a fresh scorer's.
        if (gen.below(8) == 0) {
          const std::string hay = gen.text(gen.below(60));
          SimdSmithWaterman f1 = new_simd_smith_waterman(needle, w, b);
          ASSERT_EQ(sw_score(kept, u8(hay), hay.size(), check, t), sw_score(f1, u8(hay), hay.size(), check, t));
        }
        SimdSmithWaterman f2 = new_simd_smith_waterman(needle, w, b);
        // The address-aware stored form on the kept scorer must give what the plain chunked form
        // gives on a fresh scorer.
        ASSERT_EQ(sw_score_stored_chunks(kept, refs.data(), refs.size(), len, check, t),
                  sw_score_chunks(f2, refs.data(), refs.size(), len, check, t));
      }
    }
  }
}

}  // namespace
}  // namespace drelm
