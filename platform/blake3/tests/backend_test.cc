// The AVX2 backend against the portable one: eight chunks or parents at a
// time, with counters that carry into the high word, then whole hashers.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "platform/blake3/src/blake3.h"
#include "platform/blake3/src/compress.h"

namespace blake3 {
namespace {

using detail::Words;

// Keeps the low byte of each 64-bit draw. The fixed seeds make every run see the same data.
std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

Words random_words(std::mt19937_64& rng) {
  Words w;
  for (auto& x : w) x = static_cast<std::uint32_t>(rng());
  return w;
}

TEST(Blake3Backends, EightChunksMatchPortable) {
  if (!backend_available(Backend::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 rng(7);
  // The lanes take counters c.counter to c.counter + 7. The case max - 7 brings lane 7 to exactly
  // the largest value without wrapping, and rng() >> 10 gives a random counter below 2^54.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t counter;
    bool random_key;
    std::uint8_t flags;
  } cases[] = {
      {0, false, 0},
      {(std::uint64_t{1} << 32) - 3, false, 0},  // lanes on both sides of the carry
      {(std::uint64_t{5} << 32) + 17, true, detail::kKeyedHash},
      {rng() >> 10, true, detail::kDeriveKeyMaterial},
      {max - 7, true, detail::kKeyedHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "counter " << c.counter);
    const auto input = random_bytes(rng, detail::kAvx2Lanes * detail::kChunkLen);
    // Cases without a random key use kIv as the key.
    const Words key = c.random_key ? random_words(rng) : detail::kIv;
    Words portable[detail::kAvx2Lanes], avx2[detail::kAvx2Lanes];
    detail::hash_chunks_portable(input.data(), detail::kAvx2Lanes, key, c.counter, c.flags, portable);
    detail::hash8_avx2(input.data(), key, c.counter, c.flags, avx2);
    for (std::size_t i = 0; i < detail::kAvx2Lanes; ++i) EXPECT_EQ(avx2[i], portable[i]) << "chunk " << i;
  }
}

TEST(Blake3Backends, EightParentsMatchPortableInPlace) {
  if (!backend_available(Backend::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 rng(11);
  for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{detail::kKeyedHash}}) {
    const Words key = flags ? random_words(rng) : detail::kIv;
    Words nodes[2 * detail::kAvx2Lanes];
    for (auto& n : nodes) n = random_words(rng);
    Words want[detail::kAvx2Lanes];
    // want is computed first because the call below overwrites nodes[0] to nodes[7] in place.
    for (std::size_t i = 0; i < detail::kAvx2Lanes; ++i)
      want[i] = detail::parent_cv(nodes[2 * i], nodes[2 * i + 1], key, flags);
    detail::hash8_parents_avx2(nodes, key, flags, nodes);
    // Only the first eight entries are compared; the in-place call writes just those.
    for (std::size_t i = 0; i < detail::kAvx2Lanes; ++i) EXPECT_EQ(nodes[i], want[i]) << "parent " << i;
  }
}

TEST(Blake3Backends, RandomInputsMatchPortable) {
  if (!backend_available(Backend::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 rng(20261216);
  const std::size_t chunk = detail::kChunkLen;
  // Lengths around whole batches of eight chunks, and random ones.
  std::vector<std::size_t> lengths = {8 * chunk, 8 * chunk + 1, 9 * chunk, 16 * chunk - 1, 16 * chunk + 1,
                                      17 * chunk, 64 * chunk + 1, 300 * chunk + 5, 1000 * chunk};
  // Forty further lengths, each below 200 chunks.
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % (200 * chunk));
  Key key;
  for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  for (std::size_t len : lengths) {
    SCOPED_TRACE(testing::Message() << "len " << len);
    const auto input = random_bytes(rng, len);
    for (Hasher base : {Hasher(), Hasher::new_keyed(key), Hasher::new_derive_key("backend test")}) {
      // Both hashers copy the same fresh base, so they differ only in backend and in how the input
      // is split.
      Hasher portable = base, avx2 = base;
      // Both backends must be accepted here, since the test already skipped when AVX2 is missing.
      ASSERT_TRUE(portable.set_backend(Backend::Portable));
      ASSERT_TRUE(avx2.set_backend(Backend::Avx2));
      portable.update(input);
      // The AVX2 side takes random pieces, short and long, so its subtrees
      // start at odd chunks and reach the full 64.
      for (std::size_t at = 0; at < len;) {
        // One piece in three may be up to 150 chunks long, the rest under 3 chunks. rng() % most
        // can be 0, which gives an empty update.
        const std::size_t most = rng() % 3 == 0 ? 150 * chunk : 3 * chunk;
        const std::size_t piece = std::min<std::size_t>(rng() % most, len - at);
        avx2.update(std::span(input).subspan(at, piece));
        at += piece;
      }
      // 100 bytes is more than the 64 that one compress_xof call writes, so the comparison covers
      // more than a single output block.
      std::vector<std::uint8_t> a(100), b(100);
      portable.finalize(a);
      avx2.finalize(b);
      EXPECT_EQ(a, b);
    }
  }
}

}  // namespace
}  // namespace blake3
