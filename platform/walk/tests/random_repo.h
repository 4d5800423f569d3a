// A generator of random trees with random ignore files, for the walker's
// oracle tests: folders, names that need escaping, rules of every kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace walk::testing {

// Random trees with random rule files.
class RandomRepo {
 public:
  // mixed_case adds upper-case names and rules, for core.ignorecase.
  // dot_ignore adds .ignore files beside the .gitignore files.
  RandomRepo(uint32_t seed, const std::filesystem::path& root, bool mixed_case = false, bool dot_ignore = false)
      : rng_(seed), root_(root), mixed_case_(mixed_case), dot_ignore_(dot_ignore) {}

  // Draws the whole tree first through make_dir, so dirs_ lists every folder before any rule file
  // is placed. It then places rule files: each folder may get a .gitignore (45%) and, with
  // dot_ignore_, a .ignore (30%); git_dir may get info/exclude; home may get a global file named
  // by core.excludesFile. All draws come from rng_ in a fixed order, so one seed always yields the
  // same tree and rules.
  void build(const testsupport::TempDir& home, const std::filesystem::path& git_dir) {
    make_dir("", 0);
    for (const auto& dir : dirs_) {
      if (chance(0.45)) write(dir.empty() ? ".gitignore" : dir + "/.gitignore", rule_file());
      if (dot_ignore_ && chance(0.3)) write(dir.empty() ? ".ignore" : dir + "/.ignore", rule_file());
    }
    // git_dir may lie outside root_, so the path is used as given; write_abs makes info/ when it
    // is absent.
    if (chance(0.5)) write_abs(git_dir / "info/exclude", rule_file());
    if (chance(0.5)) {
      home.write(".gitconfig", "[core]\n\texcludesFile = ~/global\n");
      home.write("global", rule_file());
    }
  }

  const std::vector<std::string>& dirs() const { return dirs_; }

 private:
  bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(rng_) < p; }
  // Uniform over 0 to n - 1 inclusive, so pick(6) gives 0..5; n must be at least 1, since n - 1
  // would wrap for 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Names that clash with rule syntax: '#h' and '!b' start like a comment and a negation, '[a]',
  // '*x' and ']' carry glob characters, 'sp ' ends in a space and 'x y' holds one.
  static constexpr const char* kNames[] = {"a",   "b",     "ab", "ba",  "a.txt", "b.txt", "c.md", ".h",
                                           "x y", "sp ",   "d1", "[a]", "#h",    "!b",    "foo", "foo.o",
                                           "bar", "a.log", "B",  "cache", "*x", "]"};

  void write(const std::string& rel, const std::string& content) { write_abs(root_ / rel, content); }
  // Creates missing parents, then truncates; binary mode writes "\r\n" line ends byte for byte.
  static void write_abs(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }

  void make_dir(const std::string& dir, int depth) {
    dirs_.push_back(dir);
    // From 2 to 7 draws; a repeated name is skipped, so a folder can end with fewer entries.
    size_t n = 2 + pick(6);
    std::set<std::string> used;
    for (size_t i = 0; i < n; ++i) {
      std::string name = mixed_case_ ? pick_of(kNames, kUpperNames) : kNames[pick(std::size(kNames))];
      if (!used.insert(name).second) continue;
      std::string rel = dir.empty() ? name : dir + "/" + name;
      // A name becomes a folder 35% of the time while depth is under 4, so folders go at most four
      // levels below root_.
      if (depth < 4 && chance(0.35)) {
        make_dir(rel, depth + 1);
      } else {
        write(rel, "x");
      }
    }
    // The root always gets a file named top, whatever was drawn.
    if (dir.empty() || used.empty()) write(dir.empty() ? "top" : dir + "/f", "x");
  }

  std::string segment() {
    static constexpr const char* kPieces[] = {"a",   "b",      "ab",   "*",    "?",     "a*",  "*.txt", "[ab]",
                                              "[!a]", "foo*",  "*.o",  "**",   "c.md",  "B",   "[a-c]*", "\\#h",
                                              "\\!b", "sp\\ ", "x y",  "\\[a]", "cache", "d?", "*a", "ba",
                                              "[[:upper:]]*", "\\*", "[]a]", "*x*", "a**"};
    return mixed_case_ ? pick_of(kPieces, kUpperPieces) : kPieces[pick(std::size(kPieces))];
  }

  std::string rule_line() {
    if (chance(0.06)) return "# comment";
    if (chance(0.04)) return "";
    std::string line;
    if (chance(0.25)) line += '!';
    if (chance(0.2)) line += '/';
    size_t segs = 1 + (chance(0.35) ? 1 + pick(2) : 0);
    for (size_t i = 0; i < segs; ++i) {
      if (i) line += '/';
      line += segment();
    }
    if (chance(0.2)) line += '/';
    if (chance(0.1)) line += "  ";
    return line;
  }

  std::string rule_file() {
    std::string text;
    if (chance(0.15)) text += "\xEF\xBB\xBF";
    // One line end per file, used after every line including the last.
    const char* eol = chance(0.3) ? "\r\n" : "\n";
    size_t n = 1 + pick(4);
    for (size_t i = 0; i < n; ++i) text += rule_line() + eol;
    return text;
  }

  static constexpr const char* kUpperNames[] = {"A", "AB", "Ba", "A.TXT", "b.Txt", "C.md", "FOO", "Foo.O", "CACHE", ".H"};
  static constexpr const char* kUpperPieces[] = {"A",     "B*",   "*.TXT", "[A]",  "[A-C]*", "\\A",
                                                 "FOO*",  "[[:lower:]]*", "Cache", "[!A]*", "*O", "?B"};

  template <size_t N, size_t M>
  const char* pick_of(const char* const (&a)[N], const char* const (&b)[M]) {
    // One index over both tables, so each entry is equally likely; with kNames (22) and
    // kUpperNames (10), pick(32) = 25 gives kUpperNames[3], "A.TXT".
    size_t i = pick(N + M);
    return i < N ? a[i] : b[i - N];
  }

  std::mt19937 rng_;
  std::filesystem::path root_;
  bool mixed_case_ = false;
  bool dot_ignore_ = false;
  std::vector<std::string> dirs_;
};

}  // namespace walk::testing
