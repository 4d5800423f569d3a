// Matrix fill shared by the scorer backends. Each backend's translation unit
// includes this inside its own namespace, so no instance crosses target flags.
// Requires: <emmintrin.h>, drelm/src/smith_waterman/simd.h, and an `Ops`
// type with V, zero, splat, add, subs, max, and_, widen, shift_in<S>,
// load, store, hmax.
#ifndef DRELM_SW_KERNEL_BODY
#error "include kernel.h only from a backend translation unit"
#endif

// Byte masks of one chunk (0xFF per lane where the class holds).
struct ByteClasses {
  __m128i upper, lower, word;
};

static inline __m128i in_range(__m128i x, char lo, char span) {
  const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(lo));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(span)), t);
}

static inline ByteClasses classify(__m128i x) {
  ByteClasses c;
  c.upper = in_range(x, 'A', 25);
  c.lower = in_range(x, 'a', 25);
  const __m128i digit = in_range(x, '0', 9);
  const __m128i high = _mm_cmplt_epi8(x, _mm_setzero_si128());
  c.word = _mm_or_si128(_mm_or_si128(c.upper, c.lower), _mm_or_si128(digit, high));
  return c;
}

// With no matching-case bonus a lane's match needs only one compare of the
// ASCII-folded bytes: a byte equals the needle byte or its case swap exactly
// when the two fold alike.
template <class Ops, bool kCaseBonus>
static std::uint16_t fill_columns(SimdSmithWaterman& sw, const simd_detail::FillInput& in) {
  using V = typename Ops::V;
  const Scoring& w = sw.scoring;
  const std::size_t n = sw.scores.needle_len;
  const std::size_t width = sw.scores.width;
  std::uint16_t* scores = sw.scores.cells.data()->lane;
  std::uint16_t* matches = sw.matches.cells.data()->lane;
  const std::uint16_t g = static_cast<std::uint16_t>(w.gap_open_penalty - w.gap_extend_penalty);
  const std::uint16_t ge = w.gap_extend_penalty;
  const V v_g = Ops::splat(g);
  const V v_ge = Ops::splat(ge);
  const V v_mm = Ops::splat(w.mismatch_penalty);
  const V v_case = Ops::splat(w.matching_case_bonus);
  const V v_base = Ops::splat(static_cast<std::uint16_t>(w.match_score + w.mismatch_penalty));
  const V v_cap = Ops::splat(w.capitalization_bonus);
  const V v_delim = Ops::splat(w.delimiter_bonus);
  const V v_pen1 = Ops::splat(static_cast<std::uint16_t>(1 * ge));
  const V v_pen2 = Ops::splat(static_cast<std::uint16_t>(2 * ge));
  const V v_pen4 = Ops::splat(static_cast<std::uint16_t>(4 * ge));
  const V v_pen8 = Ops::splat(static_cast<std::uint16_t>(8 * ge));
  alignas(32) std::uint16_t prefix_lanes[16] = {};
  prefix_lanes[0] = w.prefix_bonus;
  const V v_prefix = Ops::load(prefix_lanes);
  // Lane 0 of the first chunk has no byte before it.
  const __m128i not_first_lane = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);

  V best = Ops::zero();
  __m128i prev_bytes = _mm_setzero_si128();
  for (std::size_t j = 0; j < in.first; ++j) best = Ops::max(best, Ops::load(scores + 16 * (n * width + j + 1)));
  if (in.first > 0) prev_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.chunk(in.first - 1)));

  // Each chunk's bytes (folded when only folded bytes are compared) and
  // per-lane match bonus, worked out once.
  __m128i chunk_bytes[32];
  V chunk_bonus[32];
  for (std::size_t j = in.first; j < in.chunk_count; ++j) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.chunk(j)));
    const ByteClasses cls = classify(bytes);
    const ByteClasses prev_cls = classify(_mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(prev_bytes, 15)));
    __m128i cap8 = _mm_and_si128(cls.upper, prev_cls.lower);
    __m128i delim8 = _mm_andnot_si128(prev_cls.word, cls.word);
    if (j == 0) {
      cap8 = _mm_and_si128(cap8, not_first_lane);
      delim8 = _mm_and_si128(delim8, not_first_lane);
    }
    V bonus = Ops::add(v_base, Ops::add(Ops::and_(Ops::widen(cap8), v_cap), Ops::and_(Ops::widen(delim8), v_delim)));
    if (j == 0) bonus = Ops::add(bonus, v_prefix);
    chunk_bytes[j] = kCaseBonus ? bytes : _mm_or_si128(bytes, _mm_and_si128(cls.upper, _mm_set1_epi8(0x20)));
    chunk_bonus[j] = bonus;
    prev_bytes = bytes;
  }

  // Row i of chunk j needs row i - 1 of chunks j - 1 and j, and row i of
  // chunk j - 1. Each chunk's rows are filled top to bottom with the row
  // above kept in registers, so the chain from row to row never waits on a
  // store; only the earlier chunk's rows are read back from the matrices.
  // A gap step from a matched lane costs G more: `gm` holds G on those lanes.
  for (std::size_t j = in.first; n > 0 && j < in.chunk_count; ++j) {
    const __m128i bytes = chunk_bytes[j];
    const V bonus = chunk_bonus[j];
    V h_up = Ops::zero();
    V gm_up = Ops::zero();
    V h_up_left = Ops::zero();
    std::uint16_t* score_cell = scores + 16 * (width + j);
    std::uint16_t* match_cell = matches + 16 * (width + j);
    const std::uint8_t* splat = sw.needle_splats.data();
    for (std::size_t i = 1; i <= n; ++i, score_cell += 16 * width, match_cell += 16 * width, splat += 32) {
      const __m128i same = _mm_loadu_si128(reinterpret_cast<const __m128i*>(splat));
      const __m128i swapped = _mm_loadu_si128(reinterpret_cast<const __m128i*>(splat + 16));
      V m;
      V d;
      const V diag = Ops::template shift_in<1>(h_up, h_up_left);
      if constexpr (kCaseBonus) {
        const __m128i e8 = _mm_cmpeq_epi8(bytes, same);
        m = Ops::widen(_mm_or_si128(e8, _mm_cmpeq_epi8(bytes, swapped)));
        d = Ops::add(Ops::subs(Ops::add(diag, Ops::and_(m, bonus)), v_mm), Ops::and_(Ops::widen(e8), v_case));
      } else {
        m = Ops::widen(_mm_cmpeq_epi8(bytes, _mm_max_epu8(same, swapped)));
        d = Ops::subs(Ops::add(diag, Ops::and_(m, bonus)), v_mm);
      }
      const V gm = Ops::and_(m, v_g);
      const V u = Ops::subs(Ops::subs(h_up, v_ge), gm_up);
      V x = Ops::max(d, u);

      const V h_left = Ops::load(score_cell);
      const V gm_left = Ops::and_(Ops::load(match_cell), v_g);
      x = Ops::max(x, Ops::subs(Ops::template shift_in<1>(x, h_left),
                                Ops::add(v_pen1, Ops::template shift_in<1>(gm, gm_left))));
      x = Ops::max(x, Ops::subs(Ops::template shift_in<2>(x, h_left),
                                Ops::add(v_pen2, Ops::template shift_in<2>(gm, gm_left))));
      x = Ops::max(x, Ops::subs(Ops::template shift_in<4>(x, h_left),
                                Ops::add(v_pen4, Ops::template shift_in<4>(gm, gm_left))));
      x = Ops::max(x, Ops::subs(Ops::template shift_in<8>(x, h_left),
                                Ops::add(v_pen8, Ops::template shift_in<8>(gm, gm_left))));
      Ops::store(score_cell + 16, x);
      Ops::store(match_cell + 16, m);
      h_up_left = h_left;
      h_up = x;
      gm_up = gm;
    }
    best = Ops::max(best, h_up);
  }
  return Ops::hmax(best);
}

template <class Ops>
static std::uint16_t fill_matrix(SimdSmithWaterman& sw, const simd_detail::FillInput& in) {
  return sw.scoring.matching_case_bonus != 0 ? fill_columns<Ops, true>(sw, in) : fill_columns<Ops, false>(sw, in);
}
