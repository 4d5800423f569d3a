// Building and evaluating pair trees; the fuzzy text's pair sampling and
// its subsets in lexicographic order.
#include "quarn-search/src/bigram/bigram_query.h"

#include <fmt/format.h>

#include <algorithm>

namespace quarn {

namespace {

// Members of an And or an Or: nested ones of the same kind are spliced in.
// All is the identity of And and absorbs an Or.
BigramQuery combine(BigramQuery::Kind kind, std::vector<BigramQuery> members) {
  BigramQuery out{kind, 0, {}};
  for (BigramQuery& m : members) {
    if (m.kind == BigramQuery::Kind::All) {
      // An Or with an All member can match any file, so the whole Or becomes All. In an And, All
      // adds no requirement and is dropped.
      if (kind == BigramQuery::Kind::Or) return BigramQuery::all();
      continue;
    }
    if (m.kind == kind) {
      // A member of the same kind gives up its own members, so And(And(x, y), z) becomes And(x, y,
      // z). Only one level is spliced.
      for (BigramQuery& inner : m.members) out.members.push_back(std::move(inner));
    } else {
      out.members.push_back(std::move(m));
    }
  }
  // No members left means All. A single member is returned itself, so and_of({pair(x)}) is just
  // Pair x.
  if (out.members.empty()) return BigramQuery::all();
  if (out.members.size() == 1) return std::move(out.members.front());
  return out;
}

}  // namespace

BigramQuery BigramQuery::and_of(std::vector<BigramQuery> members) { return combine(Kind::And, std::move(members)); }

BigramQuery BigramQuery::or_of(std::vector<BigramQuery> members) { return combine(Kind::Or, std::move(members)); }

namespace {

void append_byte(std::string& out, std::uint8_t b) {
  // Bytes from 33 to 126 are printed as they are. The space and every other byte print as \xNN, so
  // a pair holding a space shows \x20.
  if (b > 32 && b < 127) {
    out += static_cast<char>(b);
  } else {
    out += fmt::format("\\x{:02x}", b);
  }
}

void append_query(std::string& out, const BigramQuery& q) {
  switch (q.kind) {
    case BigramQuery::Kind::All:
      out += "All";
      return;
    case BigramQuery::Kind::Pair:
    case BigramQuery::Kind::SkipPair:
      out += q.kind == BigramQuery::Kind::Pair ? "Pair " : "SkipPair ";
      // The code's high byte is printed first, then its low byte.
      append_byte(out, static_cast<std::uint8_t>(q.code >> 8));
      append_byte(out, static_cast<std::uint8_t>(q.code & 0xFF));
      return;
    case BigramQuery::Kind::And:
    case BigramQuery::Kind::Or:
      out += q.kind == BigramQuery::Kind::And ? "And(" : "Or(";
      for (std::size_t i = 0; i < q.members.size(); ++i) {
        if (i > 0) out += ", ";
        append_query(out, q.members[i]);
      }
      out += ')';
      return;
  }
}

// Every k-element subset of `pairs`, in lexicographic order of positions,
// as an And.
std::vector<BigramQuery> subsets(const std::vector<std::uint16_t>& pairs, std::size_t k) {
  std::vector<BigramQuery> out;
  const std::size_t g = pairs.size();
  std::vector<std::size_t> pick(k);
  // The positions start at 0 to k-1, which is the first subset.
  for (std::size_t i = 0; i < k; ++i) pick[i] = i;
  while (true) {
    std::vector<BigramQuery> members;
    for (std::size_t i : pick) members.push_back(BigramQuery::pair(pairs[i]));
    out.push_back(BigramQuery::and_of(std::move(members)));
    std::size_t i = k;
    while (i > 0 && pick[i - 1] == g - k + (i - 1)) --i;
    // Every position is at its ceiling, so the last subset, the final k positions, has been
    // emitted.
    if (i == 0) return out;
    ++pick[i - 1];
    // The positions after the one advanced restart as the smallest increasing run.
    for (std::size_t j = i; j < k; ++j) pick[j] = pick[j - 1] + 1;
  }
}

}  // namespace

std::string debug_form(const BigramQuery& query) {
  std::string out;
  append_query(out, query);
  return out;
}

BigramQuery bigram_query_from_literal(std::string_view text, std::size_t max_pairs) {
  const std::size_t n = text.size();
  if (n < 2) return BigramQuery::all();
  std::vector<std::uint16_t> pairs;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::uint8_t a = normalize_byte(static_cast<std::uint8_t>(text[i]));
    std::uint8_t b = normalize_byte(static_cast<std::uint8_t>(text[i + 1]));
    // Pairs are not deduplicated here, so a repeated pair can appear more than once.
    if (a != 0 && b != 0) pairs.push_back(pair_code(a, b));
  }
  if (pairs.empty()) return BigramQuery::all();
  // A two-byte text with a usable pair becomes that one Pair, with no room for typos.
  if (n == 2) return BigramQuery::pair(pairs.front());

