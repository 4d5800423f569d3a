// The one-shot rule: empty needle, length floor, prefilter with its skip,
// scorer, exact-match bonus. Paths are read in place from their chunks.
#include "drelm/src/one_shot/matcher.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "quarn-search/src/paths/simd_path.h"

namespace drelm {
namespace {

constexpr std::uint64_t kMaxIndex = 4294967295u;

std::expected<void, std::string> check_bound(std::size_t needle_len, const Scoring& scoring) {
  const std::size_t bound = needle_bound(scoring);
  if (needle_len > bound)
    return std::unexpected(fmt::format("needle too long and could overflow the u16 score: {} > {}", needle_len, bound));
  return {};
}

std::expected<void, std::string> check_index(std::size_t count, std::uint32_t offset) {
  if (count + std::uint64_t{offset} > kMaxIndex)
    return std::unexpected(fmt::format("too many haystack which will overflow the u32 index: {} > {} (index offset: {})",
                                       count, kMaxIndex, offset));
  return {};
}

std::size_t length_floor(const Matcher& m) {
  const std::size_t n = m.needle.size();
  const std::size_t t = *m.config.max_typos;
  return t >= n ? 0 : n - t;
}

std::uint16_t clamp_end(std::size_t end, std::size_t len) {
  if (len == 0) return 0;
  return static_cast<std::uint16_t>(std::min(end, len - 1));
}

// Scores one contiguous haystack by the rule; false when it does not match.
bool score_string(Matcher& m, const std::uint8_t* h, std::size_t len, Match& rec) {
  // Number of leading 16-byte blocks left unscored; it stays 0 outside typo mode, so without typos
  // the scorer always sees the whole haystack.
  std::size_t k = 0;
  const bool typos = m.config.max_typos.has_value();
  // `t` is only meaningful when `typos` is true; it is 0 otherwise and is still passed on to the
  // scorer.
  const std::uint16_t t = m.config.max_typos.value_or(0);
  if (typos) {
    // With `t` typos allowed, a haystack shorter than the needle minus `t` is rejected before any
    // prefilter work is done.
    if (len < length_floor(m)) return false;
    const PrefilterResult pf = prefilter_haystack(m.prefilter, h, len, t);
    if (!pf.pass) return false;
    // The prefilter's skip is counted in 16-byte blocks and is kept only while it leaves at least
    // one byte. With len 40, skip 2 gives 32 < 40, so k = 2 and bytes 32..39 are scored. Skip 3
    // gives 48 ≥ 40, so k = 0 and the whole haystack is scored.
    k = 16 * pf.skip < len ? pf.skip : 0;
  }
  const auto r = sw_score(m.smith_waterman, h + 16 * k, len - 16 * k, typos, t);
  if (!r) return false;
  rec.score = r->score;
  // The scorer's end is relative to the tail it was given, so the skipped 16 * k bytes are added
  // back before clamping into the haystack.
  rec.end = clamp_end(std::size_t{r->end} + 16 * k, len);
  // A haystack counts as exact only when nothing was skipped and its bytes equal the needle. The
  // needle bound reserves the exact bonus in its numerator, so adding it keeps the score within 16
  // bits.
  rec.exact = k == 0 && len == m.needle.size() && std::memcmp(h, m.needle.data(), len) == 0;
  if (rec.exact) rec.score = static_cast<std::uint16_t>(rec.score + m.config.scoring.exact_match_bonus);
  return true;
}

// Copies a path too long for the chunk array out of its chunks.
void copy_path(const quarn::ChunkedString& path, const quarn::ChunkStore& store, std::string& buf) {
  buf.clear();
  const std::size_t count = path.chunk_count();
  for (std::size_t i = 0; i < count; ++i) {
    // Every chunk gives 16 bytes except the last, which gives only what remains. For byte_len 40,
    // the third chunk (i = 2) gives 40 - 32 = 8 bytes.
    const std::size_t take = std::min<std::size_t>(16, path.byte_len - 16 * i);
    buf.append(reinterpret_cast<const char*>(store.chunk_bytes(store.chunk_numbers[path.first + i])), take);
  }
}

// A path whose chunk numbers lie outside the store is never read.
bool path_in_store(const quarn::ChunkedString& path, const quarn::ChunkStore& store) {
  const std::size_t count = path.chunk_count();
  // The sum is taken in size_t, so a `first` near the top of its type cannot wrap the sum past the
  // check.
  if (std::size_t{path.first} + count > store.chunk_numbers.size()) return false;
  const std::uint32_t* numbers = store.chunk_numbers.data() + path.first;
  for (std::size_t i = 0; i < count; ++i)
    if (numbers[i] >= store.arena.size()) return false;
  return true;
}

// The chunked form of score_string. Path bytes are read in place through the chunk references that
// path_chunks fills, and the path falls back to a copy in `buf` when no references come back. The
// bookkeeping is the same, with the skip counted in chunks.
bool score_path(Matcher& m, const quarn::ChunkedString& path, const quarn::ChunkStore& store, std::string& buf,
                Match& rec) {
  quarn::PathChunkRefs refs;
  const std::size_t count = quarn::path_chunks(path, store, refs);
  const std::uint16_t len = path.byte_len;
  if (count == 0 && len > 0) {
    // Longer than the chunk array, or not in the store.
    if (!path_in_store(path, store)) return false;
    // `buf` is reused for every copied path of one match_paths call, so its memory is allocated
    // only once.
    copy_path(path, store, buf);
    return score_string(m, reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size(), rec);
  }
  std::size_t k = 0;
  const bool typos = m.config.max_typos.has_value();
  const std::uint16_t t = m.config.max_typos.value_or(0);
  if (typos) {
    if (len < length_floor(m)) return false;
    const PrefilterResult pf = prefilter_chunks_dispatch(m.prefilter, refs.data(), count, len, t);
    if (!pf.pass) return false;
    // Here the skip is compared with the number of chunks rather than with bytes. A skip that
    // would pass the last chunk falls back to scoring from the start.
    k = pf.skip < count ? pf.skip : 0;
  }
  // `len` is 16-bit, and k < count keeps 16 * k within the path's bytes, so `rest` is the byte
  // count from the first scored chunk on.
  const auto rest = static_cast<std::uint16_t>(len - 16 * k);
  const auto r = sw_score_stored_chunks(m.smith_waterman, refs.data() + k, count - k, rest, typos, t);
  if (!r) return false;
  rec.score = r->score;
  rec.end = clamp_end(std::size_t{r->end} + 16 * k, len);
  // Exact needs exactly one chunk left after the skip. Its first `rest` bytes must equal the
  // needle.
  rec.exact = count - k == 1 && rest == m.needle.size() && std::memcmp(refs[k], m.needle.data(), rest) == 0;
  if (rec.exact) rec.score = static_cast<std::uint16_t>(rec.score + m.config.scoring.exact_match_bonus);
  return true;
}

// Shared loop of the chunked forms; `path_of` gives nullptr for a removed item.
template <class Items, class PathOf>
std::expected<void, std::string> match_paths(Matcher& m, const Items& items, std::uint32_t offset,
                                             const quarn::ChunkStore& store, std::vector<Match>& out, PathOf path_of) {
  // The check runs once per call, so every `offset + i` written below fits in 32 bits.
  if (auto ok = check_index(items.size(), offset); !ok) return ok;
  // The store's chunks stay put for this call; what the scorer knew of
  // earlier calls may name chunks that are gone.
  forget_filled_chunks(m.smith_waterman);
  // Shared across items so that long paths copied by score_path reuse one buffer.
  std::string buf;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const quarn::ChunkedString* path = path_of(items[i]);
    // A removed item yields no Match but still uses up its position, so the other items' indexes
    // stay equal to offset plus slice position.
    if (!path) continue;
    Match rec;
    rec.index = static_cast<std::uint32_t>(offset + i);
    // An empty needle keeps every item without scoring it.
    if (m.needle.empty() || score_path(m, *path, store, buf, rec)) out.push_back(rec);
  }
  return {};
}

}  // namespace

