// The fuzzy worker: byte-presence prefilter, the line table, one matcher
// call for all lines, then the closeness test on each matched line.
#include "quarn-search/src/grep/fuzzy.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text/src/utf8.h"
#include "quarn-grep/src/lines/lines.h"
#include "quarn-search/src/grep/sinks.h"
#include "quarn-search/src/lines/line_kinds.h"

namespace quarn {

namespace {

// ASCII-only case mapping; every other byte passes through unchanged.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c & ~0x20) : c; }

bool passes_byte_presence(std::string_view bytes, const FuzzyGrepParams& params) {
  // Zero means the typo allowance covers every distinct letter, so no file can be ruled out here.
  if (params.min_distinct == 0) return true;
  std::size_t present = 0;
  for (unsigned char b : params.needle_bytes) {
    // Each needle byte form, with upper and lower case counted separately, adds one when it
    // appears anywhere in the file. The scan stops as soon as min_distinct is reached.
    if (std::memchr(bytes.data(), b, bytes.size()) != nullptr && ++present >= params.min_distinct) return true;
  }
  return false;
}

// texts[k] and positions[k] always describe the same line.
struct LineTable {
  std::vector<std::string_view> texts;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> positions;  // (line number, byte offset)
};

LineTable build_line_table(std::string_view bytes, bool check_each_line) {
  LineTable table;
  // Reserves about one slot per 40 bytes, and never fewer than 64.
  std::size_t room = std::max<std::size_t>(bytes.size() / 40, 64);
  table.texts.reserve(room);
  table.positions.reserve(room);
  std::uint64_t number = 1;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    std::size_t end = nl == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data());
    std::string_view line = bytes.substr(pos, end - pos);
    // A CR is stripped only before a newline, so a final line that ends in CR keeps it.
    if (nl != nullptr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are left out; lines of invalid UTF-8 are left out only when check_each_line is
    // set.
    if (!line.empty() && (!check_each_line || text::is_valid_utf8(line))) {
      table.texts.push_back(line);
      table.positions.emplace_back(number, pos);
    }
    // The number advances for skipped lines too, so kept lines carry their real 1-based numbers.
    ++number;
    // For a last line without a newline, end is bytes.size(), so this step leaves the loop.
    pos = end + 1;
  }
  return table;
}

}  // namespace

FuzzyGrepParams fuzzy_grep_params(std::string_view text) {
  FuzzyGrepParams p;
  const std::size_t len = text.size();
  p.needle_len = len;
  // Traced for "Foo" (length 3): max_typos is 1, min_score is 2400 / 100 = 24, max_span is 9 and
  // max_gaps is 2.
  p.max_typos = std::min<std::size_t>(len / 3, 2);
  p.min_score = static_cast<std::uint16_t>(static_cast<std::uint16_t>(len * 800) / 100);
  p.max_span = 3 * len;
  p.max_gaps = std::max<std::size_t>(len / 3, 2);
  std::array<bool, 256> seen{};
  std::array<bool, 256> folded{};
  std::size_t distinct = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // Both case forms of each byte enter needle_bytes once each; "Foo" gives F, f, o, O.
    for (unsigned char form : {lower(c), upper(c)}) {
      if (!seen[form]) {
        seen[form] = true;
        p.needle_bytes.push_back(form);
      }
    }
    if (!folded[lower(c)]) {
      folded[lower(c)] = true;
      ++distinct;
    }
  }
  // distinct counts case-folded bytes, which is 2 for "Foo", so min_distinct is 2 - 1 = 1.
  p.min_distinct = distinct > p.max_typos ? distinct - p.max_typos : 0;
  return p;
}

drelm::MatcherConfig fuzzy_grep_matcher_config(std::string_view text, bool ignore_case) {
  drelm::MatcherConfig config;
  // Uses the same typo bound as fuzzy_grep_params.
  config.max_typos = static_cast<std::uint16_t>(std::min<std::size_t>(text.size() / 3, 2));
  config.scoring.match_score = 12;
  config.scoring.mismatch_penalty = 6;
  config.scoring.gap_open_penalty = 5;
  config.scoring.gap_extend_penalty = 1;
  config.scoring.prefix_bonus = 0;
  // Capitalization earns a bonus only in case-sensitive search.
  config.scoring.capitalization_bonus = ignore_case ? 0 : 4;
  config.scoring.matching_case_bonus = 4;
  config.scoring.exact_match_bonus = 100;
  config.scoring.delimiter_bonus = 4;
  config.sort = false;
  return config;
}

std::vector<std::pair<std::size_t, std::size_t>> collect_char_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    text::CodePoint cp = text::decode(text, i);
    // A decode length of 0 is treated as one byte so that the loop always advances.
    std::size_t len = cp.length == 0 ? 1 : cp.length;
    out.emplace_back(i, i + len);
    i += len;
  }
  return out;
}

