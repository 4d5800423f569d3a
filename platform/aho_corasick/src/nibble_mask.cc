// Builds the nibble tables and runs the AVX2 scan; the last positions, too
// few for a full block, go through the one-position test.
#include "platform/aho_corasick/src/nibble_mask.h"
#include "platform/aho_corasick/src/prefilter.h"

#include <algorithm>
#include <string>
#include <vector>

#include <immintrin.h>

namespace aho_corasick::detail {
namespace {

uint8_t lower(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }

}  // namespace

NibbleMask NibbleMask::build(std::span<const std::string_view> patterns, bool fold) {
  NibbleMask m;
  size_t shortest = 3;
  for (std::string_view p : patterns) shortest = std::min(shortest, p.size());
  m.width_ = static_cast<uint32_t>(shortest);

  std::vector<std::string> heads;
  heads.reserve(patterns.size());
  for (std::string_view p : patterns) {
    std::string head(p.substr(0, m.width_));
    if (fold) {
      for (char& c : head) c = static_cast<char>(lower(static_cast<uint8_t>(c)));
    }
    heads.push_back(std::move(head));
  }
  std::sort(heads.begin(), heads.end());
  heads.erase(std::unique(heads.begin(), heads.end()), heads.end());

  auto add = [&](NibbleMask& to, const std::string& head, uint8_t bit) {
    for (uint32_t j = 0; j < to.width_; ++j) {
      const auto c = static_cast<uint8_t>(head[j]);
      for (uint8_t v : {c, fold && c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c}) {
        to.lo_[j][v & 15] |= bit;
        to.hi_[j][v >> 4] |= bit;
      }
    }
  };
  // Greedy: each head joins the bucket whose stop rate it raises least.
  std::array<double, kBuckets> rate{};
  for (const std::string& head : heads) {
    size_t best = 0;
    double best_rate = 0, best_rise = 2.0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const auto bit = static_cast<uint8_t>(1u << b);
      NibbleMask trial = m;
      add(trial, head, bit);
      const double r = trial.bucket_rate(bit);
      if (r - rate[b] < best_rise) best = b, best_rate = r, best_rise = r - rate[b];
    }
    add(m, head, static_cast<uint8_t>(1u << best));
    rate[best] = best_rate;
  }
  for (uint32_t j = 0; j < 3; ++j) {
    std::copy_n(m.lo_[j].begin(), 16, m.lo_[j].begin() + 16);
    std::copy_n(m.hi_[j].begin(), 16, m.hi_[j].begin() + 16);
  }
  return m;
}

double NibbleMask::bucket_rate(uint8_t bit) const {
  static const double total = [] {
    double t = 0;
    for (int b = 0; b < 256; ++b) t += byte_weight(static_cast<uint8_t>(b));
    return t;
  }();
  // One bucket accepts at position j every pairing of its low and high nibbles.
  double rate = 1.0;
  for (uint32_t j = 0; j < width_; ++j) {
    double sum = 0;
    for (int hi = 0; hi < 16; ++hi) {
      if ((hi_[j][hi] & bit) == 0) continue;
      for (int lo = 0; lo < 16; ++lo) {
        if ((lo_[j][lo] & bit) != 0) sum += byte_weight(static_cast<uint8_t>(hi << 4 | lo));
      }
    }
    rate *= sum / total;
  }
  return rate;
}

double NibbleMask::stop_rate() const {
  double rate = 0;
  for (size_t b = 0; b < kBuckets; ++b) rate += bucket_rate(static_cast<uint8_t>(1u << b));
  return std::min(rate, 1.0);
}

uint8_t NibbleMask::buckets_at(const uint8_t* p) const {
  uint8_t r = 0xff;
  for (uint32_t j = 0; j < width_; ++j) r &= lo_[j][p[j] & 15] & hi_[j][p[j] >> 4];
  return r;
}

size_t NibbleMask::find_plain(const uint8_t* h, size_t pos, size_t size) const {
  if (size < width_) return size;
  for (size_t x = pos; x + width_ <= size; ++x) {
    if (buckets_at(h + x) != 0) return x;
  }
  return size;
}

namespace {

// Bucket bits of the 32 positions at p for one fingerprint byte.
__attribute__((target("avx2"))) inline __m256i buckets32(const uint8_t* p, __m256i lo, __m256i hi) {
  const __m256i nib = _mm256_set1_epi8(0x0f);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, nib));
  const __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nib));
  return _mm256_and_si256(l, h);
}

template <uint32_t Width>
__attribute__((target("avx2"))) size_t scan(const uint8_t* h, size_t pos, size_t size, const __m256i* lo,
                                            const __m256i* hi) {
  const __m256i zero = _mm256_setzero_si256();
  // A block reads positions x .. x + 31 + Width - 1.
  while (pos + 32 + Width - 1 <= size) {
    __m256i r = buckets32(h + pos, lo[0], hi[0]);
    if constexpr (Width > 1) r = _mm256_and_si256(r, buckets32(h + pos + 1, lo[1], hi[1]));
    if constexpr (Width > 2) r = _mm256_and_si256(r, buckets32(h + pos + 2, lo[2], hi[2]));
    const auto hits = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, zero)));
    if (hits != 0) return pos + static_cast<size_t>(__builtin_ctz(hits));
    pos += 32;
  }
  return pos;
}

}  // namespace

__attribute__((target("avx2"))) size_t NibbleMask::find(const uint8_t* h, size_t pos, size_t size) const {
  __m256i lo[3], hi[3];
  for (uint32_t j = 0; j < 3; ++j) {
    lo[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lo_[j].data()));
    hi[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hi_[j].data()));
  }
  const size_t at = width_ == 1 ? scan<1>(h, pos, size, lo, hi)
                    : width_ == 2 ? scan<2>(h, pos, size, lo, hi)
                                  : scan<3>(h, pos, size, lo, hi);
  return find_plain(h, at, size);
}

}  // namespace aho_corasick::detail
