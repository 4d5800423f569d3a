// Builds the trie, then dense tables when they fit, and a prefilter when the
// patterns allow one; find dispatches to whichever automaton was kept.
#include "platform/aho_corasick/src/aho_corasick.h"

#include <variant>
#include <vector>

#include "platform/aho_corasick/src/dfa.h"
#include "platform/aho_corasick/src/nfa.h"
#include "platform/aho_corasick/src/prefilter.h"
#include "platform/aho_corasick/src/search.h"

namespace aho_corasick {

namespace detail {
// Holds whichever automaton build kept, the optional prefilter, and the trie's state count. That
// count is taken before any dense conversion, so state_count reports trie states either way.
struct Engine {
  std::variant<Dfa, Nfa> automaton;
  std::optional<Prefilter> prefilter;
  size_t states = 0;
};
}  // namespace detail

// The final return covers values outside the enumerators.
std::string_view error_message(Error e) {
  switch (e) {
    case Error::TooManyPatterns:
      return "too many patterns";
    case Error::TooManyStates:
      return "the patterns need more automaton states than allowed";
  }
  return "unknown error";
}

Automaton::Automaton() = default;
Automaton::Automaton(Automaton&&) noexcept = default;
Automaton& Automaton::operator=(Automaton&&) noexcept = default;
Automaton::~Automaton() = default;

// The views point into the caller's strings and are used only while the build runs.
std::expected<Automaton, Error> Automaton::build(std::span<const std::string> patterns, const Options& options) {
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  return build(std::span<const std::string_view>(views), options);
}

std::expected<Automaton, Error> Automaton::build(std::span<const std::string_view> patterns, const Options& options) {
  // A pattern count at or above detail::kNoPattern is refused before any trie is built.
  if (patterns.size() >= detail::kNoPattern) return std::unexpected(Error::TooManyPatterns);
  auto nfa = detail::Nfa::build(patterns, options);
  if (!nfa) return std::unexpected(nfa.error());

  Automaton a;
  a.pattern_count_ = patterns.size();
  // The loop stops at the first empty pattern, so empty_pattern_ holds the lowest such index.
  for (size_t i = 0; i < patterns.size() && !a.empty_pattern_; ++i) {
    if (patterns[i].empty()) a.empty_pattern_ = static_cast<uint32_t>(i);
  }
  auto engine = std::make_unique<detail::Engine>(detail::Engine{detail::Dfa{}, std::nullopt, nfa->state_count()});
  // An empty pattern answers every search before the automaton runs.
  if (options.prefilter && !a.empty_pattern_) {
    engine->prefilter = detail::Prefilter::choose(patterns, options.ascii_case_insensitive);
  }
  // When Dfa::build gives nothing, the trie with its failure links is kept and searched.
  if (auto dfa = detail::Dfa::build(*nfa, options.dense_limit_bytes)) {
    engine->automaton = std::move(*dfa);
  } else {
    engine->automaton = std::move(*nfa);
  }
  a.engine_ = std::move(engine);
  return a;
}

std::optional<Match> Automaton::find(std::string_view haystack, size_t from) const {
  // from equal to the haystack size is allowed, so an empty match can still be found at the end.
  if (from > haystack.size()) return std::nullopt;
  // An empty pattern answers at `from` without running the engine.
  if (empty_pattern_) return Match{*empty_pattern_, from, from};
  const auto* h = reinterpret_cast<const uint8_t*>(haystack.data());
  // A null prefilter makes the search run without skipping.
  const detail::Prefilter* pf = engine_->prefilter ? &*engine_->prefilter : nullptr;
  return std::visit([&](const auto& a) { return detail::search(a, pf, h, from, haystack.size()); },
                    engine_->automaton);
}

FindIter Automaton::find_iter(std::string_view haystack) const { return FindIter(*this, haystack); }

size_t Automaton::state_count() const { return engine_->states; }
bool Automaton::is_dense() const { return std::holds_alternative<detail::Dfa>(engine_->automaton); }
Skip Automaton::skip() const {
  if (!engine_->prefilter) return Skip::None;
  return engine_->prefilter->is_fingerprint() ? Skip::Fingerprint : Skip::Bytes;
}
size_t Automaton::memory_usage() const {
  return std::visit([](const auto& a) { return a.memory_usage(); }, engine_->automaton);
}

// With an empty pattern on "ab", find returns (0,0) twice; the second time it equals last_end_, so
// the search moves to 1. The iterator yields 0, 1 and 2.
std::optional<Match> FindIter::next() {
  while (from_ <= haystack_.size()) {
    const auto m = automaton_->find(haystack_, from_);
    if (!m) break;
    if (m->start == m->end && last_end_ == m->end) {
      from_ = m->end + 1;
      continue;
    }
    from_ = m->end;
    last_end_ = m->end;
    return m;
  }
  // Sets from_ past the end so that later calls return none at once.
  from_ = haystack_.size() + 1;
  return std::nullopt;
}

}  // namespace aho_corasick
