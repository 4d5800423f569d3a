// Fills each row from the trie child, else from the row of the failure
// target, which breadth-first order has already filled.
#include "platform/aho_corasick/src/dfa.h"

#include <bit>

namespace aho_corasick::detail {

std::optional<Dfa> Dfa::build(const Nfa& nfa, size_t limit_bytes) {
  const uint32_t classes = nfa.classes().count;
  const uint32_t stride = std::bit_ceil(classes);
  const uint64_t states = nfa.state_count();
  const uint64_t cells = states * stride;
  if (cells > UINT32_MAX || cells * sizeof(uint32_t) > limit_bytes) return std::nullopt;

  Dfa dfa;
  dfa.classes_ = nfa.classes().of;
  dfa.shift_ = static_cast<uint32_t>(std::countr_zero(stride));

  std::vector<uint32_t> id(states);
  uint32_t next = 0;
  for (uint32_t s = 0; s < states; ++s) {
    if (nfa.is_match(s)) {
      id[s] = next++;
      dfa.matches_.push_back(nfa.match(s));
    }
  }
  id[Nfa::kRoot] = next++;
  for (uint32_t s = 1; s < states; ++s) {
    if (!nfa.is_match(s)) id[s] = next++;
  }
  for (uint32_t& v : id) v <<= dfa.shift_;
  dfa.root_ = id[Nfa::kRoot];

  dfa.table_.assign(cells, dfa.root_);
  for (uint32_t s : nfa.order()) {
    uint32_t* row = dfa.table_.data() + id[s];
    const uint32_t* fail_row = dfa.table_.data() + id[nfa.fail(s)];
    for (uint32_t c = 0; c < classes; ++c) {
      const uint32_t kid = nfa.child(s, c);
      row[c] = kid != Nfa::kNone ? id[kid] : s == Nfa::kRoot ? dfa.root_ : fail_row[c];
    }
  }
  return dfa;
}

}  // namespace aho_corasick::detail
