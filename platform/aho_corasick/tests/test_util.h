// Shared pieces of the automaton tests: the four search configurations and
// readable match lists.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/aho_corasick/src/aho_corasick.h"

namespace aho_corasick {

inline void PrintTo(const Match& m, std::ostream* os) { *os << "{p" << m.pattern << " " << m.start << ".." << m.end << "}"; }

namespace testing {

// Dense or sparse tables, with or without the prefilter: all must agree.
struct Config {
  const char* name;
  bool dense;
  bool prefilter;
};
inline constexpr Config kConfigs[] = {
    {"dense+prefilter", true, true},
    {"dense", true, false},
    {"sparse+prefilter", false, true},
    {"sparse", false, false},
};

inline Options options_for(const Config& c, bool fold) {
  Options o;
  o.ascii_case_insensitive = fold;
  o.prefilter = c.prefilter;
  if (!c.dense) o.dense_limit_bytes = 0;
  return o;
}

inline Automaton build_or_die(const std::vector<std::string>& patterns, const Options& o) {
  auto a = Automaton::build(patterns, o);
  if (!a) ADD_FAILURE() << "build failed: " << error_message(a.error());
  return std::move(a).value();
}

inline std::vector<Match> all_matches(const Automaton& a, std::string_view h) {
  std::vector<Match> out;
  for (const Match& m : a.find_iter(h)) out.push_back(m);
  return out;
}

}  // namespace testing
}  // namespace aho_corasick
