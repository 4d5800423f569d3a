// Line bounds and terminator counting. Counting runs 32 bytes at a time with
// AVX2 where the processor has it, since it touches every byte up to a match.
#include "quarn-grep/src/lines/lines.h"

#include <immintrin.h>

#include <cstring>

namespace quarn_grep {

namespace {

// The static local is set on the first call only, so the CPU feature query runs once.
bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Adds each comparison, 0 or 1; count_avx2 also uses it for its last bytes.
std::size_t count_scalar(const unsigned char* p, std::size_t n, unsigned char term) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += p[i] == term;
  return count;
}

// Compares 32 bytes at once with the broadcast terminator, packs one bit per equal byte with
// movemask and adds the popcount. It works in blocks of 128, then 32, then single bytes: for n =
// 300 the loops cover 0..255 and 256..287, and count_scalar the last 12.
__attribute__((target("avx2,popcnt"))) std::size_t count_avx2(const unsigned char* p, std::size_t n,
                                                              unsigned char term) {
  const __m256i t = _mm256_set1_epi8(static_cast<char>(term));
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    auto a = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), t)));
    auto b = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)), t)));
    auto c = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)), t)));
    auto d = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)), t)));
    count += static_cast<std::size_t>(__builtin_popcount(a) + __builtin_popcount(b) + __builtin_popcount(c) +
                                      __builtin_popcount(d));
  }
  for (; i + 32 <= n; i += 32) {
    auto m = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), t)));
    count += static_cast<std::size_t>(__builtin_popcount(m));
  }
  return count + count_scalar(p + i, n - i, term);
}

}  // namespace

// Searches buf[floor, at) backwards and returns one past the terminator found: in "ab\ncd" with
// floor 0 and at 4 the terminator is at 2, so the line starts at 3.
std::size_t line_start(std::string_view buf, std::size_t floor, std::size_t at, std::uint8_t term) {
  if (at <= floor) return floor;
  const void* hit = memrchr(buf.data() + floor, term, at - floor);
  if (hit == nullptr) return floor;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data()) + 1;
}

// The returned end includes the terminator. For "ab\ncd", at 0 gives 3, and at 3 finds none and
// gives 5.
std::size_t line_end(std::string_view buf, std::size_t at, std::uint8_t term) {
  if (at >= buf.size()) return buf.size();
  const void* hit = std::memchr(buf.data() + at, term, buf.size() - at);
  if (hit == nullptr) return buf.size();
  return static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data()) + 1;
}

std::size_t count_terminators(std::string_view buf, std::size_t from, std::size_t to, std::uint8_t term) {
  if (to > buf.size()) to = buf.size();
  if (from >= to) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(buf.data()) + from;
  if (has_avx2()) return count_avx2(p, to - from, term);
  return count_scalar(p, to - from, term);
}

std::string_view trim_line_terminators(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// For bytes 61 C3 A9 and limit 2, the continuation byte A9 is skipped and 1 is returned.
// text[limit] is in bounds since size > limit here, and 0 is the lowest result.
std::size_t char_boundary_at_or_before(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace quarn_grep
