// The search entry: checks the configuration against the matcher and picks
// the searcher that fits the matcher kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quarn-grep/src/matcher/literal.h"
#include "quarn-grep/src/matcher/multi_literal.h"
#include "quarn-grep/src/matcher/regex.h"
#include "quarn-grep/src/searcher/core.h"

namespace quarn_grep {

using AnyMatcher = std::variant<const LiteralMatcher*, const RegexMatcher*, const MultiLiteralMatcher*>;

// The error text when the matcher's terminator differs from the config's,
// except for a multi-line regular-expression search, which may cross lines.
std::optional<std::string> check_config(const SearcherConfig& config, std::uint8_t matcher_terminator,
                                        bool multi_line_regex);

template <class Sink>
SearchResult search(const SearcherConfig& config, AnyMatcher matcher, std::string_view bytes, Sink&& sink) {
  return std::visit(
      [&](auto* m) -> SearchResult {
        using M = std::remove_cvref_t<decltype(*m)>;
        constexpr bool is_regex = std::is_same_v<M, RegexMatcher>;
        if (auto error = check_config(config, m->line_terminator(), is_regex && config.multi_line))
          return std::unexpected(std::move(*error));
        if constexpr (is_regex) {
          if (config.multi_line) return block_searcher(config, *m, bytes, sink);
        }
        return line_searcher(config, *m, bytes, sink);
      },
      matcher);
}

}  // namespace quarn_grep
