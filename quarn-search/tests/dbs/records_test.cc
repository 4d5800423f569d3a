// Stored values byte for byte, decoders on cut, padded and hostile input,
// and the keys the stores derive from paths and queries.
#include "quarn-search/src/dbs/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/blake3/src/blake3.h"
#include "quarn-search/src/dbs/query_tracker.h"

namespace quarn {
namespace {

// Each int is cast to char, so values from 128 to 255 still become single bytes.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Little-endian: the lowest byte comes first.
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Access times are stored as an eight-byte little-endian count followed by each time as eight
// little-endian bytes; an empty list is just a zero count.
TEST(RecordsTest, AccessTimesEncodeByteForByte) {
  EXPECT_EQ(encode_access_times({}), std::string(8, '\0'));
  std::vector<std::uint64_t> one = {1700000000};
  EXPECT_EQ(encode_access_times(one),
            bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0}));
  std::vector<std::uint64_t> two = {1, 0x0102030405060708};
  // Two times: le64(2), then le64(1), then the second time with its bytes reversed.
  EXPECT_EQ(encode_access_times(two), le64(2) + le64(1) + bytes({8, 7, 6, 5, 4, 3, 2, 1}));
}

// An entry is stored as an eight-byte path length, the path bytes, a four-byte open_count and an
// eight-byte timestamp, all little-endian: 8 + 4 + 4 + 8 = 24 bytes here.
TEST(RecordsTest, QueryMatchEntryEncodesByteForByte) {
  QueryMatchEntry entry{"a/bc", 3, 0};
  auto encoded = encode_query_match_entry(entry);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, bytes({4, 0, 0, 0, 0, 0, 0, 0, 'a', '/', 'b', 'c', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // "é" is two bytes in UTF-8, so its length field is 2.
  QueryMatchEntry wide{"é", 0xA1B2C3D4, 0x1122334455667788};
  auto w = encode_query_match_entry(wide);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, le64(2) + "é" + bytes({0xD4, 0xC3, 0xB2, 0xA1}) + bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  auto back = decode_query_match_entry(*w);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, wide);
}

// The encoder returns a plain string error, not a DecodeError.
TEST(RecordsTest, QueryMatchEntryWithInvalidUtf8PathDoesNotEncode) {
  QueryMatchEntry entry{std::string("a\xFF"), 1, 1};
  auto encoded = encode_query_match_entry(entry);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error(), "path contains invalid UTF-8 characters");
}

// A history is a count followed, for each item, by the query's length, its bytes and an eight-byte
// timestamp.
TEST(RecordsTest, HistoryEncodesByteForByteAndRoundTrips) {
  EXPECT_EQ(encode_history({}), std::string(8, '\0'));
  auto empty = decode_history(std::string(8, '\0'));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  History h = {{"ab", 5}, {"", 0x0100}};
  std::string expected = le64(2) + le64(2) + "ab" + le64(5) + le64(0) + le64(0x0100);
  EXPECT_EQ(encode_history(h), expected);
  // 8 for the count, then 16 + 2 for "ab" and 16 + 0 for the empty query: 42 bytes.
  EXPECT_EQ(expected.size(), 8u + (16 + 2) + (16 + 0));
  auto back = decode_history(expected);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);  // oldest stays first
}

// Every proper prefix of a valid value fails with end of input; trailing
// bytes are ignored.
TEST(RecordsTest, CutValuesFailAndPaddedValuesDecode) {
  // For each kind, every prefix from empty to one byte short fails with EndOfInput, so no field is
  // optional. The full value decodes, and the decoder ignores any bytes after it.
  std::vector<std::uint64_t> t = {7, 8, 9};
  History h = {{"query one", 11}, {"two", 12}};
  QueryMatchEntry e{"src/main.c", 2, 99};
  const std::string values[] = {encode_access_times(t), encode_history(h), *encode_query_match_entry(e)};
  // Maps kind 0, 1 or 2 to its decoder and gives nullopt on success.
  auto decode = [](int kind, std::string_view v) -> std::optional<DecodeError> {
    switch (kind) {
      case 0: { auto r = decode_access_times(v); return r ? std::nullopt : std::optional(r.error()); }
      case 1: { auto r = decode_history(v); return r ? std::nullopt : std::optional(r.error()); }
      default: { auto r = decode_query_match_entry(v); return r ? std::nullopt : std::optional(r.error()); }
    }
  };
  for (int kind = 0; kind < 3; ++kind) {
    const std::string& v = values[kind];
    for (std::size_t cut = 0; cut < v.size(); ++cut) {
      EXPECT_EQ(decode(kind, v.substr(0, cut)), DecodeError::EndOfInput) << "kind " << kind << " cut " << cut;
    }
    EXPECT_EQ(decode(kind, v), std::nullopt) << kind;
    EXPECT_EQ(decode(kind, v + "trailing junk"), std::nullopt) << kind;
  }
  EXPECT_EQ(*decode_access_times(values[0] + "xyz"), t);
  EXPECT_EQ(*decode_history(values[1] + std::string(40, '\x7F')), h);
}

