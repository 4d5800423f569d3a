// Case-blind substring search: a rare-pair prefilter over 32-byte AVX2
// blocks, and a first-byte search for processors without AVX2.
#include "quarn-search/src/paths/case_insensitive_memmem.h"
#include "quarn-search/src/paths/simd_path.h"

#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace quarn {

// rare_pair reads this table with one rank per byte value and picks the needle bytes with the
// lowest ranks as the rarest.
const std::array<std::uint8_t, 256> byte_rank = {
     55,  41,  42,  43,  44,  45,  46,  47,  48, 200, 230,  51,  52, 180,  54,  55,  // 0x00
     56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  // 0x10
    255, 170, 205, 175, 165, 160, 170, 200, 200, 200, 180, 180, 210, 220, 215, 224,  // 0x20
    210, 212, 205, 200, 198, 198, 196, 194, 194, 192, 205, 200, 180, 210, 180, 165,  // 0x30
    160, 188, 172, 186, 181, 189, 175, 172, 175, 185, 131, 160, 182, 180, 184, 183,  // 0x40
    180, 130, 184, 186, 187, 176, 165, 168, 150, 160, 128, 185, 175, 185, 140, 223,  // 0x50
    150, 249, 218, 238, 236, 253, 226, 222, 235, 247, 135, 200, 240, 230, 246, 244,  // 0x60
    228, 139, 245, 243, 251, 232, 206, 214, 178, 220, 152, 190, 160, 190, 140,  27,  // 0x70
    210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210,  // 0x80
    210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210,  // 0x90
    210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210,  // 0xA0
    210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210,  // 0xB0
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0xC0
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0xD0
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0xE0
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  // 0xF0
};

namespace {

inline unsigned char fold(unsigned char c) { return ascii_fold(c); }
inline bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
inline bool is_letter(unsigned char c) { return is_lower(fold(c)); }
// Callers only pass letters; the byte maps to its uppercase form.
inline unsigned char upper_of(unsigned char c) { return static_cast<unsigned char>(fold(c) - 0x20); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The first of a or b in [p, end), or end.
const unsigned char* find_either(const unsigned char* p, const unsigned char* end, unsigned char a, unsigned char b) {
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  for (; p < end; ++p) {
    if (*p == a || *p == b) return p;
  }
  return end;
}

// The first byte in [p, end) that equals c in either case for a letter.
const unsigned char* find_folded(const unsigned char* p, const unsigned char* end, unsigned char c) {
  // A letter is looked for in both cases; any other byte is found exactly with memchr.
  if (is_letter(c)) return find_either(p, end, fold(c), upper_of(c));
  const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return hit == nullptr ? end : static_cast<const unsigned char*>(hit);
}

// The caller must leave needle.size() readable bytes at hay. Haystack bytes are folded, but needle
// bytes are compared as given, so at a letter only a needle already in folded form can match.
bool confirm_scalar(const unsigned char* hay, std::string_view needle) {
  const unsigned char* n = bytes(needle);
  for (std::size_t k = 0; k < needle.size(); ++k) {
    if (fold(hay[k]) != n[k]) return false;
  }
  return true;
}

__attribute__((target("avx2"))) inline __m256i fold32(__m256i v) {
  // The signed compares pick exactly 'A'..'Z'. Bytes 0x80 and up read as negative and stay
  // unchanged. For example, 'A' (0x41) gets 0x20 added and becomes 'a' (0x61).
  __m256i upper = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('A' - 1)),
                                   _mm256_cmpgt_epi8(_mm256_set1_epi8('Z' + 1), v));
  return _mm256_add_epi8(v, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

// 32 bytes at a time; the last block overlaps the one before it. Needs a
// needle of at least 32 bytes.
__attribute__((target("avx2"))) inline bool block32_equal(const unsigned char* hay, const unsigned char* needle) {
  __m256i h = fold32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay)));
  __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(needle));
  // A mask of -1 means all 32 lanes compared equal.
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(h, w)) == -1;
}

__attribute__((target("avx2"))) bool confirm_wide(const unsigned char* hay, std::string_view needle) {
  const unsigned char* n = bytes(needle);
  std::size_t m = needle.size();
  std::size_t k = 0;
  // For m = 40, the loop checks bytes 0..31. The tail then compares bytes 8..39, so bytes 8..31
  // are checked twice rather than reading past the needle.
  for (; k + 32 <= m; k += 32) {
    if (!block32_equal(hay + k, n + k)) return false;
  }
  return k == m || block32_equal(hay + m - 32, n + m - 32);
}

bool confirm(const unsigned char* hay, std::string_view needle, bool wide) {
  // Needles shorter than 32 bytes always take the scalar path, even when the caller asks for wide.
  if (wide && needle.size() >= 32) return confirm_wide(hay, needle);
  return confirm_scalar(hay, needle);
}

// Steps shared by both forms: the empty needle, a needle longer than the
// haystack, and the one-byte needle. Returns none when the search goes on.
int trivial_answer(std::string_view hay, std::string_view needle) {
  // The result is 1 for a match, 0 for none, and -1 when the caller must keep searching. Any
  // haystack contains the empty needle.
  if (needle.empty()) return 1;
  if (needle.size() > hay.size()) return 0;
  if (needle.size() == 1) {
    unsigned char c = bytes(needle)[0];
    const unsigned char* begin = bytes(hay);
    const unsigned char* end = begin + hay.size();
    if (is_lower(c)) return find_either(begin, end, c, upper_of(c)) != end;
    const unsigned char* hit = static_cast<const unsigned char*>(std::memchr(begin, c, hay.size()));
    return hit != nullptr && fold(*hit) == c;
  }
  return -1;
}

