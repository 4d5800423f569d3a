// Chooses the skip bytes by a fixed table of byte frequencies, and finds the
// next place where the automaton must look again.
#include "platform/aho_corasick/src/prefilter.h"

#include <algorithm>

#include "platform/aho_corasick/src/byte_search.h"

namespace aho_corasick::detail {
namespace {

struct Weights {
  std::array<uint16_t, 256> of{};
  constexpr void set(std::string_view bytes, uint16_t w) {
    for (char c : bytes) of[static_cast<uint8_t>(c)] = w;
  }
};

// Occurrences per 10000 bytes, guessed for a mix of source code and English.
constexpr Weights make_weights() {
  Weights w;
  for (int b = 0x80; b < 0x100; ++b) w.of[b] = 3;
  w.set(" ", 1500);
  w.set("e", 800);
  w.set("t", 650);
  w.set("a", 550);
  w.set("inos", 500);
  w.set("r", 480);
  w.set("l\n", 350);
  w.set("cd", 290);
  w.set("u", 250);
  w.set("pm", 220);
  w.set("h\t", 200);
  w.set("f", 180);
  w.set("g_.", 150);
  w.set("()", 140);
  w.set("b,=", 115);
  w.set("yvw;", 95);
  w.set("*/", 90);
  w.set("\"-0", 80);
  w.set("1", 70);
  w.set("k:", 60);
  w.set("x2", 50);
  w.set("{}>ETSAIRNCOLD", 40);
  w.set("3456789<[]'", 30);
  w.set("PMFUBGH", 25);
  w.set("&+#", 20);
  w.set("!", 15);
  w.set("qjz|%\\VWKXY", 10);
  w.set("@$?\r", 5);
  w.set("QJZ`", 3);
  w.set("^~", 2);
  return w;
}

constexpr Weights kWeights = make_weights();

bool is_lower(uint8_t b) { return b >= 'a' && b <= 'z'; }
uint8_t lower(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }

// A folded byte stands for itself and, when it is a letter, its capital too.
struct ByteSet {
  std::array<bool, 256> has{};
  uint32_t count = 0;
  uint32_t weight = 0;
  void add(uint8_t b) {
    if (has[b]) return;
    has[b] = true;
    ++count;
    weight += byte_weight(b);
  }
  void add_folded(uint8_t b, bool fold) {
    add(b);
    if (fold && is_lower(b)) add(static_cast<uint8_t>(b - 32));
  }
};

uint32_t folded_weight(uint8_t b, bool fold) {
  return byte_weight(b) + (fold && is_lower(b) ? byte_weight(static_cast<uint8_t>(b - 32)) : 0);
}

uint8_t at(std::string_view p, size_t i, bool fold) {
  const auto b = static_cast<uint8_t>(p[i]);
  return fold ? lower(b) : b;
}

// The least frequent byte of each pattern's first 256, preferring one that is
// already in the set since it adds no candidates.
ByteSet rare_bytes(std::span<const std::string_view> patterns, bool fold, uint32_t& max_offset) {
  ByteSet set;
  max_offset = 0;
  for (std::string_view p : patterns) {
    if (p.empty()) continue;
    size_t best = 0;
    uint32_t best_cost = UINT32_MAX;
    for (size_t i = 0; i < std::min<size_t>(p.size(), 256); ++i) {
      const uint8_t b = at(p, i, fold);
      const uint32_t cost = set.has[b] ? 0 : folded_weight(b, fold);
      if (cost < best_cost) best = i, best_cost = cost;
    }
    set.add_folded(at(p, best, fold), fold);
    max_offset = std::max(max_offset, static_cast<uint32_t>(best));
  }
  return set;
}

ByteSet first_bytes(std::span<const std::string_view> patterns, bool fold) {
  ByteSet set;
  for (std::string_view p : patterns) {
    if (!p.empty()) set.add_folded(at(p, 0, fold), fold);
  }
  return set;
}

// The least frequent byte that every pattern holds among its first 256, with
// the largest of its first offsets; an empty set when there is none.
ByteSet common_byte(std::span<const std::string_view> patterns, bool fold, uint32_t& max_offset) {
  std::array<uint32_t, 256> offset{};
  std::array<bool, 256> in_all;
  in_all.fill(true);
  for (std::string_view p : patterns) {
    if (p.empty()) continue;
    std::array<bool, 256> seen{};
    for (size_t i = 0; i < std::min<size_t>(p.size(), 256); ++i) {
      const uint8_t b = at(p, i, fold);
      if (seen[b]) continue;
      seen[b] = true;
      offset[b] = std::max(offset[b], static_cast<uint32_t>(i));
    }
    for (int b = 0; b < 256; ++b) in_all[b] = in_all[b] && seen[b];
  }
  int best = -1;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    if (in_all[b] && (best < 0 || folded_weight(byte, fold) < folded_weight(static_cast<uint8_t>(best), fold))) best = b;
  }
  ByteSet set;
  max_offset = 0;
  if (best >= 0) {
    set.add_folded(static_cast<uint8_t>(best), fold);
    max_offset = offset[best];
  }
  return set;
}

// Above this many candidates per 10000 bytes a byte skip costs about what it
// saves; above kRareWeight the fingerprint, which rarely stops in vain, wins.
constexpr uint32_t kMaxWeight = 1000;
constexpr uint32_t kRareWeight = 40;
constexpr size_t kMaxFingerprinted = 64;
// Real text stops the fingerprint a few times more often than the table
// predicts, since the patterns themselves occur in it.
constexpr double kMaxStopRate = 1.0 / 64;

}  // namespace

