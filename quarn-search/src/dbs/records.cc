// Encoders and decoders of the stored values. Decoding never trusts a count
// or length beyond the bytes that are actually there.
#include "quarn-search/src/dbs/records.h"

#include <algorithm>

#include "platform/blake3/src/blake3.h"
#include "platform/text/src/utf8.h"

namespace quarn {
namespace {

// Writes v as 8 bytes, lowest byte first, whatever the host's byte order: 258 becomes 02 01 00 00
// 00 00 00 00.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A length-prefixed field: an 8-byte length and then the raw bytes with no terminator, which is
// the layout Reader::text reads back.
void put_bytes(std::string& out, std::string_view bytes) {
  put_u64(out, bytes.size());
  out.append(bytes);
}

// Reads fields front to back; every read checks what is left, so no offset
// arithmetic can overflow.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  std::expected<std::uint64_t, DecodeError> u64() { return little_endian<std::uint64_t>(8); }
  std::expected<std::uint32_t, DecodeError> u32() { return little_endian<std::uint32_t>(4); }

  // The length is checked against the bytes that remain before any are taken, so a corrupt length
  // such as 2^40 fails with EndOfInput instead of reading past the end.
  std::expected<std::string_view, DecodeError> text() {
    auto len = u64();
    if (!len) return std::unexpected(len.error());
    if (*len > rest_.size()) return std::unexpected(DecodeError::EndOfInput);
    std::string_view s = rest_.substr(0, static_cast<std::size_t>(*len));
    rest_.remove_prefix(s.size());
    if (!text::is_valid_utf8(s)) return std::unexpected(DecodeError::InvalidUtf8);
    return s;
  }

 private:
  template <class T>
  std::expected<T, DecodeError> little_endian(std::size_t width) {
    // A short read returns EndOfInput and leaves rest_ as it was.
    if (rest_.size() < width) return std::unexpected(DecodeError::EndOfInput);
    T v = 0;
    // Each byte is cast to uint8_t before widening, so a byte of 0x80 or above in a signed char
    // does not sign-extend into the higher bits of v.
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<T>(static_cast<std::uint8_t>(rest_[i])) << (8 * i);
    rest_.remove_prefix(width);
    return v;
  }

  std::string_view rest_;
};

// The number of elements to reserve is capped at kMaxDecodeReserveBytes / sizeof(T). For uint64_t
// that is 131072, so a corrupt count of 2^40 reserves only 131072 slots, and the read loop then
// stops on EndOfInput.
template <class T>
std::size_t capped_reserve(std::uint64_t count) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxDecodeReserveBytes / sizeof(T)));
}

}  // namespace

std::string_view decode_error_message(DecodeError error) {
  switch (error) {
    case DecodeError::EndOfInput: return "unexpected end of input";
    case DecodeError::InvalidUtf8: return "string contains invalid UTF-8";
  }
  // Reached only by a DecodeError value that has no case above; the result is an empty view.
  return {};
}

ErrorSource decode_error_source(DecodeError error) {
  ErrorSource source;
  source.message = std::string(decode_error_message(error));
  source.debug = error == DecodeError::EndOfInput ? "Decode(EndOfInput)" : "Decode(InvalidUtf8)";
  return source;
}

std::string encode_access_times(std::span<const std::uint64_t> times) {
  std::string out;
  // 8 bytes for the count plus 8 bytes per time.
  out.reserve(8 + 8 * times.size());
  put_u64(out, times.size());
  for (std::uint64_t t : times) put_u64(out, t);
  return out;
}

std::expected<AccessTimes, DecodeError> decode_access_times(std::string_view bytes) {
  Reader r(bytes);
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  AccessTimes times;
  times.reserve(capped_reserve<std::uint64_t>(*n));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto t = r.u64();
    if (!t) return std::unexpected(t.error());
    times.push_back(*t);
  }
  return times;
}

std::expected<std::string, std::string> encode_query_match_entry(const QueryMatchEntry& entry) {
  const std::string& path = entry.file_path.native();
  // The path is stored as its native bytes. Only a UTF-8 path is accepted, because the decoder's
  // text() rejects anything else.
  if (!text::is_valid_utf8(path)) return std::unexpected(std::string(kInvalidUtf8PathMessage));
  std::string out;
  // The 20 extra bytes are the 8-byte path length, the 4-byte open count and the 8-byte timestamp.
  out.reserve(path.size() + 20);
  put_bytes(out, path);
  put_u32(out, entry.open_count);
  put_u64(out, entry.last_opened);
  return out;
}

std::expected<QueryMatchEntry, DecodeError> decode_query_match_entry(std::string_view bytes) {
  Reader r(bytes);
  auto path = r.text();
  if (!path) return std::unexpected(path.error());
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  auto last = r.u64();
  if (!last) return std::unexpected(last.error());
  // The fields are read in the order the encoder wrote them: path, open count, last opened.
  return QueryMatchEntry{std::filesystem::path(std::string(*path)), *count, *last};
}

std::string encode_history(std::span<const HistoryEntry> history) {
  std::size_t size = 8;
  // Each entry adds 16 fixed bytes, 8 for the query length and 8 for the timestamp, so the string
  // is reserved once for the whole history.
  for (const HistoryEntry& e : history) size += 16 + e.query.size();
  std::string out;
  out.reserve(size);
  put_u64(out, history.size());
  for (const HistoryEntry& e : history) {
    put_bytes(out, e.query);
    put_u64(out, e.timestamp);
  }
  return out;
}

std::expected<History, DecodeError> decode_history(std::string_view bytes) {
  Reader r(bytes);
  auto n = r.u64();
  if (!n) return std::unexpected(n.error());
  History history;
  // The reservation is capped like decode_access_times, so a corrupt count cannot reserve
  // unbounded memory before the entries are read.
  history.reserve(capped_reserve<HistoryEntry>(*n));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto query = r.text();
    if (!query) return std::unexpected(query.error());
    auto ts = r.u64();
    if (!ts) return std::unexpected(ts.error());
    history.push_back({std::string(*query), *ts});
  }
  return history;
}

// The key is the raw 32-byte digest. key_hex turns it into text only for log fields.
StoreKey text_key(std::string_view text) { return blake3::hash(text); }

std::string key_hex(const StoreKey& key) { return blake3::to_hex(key); }

}  // namespace quarn