std::size_t needle_bound(const Scoring& s) {
  // The numerator reserves room for the prefix and exact-match bonuses, and the divisor is the
  // most a single needle byte can add. For example, prefix 12, exact 8, match 16, case 4,
  // capitalization 4 and delimiter 4 give 65515 / (16 + 4 + 2 + 2) = 2729.
  const auto numerator = static_cast<std::uint16_t>(65535 - s.prefix_bonus - s.exact_match_bonus);
  const auto divisor = static_cast<std::uint16_t>(s.match_score + s.matching_case_bonus + s.capitalization_bonus / 2 +
                                                  s.delimiter_bonus / 2);
  // Zero weights would divide by zero; such a scorer gains nothing per byte,
  // so bound the needle as if each byte gained one point.
  return numerator / (divisor == 0 ? 1 : divisor);
}

std::expected<Matcher, std::string> new_matcher(std::string_view needle, const MatcherConfig& config,
                                                BackendChoice backends) {
  // The bound is checked first, so an over-long needle returns before any prefilter or scorer is
  // built.
  if (auto ok = check_bound(needle.size(), config.scoring); !ok) return std::unexpected(ok.error());
  Matcher m;
  m.needle.assign(needle);
  m.prefilter = new_prefilter(needle, backends.prefilter);
  // The scorer depends on the needle, the scoring weights and the backend. A change to any of them
  // requires building it again, as the two setters do.
  m.smith_waterman = new_simd_smith_waterman(needle, config.scoring, backends.scorer);
  m.config = config;
  m.backends = backends;
  return m;
}

