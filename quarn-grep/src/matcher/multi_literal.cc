// Builds the automaton over the patterns and walks its non-overlapping
// matches for the sinks.
#include "quarn-grep/src/matcher/multi_literal.h"

namespace quarn_grep {

// ignore_case becomes the automaton's ASCII case option. A build failure is turned into the
// automaton's error message, and success moves the automaton into the private constructor.
std::expected<MultiLiteralMatcher, std::string> MultiLiteralMatcher::build(std::span<const std::string> patterns,
                                                                           bool ignore_case) {
  aho_corasick::Options options;
  options.ascii_case_insensitive = ignore_case;
  auto automaton = aho_corasick::Automaton::build(patterns, options);
  if (!automaton) return std::unexpected(std::string(aho_corasick::error_message(automaton.error())));
  return MultiLiteralMatcher(std::move(*automaton));
}

// Appends to out without clearing it, in the order find_iter yields matches.
void MultiLiteralMatcher::find_all(std::string_view hay, std::vector<MatchRange>& out) const {
  for (const aho_corasick::Match& m : automaton_.find_iter(hay)) out.push_back(MatchRange{m.start, m.end});
}

}  // namespace quarn_grep
