// The RE2 translation of the glob dialect against a small backtracking
// matcher of the same dialect, on seeded random patterns and paths.
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quarn-search/src/ranking/glob.h"

namespace quarn {
namespace {

// One brace-free pattern, read straight from the dialect's rules.
// Mark where an expanded brace alternative began and ended, so that star
// runs do not merge across a group's edge.
constexpr char kGroupStart = '\x02';
// Both markers are control bytes that no test piece or path alphabet contains; expand wraps each
// brace alternative in them, tokenize skips the start marker, and the after marker clears the
// segment-start flag.
constexpr char kAfterGroup = '\x01';

// Star matches any run including slashes, OptSegs zero or more whole leading segments, Any one
// byte, Class one byte against inclusive ranges, optionally negated; the random paths are ASCII,
// so a byte is a character here.
struct Token {
  enum Kind { Lit, Any, Star, OptSegs, Class } kind;
  char c = 0;
  bool negated = false;
  std::vector<std::pair<char, char>> ranges = {};
};

std::optional<std::vector<Token>> tokenize(std::string_view p) {
  std::vector<Token> out;
  bool seg_start = true;
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      out.push_back({Token::Lit, p[i + 1]});
      // An escaped slash still ends a segment.
      seg_start = p[i + 1] == '/';
      i += 2;
    } else if (c == kGroupStart) {
      ++i;
    } else if (c == kAfterGroup) {
      // A closing brace is not a "/": "**/" right after a group is plain.
      seg_start = false;
      ++i;
    } else if (c == '*') {
      std::size_t run = 0;
      while (i < p.size() && p[i] == '*') ++run, ++i;
      if (run >= 2 && seg_start && i < p.size() && p[i] == '/') {
        out.push_back({Token::OptSegs});
        ++i;
        seg_start = true;
      } else {
        out.push_back({Token::Star});
        seg_start = false;
      }
    } else if (c == '?') {
      out.push_back({Token::Any});
      seg_start = false;
      ++i;
    } else if (c == '[') {
      Token t{Token::Class};
      ++i;
      // After an optional '!' or '^', a ']' in first place is a member, so "[]a]" holds ']' and
      // 'a' while "[]" runs off the end and is rejected.
      if (i < p.size() && (p[i] == '!' || p[i] == '^')) t.negated = true, ++i;
      bool first = true;
      while (true) {
        if (i >= p.size()) return std::nullopt;
        if (p[i] == ']' && !first) break;
        first = false;
        auto read = [&]() -> std::optional<char> {
          if (p[i] == '\\') {
            if (i + 1 >= p.size()) return std::nullopt;
            i += 2;
            return p[i - 1];
          }
          return p[i++];
        };
        auto lo = read();
        if (!lo) return std::nullopt;
        char hi = *lo;
        // A '-' directly before ']' is literal: "[a-]" holds 'a' and '-'.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
          ++i;
          auto h = read();
          if (!h) return std::nullopt;
          hi = *h;
          // A reversed range such as "[b-a]" rejects the whole pattern.
          if (hi < *lo) return std::nullopt;
        }
        t.ranges.push_back({*lo, hi});
      }
      ++i;
      out.push_back(t);
      seg_start = false;
    } else {
      out.push_back({Token::Lit, c});
      seg_start = c == '/';
      ++i;
    }
  }
  return out;
}

// Plain recursive backtracking, exponential in the worst case but cheap for at most five pieces
// and paths of at most eight bytes.
bool match_tokens(const std::vector<Token>& t, std::size_t ti, std::string_view s, std::size_t si) {
  if (ti == t.size()) return si == s.size();
  const Token& k = t[ti];
  switch (k.kind) {
    case Token::Lit:
      return si < s.size() && s[si] == k.c && match_tokens(t, ti + 1, s, si + 1);
    case Token::Any:
      return si < s.size() && match_tokens(t, ti + 1, s, si + 1);
    case Token::Star:
      for (std::size_t j = si; j <= s.size(); ++j)
        if (match_tokens(t, ti + 1, s, j)) return true;
      return false;
    case Token::OptSegs:
      // Zero segments are tried first, then matching resumes just after each later '/'.
      if (match_tokens(t, ti + 1, s, si)) return true;
      for (std::size_t j = si; j < s.size(); ++j)
        if (s[j] == '/' && match_tokens(t, ti + 1, s, j + 1)) return true;
      return false;
    case Token::Class: {
      if (si >= s.size()) return false;
      bool in = false;
      for (auto [lo, hi] : k.ranges) in = in || (s[si] >= lo && s[si] <= hi);
      return in != k.negated && match_tokens(t, ti + 1, s, si + 1);
    }
  }
  return false;
}

