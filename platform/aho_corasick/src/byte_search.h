// Searches for the first of one, two or three byte values: the skip loop of
// the prefilter. SSE2 is the x86-64 baseline; AVX2 is chosen at run time.
#pragma once

#include <cstdint>

namespace aho_corasick::detail {

// Each returns the first position in [p, end) holding one of the bytes, or end.
const uint8_t* find_byte1(const uint8_t* p, const uint8_t* end, uint8_t a);
const uint8_t* find_byte2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b);
const uint8_t* find_byte3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c);

// The backends behind find_byte2/3, exposed so tests can hold them against
// the plain loop. avx2 ones must only run where has_avx2() is true.
namespace backend {
bool has_avx2();
const uint8_t* plain2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b);
const uint8_t* plain3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c);
const uint8_t* sse2_2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b);
const uint8_t* sse2_3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c);
const uint8_t* avx2_2(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b);
const uint8_t* avx2_3(const uint8_t* p, const uint8_t* end, uint8_t a, uint8_t b, uint8_t c);
}  // namespace backend

}  // namespace aho_corasick::detail
