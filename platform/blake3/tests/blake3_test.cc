// Every case of the published test vectors, in all three modes and on every
// backend: fed whole, fed in uneven pieces, and read from any output offset.
#include "platform/blake3/src/blake3.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace blake3 {
namespace {

enum class Mode { Hash, Keyed, DeriveKey };
constexpr Mode kModes[] = {Mode::Hash, Mode::Keyed, Mode::DeriveKey};

// Name used in failure traces; the trailing return covers values outside the three enumerators.
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Hash:
      return "hash";
    case Mode::Keyed:
      return "keyed_hash";
    case Mode::DeriveKey:
      return "derive_key";
  }
  return "?";
}

struct Case {
  std::size_t input_len;
  std::string hex[3];  // extended outputs, indexed by Mode
};

struct Vectors {
  Key key{};
  std::string context;
  std::vector<Case> cases;
};

// Parses without exceptions: an unreadable file or a key that is not exactly kKeyLen characters
// leaves cases empty, and SetUp's count check then fails naming the file.
Vectors load_vectors() {
  Vectors v;
  std::ifstream in(BLAKE3_VECTORS_FILE);
  const auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return v;
  const std::string key = j.at("key");
  if (key.size() != kKeyLen) return v;
  std::copy(key.begin(), key.end(), v.key.begin());
  v.context = j.at("context_string");
  for (const auto& c : j.at("cases"))
    v.cases.push_back({c.at("input_len"), {c.at("hash"), c.at("keyed_hash"), c.at("derive_key")}});
  return v;
}

const Vectors& vectors() {
  // Loaded once on first use and shared by every test.
  static const Vectors v = load_vectors();
  return v;
}

// The vectors' input: the bytes 0 to 250, repeated.
std::vector<std::uint8_t> input_of(std::size_t len) {
  std::vector<std::uint8_t> in(len);
  // The value wraps at 251, so byte 251 is 0 again and byte 252 is 1.
  for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>(i % 251);
  return in;
}

Hasher new_hasher(Mode m) {
  switch (m) {
    case Mode::Keyed:
      return Hasher::new_keyed(vectors().key);
    case Mode::DeriveKey:
      return Hasher::new_derive_key(vectors().context);
    case Mode::Hash:
      break;
  }
  return Hasher();
}

std::vector<Backend> backends() {
  std::vector<Backend> out;
  for (Backend b : {Backend::Portable, Backend::Avx2})
    if (backend_available(b)) out.push_back(b);
  return out;
}

std::string extended_hex(const Hasher& h, const std::string& expected) {
  // The output length is half the expected hex length, so the whole extended output is compared,
  // not only 32 bytes.
  std::vector<std::uint8_t> out(expected.size() / 2);
  h.finalize(out);
  return to_hex(out);
}

// Calls f(backend, case, mode, hasher) with a fresh hasher for each combination.
template <typename F>
void for_each_combination(F&& f) {
  // Only the backends this processor runs are tried. ASSERT_TRUE in this void function returns
  // from the whole loop on the first failure.
  for (Backend b : backends())
    for (const Case& c : vectors().cases)
      for (Mode m : kModes) {
        SCOPED_TRACE(testing::Message() << backend_name(b) << " " << mode_name(m) << " len " << c.input_len);
        Hasher h = new_hasher(m);
        ASSERT_TRUE(h.set_backend(b));
        f(c, m, h);
      }
}

class Blake3Vectors : public testing::Test {
 protected:
  // The vector file must yield exactly 35 cases; fewer usually means it could not be read or
  // parsed.
  void SetUp() override { ASSERT_EQ(vectors().cases.size(), 35u) << "cannot read " << BLAKE3_VECTORS_FILE; }
};

TEST_F(Blake3Vectors, WholeInputGivesExtendedAndDefaultOutput) {
  for_each_combination([](const Case& c, Mode m, Hasher& h) {
    const std::string& want = c.hex[static_cast<int>(m)];
    h.update(input_of(c.input_len));
    EXPECT_EQ(extended_hex(h, want), want);
    // The 32-byte default digest must be the prefix of the extended output.
    EXPECT_EQ(to_hex(h.finalize()), want.substr(0, 2 * kOutLen));
  });
}

