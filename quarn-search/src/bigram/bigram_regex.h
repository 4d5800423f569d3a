// Regular expressions for the content index: the pattern is parsed into the
// expression shape and summarised into the pairs every match holds.
#pragma once

#include <optional>
#include <string_view>

#include "quarn-search/src/bigram/bigram_query.h"
#include "quarn-search/src/bigram/expr_summary.h"

namespace quarn {

// Groups and repetitions nested deeper give no shape.
inline constexpr unsigned kRegexNestLimit = 250;

// The parsed pattern; none when it does not parse.
std::optional<ExprShape> expr_shape_of(std::string_view pattern);

// All when the pattern does not parse.
BigramQuery bigram_query_from_regex(std::string_view pattern);

}  // namespace quarn
