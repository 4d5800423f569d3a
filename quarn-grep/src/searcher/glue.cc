// The configuration check of the search entry; the dispatch itself is a
// template in the header.
#include "quarn-grep/src/searcher/glue.h"

#include <fmt/format.h>

namespace quarn_grep {

std::optional<std::string> check_config(const SearcherConfig& config, std::uint8_t matcher_terminator,
                                        bool multi_line_regex) {
  if (matcher_terminator == config.line_terminator || multi_line_regex) return std::nullopt;
  return fmt::format("grep config error: mismatched line terminators, matcher has {} but searcher has {}",
                     matcher_terminator, config.line_terminator);
}

}  // namespace quarn_grep
