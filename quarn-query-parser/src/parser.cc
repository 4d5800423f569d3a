// The query skeleton shared by both dialects, the location-suffix grammar and
// the query's debug form. Tokens are classified in one pass, without copies.
#include "quarn-query-parser/src/parser.h"

#include <limits>
#include <ostream>

#include "platform/text/src/utf8.h"

namespace quarn::query {

// Text hands out its single view as a one-element span over the stored string_view, so the span
// stays valid only while this FuzzyQuery keeps the same alternative; Parts hands out its vector,
// and Empty gives an empty span.
std::span<const std::string_view> FuzzyQuery::parts() const {
  if (const auto* t = std::get_if<Text>(&value)) return {&t->text, 1};
  if (const auto* p = std::get_if<Parts>(&value)) return p->parts;
  return {};
}

namespace {

// An optional sign and one or more ASCII digits, within 32 bits signed.
std::optional<std::int32_t> parse_number(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // A lone sign or an empty string has no digits and is rejected, so "+" and "" give nothing.
  if (i == s.size()) return std::nullopt;
  // kLimit is one past the int32 maximum, so the magnitude of the most negative int32 still fits
  // while the digits accumulate.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // This is checked after every digit, so "99999999999999999999999" is rejected at its eleventh
    // digit before the 64-bit accumulator can overflow.
    if (v > kLimit) return std::nullopt;  // stop before long digit runs overflow
  }
  if (negative) v = -v;
  // A positive magnitude equal to kLimit gets through the loop and is refused here, while
  // "-2147483648" becomes the int32 minimum and passes.
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// "L:C": two numbers around the first colon.
std::optional<Location::LineCol> parse_line_col(std::string_view s) {
  // The split is at the first colon, so "1:2:3" leaves the column text "2:3", which parse_number
  // rejects, and the whole form fails.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto line = parse_number(s.substr(0, colon));
  auto col = parse_number(s.substr(colon + 1));
  if (!line || !col) return std::nullopt;
  return Location::LineCol{*line, *col};
}

bool holds(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

Location make(Location::Line v) { return Location{v}; }
Location make(Location::Range v) { return Location{v}; }
Location make(Location::Position v) { return Location{v}; }

// The part after the first colon: a span, then "L:C", then "L"; the first
// form that reads decides. A backwards span degrades to its start.
std::optional<Location> parse_after_colon(std::string_view s) {
  // Only the first dash splits. In "-5" the dash is at index 0, so a is empty and no span reads;
  // the plain-number form at the end then gives Line(-5).
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view a = s.substr(0, dash);
    std::string_view b = s.substr(dash + 1);
    // With a colon on both sides, this is a full span such as "12:5-20:3".
    if (holds(a, ':') && holds(b, ':')) {
      auto from = parse_line_col(a);
      auto to = parse_line_col(b);
      if (from && to) {
        // A span runs backwards when the end line is earlier, or when it is the same line with an
        // earlier column. For example, "12:9-12:3" gives Position(12, 9), while equal ends stay a
        // Range.
        if (to->first < from->first || (to->first == from->first && to->second < from->second)) {
          return make(Location::Position{from->first, from->second});
        }
        return make(Location::Range{*from, *to});
      }
    } else if (holds(a, ':')) {
      // Only the start has a column, so b is an end column on the same line: "12:5-20" gives
      // Range((12,5),(12,20)).
      auto from = parse_line_col(a);
      auto end_col = parse_number(b);
      if (from && end_col) {
        // An end column before the start column keeps only the start line and drops its column:
        // "12:9-3" gives Line(12).
        if (*end_col < from->second) return make(Location::Line{from->first});
        return make(Location::Range{*from, {from->first, *end_col}});
      }
    } else if (!holds(b, '-')) {  // exactly two numbers around the one dash
      // This is plain "L-L". If b holds a second dash, as in "1--5" or "1-2-3", this branch is
      // skipped, and such text then fails every later form too.
      auto first = parse_number(a);
      auto last = parse_number(b);
      if (first && last) {
        if (*last < *first) return make(Location::Line{*first});
        // Line spans carry column 0 at both ends: "12-20" gives Range((12,0),(20,0)).
        return make(Location::Range{{*first, 0}, {*last, 0}});
      }
    }
  }
  // This is reached when no span reads, e.g. for "12:-5", whose dash split gave "12:" and "5".
  // Read whole, it is Position(12, -5).
  if (holds(s, ':')) {
    if (auto lc = parse_line_col(s)) return make(Location::Position{lc->first, lc->second});
  }
  // This is the last form tried. Text such as "a:b" or "0x10" ends up here and fails.
  if (auto line = parse_number(s)) return make(Location::Line{*line});
  return std::nullopt;
}

// "(L)" or "(L,C)" at the very end, from the last "(".
std::optional<LocationSuffix> parse_parenthesised(std::string_view t) {
  // The suffix must end the text, so "f(12" gives nothing.
  if (t.empty() || t.back() != ')') return std::nullopt;
  // The last "(" starts the suffix, so "f(1)(2)" keeps "f(1)" as its prefix.
  size_t open = t.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  // inner runs to the end of the text. The loop that follows drops every trailing ")", so "f(12))"
  // reads as 12.
  std::string_view inner = t.substr(open + 1);
  while (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
  std::string_view prefix = t.substr(0, open);
  // A single number is a line. Otherwise exactly one comma must split line from column, which
  // rejects "f(1,2,3)", "f(,)" and "f()".
  if (auto line = parse_number(inner)) return LocationSuffix{prefix, make(Location::Line{*line})};
  size_t comma = inner.find(',');
  if (comma == std::string_view::npos || inner.find(',', comma + 1) != std::string_view::npos) return std::nullopt;
  auto line = parse_number(inner.substr(0, comma));
  auto col = parse_number(inner.substr(comma + 1));
  if (!line || !col) return std::nullopt;
  return LocationSuffix{prefix, make(Location::Position{*line, *col})};
}

enum class Dialect { File, Grep };

QuarnQuery parse(std::string_view raw, Dialect dialect) {
  QuarnQuery q;
  q.raw_query = raw;
  // Tokens are cut from the trimmed text, while raw_query keeps the input untrimmed.
  const std::string_view t = text::trim_white_space(raw);
  auto classify = dialect == Dialect::File ? classify_file_token : classify_grep_token;

  // With no inner white space there is at most one token; this case also covers empty and
  // all-blank input.
  if (!text::contains_white_space(t)) {
    // One token: a constraint stands alone; a path segment alone is taken as
    // the text the user is looking for.
    if (auto c = classify(t); c && c->kind() != Constraint::Kind::PathSegment) {
      // This constraint is the whole query and no location is read, so "*.md:12" stays
      // Extension("md:12").
      q.constraints.push_back(std::move(*c));
      return q;
    }
    if (dialect == Dialect::File) {
      // Only file search reads a suffix here. On this single-token path a prefix cut to nothing is
      // still kept: ":12" gives Text("") with Line(12).
      if (auto loc = parse_location_suffix(t)) {
        q.fuzzy_query.value = FuzzyQuery::Text{loc->prefix};
        q.location = loc->location;
        return q;
      }
    }
    if (!t.empty()) q.fuzzy_query.value = FuzzyQuery::Text{t};
    return q;
  }

  std::vector<std::string_view> parts;
  // Tokens are classified in order, so constraints keep token order; any token the classifier
  // rejects becomes a fuzzy part.
  for (size_t i = 0; i < t.size();) {
    size_t end = text::find_white_space(t, i);
    std::string_view token = t.substr(i, end - i);
    if (auto c = classify(token)) {
      q.constraints.push_back(std::move(*c));
    } else {
      parts.push_back(token);
    }
    // The whole white-space run is skipped: white_space_at gives the byte width of one white-space
    // character, and 0 ends the run.
    i = end;
    while (size_t w = text::white_space_at(t, i)) i += w;
  }

  if (dialect == Dialect::File && !parts.empty()) {
    // The suffix is read only from the last fuzzy part, after constraint tokens have been set
    // aside. So "main.c:12 *.c" still yields Line(12), but "main.c:12 foo" yields none.
    if (auto loc = parse_location_suffix(parts.back())) {
      parts.back() = loc->prefix;
      q.location = loc->location;
    }
  }

  // A suffix may have cut the only part down to "", as in "*.md :12". In that case fuzzy_query
  // stays Empty while the location is kept.
  bool all_empty = true;
  for (std::string_view p : parts) all_empty &= p.empty();
  if (all_empty) return q;  // fuzzy_query stays Empty
  // A single remaining part becomes Text, so Parts always holds at least two entries, at least one
  // of them non-empty.
  if (parts.size() == 1) {
    q.fuzzy_query.value = FuzzyQuery::Text{parts[0]};
  } else {
    q.fuzzy_query.value = FuzzyQuery::Parts{std::move(parts)};
  }
  return q;
}

}  // namespace

// Trailing ':', '-' and '(' are trimmed first, so "main.c:12:5-" reads as "main.c:12:5". The colon
// form is tried before the parenthesised one.
std::optional<LocationSuffix> parse_location_suffix(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && (t.back() == ':' || t.back() == '-' || t.back() == '(')) t.remove_suffix(1);
  // Only the first colon is tried, so "C:\x\y.c:12" reads as drive "C" and
  // no location.
  if (size_t colon = t.find(':'); colon != std::string_view::npos) {
    // If the text after the first colon reads as no location, the parenthesised form is still
    // tried on the trimmed text; this is how "f:(12)" yields the prefix "f:".
    if (auto loc = parse_after_colon(t.substr(colon + 1))) return LocationSuffix{t.substr(0, colon), *loc};
  }
  return parse_parenthesised(t);
}

QuarnQuery parse_query(std::string_view text) { return parse(text, Dialect::File); }
QuarnQuery parse_grep_query(std::string_view text) { return parse(text, Dialect::Grep); }

// --- debug forms ---

namespace {

void append_int(std::string& out, std::int32_t v) { out += std::to_string(v); }

void append_line_col(std::string& out, Location::LineCol lc) {
  out += '(';
  append_int(out, lc.first);
  out += ", ";
  append_int(out, lc.second);
  out += ')';
}

void append_fuzzy(std::string& out, const FuzzyQuery& f) {
  // Kind follows the variant index, so Text's one text is parts()[0].
  switch (f.kind()) {
    case FuzzyQuery::Kind::Text:
      out += "Text(";
      text::append_debug_quoted(out, f.parts()[0]);
      out += ')';
      break;
    case FuzzyQuery::Kind::Parts: {
      out += "Parts([";
      bool first = true;
      for (std::string_view p : f.parts()) {
        if (!first) out += ", ";
        first = false;
        text::append_debug_quoted(out, p);
      }
      out += "])";
      break;
    }
    case FuzzyQuery::Kind::Empty:
      out += "Empty";
      break;
  }
}

void append_location(std::string& out, const Location& l) {
  // Line and Range are tested first, so the std::get below only ever meets the remaining Position
  // alternative.
  if (const auto* line = std::get_if<Location::Line>(&l.value)) {
    out += "Line(";
    append_int(out, line->line);
    out += ')';
  } else if (const auto* r = std::get_if<Location::Range>(&l.value)) {
    out += "Range { start: ";
    append_line_col(out, r->start);
    out += ", end: ";
    append_line_col(out, r->end);
    out += " }";
  } else {
    const auto& p = std::get<Location::Position>(l.value);
    out += "Position { line: ";
    append_int(out, p.line);
    out += ", col: ";
    append_int(out, p.col);
    out += " }";
  }
}

}  // namespace

std::string debug_string(const FuzzyQuery& fuzzy) {
  std::string out;
  append_fuzzy(out, fuzzy);
  return out;
}

std::string debug_string(const Location& location) {
  std::string out;
  append_location(out, location);
  return out;
}

// Fields are written in declared order, and the optional location prints as Some(...) or None.
std::string debug_string(const QuarnQuery& query) {
  std::string out = "QuarnQuery { raw_query: ";
  text::append_debug_quoted(out, query.raw_query);
  out += ", constraints: [";
  for (size_t i = 0; i < query.constraints.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(query.constraints[i]);
  }
  out += "], fuzzy_query: ";
  append_fuzzy(out, query.fuzzy_query);
  out += ", location: ";
  if (query.location) {
    out += "Some(";
    append_location(out, *query.location);
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

std::ostream& operator<<(std::ostream& out, const FuzzyQuery& fuzzy) { return out << debug_string(fuzzy); }
std::ostream& operator<<(std::ostream& out, const Location& location) { return out << debug_string(location); }
std::ostream& operator<<(std::ostream& out, const QuarnQuery& query) { return out << debug_string(query); }

}  // namespace quarn::query
