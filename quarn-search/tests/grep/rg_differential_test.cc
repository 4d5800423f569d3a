// Differential test against ripgrep on a generated tree (fixed seed): with
// no page limit and no budget, both must report the same (path, line) pairs
// for literal and regular-expression searches.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "quarn-search/src/grep/driver.h"
#include "quarn-search/tests/grep/grep_fixture.h"

namespace quarn {
namespace {

using Hits = std::set<std::pair<std::string, std::uint64_t>>;

// rg is run through the shell; a zero exit means it can be started, and otherwise the tests skip.
bool have_rg() { return std::system("rg --version > /dev/null 2>&1") == 0; }

// Wraps s in single quotes and turns each inner quote into '\'' (close, escape, reopen), so a'b
// becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Hits run_rg(const std::filesystem::path& dir, const std::string& flags, const std::string& pattern) {
  // -uuu drops ignore-file, hidden-file and binary filtering so rg reads every file the table
  // holds. -n with --with-filename and --no-heading prints path:line:text for each hit.
  std::string cmd = "cd " + shell_quote(dir.string()) + " && rg --no-config -uuu -j 4 -n --no-heading " +
                    "--with-filename " + flags + " -e " + shell_quote(pattern) + " .";
  Hits hits;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return hits;
  std::string line;
  char buf[4096];
  // fgets stops at 4095 bytes, so pieces gather in line until a newline ends the record.
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    std::size_t a = line.find(':');
    // The line number lies between the first two colons; the generated paths hold no colon, though
    // the matched text after them may.
    std::size_t b = line.find(':', a + 1);
    std::string path = line.substr(0, a);
    // Searching "." makes rg print ./dir0/file0.txt, so the prefix is cut to match the table's
    // relative paths.
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    hits.emplace(path, std::stoull(line.substr(a + 1, b - a - 1)));
    line.clear();
  }
  ::pclose(pipe);
  return hits;
}

class RgDifferential : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    table_ = new greptest::GrepTable();
    // A fixed seed makes the same tree on every run, so a disagreement can be reproduced.
    std::mt19937 rng(20261216);
    const std::vector<std::string> words = {
        "alpha", "Alpha", "ALPHA", "beta", "gamma_ray", "delta", "omega_7", "alpha_3", "quest", "quit",
        "quaint", "x(1)", "a.b", "Bar_baz", "bar_BAZ", "zed", "zedd", "foo", "foobar", "123", "4567",
        "  ", "\t", "{", "}", "//", "[x]", "$y", "a+b", "tail"};
    for (int f = 0; f < 60; ++f) {
      std::string content;
      int lines = 20 + static_cast<int>(rng() % 200);
      for (int l = 0; l < lines; ++l) {
        // Zero words give empty lines, which "^$" needs; the words vary in case and hold regex
        // metacharacters.
        int n = static_cast<int>(rng() % 9);
        for (int w = 0; w < n; ++w) {
          if (w > 0) content += ' ';
          content += words[rng() % words.size()];
        }
        // About one line in 13 ends in CRLF, so both tools must treat the carriage return alike.
        content += rng() % 13 == 0 ? "\r\n" : "\n";
      }
      // Files 0, 7, ..., 56 end without a final newline, so that last line must still be counted.
      if (f % 7 == 0) content += "last line without newline alpha";
      table_->add("dir" + std::to_string(f % 5) + "/file" + std::to_string(f) + ".txt", content);
    }
    table_->finish();
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }

  Hits ours(const std::string& text, GrepMode mode, bool ignore_case) {
    GrepOptions o = greptest::all_matches(mode);
    // Every ignore_case text here is all lower case, so smart case ignores case exactly where rg
    // gets -i.
    o.smart_case = ignore_case;
    GrepResult r = grep_search(table_->inputs(), query::parse_grep_query(text), o);
    EXPECT_FALSE(r.regex_fallback_error.has_value()) << text;
    Hits hits;
    // m.file_index picks the file in r.files, and path_of maps it back to the relative path rg
    // prints.
    for (const GrepMatch& m : r.matches) hits.emplace(table_->path_of(r.files.at(m.file_index)), m.line_number);
    return hits;
  }

  static greptest::GrepTable* table_;
};

greptest::GrepTable* RgDifferential::table_ = nullptr;

TEST_F(RgDifferential, LiteralSearchesAgree) {
  if (!have_rg()) GTEST_SKIP() << "rg is not installed";
  struct Case {
    const char* text;
    bool ignore_case;
  } cases[] = {
      {"alpha", false}, {"alpha", true}, {"Bar_baz", false}, {"bar_baz", true}, {"x(1)", false},
      {"a.b", false},   {"zed", false},  {"[x] $y", false},  {"omega_7 quit", false}, {"nothing here", false},
  };
  for (const Case& c : cases) {
    // -F takes the text literally, and -s makes case count explicitly.
    Hits want = run_rg(table_->base(), c.ignore_case ? "-F -i" : "-F -s", c.text);
    Hits got = ours(c.text, GrepMode::PlainText, c.ignore_case);
    // The size check shows how far the sets differ before the set comparison.
    EXPECT_EQ(got.size(), want.size()) << c.text << (c.ignore_case ? " (any case)" : "");
    EXPECT_TRUE(got == want) << c.text << (c.ignore_case ? " (any case)" : "");
    if (std::string(c.text) == "alpha") {
      // Guards against both sides finding nothing, which would agree vacuously.
      EXPECT_GT(got.size(), 100u);
    }
  }
}

TEST_F(RgDifferential, RegexSearchesAgree) {
  if (!have_rg()) GTEST_SKIP() << "rg is not installed";
  struct Case {
    const char* pattern;
    bool ignore_case;
  } cases[] = {
      {"qu[a-z]+t", false},  {"^delta", false},       {"[0-9]{3}$", false}, {"(alpha|omega)_[0-9]", false},
      {"\\bzed\\b", false},  {"foo(bar)? tail", false}, {"alph[a-z]", true},    {"a\\+b|\\$y", false},
      {"^$", false},         {"e{2,}", false},
  };
  for (const Case& c : cases) {
    Hits want = run_rg(table_->base(), c.ignore_case ? "-i" : "-s", c.pattern);
    Hits got = ours(c.pattern, GrepMode::Regex, c.ignore_case);
    EXPECT_EQ(got.size(), want.size()) << c.pattern;
    EXPECT_TRUE(got == want) << c.pattern;
  }
}

}  // namespace
}  // namespace quarn
