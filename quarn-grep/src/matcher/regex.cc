// RE2 set up for byte-wise, multi-line search; the multi-line flag is given
// inline, so errors are reported against the pattern without it.
#include "quarn-grep/src/matcher/regex.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>

namespace quarn_grep {

namespace {

RE2::Options byte_options(bool ignore_case) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!ignore_case);
  options.set_log_errors(false);
  options.set_max_mem(int64_t{64} << 20);
  return options;
}

// The literals (atoms) RE2 derives as necessary for a match. They come
// lower-cased, so they are searched with ASCII case folded; an atom with
// other bytes could differ from the text in more than ASCII case, so then
// none are used.
std::optional<aho_corasick::Automaton> required_literals(const std::string& pattern, const RE2::Options& options) {
  re2::FilteredRE2 filter(3);
  int id = 0;
  if (filter.Add(pattern, options, &id) != RE2::NoError) return std::nullopt;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  if (atoms.empty()) return std::nullopt;
  for (const std::string& atom : atoms)
    if (std::any_of(atom.begin(), atom.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return std::nullopt;
  aho_corasick::Options ac;
  ac.ascii_case_insensitive = true;
  auto automaton = aho_corasick::Automaton::build(std::span<const std::string>(atoms), ac);
  if (!automaton) return std::nullopt;
  return std::move(*automaton);
}

}  // namespace

RegexMatcher::RegexMatcher(std::unique_ptr<re2::RE2> re, std::optional<aho_corasick::Automaton> required)
    : re_(std::move(re)), required_(std::move(required)) {}
RegexMatcher::RegexMatcher(RegexMatcher&&) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&&) noexcept = default;
RegexMatcher::~RegexMatcher() = default;

std::expected<RegexMatcher, std::string> RegexMatcher::compile(std::string_view pattern, bool ignore_case) {
  if (pattern.empty()) return std::unexpected(std::string("empty pattern"));
  RE2::Options options = byte_options(ignore_case);
  std::string with_flag = "(?m)";
  with_flag.append(pattern);
  auto re = std::make_unique<re2::RE2>(with_flag, options);
  if (re->ok()) return RegexMatcher(std::move(re), required_literals(with_flag, options));
  // Report the error against the caller's own pattern text.
  re2::RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), options);
  return std::unexpected(plain.ok() ? re->error() : plain.error());
}

std::optional<MatchRange> RegexMatcher::find_at(std::string_view hay, std::size_t from) const {
  return find_in(hay, from, hay.size());
}

std::optional<MatchRange> RegexMatcher::find_in(std::string_view hay, std::size_t from, std::size_t to) const {
  if (from > to || to > hay.size()) return std::nullopt;
  re2::StringPiece text(hay.data(), hay.size());
  re2::StringPiece m;
  if (!re_->Match(text, from, to, RE2::UNANCHORED, &m, 1)) return std::nullopt;
  auto start = static_cast<std::size_t>(m.data() - hay.data());
  return MatchRange{start, start + m.size()};
}

void RegexMatcher::find_all(std::string_view hay, std::vector<MatchRange>& out) const {
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= hay.size()) {
    auto m = find_at(hay, pos);
    if (!m) break;
    if (m->start == m->end && last_end == m->end) {
      pos = m->end + 1;
      continue;
    }
    out.push_back(*m);
    pos = m->end;
    last_end = m->end;
  }
}

}  // namespace quarn_grep
