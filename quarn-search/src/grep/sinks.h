// The sinks of the literal, regex and multi-literal searches: each turns a
// matching line into a GrepMatch with its ranges and context lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-grep/src/matcher/literal.h"
#include "quarn-grep/src/matcher/multi_literal.h"
#include "quarn-grep/src/matcher/regex.h"
#include "quarn-grep/src/searcher/core.h"
#include "quarn-search/src/grep/grep_types.h"

namespace quarn {

inline constexpr std::size_t kMaxLineBytes = 512;

// One file's sink. The file index is always 0: the driver sets the real one.
struct GrepSink {
  std::vector<GrepMatch> matches;
  std::size_t file_index = 0;
  std::uint64_t max_matches_per_file = 0;
  std::uint64_t before_context = 0;
  std::uint64_t after_context = 0;
  bool classify_definitions = false;

  explicit GrepSink(const GrepOptions& options);
};

// The line without its trailing "\r" and "\n" bytes, cut to at most 512
// bytes at a character boundary.
std::string_view cut_match_line(std::string_view line);
// A context line: one trailing "\r" dropped, then the same cut.
std::string_view cut_context_line(std::string_view line);
// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_text(std::string_view bytes);

struct ContextLines {
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// Up to `before` lines ending at `start` and `after` lines from `end` on, in
// file order; a matching line may be another match's context too.
ContextLines collect_context_lines(std::string_view buf, std::size_t start, std::size_t end, std::uint64_t before,
                                   std::uint64_t after);

// Continue (true) or stop (false) once the file's maximum is reached.
quarn_grep::SinkResult collect_literal_matches(GrepSink& sink, const quarn_grep::LiteralMatcher& matcher,
                                               const quarn_grep::SinkLine& line);
quarn_grep::SinkResult collect_regex_matches(GrepSink& sink, const quarn_grep::RegexMatcher& matcher,
                                             const quarn_grep::SinkLine& line);
quarn_grep::SinkResult collect_multi_literal_matches(GrepSink& sink, const quarn_grep::MultiLiteralMatcher& matcher,
                                                     const quarn_grep::SinkLine& line);

// Removes the leading white space of the line and its context lines and
// moves col and the ranges back by what was removed, to no less than 0.
void trim_match_leading_whitespace(GrepMatch& match);

}  // namespace quarn
