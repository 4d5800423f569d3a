// The SIMD byte-set searches against the plain loop, over every length and
// start alignment around the block sizes, in buffers sized exactly.
#include "platform/aho_corasick/src/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace aho_corasick::detail {
namespace {

using Find2 = const uint8_t* (*)(const uint8_t*, const uint8_t*, uint8_t, uint8_t);
using Find3 = const uint8_t* (*)(const uint8_t*, const uint8_t*, uint8_t, uint8_t, uint8_t);

// Pairs each search function with a name that is printed when it disagrees with the plain loop;
// two holds the two-byte searches and three holds the three-byte ones.
struct Backends {
  std::vector<std::pair<const char*, Find2>> two;
  std::vector<std::pair<const char*, Find3>> three;
};

// SSE2 and the dispatching entry points are always tested; the AVX2 functions are added only when
// has_avx2 reports the CPU can run them, so a machine without AVX2 still runs the rest.
Backends backends() {
  Backends b;
  b.two = {{"sse2", backend::sse2_2}, {"dispatch", find_byte2}};
  b.three = {{"sse2", backend::sse2_3}, {"dispatch", find_byte3}};
  if (backend::has_avx2()) {
    b.two.emplace_back("avx2", backend::avx2_2);
    b.three.emplace_back("avx2", backend::avx2_3);
  }
  return b;
}

TEST(ByteSearch, BackendsAgreeWithThePlainLoop) {
  const Backends all = backends();
  // A fixed seed makes every failing buffer reproducible.
  std::mt19937 rng(7);
  for (size_t size = 0; size <= 160; ++size) {
    for (int trial = 0; trial < 20; ++trial) {
      // Exact size on the heap, so an over-read shows under the sanitizer.
      std::vector<uint8_t> buf(size);
      // About one byte in eight is drawn from x, y, z and 0xff, the rest are 'a', so some buffers
      // hold no target byte and the searches must return end.
      for (auto& b : buf) b = static_cast<uint8_t>(rng() % 8 == 0 ? "xyz\xff"[rng() % 4] : 'a');
      const uint8_t* end = buf.data() + size;
      // Start offsets up to 40 shift the alignment; start equal to size gives an empty range,
      // which must also yield end.
      for (size_t start = 0; start <= std::min<size_t>(size, 40); ++start) {
        const uint8_t* p = buf.data() + start;
        const uint8_t* want2 = backend::plain2(p, end, 'x', 0xff);
        const uint8_t* want3 = backend::plain3(p, end, 'x', 'y', 'z');
        // ASSERT stops at the first disagreement, so one bad buffer reports once instead of for
        // every later start.
        for (const auto& [name, f] : all.two) ASSERT_EQ(f(p, end, 'x', 0xff), want2) << name << " size " << size;
        for (const auto& [name, f] : all.three) ASSERT_EQ(f(p, end, 'x', 'y', 'z'), want3) << name << " size " << size;
      }
    }
  }
}

TEST(ByteSearch, FindsTheFirstAndReportsEndWhenAbsent) {
  const std::vector<uint8_t> buf = {'a', 'b', 'c', 'b', 0, 0xff};
  const uint8_t* p = buf.data();
  const uint8_t* end = p + buf.size();
  EXPECT_EQ(find_byte1(p, end, 'b'), p + 1);
  EXPECT_EQ(find_byte1(p, end, 'q'), end);
  EXPECT_EQ(find_byte1(end, end, 'a'), end);
  // Argument order does not matter: 'c' at index 2 comes before the 0 at index 4, so the earlier
  // position wins.
  EXPECT_EQ(find_byte2(p, end, 0, 'c'), p + 2);
  EXPECT_EQ(find_byte2(p, end, 'q', 'r'), end);
  // The 0 at index 4 is found before 0xff at index 5.
  EXPECT_EQ(find_byte3(p, end, 0xff, 'q', 0), p + 4);
  EXPECT_EQ(find_byte3(p + 5, end, 'a', 'b', 'c'), end);
}

}  // namespace
}  // namespace aho_corasick::detail
