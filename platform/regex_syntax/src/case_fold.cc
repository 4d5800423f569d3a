// The orbit table: each code point that changes under case mapping or
// folding, with the members of its ICU case closure, sorted for lookup.
#include "platform/regex_syntax/src/case_fold.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <algorithm>

namespace regex_syntax {

namespace {

struct FoldTable {
  bool ok = false;
  std::vector<uint32_t> keys;    // sorted code points with variants
  std::vector<uint32_t> starts;  // keys[i]'s variants are members[starts[i] .. starts[i+1])
  std::vector<uint32_t> members;
};

// ICU's closure holds full-folding equivalents too, so it is a superset of
// the simple orbits; strings (ß to "ss") are dropped, a class holds only
// single characters.
FoldTable build_table() {
  FoldTable t;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet domain;
  domain.applyIntPropertyValue(UCHAR_CHANGES_WHEN_CASEMAPPED, 1, status);
  icu::UnicodeSet folded;
  folded.applyIntPropertyValue(UCHAR_CHANGES_WHEN_CASEFOLDED, 1, status);
  if (U_FAILURE(status)) return t;
  domain.addAll(folded);
  domain.closeOver(USET_CASE_INSENSITIVE);
  domain.removeAllStrings();
  for (int32_t r = 0; r < domain.getRangeCount(); ++r) {
    for (UChar32 c = domain.getRangeStart(r); c <= domain.getRangeEnd(r); ++c) {
      icu::UnicodeSet orbit(c, c);
      orbit.closeOver(USET_CASE_INSENSITIVE);
      orbit.removeAllStrings();
      if (orbit.size() < 2) continue;
      t.keys.push_back(static_cast<uint32_t>(c));
      t.starts.push_back(static_cast<uint32_t>(t.members.size()));
      for (int32_t k = 0; k < orbit.getRangeCount(); ++k)
        for (UChar32 m = orbit.getRangeStart(k); m <= orbit.getRangeEnd(k); ++m)
          if (m != c) t.members.push_back(static_cast<uint32_t>(m));
    }
  }
  t.starts.push_back(static_cast<uint32_t>(t.members.size()));
  t.ok = !t.keys.empty();
  return t;
}

const FoldTable& table() {
  static const FoldTable t = build_table();
  return t;
}

}  // namespace

bool append_case_variants(uint32_t lo, uint32_t hi, std::vector<ClassRange>& out) {
  const FoldTable& t = table();
  if (!t.ok) return false;
  auto it = std::lower_bound(t.keys.begin(), t.keys.end(), lo);
  for (; it != t.keys.end() && *it <= hi; ++it) {
    size_t i = static_cast<size_t>(it - t.keys.begin());
    for (uint32_t k = t.starts[i]; k < t.starts[i + 1]; ++k) out.push_back({t.members[k], t.members[k]});
  }
  return true;
}

}  // namespace regex_syntax
