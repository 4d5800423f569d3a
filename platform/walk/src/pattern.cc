// Gitignore pattern parsing and the backtracking glob matcher. The abort
// results stop a "*" from retrying once the rest cannot match anywhere.
#include "platform/walk/src/pattern.h"

#include <cctype>
#include <cstring>

namespace walk {
namespace {

// NoMatch lets a star try its next position. AbortAll means no later position can help, so every
// pending star gives up. AbortToStarStar stops single stars but lets an enclosing "**", which may
// cross "/", keep trying.
enum class Res { NoMatch, Match, AbortAll, AbortToStarStar };

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Case is folded for ASCII only and ignores the locale, so bytes above 127 are never changed.
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool class_named(std::string_view name, unsigned char c) {
  // Each test is given an unsigned char, as the <cctype> functions require. The result follows the
  // current C locale.
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// Only the name is checked here, for validation and for the matcher; an unknown name makes the
// whole match abort.
bool known_class(std::string_view name) {
  static constexpr std::string_view names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                               "lower", "print", "punct", "space", "upper", "xdigit"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

class Matcher {
 public:
  Matcher(std::string_view p, std::string_view t, bool pathname, bool fold_case)
      : p_(p), t_(t), pathname_(pathname), fold_(fold_case) {}

  unsigned char folded(char c) const {
    auto u = static_cast<unsigned char>(c);
    return fold_ ? lower(u) : u;
  }

  // The byte at i, or 0 past the end, so the loops read like C strings.
  // Folding lowers the text and the plain pattern bytes, but, as in git,
  // not an escaped byte nor a class member: with it "[A]" matches nothing.
  char pat(size_t i) const { return i < p_.size() ? p_[i] : '\0'; }
  char txt(size_t i) const { return i < t_.size() ? t_[i] : '\0'; }

  // pi and ti advance together. Each star recurses with the rest of the pattern at the text
  // positions it tries.
  Res run(size_t pi, size_t ti) const {
    for (; pi < p_.size(); ++pi, ++ti) {
      char pc = p_[pi];
      // Once the text runs out, only stars can still match empty, and no later position can help.
      // For example, "abc" against "ab" gives AbortAll.
      if (ti >= t_.size() && pc != '*') return Res::AbortAll;
      unsigned char tc = folded(txt(ti));
      switch (pc) {
        case '\\':
          ++pi;
          // A lone backslash at the pattern's end matches nothing.
          if (pi >= p_.size() || tc != static_cast<unsigned char>(p_[pi])) return Res::NoMatch;
          break;
        case '?':
          // With pathname set, "?" never matches a slash.
          if (pathname_ && tc == '/') return Res::NoMatch;
          break;
        case '*': {
          bool match_slash;
          if (pat(pi + 1) == '*') {
            size_t first = pi;
            while (pat(pi + 1) == '*') ++pi;
            size_t next = pi + 1;
            bool starts_segment = first == 0 || p_[first - 1] == '/';
            // A slash escaped as "\/" after the stars also ends the segment.
            bool ends_segment = next >= p_.size() || p_[next] == '/' ||
                                (p_[next] == '\\' && pat(next + 1) == '/');
            if (starts_segment && ends_segment) {
              // "**/" may also match no folder at all.
              if (pat(next) == '/' && run(next + 1, ti) == Res::Match) return Res::Match;
              match_slash = true;
            } else {
              match_slash = !pathname_;
            }
          } else {
            match_slash = !pathname_;
          }
          ++pi;  // first byte after the stars
          if (pi >= p_.size()) {
            // With a trailing star that cannot cross "/", any slash left in the text fails. For
            // example, "*.c" against "a/b.c" fails with pathname set.
            if (!match_slash && t_.find('/', ti) != std::string_view::npos) return Res::NoMatch;
            return Res::Match;
          }
          if (!match_slash && p_[pi] == '/') {
            size_t slash = t_.find('/', ti);
            if (slash == std::string_view::npos) return Res::NoMatch;
            ti = slash;  // the loop steps over the slash in both
            break;
          }
          while (ti < t_.size()) {
            if (!is_special(p_[pi])) {
              // Skip ahead to the next byte that can start the rest.
              unsigned char want = folded(p_[pi]);
              while (ti < t_.size() && (match_slash || t_[ti] != '/') && folded(t_[ti]) != want) ++ti;
              // When the needed byte never comes, "**" gives up entirely. A single star returns
              // AbortToStarStar so an outer "**" can still move on.
              if (ti >= t_.size() || folded(t_[ti]) != want) return match_slash ? Res::AbortAll : Res::AbortToStarStar;
            }
            Res r = run(pi, ti);
            if (r != Res::NoMatch) {
              // Match and AbortAll go straight up. A "**" absorbs an inner AbortToStarStar and
              // tries the next position.
              if (!match_slash || r != Res::AbortToStarStar) return r;
            } else if (!match_slash && t_[ti] == '/') {
              return Res::AbortToStarStar;
            }
            ++ti;
          }
          // No text position let the rest match.
          return Res::AbortAll;
        }
        case '[': {
          ++pi;
          char c = pat(pi);
          // "[^" is read the same as "[!".
          if (c == '^') c = '!';
          bool negated = c == '!';
          if (negated) c = pat(++pi);
          unsigned char prev = 0;
          bool matched = false;
          do {
            // A class that is never closed cannot match anywhere, so the whole match aborts.
            if (c == '\0') return Res::AbortAll;
            if (c == '\\') {
              c = pat(++pi);
              if (c == '\0') return Res::AbortAll;
              if (tc == static_cast<unsigned char>(c)) matched = true;
            } else if (c == '-' && prev && pat(pi + 1) && pat(pi + 1) != ']') {
              c = pat(++pi);
              if (c == '\\') {
                c = pat(++pi);
                if (c == '\0') return Res::AbortAll;
              }
              auto hi = static_cast<unsigned char>(c);
              if (tc <= hi && tc >= prev) matched = true;
              // Folding has lowered the text, so an uppercase range is also tried with the byte's
              // uppercase form: with tc 'q', 'Q' lies in "A-Z".
              if (fold_ && is_lower(tc)) {
                auto upper = static_cast<unsigned char>(tc - 'a' + 'A');
                if (upper <= hi && upper >= prev) matched = true;
              }
              // prev becomes 0 next, so in "[a-c-e]" the second '-' is literal.
              c = 0;  // a range cannot start another range
            } else if (c == '[' && pat(pi + 1) == ':') {
              size_t start = pi + 2;
              size_t end = start;
              while (pat(end) && pat(end) != ']') ++end;
              if (!pat(end)) return Res::AbortAll;
              // Text such as "[[ab]" has no ":]" before the ']', so the '[' is an ordinary member.
              if (end == start || p_[end - 1] != ':') {
                // Not "[:name:]": the "[" is an ordinary member.
                c = '[';
                if (tc == '[') matched = true;
              } else {
                std::string_view name = p_.substr(start, end - 1 - start);
                if (!known_class(name)) return Res::AbortAll;
                // Folded text holds no uppercase bytes, so under folding "upper" also accepts
                // lowercase ones.
                if (class_named(name, tc) || (fold_ && name == "upper" && is_lower(tc))) matched = true;
                pi = end;
                c = 0;
              }
            } else if (tc == static_cast<unsigned char>(c)) {
              matched = true;
            }
            prev = static_cast<unsigned char>(c);
            c = pat(++pi);
          } while (c != ']');
          // A class matches when the membership test disagrees with negation. With pathname set,
          // even "[!a]" rejects '/'.
          if (matched == negated || (pathname_ && tc == '/')) return Res::NoMatch;
          break;
        }
        default:
          if (tc != folded(pc)) return Res::NoMatch;
          break;
      }
    }
    // The pattern is used up; it is a match only if the text is too.
    return ti >= t_.size() ? Res::Match : Res::NoMatch;
  }

 private:
  std::string_view p_;
  std::string_view t_;
  bool pathname_;
  bool fold_;
};

// git drops trailing spaces that are not escaped; a lone trailing backslash stays.
std::string_view trim_trailing_spaces(std::string_view s) {
  size_t keep = s.size();
  size_t i = 0;
  bool in_space_run = false;
  size_t run_start = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ') {
      if (!in_space_run) {
        in_space_run = true;
        run_start = i;
      }
      ++i;
    } else if (c == '\\') {
      in_space_run = false;
      i += 2;
    } else {
      in_space_run = false;
      ++i;
    }
  }
  // Only a run of spaces at the very end is dropped: "foo  " gives "foo", and "a b" is unchanged.
  if (in_space_run) keep = run_start;
  return s.substr(0, keep);
}

bool has_special(std::string_view s) {
  for (char c : s)
    if (is_special(c)) return true;
  return false;
}

}  // namespace

bool glob_match(std::string_view glob, std::string_view text, bool pathname, bool fold_case) {
  // Both abort results count as no match here.
  return Matcher(glob, text, pathname, fold_case).run(0, 0) == Res::Match;
}

bool glob_is_valid(std::string_view glob) {
  for (size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '\\') {
      if (++i >= glob.size()) return false;
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < glob.size() && (glob[j] == '!' || glob[j] == '^')) ++j;
      // A leading ']', as in "[]a]" or "[!]]", is a member rather than the end of the class.
      if (j < glob.size() && glob[j] == ']') ++j;  // a leading "]" is a member
      bool closed = false;
      for (; j < glob.size(); ++j) {
        if (glob[j] == '\\') {
          ++j;
        } else if (glob[j] == '[' && j + 1 < glob.size() && glob[j + 1] == ':') {
          size_t end = glob.find(":]", j + 2);
          // A known class name jumps to its ":]", so the ']' inside "[:alpha:]" does not close the
          // outer class. An unknown name falls through.
          if (end != std::string_view::npos && known_class(glob.substr(j + 2, end - j - 2))) j = end + 1;
        } else if (glob[j] == ']') {
          closed = true;
          break;
        }
      }
      if (!closed) return false;
      i = j;
    }
  }
  return true;
}

