// Prefilter on every backend: the listed cases, case folding, the skip
// count and the per-backend differences that are kept on purpose.
#include "drelm/src/prefilter/prefilter.h"

#include <gtest/gtest.h>

#include "drelm/tests/reference.h"

namespace drelm {
namespace {

using testing::u8;

// Runs each case on the Avx2, Sse2 and Scalar backends; SetUp skips a backend the processor cannot
// run.
class PrefilterBackendTest : public ::testing::TestWithParam<PrefilterBackend> {
 protected:
  void SetUp() override {
    if (!prefilter_backend_supported(GetParam())) GTEST_SKIP() << "processor lacks this backend";
  }
  // Avx2 and Sse2 count as vector backends, whose skip counts and treatment of the chunk's zero
  // padding differ from Scalar.
  bool vector() const { return GetParam() != PrefilterBackend::Scalar; }
  // Builds a new prefilter each call and checks that it kept the requested backend.
  PrefilterResult run(std::string_view needle, std::string_view hay, std::uint16_t t) {
    const Prefilter pf = new_prefilter(needle, GetParam());
    EXPECT_EQ(pf.backend, GetParam());
    return prefilter_haystack(pf, u8(hay), hay.size(), t);
  }
  // Stores the single path, then collects the byte pointer of each of its chunks from the front of
  // the arena, and passes the path length as u16.
  PrefilterResult run_chunks(std::string_view needle, std::string_view path, std::uint16_t t) {
    const testing::TestStore ts({std::string(path)});
    std::vector<const std::uint8_t*> refs;
    for (std::size_t i = 0; i < ts.paths[0].chunk_count(); ++i) refs.push_back(ts.store.arena[i].bytes.data());
    return prefilter_chunks_dispatch(new_prefilter(needle, GetParam()), refs.data(), refs.size(),
                                     static_cast<std::uint16_t>(path.size()), t);
  }
};

// Expected pass plus one skip count per backend family; skips are compared only when the haystack
// passes.
struct Case {
  const char* name;
  std::string needle;
  std::string haystack;
  std::uint16_t typos;
  bool pass;
  std::size_t scalar_skip;
  std::size_t vector_skip;
};

TEST_P(PrefilterBackendTest, ContiguousCases) {
  // In forty, c sits at 7, a at 18 and b at 23; c comes before a, so "abc" fails with no typos and
  // passes with one.
  const std::string forty = "xxxxxxxcxxxxxxxx" "xxaxxxxbxxxxxxxx" "xxxxxxxx";
  // A single q at byte 40: Scalar reports a skip of 2 and the vector backends 0.
  std::string long_one(60, 'x');
  long_one[40] = 'q';
  const std::vector<Case> cases = {
      {"short haystacks are tested in order", "ab", "BA", 0, false, 0, 0},
      {"8 to 16 bytes: presence only", "ab", "xxBxxxxaxxxx", 0, true, 0, 0},
      {"walk fails when c comes first", "abc", forty, 0, false, 0, 0},
      {"one typo drops the last byte", "abc", forty, 1, true, 0, 0},
      {"skip: window 0 lacks the first byte", "qz", std::string(17, 'x') + "qz", 0, true, 1, 1},
      {"one-byte needle skip", "q", long_one, 0, true, 2, 0},
      {"a high byte matches only itself", "\xC3", "xxxxxxxx\xE3xxxx", 0, false, 0, 0},
      {"a capital matches lower case", "A", "xxxxaxxx", 0, true, 0, 0},
      {"a capital matches itself", "A", "xxAx", 0, true, 0, 0},
      {"allowance 3 passes 8 bytes unseen", "abcd", "xxxxxxxx", 3, true, 0, 0},
      {"empty haystack, no allowance", "abc", "", 0, true, 0, 0},
      {"empty haystack, allowance", "abc", "", 5, true, 0, 0},
      {"short: typo restarts at position 0", "bab", "ab", 1, true, 0, 0},
      {"short: two typos over one", "xyab", "ab", 1, false, 0, 0},
      {"presence with one missing", "abz", "abxxxxxxxx", 1, true, 0, 0},
      {"presence with two missing over one", "ayz", "abxxxxxxxx", 1, false, 0, 0},
      {"9 to 15 bytes see the last byte", "z", "xxxxxxxxxxxxz", 0, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PrefilterResult r = run(c.needle, c.haystack, c.typos);
    EXPECT_EQ(r.pass, c.pass);
    if (r.pass) {
      EXPECT_EQ(r.skip, vector() ? c.vector_skip : c.scalar_skip);
    }
  }
}

TEST_P(PrefilterBackendTest, ChunkedPaths) {
  // Chunk 0 is all x, f is byte 16 in chunk 1, and "bar.rs" starts at byte 32 in chunk 2. "fb"
  // passes with a skip of 1; "bf" fails in order and passes with one typo.
  const std::string path = std::string(16, 'x') + "f" + std::string(15, 'x') + "bar.rs";  // f only in chunk 1
  EXPECT_EQ(run_chunks("fb", path, 0), (PrefilterResult{true, 1}));
  EXPECT_EQ(run_chunks("f", path, 0), (PrefilterResult{true, vector() ? 0u : 1u}));
  EXPECT_EQ(run_chunks("bf", path, 0), (PrefilterResult{false, 0}));
  EXPECT_EQ(run_chunks("bfz", path, 1).pass, false);
  EXPECT_EQ(run_chunks("bf", path, 1), (PrefilterResult{true, 0}));
  EXPECT_EQ(run_chunks("abc", "", 0), (PrefilterResult{true, 0}));
  // Allowance 3: passes without reading a chunk (the references are null).
  const std::uint8_t* none[2] = {nullptr, nullptr};
  // Null chunk pointers with a length of 20: an allowance of 3 covers the whole three-byte needle,
  // so the call must pass without reading any chunk.
  EXPECT_EQ(prefilter_chunks_dispatch(new_prefilter("zzz", GetParam()), none, 2, 20, 3), (PrefilterResult{true, 0}));
  // The zero padding of the last chunk is compared only by vector backends.
  EXPECT_EQ(run_chunks(std::string("a\0", 2), "xa", 0).pass, vector());
}

// Names each instantiation after its backend, so a skip or failure shows which backend it came
// from.
INSTANTIATE_TEST_SUITE_P(AllBackends, PrefilterBackendTest,
                         ::testing::Values(PrefilterBackend::Avx2, PrefilterBackend::Sse2, PrefilterBackend::Scalar),
                         [](const auto& info) {
                           switch (info.param) {
                             case PrefilterBackend::Avx2: return std::string("Avx2");
                             case PrefilterBackend::Sse2: return std::string("Sse2");
                             default: return std::string("Scalar");
                           }
                         });

}  // namespace
}  // namespace drelm