uint32_t byte_weight(uint8_t b) { return kWeights.of[b]; }

std::optional<Prefilter> Prefilter::choose(std::span<const std::string_view> patterns, bool fold) {
  if (patterns.empty() || std::any_of(patterns.begin(), patterns.end(), [](std::string_view p) { return p.empty(); })) {
    return std::nullopt;
  }
  struct Choice {
    ByteSet set;
    uint32_t max_offset = 0;
  };
  Choice choices[3];
  choices[0].set = first_bytes(patterns, fold);
  choices[1].set = common_byte(patterns, fold, choices[1].max_offset);
  choices[2].set = rare_bytes(patterns, fold, choices[2].max_offset);
  // The fewest candidates wins; on a tie the smaller rewind.
  const Choice* best = nullptr;
  for (const Choice& c : choices) {
    if (c.set.count == 0 || c.set.count > 3 || c.set.weight > kMaxWeight) continue;
    if (best == nullptr || c.set.weight < best->set.weight ||
        (c.set.weight == best->set.weight && c.max_offset < best->max_offset)) {
      best = &c;
    }
  }
  Prefilter pf;
  if ((best == nullptr || best->set.weight > kRareWeight) && patterns.size() <= kMaxFingerprinted &&
      backend::has_avx2()) {
    NibbleMask mask = NibbleMask::build(patterns, fold);
    if (mask.stop_rate() <= kMaxStopRate) {
      pf.fingerprint_ = mask;
      return pf;
    }
  }
  if (best == nullptr) return std::nullopt;
  for (int b = 0; b < 256; ++b) {
    if (best->set.has[b]) pf.bytes_[pf.count_++] = static_cast<uint8_t>(b);
  }
  pf.max_offset_ = best->max_offset;
  return pf;
}

std::optional<Prefilter::Candidate> Prefilter::next(const uint8_t* haystack, size_t pos, size_t size) const {
  if (fingerprint_) {
    const size_t at = fingerprint_->find(haystack, pos, size);
    if (at == size) return std::nullopt;
    return Candidate{at, at};
  }
  const uint8_t* p = haystack + pos;
  const uint8_t* end = haystack + size;
  const uint8_t* hit = count_ == 1   ? find_byte1(p, end, bytes_[0])
                       : count_ == 2 ? find_byte2(p, end, bytes_[0], bytes_[1])
                                     : find_byte3(p, end, bytes_[0], bytes_[1], bytes_[2]);
  if (hit == end) return std::nullopt;
  const auto found = static_cast<size_t>(hit - haystack);
  const size_t back = std::min<size_t>(found - pos, max_offset_);
  return Candidate{found - back, found};
}

}  // namespace aho_corasick::detail
