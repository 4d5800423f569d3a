// Result ordering: a stable two-pass radix sort by score and the k-way merge
// of per-worker sorted lists.
#pragma once

#include <vector>

#include "drelm/src/scoring.h"

namespace drelm {

// Stable sort by score, highest first, in two counting passes over its bytes.
void radix_sort_matches(std::vector<Match>& matches);

// Merges lists each sorted by score descending then index ascending into one
// list in the same order.
std::vector<Match> merge_sorted_matches(std::vector<std::vector<Match>>& lists);

}  // namespace drelm
