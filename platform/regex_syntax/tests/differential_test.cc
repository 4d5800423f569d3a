// The tree against RE2 itself: random patterns from a small grammar and from
// metacharacter soup, with random texts. Whatever RE2 matches fully, the tree
// must match, with a length inside its bounds; what RE2 refuses, the parser
// must refuse. Seeds are fixed.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/regex_syntax/src/match.h"
#include "platform/regex_syntax/src/parse.h"
#include "platform/text/src/utf8.h"

namespace regex_syntax {
namespace {

std::string utf8(uint32_t cp) {
  std::string s;
  text::append_utf8(s, static_cast<char32_t>(cp));
  return s;
}

// Writes any value as \x{...} in uppercase hex; the largest, \x{10FFFF}, takes 10 characters plus
// the terminator, within the 16-byte buffer.
std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "\\x{%X}", v);
  return buf;
}

// multi_line is not passed on, and no option set in this file turns it on. Logging is off because
// noise patterns are refused constantly.
RE2::Options re2_options(const ParseOptions& o) {
  RE2::Options r;
  r.set_log_errors(false);
  r.set_encoding(o.encoding == Encoding::Latin1 ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
  r.set_case_sensitive(!o.case_insensitive);
  r.set_dot_nl(o.dot_nl);
  r.set_literal(o.literal);
  return r;
}

// The tree written back as a plain pattern, so RE2 can judge the tree
// without trusting our own matcher.
std::string to_pattern(const Node& n, Encoding enc) {
  auto join = [&](const char* sep) {
    std::string out = "(?:";
    for (size_t i = 0; i < n.children.size(); ++i) {
      if (i != 0) out += sep;
      out += to_pattern(n.children[i], enc);
    }
    return out + ")";
  };
  switch (n.kind) {
    case NodeKind::Empty: return "(?:)";
    case NodeKind::Literal: {
      std::string out;
      for (size_t i = 0; i < n.literal.size();) {
        if (enc == Encoding::Latin1) {
          out += hex(static_cast<unsigned char>(n.literal[i++]));
          continue;
        }
        text::CodePoint cp = text::decode(n.literal, i);
        out += hex(cp.value);
        i += cp.length;
      }
      return out;
    }
    case NodeKind::Class: {
      const CharClass& c = n.char_class;
      // An empty class is written as the complement of the whole unit, which RE2 accepts and which
      // matches nothing.
      if (c.empty()) return enc == Encoding::Latin1 ? "[^\\x00-\\xFF]" : "[^\\x00-\\x{10FFFF}]";
      if (c.unit() == ClassUnit::Byte && enc == Encoding::Utf8) {
        EXPECT_EQ(c, CharClass::all(ClassUnit::Byte)) << "only \\C makes bytes in UTF-8";
        return "\\C";
      }
      std::string out = "[";
      for (const ClassRange& r : c.ranges()) out += hex(r.lo) + "-" + hex(r.hi);
      return out + "]";
    }
    case NodeKind::Look: {
      // The table is indexed by n.look's numeric value, so its order must follow the order of the
      // Look enumerators.
      static const char* kForms[] = {"(?m:^)", "(?m:$)", "\\A", "\\z", "\\b", "\\B"};
      return kForms[static_cast<int>(n.look)];
    }
    case NodeKind::Repeat: {
      // Every repetition is written in the counted form {min,} or {min,max}. Laziness is dropped,
      // since it cannot change whether a full match exists.
      std::string out = "(?:" + to_pattern(n.children[0], enc) + "){" + std::to_string(n.rep_min) + ",";
      if (n.rep_max) out += std::to_string(*n.rep_max);
      return out + "}";
    }
    case NodeKind::Capture: return "(" + to_pattern(n.children[0], enc) + ")";
    case NodeKind::Concat: return join("");
    case NodeKind::Alternate: return join("|");
  }
  // Reached only for a kind outside the switch; the empty pattern is the fallback.
  return {};
}

// Texts are built from these: ASCII, multi-byte characters, case variants
// outside ASCII (Kelvin sign, long s), and malformed UTF-8.
const std::vector<std::string> kAtoms = {
    "a", "b", "A", "B", "k", "K", "s", "S", "_", "0", "9", " ", "\n", "-", ".", "[", "]", "{", "}", "\\",
    "\xC3\xA9", "\xC3\x89", "\xE2\x84\xAA", "\xC5\xBF", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xED\xA0\x80",
    "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xC3", "\t",
};

struct Piece {
  std::string pattern;
  std::vector<std::string> samples;  // texts likely, not certain, to match
};

// All randomness comes from one seeded mt19937_64, so a given seed always yields the same patterns
// and texts, and a failure can be replayed.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // Uniform over 0..n-1; n must be at least 1.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  // One branch 75% of the time, otherwise 2 or 3. An empty branch appears only among several, and
  // its sample is the empty text.
  Piece expr(int depth) {
    int branches = chance(75) ? 1 : 2 + static_cast<int>(pick(2));
    Piece out;
    for (int i = 0; i < branches; ++i) {
      Piece b = (chance(8) && branches > 1) ? Piece{"", {""}} : concat(depth);
      if (i != 0) out.pattern += '|';
      out.pattern += b.pattern;
      out.samples.insert(out.samples.end(), b.samples.begin(), b.samples.end());
    }
    return out;
  }

  // Each of the four samples picks one sample from every part in order, so texts follow the shape
  // of the pattern.
  Piece concat(int depth) {
    Piece out;
    if (chance(10)) out.pattern += kInline[pick(std::size(kInline))];
    size_t n = 1 + pick(4);
    std::vector<Piece> parts;
    for (size_t i = 0; i < n; ++i) parts.push_back(repeat(depth));
    for (const Piece& p : parts) out.pattern += p.pattern;
    for (int s = 0; s < 4; ++s) {
      std::string t;
      for (const Piece& p : parts) t += p.samples[pick(p.samples.size())];
      out.samples.push_back(t);
    }
    return out;
  }

  // kMin gives, index by index, the least count each entry of kOps allows. Samples use kMin or
  // kMin + 1 copies, so "{0}" can yield one copy that does not match; samples are likely, not
  // certain, to match.
  Piece repeat(int depth) {
    Piece a = atom(depth);
    if (!chance(35)) return a;
    static const char* kOps[] = {"*", "+", "?", "{0}", "{1}", "{2}", "{3}", "{0,}", "{2,}", "{0,1}", "{1,3}",
                                 "{2,3}"};
    static const int kMin[] = {0, 1, 0, 0, 1, 2, 3, 0, 2, 0, 1, 2};
    size_t op = pick(std::size(kOps));
    Piece out{"(?:" + a.pattern + ")" + kOps[op] + (chance(25) ? "?" : ""), {}};
    // Bare atoms repeat without the group when they are single characters.
    if (a.pattern.size() == 1 && chance(50)) out.pattern = a.pattern + kOps[op];
    for (int s = 0; s < 3; ++s) {
      std::string t;
      for (int k = kMin[op] + static_cast<int>(pick(2)); k > 0; --k) t += a.samples[pick(a.samples.size())];
      out.samples.push_back(t);
    }
    return out;
  }

  Piece atom(int depth) {
    // Kinds 6 and 7, which reach the group case, are possible only while depth is above 0, so
    // expr(2) nests at most two groups deep.
    size_t kind = pick(depth > 0 ? 8 : 6);
    switch (kind) {
      case 0:
      case 1: return kLiterals[pick(std::size(kLiterals))];
      case 2:
      case 3: return kClasses[pick(std::size(kClasses))];
      case 4: return kSpecials[pick(std::size(kSpecials))];
      case 5: {
        const Piece& a = kLiterals[pick(std::size(kLiterals))];
        const Piece& b = kLiterals[pick(std::size(kLiterals))];
        // The sample joins the first sample of each literal, which matches their concatenation.
        return {a.pattern + b.pattern, {a.samples[0] + b.samples[0]}};
      }
      default: {
        static const char* kOpen[] = {"(",    "(?:",  "(?P<g>", "(?i:",  "(?s:",
                                      "(?m:", "(?-i:", "(?U:",  "(?i-s:"};
        Piece inner = expr(depth - 1);
        return {kOpen[pick(std::size(kOpen))] + inner.pattern + ")", inner.samples};
      }
    }
  }

  // Metacharacter soup: mostly invalid, sometimes a pattern nobody would write.
  std::string noise() {
    static const char* kBits[] = {"(", ")", "[", "]", "{", "}", "*", "+", "?", "|", "^", "$", "\\", ".",
                                  "-", ":", "P<", ">", "!", "=", "a", "b", "1", "2", ",", "i", "s", "m",
                                  "U", "d", "p", "x", "Q", "E", "C", "z", "0", "{2}", "{1,2}", "[:", ":]",
                                  "alpha", "^", "\xC3\xA9", "\xFF", "\\x{", "L", "#", " ", "_", "k"};
    std::string p;
    for (size_t n = 1 + pick(8); n > 0; --n) p += kBits[pick(std::size(kBits))];
    return p;
  }

  // Zero to five atoms, possibly including malformed UTF-8.
  std::string random_text() {
    std::string t;
    for (size_t n = pick(6); n > 0; --n) t += kAtoms[pick(kAtoms.size())];
    return t;
  }

  // Inserts, deletes or replaces one atom-sized piece at a random point; an empty text changes
  // only by insertion. Deleting a single byte can split a multi-byte character.
  std::string mutate(std::string t) {
    size_t at = t.empty() ? 0 : pick(t.size() + 1);
    switch (pick(3)) {
      case 0: t.insert(at, kAtoms[pick(kAtoms.size())]); break;
      case 1:
        if (!t.empty()) t.erase(std::min(at, t.size() - 1), 1);
        break;
      default:
        if (!t.empty()) t.replace(std::min(at, t.size() - 1), 1, kAtoms[pick(kAtoms.size())]);
    }
    return t;
  }

 private:
  static inline const char* kInline[] = {"(?i)", "(?s)", "(?m)", "(?-i)", "(?U)"};
  static inline const Piece kLiterals[] = {
      {"a", {"a", "A"}},        {"b", {"b"}},           {"k", {"k", "K", "\xE2\x84\xAA"}},
      {"s", {"s", "\xC5\xBF"}}, {"A", {"A", "a"}},      {"_", {"_"}},
      {"0", {"0"}},             {"-", {"-"}},           {" ", {" "}},
      {"\xC3\xA9", {"\xC3\xA9", "\xC3\x89"}},           {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},
      {"\\.", {"."}},           {"\\*", {"*"}},         {"\\\\", {"\\"}},
      {"\\[", {"["}},           {"\\{", {"{"}},         {"\\n", {"\n"}},
      {"\\t", {"\t"}},          {"\\x61", {"a"}},       {"\\x{e9}", {"\xC3\xA9", "\xE9"}},
      {"\\x{1F600}", {"\xF0\x9F\x98\x80"}},             {"\\141", {"a"}},
      {"\\x{212A}", {"\xE2\x84\xAA", "k"}},             {"\\_", {"_"}},
      {"\\ ", {" "}},           {"\\xff", {"\xFF", "\xC3\xBF"}},
      {"{", {"{"}},             {"a{,2}", {"a{,2}"}},   {"]", {"]"}},
  };
  static inline const Piece kClasses[] = {
      {"[ab]", {"a", "b", "B"}},
      {"[^a]", {"b", "\n", "\xC3\xA9", "\xFF", "\xED\xA0\x80"}},
      {"[a-c]", {"b", "C"}},
      {"[^\\n]", {"a", "\n"}},
      {"[[:alpha:]]", {"k", "\xC3\xA9"}},
      {"[[:^digit:]]", {"a", "0", "\xC3\xA9"}},
      {"[\\d_]", {"_", "5"}},
      {"[\xC3\xA9-\xC5\xBF]", {"\xC3\xA9", "\xC5\xBF", "\xC3\x89"}},
      {"[^\xC3\xA9]", {"\xC3\xA9", "e", "\xC3"}},
      {"[\\x{80}-\\x{10FFFF}]", {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80"}},
      {"[\\x{100}-\\x{10FFFF}]", {"\xE0\x80\x80", "\xED\xA0\x80", "\xC5\xBF"}},
      {"[a-]", {"-", "a"}},
      {"[]a]", {"]"}},
      {"[k]", {"K", "\xE2\x84\xAA"}},
      {"[\\w-]", {"-", "k"}},
      {"[^[:space:]k]", {"k", "K", " ", "\xE2\x84\xAA"}},
      {"[[:upper:][:digit:]]", {"A", "a", "1"}},
      {"[^\\x00-\\x{10FFFF}]", {"a"}},
      {"[\\x00-\\x{10FFFF}]", {"\xF4\x90\x80\x80", "\xFF"}},
      {"\\d", {"1"}},
      {"\\D", {"a", "\n"}},
      {"\\s", {" ", "\n", "\v"}},
      {"\\S", {"a", "\xFF"}},
      {"\\w", {"k", "\xE2\x84\xAA", "\xC5\xBF"}},
      {"\\W", {"-", "\xE2\x84\xAA", "k"}},
      {".", {"a", "\n", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80", "\xFF"}},
      {"\\C", {"\xFF", "a", "\xC3"}},
      {"\\pL", {"a"}},
      {"\\PL", {"1"}},
      {"\\p{Any}", {"a", "\xED\xA0\x80"}},
      {"[\\P{Any}a]", {"a"}},
      {"[^\\pLa]", {"a", "1"}},
  };
  static inline const Piece kSpecials[] = {
      {"^", {""}},   {"$", {""}},           {"\\A", {""}},     {"\\z", {""}},
      {"\\b", {""}}, {"\\B", {""}},         {"\\Qa.b\\E", {"a.b"}}, {"\\Q*\\E", {"*"}},
      {"(?:)", {""}}, {"()", {""}},
  };

  std::mt19937_64 rng_;
};

// Patterns containing these get only the one-way check in check(), since for them the tree may
// match more than RE2.
bool approximated(std::string_view pattern) {
  // \pL and friends stand for every character in the tree.
  return pattern.find("\\pL") != std::string_view::npos || pattern.find("\\PL") != std::string_view::npos;
}

// literal is turned on separately in LiteralOptionAgrees.
const ParseOptions kOptionSets[] = {
    {},
    {.case_insensitive = true},
    {.encoding = Encoding::Latin1},
    {.encoding = Encoding::Latin1, .case_insensitive = true},
    {.dot_nl = true},
};

struct Tally {
  int patterns = 0;
  int re2_matches = 0;
};

// Checks one pattern; `grammar` patterns must also parse when RE2 takes them.
void check(const std::string& pattern, const ParseOptions& options, const std::vector<std::string>& texts,
           bool grammar, Tally& tally) {
  // RE2 is the reference; the tree is checked both through full_match and through its RE2-compiled
  // rewrite from to_pattern.
  RE2 re(pattern, re2_options(options));
  auto tree = parse(pattern, options);
  std::string where = testing::PrintToString(pattern) +
                      (options.encoding == Encoding::Latin1 ? " latin1" : "") +
                      (options.case_insensitive ? " (?i)" : "") + (options.dot_nl ? " (?s)" : "");
  // gtest evaluates the streamed message only when the expectation fails, that is when tree holds
  // a value, so tree->root is safe to read there.
  if (!re.ok()) {
    EXPECT_FALSE(tree.has_value()) << where << " is refused by RE2 (" << re.error() << ") but gave "
                                   << to_string(tree->root);
    return;
  }
  if (!tree) {
    // A parse failure on a pattern RE2 accepts is allowed only when it is not Invalid, and for
    // grammar patterns it is not allowed at all.
    EXPECT_NE(tree.error().kind, FailureKind::Invalid) << where << ": " << tree.error().message;
    if (grammar) ADD_FAILURE() << where << " is not read: " << tree.error().message;
    return;
  }
  ++tally.patterns;
  // Compiled with the encoding alone, because case folding and dot handling are already resolved
  // into the tree's classes and must not be applied a second time.
  RE2 canonical(to_pattern(tree->root, options.encoding), re2_options({.encoding = options.encoding}));
  ASSERT_TRUE(canonical.ok()) << where << ": " << canonical.error();
  bool exact = !approximated(pattern);
  const Node& root = tree->root;
  for (const std::string& t : texts) {
    bool want = RE2::FullMatch(t, re);
    bool mine = full_match(root, t);
    bool written = RE2::FullMatch(t, canonical);
    std::string on = where + " on " + testing::PrintToString(t) + " tree " + to_string(root);
    if (want) {
      ++tally.re2_matches;
      EXPECT_TRUE(root.can_match) << on;
      // t.size() counts bytes, so these bounds check that min_len and max_len are byte lengths.
      EXPECT_GE(t.size(), root.min_len) << on;
      if (root.max_len) {
        EXPECT_LE(t.size(), *root.max_len) << on;
      }
      EXPECT_TRUE(mine) << on;
      EXPECT_TRUE(written) << on;
    } else if (exact) {
      EXPECT_FALSE(mine) << on << ": the tree claims more than RE2 matches";
      EXPECT_FALSE(written) << on << ": the tree claims more than RE2 matches";
    }
  }
}

TEST(RegexDifferential, GrammarPatternsAgreeWithRe2) {
  // 2500 patterns, each tested on its samples, one mutation of each sample and 8 random texts; the
  // loop stops at the first failure to keep the output short.
  Generator gen(0x5eed'2024);
  Tally tally;
  for (int i = 0; i < 2500; ++i) {
    Piece p = gen.expr(2);
    std::vector<std::string> texts = p.samples;
    // n is fixed before the loop, so mutations are not themselves mutated again.
    for (size_t k = 0, n = texts.size(); k < n; ++k) texts.push_back(gen.mutate(texts[k]));
    for (int k = 0; k < 8; ++k) texts.push_back(gen.random_text());
    check(p.pattern, kOptionSets[gen.pick(std::size(kOptionSets))], texts, true, tally);
    if (testing::Test::HasFailure()) break;
  }
  // The grammar must reach matches often enough for the checks to bite.
  EXPECT_GT(tally.patterns, 2000);
  EXPECT_GT(tally.re2_matches, 5000);
}

TEST(RegexDifferential, NoiseIsRefusedOrAgrees) {
  // Noise is checked with grammar set to false, so non-Invalid parse failures on patterns RE2
  // accepts are tolerated.
  Generator gen(0xbad'5eed);
  Tally tally;
  for (int i = 0; i < 20000; ++i) {
    std::string p = gen.noise();
    std::vector<std::string> texts;
    for (int k = 0; k < 6; ++k) texts.push_back(gen.random_text());
    check(p, kOptionSets[gen.pick(std::size(kOptionSets))], texts, false, tally);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(tally.patterns, 1000);
}

TEST(RegexDifferential, LiteralOptionAgrees) {
  Generator gen(0x1173'4a1);
  Tally tally;
  for (int i = 0; i < 500; ++i) {
    std::string p = gen.noise();
    ParseOptions o = kOptionSets[gen.pick(std::size(kOptionSets))];
    o.literal = true;
    // Under the literal option the pattern text is itself one of the texts, so most runs add to
    // re2_matches.
    check(p, o, {p, gen.mutate(p), gen.random_text()}, false, tally);
  }
  EXPECT_GT(tally.re2_matches, 300);
}

TEST(RegexDifferential, SizeLimitIsBelowRe2s) {
  // Each pattern lies just past what RE2 compiles; the parser must have
  // given up by then.
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Built from repeated pieces; every case has to be refused by RE2 and also by the parser, with
  // TooLarge.
  const std::string cases[] = {
      "\\pL{449}", times("[^a]{1000}", 67), times(".{1000}", 67), "(?:" + times("a", 700) + "){1000}",
  };
  for (const std::string& p : cases) {
    RE2 re(p, re2_options({}));
    ASSERT_FALSE(re.ok()) << p.substr(0, 40) << " is compiled by RE2; the case no longer tests the limit";
    auto tree = parse(p);
    ASSERT_FALSE(tree.has_value()) << p.substr(0, 40);
    EXPECT_EQ(tree.error().kind, FailureKind::TooLarge) << p.substr(0, 40);
  }
}

// Every code point worth telling apart: ASCII, Latin-1, the edges of each
// UTF-8 length, surrogates, and a spread across the rest.
std::vector<uint32_t> probe_points() {
  std::vector<uint32_t> points;
  for (uint32_t c = 0; c < 0x300; ++c) points.push_back(c);
  for (uint32_t c : {0x7FFu, 0x800u, 0xD7FFu, 0xD800u, 0xDFFFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu,
                     0x212Au, 0x1E9Eu, 0x3C2u, 0x3A3u, 0x1F600u})
    points.push_back(c);
  // c stays within 32 bits: the last step goes from at most kMaxCodePoint to just past it and ends
  // the loop.
  for (uint32_t c = 0x300; c <= kMaxCodePoint; c += 613) points.push_back(c);
  return points;
}

// Random bracket classes, sometimes negated or case-folded. For each probe point, RE2's verdict
// must equal contains(), and each member's bytes must agree with the class's byte facts.
TEST(RegexDifferential, ClassMembersAndByteFactsAgreeWithRe2) {
  const std::vector<uint32_t> points = probe_points();
  Generator gen(0xc1a55);
  static const char* kItems[] = {"a", "k", "s", "z", "-", "\\d", "\\W", "\\s", "[:alpha:]", "[:^punct:]",
                                 "[:xdigit:]", "\\x{e9}", "\\x{100}-\\x{17f}", "\\x{800}-\\x{FFFF}",
                                 "\\x{10000}-\\x{10FFFF}", "\\x{D800}-\\x{DFFF}", "\\n", "\xC3\xA9",
                                 "\\x00-\\x1f", "A-Z", "^", "\\]", "\\\\"};
  int checked = 0;
  for (int i = 0; i < 120; ++i) {
    std::string p = gen.chance(30) ? "(?i)" : "";
    p += gen.chance(40) ? "[^" : "[";
    for (size_t n = 1 + gen.pick(3); n > 0; --n) p += kItems[gen.pick(std::size(kItems))];
    p += "]";
    ParseOptions o{.encoding = gen.chance(25) ? Encoding::Latin1 : Encoding::Utf8};
    RE2 re(p, re2_options(o));
    auto tree = parse(p, o);
    if (!re.ok()) {
      EXPECT_FALSE(tree.has_value()) << p;
      continue;
    }
    ASSERT_TRUE(tree.has_value()) << p << ": " << tree.error().message;
    ASSERT_EQ(tree->root.kind, NodeKind::Class) << p;
    const CharClass& cls = tree->root.char_class;
    for (uint32_t cp : points) {
      // A break is enough here because every point after 0xFF in probe_points is larger still.
      if (o.encoding == Encoding::Latin1 && cp > 0xFF) break;
      // In Latin-1 the text is the single byte itself; in UTF-8 it is the encoded code point.
      std::string t = o.encoding == Encoding::Latin1 ? std::string(1, static_cast<char>(cp)) : utf8(cp);
      bool want = RE2::FullMatch(t, re);
      EXPECT_EQ(cls.contains(cp), want) << p << " at U+" << std::hex << cp;
      if (!want) continue;
      ++checked;
      EXPECT_GE(t.size(), cls.min_len()) << p;
      EXPECT_LE(t.size(), cls.max_len()) << p;
      for (unsigned char b : t) {
        // ascii_set is checked only for single-byte ASCII texts, where that byte is the whole
        // member.
        if (b < 0x80 && t.size() == 1) {
          EXPECT_TRUE(cls.ascii_set().test(b)) << p;
        }
        if (b >= 0x80) {
          EXPECT_TRUE(cls.can_match_non_ascii()) << p;
        }
        if (b < 32 || b > 126) {
          EXPECT_TRUE(cls.can_match_outside(32, 126)) << p;
        }
      }
    }
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(checked, 10000);
}

TEST(RegexDifferential, CaseFoldingHoldsEveryVariantRe2Accepts) {
  // Every code point with case variants, one per line; for each, RE2's
  // matches of (?i)c over that text must all be members of our class.
  icu::UnicodeSet domain;
  UErrorCode status = U_ZERO_ERROR;
  domain.applyIntPropertyValue(UCHAR_CHANGES_WHEN_CASEMAPPED, 1, status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Closing over case-insensitivity adds every variant; multi-character strings from that closure
  // are dropped, so only single code points remain.
  domain.closeOver(USET_CASE_INSENSITIVE);
  domain.removeAllStrings();
  std::vector<uint32_t> cased;
  std::string text;
  for (int32_t r = 0; r < domain.getRangeCount(); ++r)
    for (UChar32 c = domain.getRangeStart(r); c <= domain.getRangeEnd(r); ++c) {
      cased.push_back(static_cast<uint32_t>(c));
      text += utf8(static_cast<uint32_t>(c)) + "\n";
    }
  ASSERT_GT(cased.size(), 2000u);
  size_t variants = 0;
  for (uint32_t c : cased) {
    std::string p = "(?i)" + hex(c);
    auto tree = parse(p);
    ASSERT_TRUE(tree.has_value()) << p;
    // A character whose only variants are strings (U+0130) stays a literal.
    const Node& root = tree->root;
    ASSERT_TRUE(root.kind == NodeKind::Class || root.kind == NodeKind::Literal) << p;
    // The capture makes FindAndConsume fill m with each match, moving through the
    // newline-separated text.
    RE2 re("(" + p + ")", re2_options({}));
    re2::StringPiece in(text);
    re2::StringPiece m;
    while (RE2::FindAndConsume(&in, re, &m)) {
      std::string_view got(m.data(), m.size());
      // The match is one character of the text, so its first code point identifies it.
      uint32_t cp = text::decode(got, 0).value;
      bool held = root.kind == NodeKind::Class ? root.char_class.contains(cp) : root.literal == got;
      EXPECT_TRUE(held) << p << " lacks U+" << std::hex << cp;
      ++variants;
    }
  }
  // Each character matches at least itself, and many also match a variant, so the total must
  // exceed the number of characters.
  EXPECT_GT(variants, cased.size());
}

}  // namespace
}  // namespace regex_syntax
