// The name matcher: Unicode lower-casing through ICU, then one greedy
// subsequence pass whose span gives the score; queries are lowered once.
#include "src/fuzzy.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/src/utf8.h"

namespace tavro {

namespace {

// The root locale: no Turkish or Lithuanian tailoring, whatever the process
// locale is.
constexpr const char* kRootLocale = "";

void append_utf16(std::u16string& out, char32_t cp) {
  UChar buf[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(buf, n, cp);
  out.append(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
}

// Full lower-case mapping of a UTF-16 string; the input unchanged if ICU
// refuses, so a failure only costs case-insensitivity.
std::u16string to_lower(const std::u16string& s) {
  std::u16string out(s.size() + 4, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                             reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                             kRootLocale, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) break;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return s;
}

void append_code_points(const std::u16string& s, std::vector<char32_t>& out) {
  const auto* p = reinterpret_cast<const UChar*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(p, i, len, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

// The query's final sigma (U+03C2) and the text's sigma (U+03C3) match each
// other, so both fold into the one bit that every non-ASCII character uses.
CharSet char_bit(char32_t c) { return CharSet{1} << (c < 0x80 ? c % 63 : 63); }

CharSet char_set_of(const std::vector<char32_t>& chars) {
  CharSet set = 0;
  for (char32_t c : chars) set |= char_bit(c);
  return set;
}

// As one string, so context rules such as the final sigma apply.
std::vector<char32_t> lower_whole(std::string_view query) {
  std::u16string s;
  s.reserve(query.size());
  for (size_t i = 0; i < query.size();) {
    text::CodePoint cp = text::decode(query, i);
    append_utf16(s, cp.value);
    i += cp.length;
  }
  std::vector<char32_t> out;
  append_code_points(to_lower(s), out);
  return out;
}

// The query's final sigma (U+03C2) must still find the text's sigma, which
// is lowered alone and so always becomes U+03C3: a name typed exactly as it
// is written has to match itself.
bool same_char(char32_t text_char, char32_t query_char) {
  if (text_char == query_char) return true;
  auto sigma = [](char32_t c) { return c == 0x03C2 || c == 0x03C3; };
  return sigma(text_char) && sigma(query_char);
}

}  // namespace

FuzzyQuery::FuzzyQuery(std::string_view query)
    : chars_(lower_whole(query)), char_set_(char_set_of(chars_)), empty_(query.empty()) {}

// Character by character, so each lowered character can point back at the
// text character it came from (U+0130 becomes two).
FuzzyName::FuzzyName(std::string_view text) {
  chars_.reserve(text.size());
  source_.reserve(text.size());
  size_t index = 0;
  std::u16string one;
  for (size_t i = 0; i < text.size(); ++index) {
    text::CodePoint cp = text::decode(text, i);
    i += cp.length;
    if (cp.value < 0x80) {
      char32_t c = cp.value;
      chars_.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
      source_.push_back(index);
      continue;
    }
    one.clear();
    append_utf16(one, cp.value);
    append_code_points(to_lower(one), chars_);
    source_.resize(chars_.size(), index);
  }
  char_set_ = char_set_of(chars_);
}

std::optional<FuzzyMatch> fuzzy_match(std::string_view text, std::string_view query) {
  return fuzzy_match(FuzzyName(text), FuzzyQuery(query));
}

std::optional<FuzzyMatch> fuzzy_match(std::string_view text, const FuzzyQuery& query) {
  return fuzzy_match(FuzzyName(text), query);
}

std::optional<FuzzyMatch> fuzzy_match(const FuzzyName& name, const FuzzyQuery& query) {
  if (query.empty()) return FuzzyMatch{{}, std::numeric_limits<int32_t>::max()};

  const std::vector<char32_t>& needle = query.chars();
  const std::vector<char32_t>& low = name.chars();
  const std::vector<size_t>& source = name.source();
  // Each query character takes a text character of its own, and one the
  // text does not hold cannot be matched at all.
  if (needle.size() > low.size() || (query.char_set() & ~name.char_set()) != 0) return std::nullopt;

  std::vector<size_t> indices;
  size_t p = 0;
  size_t first_match = 0;
  size_t last_match = 0;
  for (size_t q = 0; q < needle.size(); ++q) {
    while (p < low.size() && !same_char(low[p], needle[q])) ++p;
    if (p == low.size()) return std::nullopt;
    if (q == 0) {
      first_match = p;
      indices.reserve(needle.size());
    }
    last_match = p;
    indices.push_back(source[p]);
    ++p;
  }

  // The span starts at the first lowered character of the text character
  // the first match came from: a query that matches only the combining dot
  // of a lowered U+0130 still starts at that character.
  size_t first = first_match;
  while (first > 0 && source[first - 1] == source[first_match]) --first;

  const size_t span = last_match - first + 1;
  const size_t skipped = span > needle.size() ? span - needle.size() : 0;
  // Saturate so an absurdly long name cannot wrap into a good score.
  int32_t score = static_cast<int32_t>(
      std::min<size_t>(skipped, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
  if (first == 0) score -= 100;

  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return FuzzyMatch{std::move(indices), score};
}

}  // namespace tavro
