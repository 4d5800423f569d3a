// Token tests of both query dialects and the constraints' debug forms. A
// token is tested once, front to back; the first rule that fits decides.
#include "quarn-query-parser/src/constraints.h"

#include <concepts>
#include <ostream>

#include "platform/text/src/utf8.h"

namespace quarn::query {

Constraint::Not::Not(Constraint inner) : inner_(std::make_unique<Constraint>(std::move(inner))) {}
// The copy clones the pointee so the two Nots share nothing; a moved-from source, whose pointer is
// null, gives a null copy.
Constraint::Not::Not(const Not& other)
    : inner_(other.inner_ ? std::make_unique<Constraint>(*other.inner_) : nullptr) {}
Constraint::Not::Not(Not&& other) noexcept = default;
Constraint::Not& Constraint::Not::operator=(const Not& other) {
  // Builds a full copy first and then moves it in, so a throwing copy leaves this object
  // unchanged.
  if (this != &other) *this = Not(other);
  return *this;
}
Constraint::Not& Constraint::Not::operator=(Not&& other) noexcept = default;
Constraint::Not::~Not() = default;

std::string_view Constraint::text() const {
  return std::visit(
      [](const auto& v) -> std::string_view {
        // Only alternatives with a text member convertible to a string view answer; Parts and
        // Exclude hold vectors, and GitStatus and Not hold no text, so those throw.
        if constexpr (requires { { v.text } -> std::convertible_to<std::string_view>; }) {
          return v.text;
        } else {
          throw std::bad_variant_access();
        }
      },
      value);
}

const std::vector<std::string_view>& Constraint::texts() const {
  if (const auto* p = std::get_if<Parts>(&value)) return p->texts;
  // Any kind other than Parts falls to std::get, which throws std::bad_variant_access unless the
  // value is an Exclude.
  return std::get<Exclude>(value).texts;
}

namespace {

using Kind = Constraint::Kind;

bool has_glob_char(std::string_view t) { return t.find_first_of("*?[{") != std::string_view::npos; }

// "*." followed by at least one byte, none of them a glob character.
std::optional<std::string_view> star_dot_extension(std::string_view t) {
  // "*.rs" gives "rs", while "*.", "*.r*" and "*.{a,b}" give nothing.
  if (t.size() > 2 && t.starts_with("*.") && !has_glob_char(t.substr(2))) return t.substr(2);
  return std::nullopt;
}

bool is_git_key(std::string_view key) { return key == "g" || key == "st" || key == "git" || key == "status"; }

// key:value, split at the first colon.
struct KeyValue {
  std::string_view key;
  std::string_view value;
};
std::optional<KeyValue> split_key(std::string_view t) {
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Splits at the first colon, so "type:a:b" gives key "type" and value "a:b", and ":x" gives an
  // empty key.
  return KeyValue{t.substr(0, colon), t.substr(colon + 1)};
}

// Builds the variant in place from one alternative, with no variant move.
template <class T>
Constraint make(T alternative) {
  return Constraint{Constraint::Value{std::in_place_type<T>, std::move(alternative)}};
}

// File search after a leading "!": whatever fits no rule is a Text.
Constraint classify_negated_file(std::string_view inner) {
  // inner is never empty here, as the caller strips "!" only from tokens of two bytes or more; an
  // escaped token keeps its backslash in the Text.
  if (inner.size() >= 2 && inner[0] == '\\') return make(Constraint::Text{inner});
  if (inner[0] == '*') {
    if (auto ext = star_dot_extension(inner)) return make(Constraint::Extension{*ext});
    // Unlike the plain token, "!*" and "!*." become globs rather than fuzzy text.
    return make(Constraint::Glob{inner});
  }
  if (has_glob_char(inner)) return make(Constraint::Glob{inner});
  if (auto kv = split_key(inner)) {
    if (is_git_key(kv->key)) {
      if (auto filter = parse_git_status_word(kv->value)) return make(Constraint::GitStatus{*filter});
    } else if (kv->key == "type") {
      return make(Constraint::FileType{kv->value});
    }
  }
  // A git key with an unknown word, any other key, or no key at all falls through to a Text,
  // whereas the plain file token would stay fuzzy text.
  return make(Constraint::Text{inner});
}

// Content search, the rules shared by plain and negated tokens.
std::optional<Constraint> classify_grep_body(std::string_view t) {
  // Callers pass a non-empty token, as t[0] and t.back() require; a star token that is neither an
  // extension nor a path glob, such as "*foo", stays fuzzy text.
  if (t[0] == '*') {
    if (t == "*" || t == "*.") return std::nullopt;
    if (auto ext = star_dot_extension(t)) return make(Constraint::Extension{*ext});
    if (is_path_glob(t)) return make(Constraint::Glob{t});
    return std::nullopt;
  }
  if (t[0] == '/') {
    size_t b = t.find_first_not_of('/');
    if (b == std::string_view::npos) return std::nullopt;  // only slashes
    size_t e = t.find_last_not_of('/');
    // Slashes are stripped from both ends, so "/src/" gives "src" and "/a/b//" gives "a/b".
    return make(Constraint::PathSegment{t.substr(b, e + 1 - b)});
  }
  if (t.back() == '/') {
    // The token does not start with "/", so something is left.
    return make(Constraint::PathSegment{t.substr(0, t.find_last_not_of('/') + 1)});
  }
  if (is_path_glob(t)) return make(Constraint::Glob{t});
  if (auto kv = split_key(t); kv && kv->key == "type") return make(Constraint::FileType{kv->value});
  return std::nullopt;
}

}  // namespace

std::optional<GitStatusFilter> parse_git_status_word(std::string_view value) {
  struct Word {
    std::string_view text;
    GitStatusFilter filter;
  };
  static constexpr Word kWords[] = {
      {"modified", GitStatusFilter::Modified},
      {"untracked", GitStatusFilter::Untracked},
      {"staged", GitStatusFilter::Staged},
      {"clean", GitStatusFilter::Unmodified},
  };
  for (const Word& w : kWords) {
    // The first word that the value prefixes wins, so "s" gives Staged and "c" gives Unmodified.
    if (w.text.starts_with(value)) return w.filter;
  }
  return std::nullopt;
}

bool is_path_glob(std::string_view token) {
  if (!has_glob_char(token)) return false;
  if (token.find('/') != std::string_view::npos) return true;
  size_t open = token.find('{');
  size_t close = token.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  std::string_view group = token.substr(open + 1, close - open - 1);
  bool letter = false;
  for (char c : group) letter |= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // "*.{rs,md}" passes on its brace group, while "*.{1,2}" has no letter and "foo*" has neither a
  // slash nor a group.
  return letter && group.find(',') != std::string_view::npos;
}

std::optional<Constraint> classify_file_token(std::string_view token) {
  if (token.empty()) return std::nullopt;
  // A leading backslash escapes the token: it stays fuzzy text, backslash included.
  if (token[0] == '\\' && token.size() > 1) return std::nullopt;
  if (token[0] == '!' && token.size() > 1) return make(Constraint::Not{classify_negated_file(token.substr(1))});
  if (token[0] == '*') {
    if (token == "*" || token == "*.") return std::nullopt;
    if (auto ext = star_dot_extension(token)) return make(Constraint::Extension{*ext});
    return make(Constraint::Glob{token});
  }
  if (has_glob_char(token)) return make(Constraint::Glob{token});
  if (auto kv = split_key(token)) {
    if (is_git_key(kv->key)) {
      if (auto filter = parse_git_status_word(kv->value)) return make(Constraint::GitStatus{*filter});
      // An unknown git word makes the whole token fuzzy text, not a Text constraint.
      return std::nullopt;
    }
    if (kv->key == "type") return make(Constraint::FileType{kv->value});
  }
  return std::nullopt;
}

std::optional<Constraint> classify_grep_token(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (token[0] == '\\' && token.size() > 1) return std::nullopt;
  if (token[0] == '!' && token.size() > 1) {
    std::string_view inner = token.substr(1);
    std::optional<Constraint> body;
    // A negated content token always yields a Not: "!\x", and anything with no rule such as
    // "!foo", wraps a Text of the bytes after "!".
    if (!(inner.size() >= 2 && inner[0] == '\\')) body = classify_grep_body(inner);
    return make(Constraint::Not{body ? std::move(*body) : make(Constraint::Text{inner})});
  }
  return classify_grep_body(token);
}

// --- debug forms ---


namespace {

// Renders a list such as ["a", "b"], each text quoted and escaped.
void append_list(std::string& out, const std::vector<std::string_view>& texts) {
  out += '[';
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    text::append_debug_quoted(out, texts[i]);
  }
  out += ']';
}

void append_constraint(std::string& out, const Constraint& c) {
  static constexpr std::string_view kNames[] = {"Extension", "Glob",     "Parts",    "Text",      "Exclude",
                                                "PathSegment", "FilePath", "FileType", "GitStatus", "Not"};
  // kNames must list the names in the order of Value's alternatives, since it is indexed by
  // value.index().
  out += kNames[c.value.index()];
  out += '(';
  switch (c.kind()) {
    case Kind::Parts:
    case Kind::Exclude:
      append_list(out, c.texts());
      break;
    case Kind::GitStatus:
      out += debug_string(c.git_status());
      break;
    case Kind::Not:
      append_constraint(out, c.inner());
      break;
    // The remaining kinds are exactly those that text() accepts.
    default:
      text::append_debug_quoted(out, c.text());
  }
  out += ')';
}

}  // namespace

std::string debug_string(GitStatusFilter filter) {
  switch (filter) {
    case GitStatusFilter::Modified: return "Modified";
    case GitStatusFilter::Untracked: return "Untracked";
    case GitStatusFilter::Staged: return "Staged";
    case GitStatusFilter::Unmodified: return "Unmodified";
  }
  // An out-of-range enum value prints its number, e.g. GitStatusFilter(7).
  return "GitStatusFilter(" + std::to_string(static_cast<int>(filter)) + ")";
}

std::string debug_string(const Constraint& constraint) {
  std::string out;
  append_constraint(out, constraint);
  return out;
}

std::ostream& operator<<(std::ostream& out, GitStatusFilter filter) { return out << debug_string(filter); }
std::ostream& operator<<(std::ostream& out, const Constraint& constraint) { return out << debug_string(constraint); }

}  // namespace quarn::query
