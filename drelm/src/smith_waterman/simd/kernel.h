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

template <class Ops>
static std::uint16_t fill_matrix(SimdSmithWaterman& sw, const simd_detail::FillInput& in) {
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
  if (in.first > 0) prev_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.chunks[in.first - 1]));

  // Each chunk's bytes and per-lane match bonus, worked out once.
  __m128i chunk_bytes[32];
  V chunk_bonus[32];
  for (std::size_t j = in.first; j < in.chunk_count; ++j) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.chunks[j]));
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
    chunk_bytes[j] = bytes;
    chunk_bonus[j] = bonus;
    prev_bytes = bytes;
  }

  // Row i of chunk j needs row i - 1 of chunks j - 1 and j, and row i of
  // chunk j - 1. Cells with the same i + j are independent, so they are
  // filled by anti-diagonals: their long dependency chains then overlap.
  auto cell = [&](std::size_t i, std::size_t j) {
    const __m128i bytes = chunk_bytes[j];
    const V bonus = chunk_bonus[j];
    const std::uint8_t* splat = sw.needle_splats.data() + 32 * (i - 1);
    const __m128i same = _mm_loadu_si128(reinterpret_cast<const __m128i*>(splat));
    const __m128i swapped = _mm_loadu_si128(reinterpret_cast<const __m128i*>(splat + 16));
    const __m128i e8 = _mm_cmpeq_epi8(bytes, same);
    const __m128i m8 = _mm_or_si128(e8, _mm_cmpeq_epi8(bytes, swapped));
    const V e = Ops::widen(e8);
    const V m = Ops::widen(m8);

    const std::size_t up_row = (i - 1) * width;
    const std::size_t row = i * width;
    const V h_up = Ops::load(scores + 16 * (up_row + j + 1));
    const V h_up_left = Ops::load(scores + 16 * (up_row + j));
    const V m_up = Ops::load(matches + 16 * (up_row + j + 1));
    const V diag = Ops::template shift_in<1>(h_up, h_up_left);
    const V d = Ops::add(Ops::subs(Ops::add(diag, Ops::and_(m, bonus)), v_mm), Ops::and_(e, v_case));
    const V u = Ops::subs(Ops::subs(h_up, v_ge), Ops::and_(m_up, v_g));
    V x = Ops::max(d, u);

    const V h_left = Ops::load(scores + 16 * (row + j));
    const V m_left = Ops::load(matches + 16 * (row + j));
    x = Ops::max(x, Ops::subs(Ops::template shift_in<1>(x, h_left),
                              Ops::add(v_pen1, Ops::and_(Ops::template shift_in<1>(m, m_left), v_g))));
    x = Ops::max(x, Ops::subs(Ops::template shift_in<2>(x, h_left),
                              Ops::add(v_pen2, Ops::and_(Ops::template shift_in<2>(m, m_left), v_g))));
    x = Ops::max(x, Ops::subs(Ops::template shift_in<4>(x, h_left),
                              Ops::add(v_pen4, Ops::and_(Ops::template shift_in<4>(m, m_left), v_g))));
    x = Ops::max(x, Ops::subs(Ops::template shift_in<8>(x, h_left),
                              Ops::add(v_pen8, Ops::and_(Ops::template shift_in<8>(m, m_left), v_g))));
    Ops::store(scores + 16 * (row + j + 1), x);
    Ops::store(matches + 16 * (row + j + 1), m);
    if (i == n) best = Ops::max(best, x);
  };
  const std::size_t fill_count = in.chunk_count - in.first;
  for (std::size_t diagonal = 0; n > 0 && fill_count > 0 && diagonal + 1 < n + fill_count; ++diagonal) {
    const std::size_t k_first = diagonal >= n ? diagonal - n + 1 : 0;
    const std::size_t k_last = diagonal < fill_count ? diagonal : fill_count - 1;
    for (std::size_t k = k_first; k <= k_last; ++k) cell(diagonal - k + 1, in.first + k);
  }
  return Ops::hmax(best);
}
