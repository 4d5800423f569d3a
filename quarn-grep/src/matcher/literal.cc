// The substring finder: a rare-pair candidate scan (AVX2 or memchr) and a
// full confirmation, folding ASCII letters exactly when asked.
#include "quarn-grep/src/matcher/literal.h"

#include <immintrin.h>

#include <cstring>

namespace quarn_grep {

namespace {

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

// Table bytes score 240 minus 3 per rank, so 'e' (rank 1) scores 237 and 'E' 177. Newline and tab
// score 250; other bytes score 20 at or above 0x80, else 5. lower == 0 is tested because strchr
// finds the table's closing NUL for 0.
std::uint8_t byte_commonness(unsigned char c) {
  static constexpr char kByFrequency[] = " etaoinsrlcdhupmfgyb_w.,v()k;=x-/*\"'0j1q2z:>#3{}<[]45&+!%689|7\\@$?^~`";
  if (c == '\n' || c == '\t') return 250;
  const unsigned char lower = ascii_lower(c);
  const char* hit = std::strchr(kByFrequency, lower);
  if (hit == nullptr || lower == 0) return c >= 0x80 ? 20 : 5;
  auto rank = static_cast<int>(hit - kByFrequency);
  int score = 240 - 3 * rank;
  // Capitals are rarer than their lower-case letters.
  if (is_ascii_upper(c)) score -= 60;
  // The floor keeps late-ranked capitals at 30 instead of going negative.
  return static_cast<std::uint8_t>(score < 30 ? 30 : score);
}

// best is the rarest position, the first on ties; p_ and q_ hold best and second in ascending
// order. Needles under two bytes keep both at 0, and find does not use them.
SubstringFinder::SubstringFinder(std::string needle, bool fold) : needle_(std::move(needle)), fold_(fold) {
  if (needle_.size() < 2) return;
  auto rank = [&](std::size_t i) {
    auto c = static_cast<unsigned char>(needle_[i]);
    // A folded letter is looked for in either case, so it is as common as
    // its more common form.
    return fold_ && is_ascii_letter(c) ? byte_commonness(ascii_lower(c)) : byte_commonness(c);
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < needle_.size(); ++i)
    if (rank(i) < rank(best)) best = i;
  std::size_t second = best == 0 ? 1 : 0;
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (i == best) continue;
    // Prefer a byte that differs from the rarest one: two equal bytes give
    // the same candidates twice.
    bool same_i = needle_[i] == needle_[best];
    bool same_s = needle_[second] == needle_[best];
    // For "xxa", best is 0 and second starts at 1, an equal 'x'. i = 2 replaces it because 'a'
    // differs from 'x', though 'a' is more common, giving p_ = 0 and q_ = 2.
    if ((same_s && !same_i) || (same_s == same_i && rank(i) < rank(second))) second = i;
  }
  p_ = best < second ? best : second;
  q_ = best < second ? second : best;
}

bool SubstringFinder::confirm(const unsigned char* at) const {
  const auto* n = reinterpret_cast<const unsigned char*>(needle_.data());
  if (!fold_) return std::memcmp(at, n, needle_.size()) == 0;
  for (std::size_t i = 0; i < needle_.size(); ++i)
    if (ascii_lower(at[i]) != ascii_lower(n[i])) return false;
  return true;
}

// Bytes that cannot fold go to memchr; a folded letter is compared in lower case one byte at a
// time.
std::optional<std::size_t> SubstringFinder::find_one_byte(std::string_view hay, std::size_t from) const {
  auto c = static_cast<unsigned char>(needle_[0]);
  if (!fold_ || !is_ascii_letter(c)) {
    const void* hit = std::memchr(hay.data() + from, c, hay.size() - from);
    if (hit == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
  }
  const unsigned char lower = ascii_lower(c);
  for (std::size_t i = from; i < hay.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(hay[i])) == lower) return i;
  return std::nullopt;
}

std::optional<std::size_t> SubstringFinder::find_pair_scalar(std::string_view hay, std::size_t from) const {
  const std::size_t n = needle_.size();
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  const auto rare = static_cast<unsigned char>(needle_[p_]);
  // find has checked hay.size() - from >= n, so this does not wrap and from <= last.
  const std::size_t last = hay.size() - n;  // last possible start
  if (!fold_ || !is_ascii_letter(rare)) {
    std::size_t i = from;
    while (i <= last) {
      // Searches for the p_ byte only where starts from..last would put it. The hit minus p_ is
      // the start, and a failed confirm resumes one past it.
      const void* hit = std::memchr(h + i + p_, rare, last - i + 1);
      if (hit == nullptr) return std::nullopt;
      std::size_t start = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - h) - p_;
      if (confirm(h + start)) return start;
      i = start + 1;
    }
    return std::nullopt;
  }
  for (std::size_t i = from; i <= last; ++i)
    if (ascii_lower(h[i + p_]) == ascii_lower(rare) && confirm(h + i)) return i;
  return std::nullopt;
}

