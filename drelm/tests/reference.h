// Plain-loop oracles for the matcher tests: the lane-by-lane scorer with its
// traceback, the prefilter, and a chunk store built from strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drelm/src/scoring.h"
#include "quarn-search/src/table/records.h"

namespace drelm::testing {

// A text's bytes, as the scorers take them.
inline const std::uint8_t* u8(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

Scoring weights_with_capitals();  // match 12, mismatch 6, gap 5/1, prefix 12, cap 8, case 4, exact 8, delimiter 4
Scoring weights_without_capitals();  // the same with capitalization and matching case 0

struct RefScore {
  std::uint16_t score = 0;
  std::size_t end = 0;
  std::vector<std::size_t> positions;  // descending, as the walk records them
  std::uint16_t typos = 0;
  bool rejected = false;  // the typo check refused the alignment
};

// Scores `hay` (at most 512 bytes) on a plain matrix; `skip` only offsets
// the recorded positions. Lanes past the end hold byte 0.
RefScore ref_matrix_score(std::string_view needle, std::string_view hay, const Scoring& w, bool check_typos,
                          std::uint16_t max_typos, std::size_t skip = 0);

// The scorer's answer for a contiguous haystack, routed by length.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ref_sw_score(std::string_view needle, std::string_view hay,
                                                                    const Scoring& w, bool check_typos,
                                                                    std::uint16_t max_typos);

struct RefPrefilter {
  bool pass = false;
  std::size_t skip = 0;
};
// `vector_form`: the vector backends' behaviour (skip 0 for a one-byte
// needle; chunk padding compared).
RefPrefilter ref_prefilter(std::string_view needle, std::string_view hay, std::uint16_t t, bool vector_form);
RefPrefilter ref_prefilter_chunks(std::string_view needle, std::string_view path, std::uint16_t t,
                                  bool vector_form);

// Paths laid out as a store does it: 16-byte zero-padded chunks.
struct TestStore {
  quarn::ChunkStore store;
  std::vector<quarn::ChunkedString> paths;
  explicit TestStore(const std::vector<std::string>& texts);
};

}  // namespace drelm::testing