bool first_byte_search(std::string_view hay, std::string_view needle, bool wide) {
  const unsigned char* begin = bytes(hay);
  const unsigned char* stop = begin + (hay.size() - needle.size() + 1);
  unsigned char first = bytes(needle)[0];
  for (const unsigned char* p = begin; (p = find_folded(p, stop, first)) != stop; ++p) {
    if (confirm(p, needle, wide)) return true;
  }
  return false;
}

__attribute__((target("avx2"))) bool pair_search(std::string_view hay, std::string_view needle, const RarePair& pair) {
  const unsigned char* h = bytes(hay);
  const unsigned char* n = bytes(needle);
  const std::size_t len = hay.size();
  const std::size_t last_start = len - needle.size();
  // Non-letters map to themselves in both lambdas, so the lo and hi vectors are equal and match
  // that byte only.
  auto lower = [](unsigned char c) { return static_cast<char>(is_letter(c) ? fold(c) : c); };
  auto upper = [](unsigned char c) { return static_cast<char>(is_letter(c) ? upper_of(c) : c); };
  const __m256i p_lo = _mm256_set1_epi8(lower(n[pair.p]));
  const __m256i p_hi = _mm256_set1_epi8(upper(n[pair.p]));
  const __m256i q_lo = _mm256_set1_epi8(lower(n[pair.q]));
  const __m256i q_hi = _mm256_set1_epi8(upper(n[pair.q]));

  std::size_t i = 0;
  // pair.p <= pair.q, so this bound keeps both 32-byte loads inside the haystack. Bit j of the
  // mask is set when start i + j has both pair bytes in either case.
  for (; i + pair.q + 32 <= len; i += 32) {
    __m256i vp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + pair.p));
    __m256i vq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + pair.q));
    __m256i mp = _mm256_or_si256(_mm256_cmpeq_epi8(vp, p_lo), _mm256_cmpeq_epi8(vp, p_hi));
    __m256i mq = _mm256_or_si256(_mm256_cmpeq_epi8(vq, q_lo), _mm256_cmpeq_epi8(vq, q_hi));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(mp, mq)));
    while (mask != 0) {
      std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
      // Bits are visited in rising order, and later blocks hold larger starts. The first start
      // past last_start therefore means no start is left.
      if (pos > last_start) return false;
      // confirm still checks every byte, since the pair test only looks at two of them.
      if (confirm(h + pos, needle, true)) return true;
      mask &= mask - 1;
    }
  }
  if (i > last_start) return false;
  // Starts i..last_start are left: look for the rarest byte where it would
  // stand for each of them.
  const std::size_t r = pair.rarest;
  // A hit of the rarest byte at p stands for start p - r. The stop value limits those starts to
  // last_start.
  const unsigned char* stop = h + last_start + r + 1;
  for (const unsigned char* p = h + i + r; (p = find_folded(p, stop, n[r])) != stop; ++p) {
    if (confirm(p - r, needle, true)) return true;
  }
  return false;
}

}  // namespace

bool cpu_has_avx2() {
  // The CPU query runs once, on first use; C++ makes this static initialisation thread-safe.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

RarePair rare_pair(std::string_view needle) {
  // A lowercase letter takes the larger rank of its two cases, because either case can match.
  auto rank = [](unsigned char c) {
    std::uint8_t r = byte_rank[c];
    if (is_lower(c)) r = std::max(r, byte_rank[upper_of(c)]);
    return r;
  };
  // The defaults 0 and 1 stay when every byte ranks 255. trivial_answer has already handled
  // needles shorter than two bytes, so index 1 exists.
  std::size_t r1 = 0, r2 = 1;
  std::uint8_t rank1 = 255, rank2 = 255;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    std::uint8_t rk = rank(static_cast<unsigned char>(needle[i]));
    // Strict comparisons keep the earlier position on ties. With ranks 5, 3, 7 the trace ends with
    // r1 = 1 and r2 = 0, so the result is {0, 1, 1}.
    if (rk < rank1) {
      r2 = r1;
      rank2 = rank1;
      r1 = i;
      rank1 = rk;
    } else if (rk < rank2 && i != r1) {
      r2 = i;
      rank2 = rk;
    }
  }
  // p and q are ordered so that p <= q, as pair_search needs; rarest is the single lowest-ranked
  // position.
  return {std::min(r1, r2), std::max(r1, r2), r1};
}

bool case_insensitive_memmem_first_byte(std::string_view haystack, std::string_view needle, bool wide_confirm) {
  if (int t = trivial_answer(haystack, needle); t >= 0) return t == 1;
  return first_byte_search(haystack, needle, wide_confirm);
}

bool case_insensitive_memmem_avx2(std::string_view haystack, std::string_view needle) {
  if (int t = trivial_answer(haystack, needle); t >= 0) return t == 1;
  RarePair pair = rare_pair(needle);
  // A haystack too short for one full pair block is searched by first byte instead. For example,
  // with q = 5 any haystack under 37 bytes takes this path.
  if (haystack.size() < pair.q + 32) return first_byte_search(haystack, needle, true);
  return pair_search(haystack, needle, pair);
}

bool case_insensitive_memmem(std::string_view haystack, std::string_view needle) {
  // Without AVX2, only the scalar confirm is used.
  if (cpu_has_avx2()) return case_insensitive_memmem_avx2(haystack, needle);
  return case_insensitive_memmem_first_byte(haystack, needle, false);
}

}  // namespace quarn