bool fuzzy_line_accepted(std::span<const std::size_t> positions, const FuzzyGrepParams& params) {
  const std::size_t w = positions.size();
  const std::size_t floor = params.needle_len > params.max_typos ? params.needle_len - params.max_typos : 0;
  // Needs at least needle_len minus max_typos matched positions, and never fewer than one, which
  // keeps front and back valid. Positions must be sorted in ascending order.
  if (w < std::max<std::size_t>(floor, 1)) return false;
  const std::size_t span = positions.back() - positions.front() + 1;
  if (span > params.max_span) return false;
  const std::size_t density = w * 100 / span;
  // Example with needle_len 6 and max_typos 2: positions 3, 4, 5, 7, 8 give w = 5, span 6 and
  // density 83, which meets the 65 a partial match requires. They have one gap (5 to 7), within
  // max_gaps 2, so the line is accepted.
  if (density < (w < params.needle_len ? 65u : 45u)) return false;
  if (w >= 2) {
    std::size_t gaps = 0;
    for (std::size_t k = 1; k < w; ++k) gaps += positions[k] != positions[k - 1] + 1;
    if (gaps > params.max_gaps) return false;
  }
  return true;
}

MatchRanges fuzzy_match_ranges(std::string_view line, std::span<const std::size_t> positions) {
  // A position names the character that holds that byte, so a range always
  // covers whole characters of line_content even in multi-byte text.
  std::vector<std::pair<std::size_t, std::size_t>> chars = collect_char_ranges(line);
  MatchRanges ranges;
  std::size_t c = 0;
  for (std::size_t p : positions) {
    // Positions past the end of the line are dropped.
    if (p >= line.size()) continue;
    while (c + 1 < chars.size() && chars[c].second <= p) ++c;
    auto start = static_cast<std::uint32_t>(chars[c].first);
    auto end = static_cast<std::uint32_t>(chars[c].second);
    // Touching or overlapping ranges merge: positions 0 and 1 in "ab" give (0,1) and (1,2), which
    // merge into (0,2).
    if (!ranges.empty() && ranges.back().second >= start) {
      ranges.back().second = std::max(ranges.back().second, end);
    } else {
      ranges.push_back({start, end});
    }
  }
  return ranges;
}

std::optional<FileGrepResult> fuzzy_grep_file(const FileItem& item, std::size_t index_in_batch,
                                              std::size_t batch_start, FuzzyWorker& worker, SearchControl& control,
                                              const FuzzyGrepParams& params, const WorkerShared& shared) {
  // Checked before any read, so a stopped search opens no more files.
  if (control.check_stop(batch_start + index_in_batch, false)) return std::nullopt;
  std::optional<std::string_view> bytes = read_candidate(item, worker.buffer, shared);
  if (!bytes) return std::nullopt;
  if (!passes_byte_presence(*bytes, params)) return std::nullopt;

  // Each line is checked for valid UTF-8 only when the file as a whole is not valid.
  LineTable table = build_line_table(*bytes, !text::is_valid_utf8(*bytes));
  if (table.texts.empty()) return std::nullopt;
  // One matcher call scores every kept line, and hit.index points back into the table.
  auto scored = drelm::match_haystacks_with_indices(worker.matcher, table.texts);
  if (!scored) return std::nullopt;

  const GrepOptions& options = *shared.options;
  std::vector<GrepMatch> matches;
  for (drelm::MatchIndices& hit : *scored) {
    if (hit.score < params.min_score) continue;
    std::string_view line = table.texts[hit.index];
    if (line.size() > kMaxLineBytes) {
      // A line over kMaxLineBytes is cut at a character boundary and rescored, because the first
      // indices may point past the cut. A cut line that no longer matches is skipped.
      line = line.substr(0, quarn_grep::char_boundary_at_or_before(line, kMaxLineBytes));
      std::string_view single[] = {line};
      auto again = drelm::match_haystacks_with_indices(worker.matcher, single);
      if (!again || again->empty()) continue;
      hit.score = (*again)[0].score;
      hit.indices = std::move((*again)[0].indices);
    }
    // Both fuzzy_line_accepted and fuzzy_match_ranges need the positions in ascending order.
    std::sort(hit.indices.begin(), hit.indices.end());
    if (hit.indices.empty() || !fuzzy_line_accepted(hit.indices, params)) continue;

    GrepMatch m;
    m.line_content = std::string(line);
    m.match_byte_offsets = fuzzy_match_ranges(line, hit.indices);
    // col is the start of the first merged range.
    m.col = m.match_byte_offsets.empty() ? 0 : m.match_byte_offsets[0].first;
    m.line_number = table.positions[hit.index].first;
    m.byte_offset = table.positions[hit.index].second;
    m.fuzzy_score = hit.score;
    m.is_definition = options.classify_definitions && is_definition_line(m.line_content);
    matches.push_back(std::move(m));
    // A max_matches_per_file of 0 means there is no per-file limit.
    if (options.max_matches_per_file != 0 && matches.size() >= options.max_matches_per_file) break;
  }
  if (matches.empty()) return std::nullopt;
  // The position is the file's slot in the page, batch_start + index_in_batch.
  return FileGrepResult{&item, batch_start + index_in_batch, std::move(matches)};
}

}  // namespace quarn