// Expands the one level of brace groups into plain patterns; nothing when
// the pattern is malformed.
std::optional<std::vector<std::string>> expand(std::string_view p) {
  // Every literal is appended to each prefix in out, and each brace group multiplies the prefixes
  // by its alternatives: "{a,b}x" yields two patterns with each alternative wrapped in the
  // markers. A '}' outside a group is an ordinary character.
  std::vector<std::string> out{""};
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::nullopt;
      for (auto& o : out) o.append(p.substr(i, 2));
      i += 2;
    } else if (c == '[') {
      // Copy the class whole so braces inside it stay literal.
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      bool first = true;
      while (j < p.size() && (p[j] != ']' || first)) {
        if (p[j] == '\\') ++j;
        ++j;
        first = false;
      }
      if (j >= p.size()) return std::nullopt;
      for (auto& o : out) o.append(p.substr(i, j + 1 - i));
      i = j + 1;
    } else if (c == '{') {
      // Alternatives start as one empty string and each ',' opens another, so "{a/,}" yields "a/"
      // and the empty alternative.
      std::vector<std::string> alts{""};
      std::size_t j = i + 1;
      while (true) {
        if (j >= p.size()) return std::nullopt;
        // Only one level of braces is allowed; "{a,{b}}" is rejected.
        if (p[j] == '{') return std::nullopt;
        if (p[j] == '}') break;
        if (p[j] == ',') {
          alts.emplace_back();
          ++j;
        } else if (p[j] == '\\') {
          if (j + 1 >= p.size()) return std::nullopt;
          alts.back().append(p.substr(j, 2));
          j += 2;
        } else if (p[j] == '[') {
          // A class inside a group is copied whole, so commas and braces in it stay literal.
          std::size_t k = j + 1;
          if (k < p.size() && (p[k] == '!' || p[k] == '^')) ++k;
          bool first = true;
          while (k < p.size() && (p[k] != ']' || first)) {
            if (p[k] == '\\') ++k;
            ++k;
            first = false;
          }
          if (k >= p.size()) return std::nullopt;
          alts.back().append(p.substr(j, k + 1 - j));
          j = k + 1;
        } else {
          alts.back() += p[j++];
        }
      }
      std::vector<std::string> next;
      for (const auto& o : out)
        for (const auto& a : alts) next.push_back(o + kGroupStart + a + kAfterGroup);
      out = std::move(next);
      i = j + 1;
    } else {
      for (auto& o : out) o += c;
      ++i;
    }
  }
  return out;
}

// Nothing for a rejected pattern; otherwise whether it matches the path.
std::optional<bool> reference_match(std::string_view pattern, std::string_view path) {
  // A pattern is rejected if expansion fails or any alternative fails to tokenize; otherwise it
  // matches if any alternative does.
  auto patterns = expand(pattern);
  if (!patterns) return std::nullopt;
  bool any = false;
  for (const auto& p : *patterns) {
    auto tokens = tokenize(p);
    if (!tokens) return std::nullopt;
    any = any || match_tokens(*tokens, 0, path, 0);
  }
  return any;
}

TEST(GlobDifferential, TranslationAgreesWithBacktrackingMatcher) {
  // Malformed pieces (a lone '[', '{' or backslash, a reversed range, nested braces) are mixed in
  // so rejection is compared as well as matching.
  const char* const pieces[] = {"a", "b", "/", ".", "*", "**", "?", "[ab]", "[!a]", "[a-b]", "[^/]", "[]a]",
                                "{a,b}", "{a/,}", "{**/a,b}", "\\*", "\\{", "}", ",", "[", "{", "\\", "**/",
                                "[.-/]", "[b-a]", "{a,{b}}"};
  // The path alphabet holds glob metacharacters so literal and escaped matching of them is
  // exercised.
  const std::string alphabet = "ab/.*{},]";
  // A fixed seed makes any failure reproducible.
  std::mt19937 rng(20261216);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t valid = 0, matched = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    for (std::size_t k = 0, n = 1 + pick(5); k < n; ++k) pattern += pieces[pick(std::size(pieces))];
    auto compiled = compile_glob(pattern);
    // The reference on an empty path tells validity alone, since its result is empty only for a
    // rejected pattern.
    auto expect_valid = reference_match(pattern, "").has_value();
    ASSERT_EQ(compiled.has_value(), expect_valid) << pattern;
    if (!compiled) continue;
    ++valid;
    for (int q = 0; q < 20; ++q) {
      std::string path;
      for (std::size_t k = 0, n = pick(9); k < n; ++k) path += alphabet[pick(alphabet.size())];
      bool expected = *reference_match(pattern, path);
      matched += expected;
      ASSERT_EQ(glob_matches_path(*compiled, path), expected) << pattern << " vs " << path;
    }
  }
  // The generator must exercise both outcomes, not just rejections.
  EXPECT_GT(valid, 1000u);
  EXPECT_GT(matched, 1000u);
}

}  // namespace
}  // namespace quarn