std::expected<void, std::string> set_matcher_config(Matcher& m, const MatcherConfig& config) {
  if (auto ok = check_bound(m.needle.size(), config.scoring); !ok) return ok;
  m.config = config;
  // Only the scorer is rebuilt here, because the prefilter is built from the needle and backend
  // alone. The stored `backends.scorer` keeps any override given to new_matcher.
  m.smith_waterman = new_simd_smith_waterman(m.needle, config.scoring, m.backends.scorer);
  return {};
}

std::expected<void, std::string> set_matcher_needle(Matcher& m, std::string_view needle) {
  if (auto ok = check_bound(needle.size(), m.config.scoring); !ok) return ok;
  m.needle.assign(needle);
  m.prefilter = new_prefilter(needle, m.backends.prefilter);
  m.smith_waterman = new_simd_smith_waterman(needle, m.config.scoring, m.backends.scorer);
  return {};
}

std::expected<void, std::string> match_haystacks(Matcher& m, std::span<const std::string_view> haystacks,
                                                 std::uint32_t index_offset, std::vector<Match>& out) {
  // Like match_paths, this checks the whole slice once so the per-item index cast cannot overflow.
  if (auto ok = check_index(haystacks.size(), index_offset); !ok) return ok;
  for (std::size_t i = 0; i < haystacks.size(); ++i) {
    Match rec;
    rec.index = static_cast<std::uint32_t>(index_offset + i);
    const auto* h = reinterpret_cast<const std::uint8_t*>(haystacks[i].data());
    if (m.needle.empty() || score_string(m, h, haystacks[i].size(), rec)) out.push_back(rec);
  }
  return {};
}

std::expected<void, std::string> match_file_items(Matcher& m, std::span<const quarn::FileItem> items,
                                                  std::uint32_t index_offset, const quarn::ChunkStore& store,
                                                  std::vector<Match>& out) {
  return match_paths(m, items, index_offset, store, out, [](const quarn::FileItem& item) {
    return item.is_removed() ? nullptr : &item.path;
  });
}