__attribute__((target("avx2,bmi"))) std::optional<std::size_t> SubstringFinder::find_pair_avx2(
    std::string_view hay, std::size_t from) const {
  const std::size_t n = needle_.size();
  const auto* h = reinterpret_cast<const unsigned char*>(hay.data());
  const auto b1 = static_cast<unsigned char>(needle_[p_]);
  const auto b2 = static_cast<unsigned char>(needle_[q_]);
  const bool fold1 = fold_ && is_ascii_letter(b1);
  const bool fold2 = fold_ && is_ascii_letter(b2);
  // OR with 0x20 maps only the two cases of a letter onto its lower case, so the pair test is
  // exact; non-letters get mask 0 and compare as they are.
  const __m256i v1 = _mm256_set1_epi8(static_cast<char>(fold1 ? (b1 | 0x20) : b1));
  const __m256i v2 = _mm256_set1_epi8(static_cast<char>(fold2 ? (b2 | 0x20) : b2));
  const __m256i m1 = _mm256_set1_epi8(fold1 ? 0x20 : 0);
  const __m256i m2 = _mm256_set1_epi8(fold2 ? 0x20 : 0);
  const std::size_t last = hay.size() - n;
  std::size_t i = from;
  // Each block tests 32 starts; the loads reach start + q + 31 < size.
  while (i + q_ + 32 <= hay.size()) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + p_));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + q_));
    __m256i eq = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, m1), v1),
                                  _mm256_cmpeq_epi8(_mm256_or_si256(b, m2), v2));
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(eq));
    while (mask != 0) {
      // ctz takes the lowest set bit, so starts are confirmed from left to right and the first hit
      // is leftmost. Once one start passes last, all later ones do too.
      std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (start > last) return std::nullopt;
      if (confirm(h + start)) return start;
      mask = _blsr_u32(mask);
    }
    i += 32;
  }
  if (i > last) return std::nullopt;
  return find_pair_scalar(hay, i);
}

// An empty needle matches at from, even at hay.size(). Otherwise, fewer than n bytes left means no
// match, which keeps size - n from wrapping in the helpers.
std::optional<std::size_t> SubstringFinder::find(std::string_view hay, std::size_t from) const {
  const std::size_t n = needle_.size();
  if (from > hay.size()) return std::nullopt;
  if (n == 0) return from;
  if (hay.size() - from < n) return std::nullopt;
  if (n == 1) return find_one_byte(hay, from);
  if (has_avx2()) return find_pair_avx2(hay, from);
  return find_pair_scalar(hay, from);
}

// length reads finder.needle(), which works because finder is declared, and so built, before
// length.
LiteralMatcher::LiteralMatcher(std::string text, bool ignore_case_)
    : finder(std::move(text), ignore_case_),
      length(static_cast<std::uint32_t>(finder.needle().size())),
      ignore_case(ignore_case_) {}

}  // namespace quarn_grep
