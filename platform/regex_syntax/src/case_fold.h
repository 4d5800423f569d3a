// Simple case-folding orbits (k, K and U+212A), read once from ICU, so that
// case-insensitive classes hold every variant the matching engine accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/regex_syntax/src/char_class.h"

namespace regex_syntax {

// Appends, for every member of lo..hi that has case variants, each of its
// variants as a one-member range. False when ICU could not give the data.
[[nodiscard]] bool append_case_variants(uint32_t lo, uint32_t hi, std::vector<ClassRange>& out);

}  // namespace regex_syntax
