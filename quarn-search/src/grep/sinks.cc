// The sink family: one shared record builder, three ways to find ranges.
// Ranges count the raw bytes of the cut line, before the lossy conversion.
#include "quarn-search/src/grep/sinks.h"

#include <algorithm>

#include "platform/text/src/utf8.h"
#include "quarn-grep/src/lines/lines.h"
#include "quarn-search/src/lines/line_kinds.h"

namespace quarn {

namespace {

using quarn_grep::MatchRange;
using quarn_grep::SinkLine;
using quarn_grep::SinkResult;

std::string_view cut_to_limit(std::string_view line) {
  return line.substr(0, quarn_grep::char_boundary_at_or_before(line, kMaxLineBytes));
}

// The shared steps around finding ranges: the per-file maximum, the cut,
// the record and its context.
template <class FindRanges>
SinkResult record_line(GrepSink& sink, const SinkLine& line, FindRanges&& find_ranges) {
  // A maximum of 0 never stops; with a maximum of 3, the fourth matching line records nothing and
  // returns false, which stops the file.
  if (sink.max_matches_per_file != 0 && sink.matches.size() >= sink.max_matches_per_file) return false;
  std::string_view cut = cut_match_line(line.bytes());
  GrepMatch m;
  std::vector<MatchRange> found;
  find_ranges(cut, found);
  // Ends are clamped to the cut length: a match ending at byte 520 of a 600-byte line cut to 512
  // is recorded as ending at 512.
  const auto cut_len = static_cast<std::uint32_t>(cut.size());
  for (const MatchRange& r : found) {
    auto start = static_cast<std::uint32_t>(r.start);
    m.match_byte_offsets.push_back({start, std::min(static_cast<std::uint32_t>(r.end), cut_len)});
  }
  // col takes the first range in the order the finder produced them.
  m.col = m.match_byte_offsets.empty() ? 0 : m.match_byte_offsets[0].first;
  m.line_content = lossy_text(cut);
  // Context is read from the whole buffer around the line, not from the cut text.
  ContextLines context =
      collect_context_lines(line.buffer, line.start, line.end, sink.before_context, sink.after_context);
  m.context_before = std::move(context.before);
  m.context_after = std::move(context.after);
  m.file_index = sink.file_index;
  // A searcher that gives no line number leaves 0.
  m.line_number = line.line_number.value_or(0);
  m.byte_offset = line.absolute_byte_offset;
  // The definition test runs on the converted text, and only when the option is on.
  m.is_definition = sink.classify_definitions && is_definition_line(m.line_content);
  sink.matches.push_back(std::move(m));
  return true;
}

}  // namespace

GrepSink::GrepSink(const GrepOptions& options)
    : max_matches_per_file(options.max_matches_per_file),
      before_context(options.before_context),
      after_context(options.after_context),
      classify_definitions(options.classify_definitions) {
  matches.reserve(4);
}

std::string_view cut_match_line(std::string_view line) {
  return cut_to_limit(quarn_grep::trim_line_terminators(line));
}

std::string_view cut_context_line(std::string_view line) {
  // Only one trailing "\r" is dropped; collect_context_lines has already removed the "\n".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return cut_to_limit(line);
}

std::string lossy_text(std::string_view bytes) {
  // Valid bytes are copied unchanged; only invalid input goes through the conversion.
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return text::to_valid_utf8(bytes);
}

ContextLines collect_context_lines(std::string_view buf, std::size_t start, std::size_t end, std::uint64_t before,
                                   std::uint64_t after) {
  ContextLines out;
  if (before > 0 && start > 0) {
    std::size_t pos = start;
    // Walks backward one line at a time: with buf "a\nbb\nX" and start 5, term is 4 and the line
    // is "bb"; then pos 2 gives term 1 and "a". Lines are gathered in reverse, so they are
    // reversed into file order below.
    while (out.before.size() < before && pos > 0) {
      std::size_t term = pos - 1;  // the earlier line's own terminator
      std::size_t from = quarn_grep::line_start(buf, 0, term, quarn_grep::kLineTerminator);
      out.before.push_back(lossy_text(cut_context_line(buf.substr(from, term - from))));
      pos = from;
    }
    std::reverse(out.before.begin(), out.before.end());
  }
  if (after > 0 && end < buf.size()) {
    std::size_t pos = end;
    while (out.after.size() < after && pos < buf.size()) {
      std::size_t next = quarn_grep::line_end(buf, pos, quarn_grep::kLineTerminator);
      // line_end includes the terminator, so a final "\n" is left out of the text while pos still
      // moves past it.
      std::size_t stop = next > pos && buf[next - 1] == '\n' ? next - 1 : next;
      out.after.push_back(lossy_text(cut_context_line(buf.substr(pos, stop - pos))));
      pos = next;
    }
  }
  return out;
}

SinkResult collect_literal_matches(GrepSink& sink, const quarn_grep::LiteralMatcher& matcher, const SinkLine& line) {
  return record_line(sink, line, [&](std::string_view cut, std::vector<MatchRange>& out) {
    // Each search starts one byte after the previous match's start, so
    // matches may overlap. The finder folds case as the matcher does.
    const std::size_t len = matcher.length;
    std::size_t from = 0;
    // With needle "aa" in "aaa" this yields (0,2) and then (1,3).
    while (auto at = matcher.finder.find(cut, from)) {
      out.push_back(MatchRange{*at, *at + len});
      from = *at + 1;
    }
  });
}

SinkResult collect_regex_matches(GrepSink& sink, const quarn_grep::RegexMatcher& matcher, const SinkLine& line) {
  return record_line(sink, line, [&](std::string_view cut, std::vector<MatchRange>& out) { matcher.find_all(cut, out); });
}

SinkResult collect_multi_literal_matches(GrepSink& sink, const quarn_grep::MultiLiteralMatcher& matcher,
                                         const SinkLine& line) {
  return record_line(sink, line, [&](std::string_view cut, std::vector<MatchRange>& out) { matcher.find_all(cut, out); });
}

namespace {

// white_space_at gives the byte length of the white space character at n, or 0, so the count is in
// bytes and a multi-byte space counts in full.
std::size_t leading_white_space(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size()) {
    std::size_t w = text::white_space_at(s, n);
    if (w == 0) break;
    n += w;
  }
  return n;
}

void trim_front(std::string& s) { s.erase(0, leading_white_space(s)); }

}  // namespace

void trim_match_leading_whitespace(GrepMatch& match) {
  const std::size_t n = leading_white_space(match.line_content);
  match.line_content.erase(0, n);
  // Offsets move back by n and stop at 0: with n = 4, range (2,5) becomes (0,1), and a range
  // wholly inside the removed prefix becomes (0,0).
  auto lower = [n](std::uint64_t v) { return v > n ? v - n : 0; };
  match.col = lower(match.col);
  for (std::size_t i = 0; i < match.match_byte_offsets.size(); ++i) {
    ByteRange& r = match.match_byte_offsets[i];
    r.first = static_cast<std::uint32_t>(lower(r.first));
    r.second = static_cast<std::uint32_t>(lower(r.second));
  }
  // Each context line loses its own leading white space, independent of n.
  for (std::string& line : match.context_before) trim_front(line);
  for (std::string& line : match.context_after) trim_front(line);
}

}  // namespace quarn