// Counts and lengths that claim far more than is there fail with end of
// input before they allocate for them.
TEST(RecordsTest, HostileCountsAndLengthsFailWithoutAllocating) {
  // 2^61 items of eight bytes make 2^64 bytes, which is 0 in 64-bit arithmetic, and ~0 - 7 plus 8
  // also wraps to 0; these counts and lengths test size sums that overflow.
  const std::uint64_t huge[] = {std::uint64_t{1} << 61, (std::uint64_t{1} << 61) + 1, ~std::uint64_t{0},
                                ~std::uint64_t{0} - 7};
  for (std::uint64_t n : huge) {
    // Only two times follow the count, however large it claims to be.
    auto times = decode_access_times(le64(n) + le64(1) + le64(2));
    ASSERT_FALSE(times) << n;
    EXPECT_EQ(times.error(), DecodeError::EndOfInput);

    auto history = decode_history(le64(n) + le64(1) + "q" + le64(3));
    ASSERT_FALSE(history) << n;
    EXPECT_EQ(history.error(), DecodeError::EndOfInput);

    // A string length past the end, including ones whose offset would wrap.
    auto long_query = decode_history(le64(1) + le64(n) + "abc");
    ASSERT_FALSE(long_query);
    EXPECT_EQ(long_query.error(), DecodeError::EndOfInput);
    auto long_path = decode_query_match_entry(le64(n) + "abcdefghijklmnopqrstuvwxyz");
    ASSERT_FALSE(long_path);
    EXPECT_EQ(long_path.error(), DecodeError::EndOfInput);
  }
}

// Stored strings are checked as UTF-8 when decoded and fail with InvalidUtf8, even when the value
// is otherwise complete.
TEST(RecordsTest, InvalidUtf8InStoredStringsFails) {
  auto h = decode_history(le64(1) + le64(2) + "\xC3\x28" + le64(1));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), DecodeError::InvalidUtf8);
  // A one-byte path followed by twelve zero bytes for the count and timestamp, so the path byte is
  // the only fault.
  auto e = decode_query_match_entry(le64(1) + "\xFF" + std::string(12, '\0'));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), DecodeError::InvalidUtf8);
}

// A query key is the BLAKE3 hash of the project, "::" and the query joined; the history key is the
// hash of the project alone, and text_key gives the same result.
TEST(RecordsTest, QueryKeyHashesProjectSeparatorAndQueryJoined) {
  struct Case {
    std::string project, query;
  };
  const Case cases[] = {{"/p", "q"}, {"", ""}, {"/home/me/proj", "src/ma"}, {"/x::y", "::"}, {std::string(2000, 'p'), "é"}};
  for (const Case& c : cases) {
    auto key = compute_query_key(c.project, c.query);
    ASSERT_TRUE(key) << c.project;
    EXPECT_EQ(*key, blake3::hash(c.project + "::" + c.query)) << c.project;
    auto hk = history_key(c.project);
    ASSERT_TRUE(hk);
    EXPECT_EQ(*hk, blake3::hash(c.project));
    EXPECT_EQ(text_key(c.project), *hk);
  }
  // No length prefixes: where the project ends and the query starts is not
  // part of the key.
  EXPECT_EQ(*compute_query_key("/a:", ":b"), *compute_query_key("/a", "::b"));
  // "/a:" + "::" + ":b" gives "/a::::b", the same text that "/a" and "::b" give.
  EXPECT_EQ(*compute_query_key("/a:", ":b"), blake3::hash("/a::::b"));
  EXPECT_EQ(key_hex(blake3::hash("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// Only the project must be UTF-8; it fails with InvalidPath and carries the exact path bytes.
TEST(RecordsTest, KeysRefuseProjectPathsThatAreNotUtf8) {
  auto key = compute_query_key("/p\xFF", "q");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind(), ErrorKind::InvalidPath);
  EXPECT_EQ(key.error().path().native(), "/p\xFF");
  EXPECT_FALSE(history_key("\xC0\x80"));
  EXPECT_TRUE(compute_query_key("/p", "q\xFF"));  // the query is hashed as given
}

}  // namespace
}  // namespace quarn
