// The searchers: find the next match, widen it to its line (or, for
// multi-line expressions, to its block of lines) and hand that to a sink.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-grep/src/lines/lines.h"
#include "quarn-grep/src/matcher/matcher.h"

namespace quarn_grep {

struct SearcherConfig {
  bool line_number = true;
  // A match may span lines; only regular expressions search this way.
  bool multi_line = false;
  std::uint8_t line_terminator = kLineTerminator;
};

// One matching line, or block of lines, as the sink sees it.
struct SinkLine {
  std::string_view buffer;
  std::size_t start = 0;  // first byte of the line
  std::size_t end = 0;    // just after its terminator, or the buffer's end
  std::optional<std::uint64_t> line_number;
  std::uint64_t absolute_byte_offset = 0;

  std::string_view bytes() const { return buffer.substr(start, end - start); }
};

// What a sink answers: go on (true), stop quietly (false), or fail.
using SinkResult = std::expected<bool, std::string>;
using SearchResult = std::expected<void, std::string>;

namespace detail {

// Reports one line or block; false when the search should end (`result`
// then says whether quietly).
template <class Sink>
bool report(const SearcherConfig& config, std::string_view buf, std::size_t start, std::size_t end,
            LineCounter& counter, Sink& sink, SearchResult& result) {
  SinkLine line{buf, start, end, std::nullopt, start};
  if (config.line_number) line.line_number = counter.line_at(buf, start);
  SinkResult answer = sink(line);
  if (!answer) {
    result = std::unexpected(std::move(answer.error()));
    return false;
  }
  return *answer;
}

// The end of the line's content: before its terminator, if it has one.
inline std::size_t content_end(std::string_view buf, std::size_t start, std::size_t end, std::uint8_t term) {
  return end > start && static_cast<std::uint8_t>(buf[end - 1]) == term ? end - 1 : end;
}

// Only lines holding one of the matcher's required literals can match; each
// such line is tested by itself.
template <class Matcher, class Sink>
SearchResult candidate_lines(const SearcherConfig& config, const Matcher& matcher, std::string_view buf, Sink& sink) {
  const std::uint8_t term = config.line_terminator;
  LineCounter counter(term);
  SearchResult result;
  std::size_t pos = 0;
  while (pos < buf.size()) {
    std::optional<std::size_t> at = matcher.next_candidate(buf, pos);
    if (!at) break;
    std::size_t start = line_start(buf, pos, *at, term);
    std::size_t end = line_end(buf, *at, term);
    if (matcher.find_in(buf, start, content_end(buf, start, end, term)) &&
        !report(config, buf, start, end, counter, sink, result))
      return result;
    pos = end;
  }
  return result;
}

}  // namespace detail

// Line-by-line search with any matcher that offers find_at(buf, from). Line
// numbers are counted only up to lines that are reported. A matcher that
// also offers find_in(buf, from, to) is held to lines that match by
// themselves; a literal that holds a terminator is reported on the line
// where it starts.
template <class Matcher, class Sink>
SearchResult line_searcher(const SearcherConfig& config, const Matcher& matcher, std::string_view buf, Sink&& sink) {
  const std::uint8_t term = config.line_terminator;
  LineCounter counter(term);
  SearchResult result;
  std::size_t pos = 0;
  if constexpr (requires { matcher.next_candidate(buf, pos); }) {
    if (matcher.has_required_literals()) return detail::candidate_lines(config, matcher, buf, sink);
  }
  while (pos < buf.size()) {
    std::optional<MatchRange> m = matcher.find_at(buf, pos);
    if (!m) break;
    // After the final terminator there is no line to report.
    if (m->start == buf.size() && static_cast<std::uint8_t>(buf.back()) == term) break;
    std::size_t start = line_start(buf, pos, m->start, term);
    std::size_t end = line_end(buf, m->start, term);
    if constexpr (requires { matcher.find_in(buf, start, end); }) {
      // An expression that ran across the line's terminator (such as "\s*"
      // eating it) counts only if the line matches on its own.
      std::size_t line_content = detail::content_end(buf, start, end, term);
      if (m->end > line_content && !matcher.find_in(buf, start, line_content)) {
        pos = end;
        continue;
      }
    }
    if (!detail::report(config, buf, start, end, counter, sink, result)) return result;
    pos = end;
  }
  return result;
}

// Multi-line search: a match's block runs from the start of the line holding
// its first byte to the end of the line holding its last. Blocks that touch
// or overlap are merged before they are reported.
template <class Matcher, class Sink>
SearchResult block_searcher(const SearcherConfig& config, const Matcher& matcher, std::string_view buf, Sink&& sink) {
  const std::uint8_t term = config.line_terminator;
  LineCounter counter(term);
  SearchResult result;
  std::optional<MatchRange> pending;
  std::size_t floor = 0;
  std::size_t pos = 0;
  while (pos <= buf.size()) {
    std::optional<MatchRange> m = matcher.find_at(buf, pos);
    if (!m) break;
    std::size_t start = line_start(buf, floor, m->start, term);
    std::size_t end;
    if (m->end > m->start && static_cast<std::uint8_t>(buf[m->end - 1]) == term) {
      end = m->end;
    } else {
      end = line_end(buf, m->end, term);
    }
    if (pending && start <= pending->end) {
      pending->end = std::max(pending->end, end);
    } else {
      if (pending && !detail::report(config, buf, pending->start, pending->end, counter, sink, result)) return result;
      pending = MatchRange{start, end};
    }
    floor = start;
    pos = m->end > m->start ? m->end : m->end + 1;
  }
  if (pending) detail::report(config, buf, pending->start, pending->end, counter, sink, result);
  return result;
}

}  // namespace quarn_grep