std::optional<Pattern> parse_pattern(std::string_view line, bool fold_case) {
  line = trim_trailing_spaces(line);
  // Only a '#' in the first byte starts a comment, so "\#x" stays a pattern.
  if (line.empty() || line.front() == '#') return std::nullopt;
  Pattern p;
  p.fold_case = fold_case;
  if (line.front() == '!') {
    p.negated = true;
    line.remove_prefix(1);
  }
  // The trailing slash is handled after "!", so "!build/" is a negated, folder-only "build".
  if (!line.empty() && line.back() == '/') {
    p.dir_only = true;
    line.remove_suffix(1);
  }
  // A line of only "!", "/" or "!/" gives no pattern.
  if (line.empty()) return std::nullopt;
  // A slash at the start or in the middle anchors the pattern. A trailing one is already gone, so
  // "build/" still matches at any depth. The leading slash is dropped because relative paths have
  // none.
  if (line.find('/') != std::string_view::npos) {
    p.anchored = true;
    if (line.front() == '/') line.remove_prefix(1);
  }
  p.glob = std::string(line);
  // A glob with no wildcard is compared as text. An unanchored "*" followed by plain text, such as
  // "*.o", becomes a suffix test on the basename.
  if (!has_special(line)) {
    p.kind = Pattern::Kind::Literal;
    p.literal = p.glob;
  } else if (!p.anchored && line.front() == '*' && !has_special(line.substr(1))) {
    p.kind = Pattern::Kind::Suffix;
    p.literal = std::string(line.substr(1));
  } else if (p.anchored) {
    size_t i = 0;
    while (i < line.size() && !is_special(line[i])) ++i;
    p.literal_prefix = i;
  }
  return p;
}