TEST_F(Blake3Vectors, OneShotHelpersGiveDefaultOutput) {
  for (const Case& c : vectors().cases) {
    SCOPED_TRACE(c.input_len);
    const auto in = input_of(c.input_len);
    // 64 hex digits are the 32 bytes of a Digest.
    EXPECT_EQ(to_hex(hash(in)), c.hex[0].substr(0, 64));
    EXPECT_EQ(to_hex(keyed_hash(vectors().key, in)), c.hex[1].substr(0, 64));
    EXPECT_EQ(to_hex(derive_key(vectors().context, in)), c.hex[2].substr(0, 64));
  }
}

TEST_F(Blake3Vectors, UnevenPiecesGiveTheSameOutput) {
  std::mt19937_64 rng(20261216);
  for_each_combination([&](const Case& c, Mode m, Hasher& h) {
    const std::string& want = c.hex[static_cast<int>(m)];
    const auto in = input_of(c.input_len);
    // Piece sizes straddle the 64-byte block and 1024-byte chunk boundaries. The same hasher is
    // reset before each split, which also exercises reset.
    for (std::size_t piece : {1, 63, 64, 65, 1023, 1024, 1025}) {
      SCOPED_TRACE(testing::Message() << "pieces of " << piece);
      h.reset();
      // An empty input makes no update calls and finalizes the fresh state.
      for (std::size_t at = 0; at < in.size(); at += piece)
        h.update(std::span(in).subspan(at, std::min(piece, in.size() - at)));
      EXPECT_EQ(extended_hex(h, want), want);
    }
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << "random split " << round);
      h.reset();
      std::size_t at = 0;
      while (at < in.size()) {
        // Empty pieces and pieces past a chunk both occur.
        const std::size_t piece = std::min<std::size_t>(rng() % 2500, in.size() - at);
        h.update(std::span(in).subspan(at, piece));
        at += piece;
      }
      EXPECT_EQ(extended_hex(h, want), want);
    }
  });
}

TEST_F(Blake3Vectors, OutputReadFromAnyOffset) {
  for_each_combination([](const Case& c, Mode m, Hasher& h) {
    const std::string& want = c.hex[static_cast<int>(m)];
    h.update(input_of(c.input_len));
    const std::size_t total = want.size() / 2;
    for (std::size_t offset = 0; offset < total; ++offset) {
      // Each read is capped at 70 bytes, so reads that start near a 64-byte boundary cross into
      // the next output block.
      std::vector<std::uint8_t> out(std::min<std::size_t>(total - offset, 70));
      h.finalize_from(offset, out);
      ASSERT_EQ(to_hex(out), want.substr(2 * offset, 2 * out.size())) << "offset " << offset;
    }
  });
}

TEST_F(Blake3Vectors, FinalizeAndResetKeepTheMode) {
  for (Mode m : kModes) {
    SCOPED_TRACE(mode_name(m));
    const Case& c = vectors().cases[19];  // 2049 bytes: a finished chunk and one byte more
    ASSERT_EQ(c.input_len, 2049u);
    const std::string want = c.hex[static_cast<int>(m)].substr(0, 64);
    const auto in = input_of(c.input_len);
    Hasher h = new_hasher(m);
    // 2048 bytes are two whole chunks. Finalizing there and then adding the last byte checks that
    // finalize leaves the state usable.
    h.update(std::span(in).first(2048));
    const Digest early = h.finalize();
    h.update(std::span(in).subspan(2048));
    EXPECT_EQ(to_hex(h.finalize()), want);
    // The early digest must differ from the full one, so the first finalize did not stand in for
    // the whole input.
    EXPECT_NE(early, h.finalize());
    h.reset();
    // After reset, the same mode and key must reproduce the expected digest from scratch.
    h.update(in);
    EXPECT_EQ(to_hex(h.finalize()), want);
  }
}

// The stores hash a key from several pieces of text through one hasher.
TEST(Blake3, TextPiecesHashLikeTheirJoinedText) {
  // The project text includes non-ASCII bytes, so the string_view overload must pass bytes through
  // unchanged.
  const std::string project = "/home/dev/proj\xC3\xA9";
  const std::string query = "src main";
  const Digest joined = hash(project + "::" + query);
  EXPECT_EQ(Hasher().update(project).update("::").update(query).finalize(), joined);
  const std::string text = project + "::" + query;
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(hash(std::span<const std::uint8_t>(bytes)), joined);
  // Hashing only one piece must differ from hashing the joined text.
  EXPECT_NE(hash(project), joined);
  EXPECT_EQ(to_hex(hash("")), vectors().cases.at(0).hex[0].substr(0, 64));
}

}  // namespace
}  // namespace blake3