  // The typo allowance grows with length and is capped at 2: a text of 3 to 5 bytes allows 1, and
  // one of 6 or more allows 2.
  const std::size_t m = std::min<std::size_t>(n / 3, 2);
  const std::size_t c = pairs.size();
  const std::size_t g = std::min(c, max_pairs);
  // When no more pairs are sampled than typos allowed, any single pair suffices, so the result is
  // an Or over every pair of the text.
  if (g <= m) {
    std::vector<BigramQuery> any;
    for (std::uint16_t code : pairs) any.push_back(BigramQuery::pair(code));
    return BigramQuery::or_of(std::move(any));
  }
  std::vector<std::uint16_t> kept;
  // For c=10 and g=7, the indices i·9/6 give positions 0, 1, 3, 4, 6, 7 and 9.
  if (c > max_pairs) {
    // Spread evenly; g > m ≥ 1, so g ≥ 2 and the first and last are kept.
    for (std::size_t i = 0; i < g; ++i) kept.push_back(pairs[i * (c - 1) / (g - 1)]);
  } else {
    kept = pairs;
  }
  // For g=7 and m=2, this is an Or of C(7,5)=21 Ands of 5 pairs each.
  return BigramQuery::or_of(subsets(kept, g - m));
}

namespace {

std::optional<CandidateSet> evaluate(const BigramQuery& q, const BigramFilter& filter) {
  switch (q.kind) {
    case BigramQuery::Kind::All:
      return std::nullopt;
    case BigramQuery::Kind::Pair:
      // A lone Pair returns a view of the column without copying it, so the set must not outlive
      // the filter.
      if (auto column = filter.column(q.code)) return CandidateSet::view(*column);
      return std::nullopt;
    case BigramQuery::Kind::SkipPair:
      // Without a skip index, a skip pair cannot narrow the result.
      if (!filter.skip_index) return std::nullopt;
      if (auto column = filter.skip_index->column(q.code)) return CandidateSet::view(*column);
      return std::nullopt;
    case BigramQuery::Kind::And: {
      std::optional<CandidateSet> acc;
      for (const BigramQuery& m : q.members) {
        std::optional<CandidateSet> set = evaluate(m, filter);
        // An And member that does not narrow is skipped and the others still narrow. If no member
        // narrows, the result is none.
        if (!set) continue;
        if (!acc) {
          // The first set may be a view; and_with turns it into owned words before changing it, so
          // the column is never written.
          acc = std::move(set);
        } else {
          acc->and_with(set->words());
        }
      }
      return acc;
    }
    case BigramQuery::Kind::Or: {
      std::optional<CandidateSet> acc;
      for (const BigramQuery& m : q.members) {
        std::optional<CandidateSet> set = evaluate(m, filter);
        // An Or member that does not narrow lets any file match through it, so the whole Or
        // narrows nothing.
        if (!set) return std::nullopt;
        if (!acc) {
          acc = std::move(set);
        } else {
          acc->or_with(set->words());
        }
      }
      return acc;
    }
  }
  // This is reached only for a kind outside the enumerators, and it narrows nothing.
  return std::nullopt;
}

}  // namespace

std::optional<CandidateSet> evaluate_bigram_query(const BigramQuery& query, const BigramFilter& filter) {
  return evaluate(query, filter);
}

}  // namespace quarn