bool Pattern::matches(std::string_view path, std::string_view basename, bool is_dir) const {
  if (dir_only && !is_dir) return false;
  // Unanchored patterns see only the last segment; anchored ones see the whole relative path.
  std::string_view subject = anchored ? path : basename;
  switch (kind) {
    case Kind::Literal:
      return fold_case ? equal_folded(subject, literal) : subject == literal;
    case Kind::Suffix:
      if (subject.size() < literal.size()) return false;
      if (fold_case) return equal_folded(subject.substr(subject.size() - literal.size()), literal);
      return subject.ends_with(literal);
    case Kind::Glob:
      break;
  }
  if (literal_prefix > 0) {
    std::string_view head = std::string_view(glob).substr(0, literal_prefix);
    if (subject.size() < head.size()) return false;
    if (fold_case ? !equal_folded(subject.substr(0, head.size()), head) : !subject.starts_with(head)) return false;
    // The rest of an anchored glob is matched with pathname set, the same as in the full match
    // below.
    return glob_match(std::string_view(glob).substr(literal_prefix), subject.substr(literal_prefix), true, fold_case);
  }
  // Unanchored globs match with pathname off, but a basename holds no '/' anyway.
  return glob_match(glob, subject, anchored, fold_case);
}

}  // namespace walk
