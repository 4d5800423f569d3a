// Oracles written as plain loops over single lanes, kept apart from the
// vector code so that both can be checked against each other.
#include "drelm/tests/reference.h"

#include <algorithm>
#include <cstring>

#include "drelm/src/smith_waterman/greedy.h"

namespace drelm::testing {
namespace {

using u16 = std::uint16_t;
// Saturating subtraction on 16-bit values: the result never goes below 0, so 5 minus 9 gives 0.
u16 sat(u16 a, u16 b) { return a > b ? static_cast<u16>(a - b) : 0; }
// Keeps the low 16 bits, so a sum over 65535 wraps the way a 16-bit lane would.
u16 wrap(unsigned v) { return static_cast<u16>(v); }
bool upper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool lower(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
// Letters, digits and every byte from 128 up count as word bytes, so a byte following a high byte
// gets no delimiter bonus.
bool word(std::uint8_t c) { return upper(c) || lower(c) || (c >= '0' && c <= '9') || c >= 128; }
// Changes case for ASCII letters only: `& 95` clears bit 32, so 'a' becomes 'A', and `| 32` sets
// it again; every other byte comes back unchanged.
std::uint8_t swap_case(std::uint8_t c) { return lower(c) ? c & 95 : upper(c) ? c | 32 : c; }

}  // namespace

Scoring weights_with_capitals() { return Scoring{12, 6, 5, 1, 12, 8, 4, 8, 4}; }
Scoring weights_without_capitals() { return Scoring{12, 6, 5, 1, 12, 0, 0, 8, 4}; }

// Runs a plain Smith-Waterman fill over rows 0..n and 16-lane column blocks, then walks back from
// the best cell in the last row. Block 0 and row 0 stay zero, so reads at p-1 or p-s in the first
// chunk find zeros.
RefScore ref_matrix_score(std::string_view needle, std::string_view hay, const Scoring& w, bool check_typos,
                          std::uint16_t max_typos, std::size_t skip) {
  const std::size_t n = needle.size();
  // Rounds up to whole 16-byte chunks: 17 bytes give 2 chunks and 48 columns.
  const std::size_t chunks = (hay.size() + 15) / 16;
  const std::size_t cols = 16 * (chunks + 1);  // lanes of a row, column 0 included
  std::vector<std::uint8_t> bytes(cols, 0);    // bytes[P] is haystack byte P - 16
  std::memcpy(bytes.data() + 16, hay.data(), hay.size());
  std::vector<u16> H((n + 1) * cols, 0), F((n + 1) * cols, 0);
  // The extra cost of opening a gap right after a match; with gap weights 5 and 1 it is 4.
  const u16 G = wrap(w.gap_open_penalty - w.gap_extend_penalty);
  auto h = [&](std::size_t i, std::size_t p) -> u16& { return H[i * cols + p]; };
  auto f = [&](std::size_t i, std::size_t p) -> u16& { return F[i * cols + p]; };
  for (std::size_t j = 0; j < chunks; ++j) {
    u16 bonus[16];
    for (std::size_t k = 0; k < 16; ++k) {
      const std::size_t p = 16 * (j + 1) + k;
      // The mismatch penalty is added here and taken away again in d, so a plain match nets
      // match_score: 12 + 6 - 6 = 12.
      unsigned b = w.match_score + w.mismatch_penalty;
      // Haystack byte 0 gets only the prefix bonus; the capital and delimiter tests are skipped
      // because the byte before it is padding.
      if (p == 16) {
        b += w.prefix_bonus;
      } else {
        if (upper(bytes[p]) && lower(bytes[p - 1])) b += w.capitalization_bonus;
        if (word(bytes[p]) && !word(bytes[p - 1])) b += w.delimiter_bonus;
      }
      bonus[k] = wrap(b);
    }
    for (std::size_t i = 1; i <= n; ++i) {
      const auto nb = static_cast<std::uint8_t>(needle[i - 1]);
      u16 x[16];
      bool m[16];
      for (std::size_t k = 0; k < 16; ++k) {
        const std::size_t p = 16 * (j + 1) + k;
        const bool e = bytes[p] == nb;
        // m is a case-blind match and e an exact one; only e earns matching_case_bonus.
        m[k] = e || bytes[p] == swap_case(nb);
        // Diagonal step. For "a" against "a": 0 + (18 + 12) - 6 + 4 = 28. A mismatch gives 0 - 6,
        // which saturates to 0.
        const u16 d = wrap(sat(wrap(h(i - 1, p - 1) + (m[k] ? bonus[k] : 0)), w.mismatch_penalty) +
                           (e ? w.matching_case_bonus : 0));
        // Vertical step, which skips a needle byte: it costs gap_extend, plus G when the cell
        // above was a match.
        const u16 u = sat(sat(h(i - 1, p), w.gap_extend_penalty), f(i - 1, p) ? G : 0);
        x[k] = std::max(d, u);
      }
      // Spreads left moves across the 16 lanes in four doubling steps, 1, 2, 4 and 8. Each shift
      // of s lanes costs s times gap_extend, plus G when the source lane matched.
      for (std::size_t s : {1, 2, 4, 8}) {
        u16 next[16];
        for (std::size_t k = 0; k < 16; ++k) {
          const std::size_t p = 16 * (j + 1) + k;
          // Lanes with k < s read the previous chunk's finished cells in this row; for the first
          // chunk these are the zero column block.
          const u16 v = k >= s ? x[k - s] : h(i, p - s);
          const bool fl = k >= s ? m[k - s] : f(i, p - s) != 0;
          next[k] = std::max(x[k], sat(v, wrap(s * w.gap_extend_penalty + (fl ? G : 0))));
        }
        std::copy(next, next + 16, x);
      }
      for (std::size_t k = 0; k < 16; ++k) {
        h(i, 16 * (j + 1) + k) = x[k];
        // The match flag is stored as an all-ones mask, the way a vector compare leaves it; the
        // traceback and the next row's vertical step test it.
        f(i, 16 * (j + 1) + k) = m[k] ? 0xFFFF : 0;
      }
    }
  }
  RefScore out;
  std::size_t start = 16;
  for (std::size_t p = 16; p < cols; ++p)
    if (h(n, p) > out.score) out.score = h(n, p), start = p;
  // The end can lie in the padding past the last byte, as in "aaA/a/x" against "AA", which ends at
  // 2.
  out.end = chunks == 0 ? 0 : start - 16;
  // With no haystack or an empty needle, every needle byte counts as a typo.
  if (chunks == 0 || n == 0) {
    out.typos = static_cast<u16>(n);
    out.rejected = check_typos && n > max_typos;
    return out;
  }
  // Traceback.
  std::size_t row = n, p = start;
  u16 cur = out.score;
  u16 typos = 0;
  for (;;) {
    if (check_typos && typos > max_typos) {
      out.rejected = true;
      break;
    }
    // Once the walk leaves the haystack or the score reaches 0, each needle row not yet consumed
    // counts as one typo.
    if (p < 16 || cur == 0) {
      typos = static_cast<u16>(typos + row);
      out.rejected = check_typos && typos > max_typos;
      break;
    }
    // A flagged cell is a match: its haystack position is recorded, shifted by 16 per skipped
    // chunk, and the walk steps diagonally.
    if (f(row, p)) {
      out.positions.push_back(p - 16 + 16 * skip);
      cur = h(row - 1, p - 1);
      --p, --row;
    } else {
      const u16 diag = h(row - 1, p - 1), left = h(row, p - 1), up = h(row - 1, p);
      // On ties the diagonal is preferred first, then left, then up.
      if (diag >= left && diag >= up) {
        // A diagonal step that gained no score was a mismatch, so it counts as a typo; otherwise
        // the position is recorded.
        if (diag >= cur)
          ++typos;
        else
          out.positions.push_back(p - 16 + 16 * skip);
        cur = diag;
        --p, --row;
      } else if (left >= up) {
        cur = left;
        --p;
      } else {
        // An up step drops a needle byte with no haystack byte against it, which is a typo.
        ++typos;
        cur = up;
        --row;
      }
    }
    if (row == 0) break;
  }
  out.typos = typos;
  return out;
}

// Haystacks over 512 bytes go to greedy_match and return its last recorded position. On that path
// check_typos and max_typos are not consulted.
std::optional<std::pair<u16, u16>> ref_sw_score(std::string_view needle, std::string_view hay, const Scoring& w,
                                                bool check_typos, std::uint16_t max_typos) {
  if (hay.size() > 512) {
    auto g = greedy_match(needle, hay, w);
    if (!g) return std::nullopt;
    return std::pair{g->score, static_cast<u16>(g->positions.empty() ? 0 : g->positions.back())};
  }
  RefScore r = ref_matrix_score(needle, hay, w, check_typos, max_typos);
  if (r.rejected) return std::nullopt;
  return std::pair{r.score, static_cast<u16>(r.end)};
}

namespace {

bool pair_match(std::uint8_t needle, std::uint8_t c) { return c == needle || c == swap_case(needle); }

bool block_has(std::string_view block, std::uint8_t nb) {
  for (char c : block)
    if (pair_match(nb, static_cast<std::uint8_t>(c))) return true;
  return false;
}

// For each block in order, consumes needle bytes while the block holds the current one, so one
// block can take several needle bytes. run returns the index of the first needle byte not
// consumed.
RefPrefilter walk(std::string_view needle, const std::vector<std::string_view>& blocks, std::uint16_t t,
                  bool vector_form) {
  const std::size_t n = needle.size();
  auto run = [&](std::size_t x, std::size_t* first) {
    for (std::size_t w = 0; w < blocks.size() && x < n; ++w)
      while (x < n && block_has(blocks[w], static_cast<std::uint8_t>(needle[x]))) {
        if (x == 0 && first && *first == SIZE_MAX) *first = w;
        ++x;
      }
    return x;
  };
  // With no typos allowed, every needle byte must be consumed. skip is the block where needle byte
  // 0 was first found; it is 0 for an empty needle, or for a one-byte needle in vector form.
  if (t == 0) {
    std::size_t first = SIZE_MAX;
    if (run(0, &first) < n) return {false, 0};
    return {true, (n == 1 && vector_form) || first == SIZE_MAX ? 0 : first};
  }
  // Each stall spends one typo to drop the stalled byte, then scans again from block 0. For "abc"
  // over blocks "a…" and "c…" with t 1: 'b' stalls at x 1, is dropped, and 'c' is found in block
  // 1.
  std::size_t x = 0, typos = 0;
  for (;;) {
    x = run(x, nullptr);
    if (x >= n) return {true, 0};
    if (++typos > t) return {false, 0};
    // If the stalled byte is the last one, dropping it finishes the needle.
    if (x + 1 == n) return {true, 0};
    ++x;
  }
}

}  // namespace

RefPrefilter ref_prefilter(std::string_view needle, std::string_view hay, std::uint16_t t, bool vector_form) {
  const std::size_t len = hay.size();
  if (len == 0) return {true, 0};
  // For short haystacks, needle bytes are matched in order. A miss counts as a typo and restarts
  // the next byte's search at byte 0.
  if (len < 8) {
    std::size_t pos = 0, typos = 0;
    for (char c : needle) {
      std::size_t p = pos;
      while (p < len && !pair_match(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(hay[p]))) ++p;
      if (p < len) {
        pos = p + 1;
      } else {
        if (++typos > t) return {false, 0};
        pos = 0;
      }
    }
    return {true, 0};
  }
  // With three or more typos allowed, a haystack of 8 or more bytes always passes.
  if (t >= 3) return {true, 0};
  if (len <= 16) {
    // Up to 16 bytes, order is ignored: each needle byte found nowhere in the haystack counts, and
    // repeated bytes count once each.
    std::size_t missing = 0;
    for (char c : needle)
      if (!block_has(hay, static_cast<std::uint8_t>(c))) ++missing;
    return {missing <= t, 0};
  }
  std::vector<std::string_view> blocks;
  const std::size_t count = (len + 15) / 16;
  // The last block is the final 16 bytes, so it overlaps the one before it: 20 bytes give blocks
  // [0,16) and [4,20).
  for (std::size_t w = 0; w < count; ++w) blocks.push_back(w + 1 == count ? hay.substr(len - 16) : hay.substr(16 * w, 16));
  return walk(needle, blocks, t, vector_form);
}

RefPrefilter ref_prefilter_chunks(std::string_view needle, std::string_view path, std::uint16_t t,
                                  bool vector_form) {
  if (path.empty() || t >= 3) return {true, 0};
  std::string padded(path);
  padded.resize((path.size() + 15) / 16 * 16, '\0');
  std::vector<std::string_view> blocks;
  for (std::size_t w = 0; 16 * w < path.size(); ++w)
    blocks.push_back(vector_form ? std::string_view(padded).substr(16 * w, 16) : path.substr(16 * w, 16));
  return walk(needle, blocks, t, vector_form);
}

// For each text, `first` indexes chunk_numbers and each chunk number indexes the arena. memcpy
// fills at most 16 bytes of a chunk, and the remaining bytes stay as Chunk leaves them. byte_len
// and filename_offset are cut to 16 bits.
TestStore::TestStore(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    quarn::ChunkedString cs;
    cs.first = static_cast<std::uint32_t>(store.chunk_numbers.size());
    cs.byte_len = static_cast<std::uint16_t>(text.size());
    for (std::size_t off = 0; off < text.size(); off += 16) {
      quarn::Chunk chunk;
      std::memcpy(chunk.bytes.data(), text.data() + off, std::min<std::size_t>(16, text.size() - off));
      store.chunk_numbers.push_back(static_cast<std::uint32_t>(store.arena.size()));
      store.arena.push_back(chunk);
    }
    const std::size_t slash = text.rfind('/');
    cs.filename_offset = static_cast<std::uint16_t>(slash == std::string::npos ? 0 : slash + 1);
    paths.push_back(cs);
  }
}

}  // namespace drelm::testing