std::expected<void, std::string> match_item_refs(Matcher& m, std::span<const quarn::FileItem* const> items,
                                                 std::uint32_t index_offset, const quarn::ChunkStore& store,
                                                 std::vector<Match>& out) {
  return match_paths(m, items, index_offset, store, out, [](const quarn::FileItem* item) {
    return item->is_removed() ? nullptr : &item->path;
  });
}

std::expected<void, std::string> match_path_refs(Matcher& m, std::span<const quarn::ChunkedString* const> paths,
                                                 std::uint32_t index_offset, const quarn::ChunkStore& store,
                                                 std::vector<Match>& out) {
  return match_paths(m, paths, index_offset, store, out, [](const quarn::ChunkedString* p) { return p; });
}

std::expected<std::vector<MatchIndices>, std::string> match_haystacks_with_indices(
    Matcher& m, std::span<const std::string_view> haystacks) {
  // The offset is 0, so each record's index is its position in `haystacks`.
  if (auto ok = check_index(haystacks.size(), 0); !ok) return std::unexpected(ok.error());
  std::vector<MatchIndices> out;
  const bool typos = m.config.max_typos.has_value();
  const std::uint16_t t = m.config.max_typos.value_or(0);
  for (std::size_t i = 0; i < haystacks.size(); ++i) {
    MatchIndices rec;
    rec.index = static_cast<std::uint32_t>(i);
    // With an empty needle, every haystack is kept without scoring and with no positions.
    if (m.needle.empty()) {
      out.push_back(std::move(rec));
      continue;
    }
    const auto* h = reinterpret_cast<const std::uint8_t*>(haystacks[i].data());
    const std::size_t len = haystacks[i].size();
    std::size_t k = 0;
    if (typos) {
      // `continue` drops the haystack, so rejected haystacks leave no record in `out`.
      if (len < length_floor(m)) continue;
      const PrefilterResult pf = prefilter_haystack(m.prefilter, h, len, t);
      if (!pf.pass) continue;
      k = 16 * pf.skip < len ? pf.skip : 0;
    }
    // k is also passed to the scorer. The positions it returns are then clamped against the full
    // `len`, so they are treated as positions in the whole haystack.
    auto r = sw_score_with_indices(m.smith_waterman, h + 16 * k, len - 16 * k, k, typos, t);
    if (!r) continue;
    rec.score = r->first;
    rec.indices = std::move(r->second);
    // A match on a zero lane past the end would name a byte that is not
    // there; clamp onto the last byte and drop the repeats that makes.
    if (len > 0) {
      for (std::size_t& p : rec.indices) p = std::min(p, len - 1);
      // std::unique removes only adjacent repeats, which is enough for the ones clamping creates
      // at the end. For len 5, {3, 5, 6} becomes {3, 4, 4} and then {3, 4}.
      rec.indices.erase(std::unique(rec.indices.begin(), rec.indices.end()), rec.indices.end());
    } else {
      // An empty haystack has no byte a position could name.
      rec.indices.clear();
    }
    rec.exact = k == 0 && len == m.needle.size() && std::memcmp(h, m.needle.data(), len) == 0;
    if (rec.exact) rec.score = static_cast<std::uint16_t>(rec.score + m.config.scoring.exact_match_bonus);
    out.push_back(std::move(rec));
  }
  if (m.config.sort && out.size() >= 2) {
    auto before = [](const MatchIndices& a, const MatchIndices& b) {
      // Indexes are distinct, so this is a strict total order, and both sorting branches give the
      // same sequence.
      return a.score != b.score ? a.score > b.score : a.index < b.index;
    };
    // Short results use an in-place insertion sort. Longer ones use std::sort.
    if (out.size() <= 20) {
      for (std::size_t i = 1; i < out.size(); ++i)
        for (std::size_t j = i; j > 0 && before(out[j], out[j - 1]); --j) std::swap(out[j], out[j - 1]);
    } else {
      std::sort(out.begin(), out.end(), before);
    }
  }
  return out;
}

}  // namespace drelm
