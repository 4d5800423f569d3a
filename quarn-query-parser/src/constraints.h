// The filter constraints a query can carry, and the token tests that turn one
// query token into a constraint in the file-search and content-search dialects.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::query {

// Which git states a GitStatus constraint keeps. The filter maps each one to
// a test on the file's libgit2 status bits; a file without a status counts as
// Unmodified only.
enum class GitStatusFilter : std::uint8_t { Modified, Untracked, Staged, Unmodified };

// One filter from the query. Every text is a view into the query text the
// constraint was parsed from, so a Constraint must not outlive that text. The
// variant order is fixed: kind() equals value.index().
struct Constraint {
  enum class Kind : std::uint8_t {
    Extension,
    Glob,
    Parts,
    Text,
    Exclude,
    PathSegment,
    FilePath,
    FileType,
    GitStatus,
    Not,
  };

  // The item's file name ends with "." and this extension (no dot, compared
  // ASCII-case-blind). Several top-level extensions are alternatives.
  struct Extension {
    std::string_view text;
    friend bool operator==(const Extension&, const Extension&) = default;
  };
  // The whole token as a glob pattern, matched against the relative path
  // written with "/" separators.
  struct Glob {
    std::string_view text;
    friend bool operator==(const Glob&, const Glob&) = default;
  };
  // Never produced by the parser; has no test of its own (always holds).
  struct Parts {
    std::vector<std::string_view> texts;
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  // The item's path contains the text, ASCII-case-blind. The parser makes it
  // only as the inner constraint of a Not.
  struct Text {
    std::string_view text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // Never produced by the parser; has no test of its own (always holds).
  struct Exclude {
    std::vector<std::string_view> texts;
    friend bool operator==(const Exclude&, const Exclude&) = default;
  };
  // A folder name (or several, joined by "/") that must appear as whole
  // segments of the path; leading and trailing "/" are already removed.
  struct PathSegment {
    std::string_view text;
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
  };
  // Never produced by the parser: the path equals the text or ends with it
  // after a separator.
  struct FilePath {
    std::string_view text;
    friend bool operator==(const FilePath&, const FilePath&) = default;
  };
  // What followed "type:", possibly empty. Carried for callers; it filters
  // nothing (always holds, so under a Not it never holds).
  struct FileType {
    std::string_view text;
    friend bool operator==(const FileType&, const FileType&) = default;
  };
  // Keeps files whose git status fits the filter.
  struct GitStatus {
    GitStatusFilter filter;
    friend bool operator==(const GitStatus&, const GitStatus&) = default;
  };
  // Holds exactly when the owned inner constraint does not. The parser never
  // nests a Not inside a Not, but the type allows it. Copies are deep; a
  // moved-from Not may only be assigned to or destroyed.
  class Not {
   public:
    explicit Not(Constraint inner);
    Not(const Not& other);
    Not(Not&& other) noexcept;
    Not& operator=(const Not& other);
    Not& operator=(Not&& other) noexcept;
    ~Not();

    const Constraint& inner() const { return *inner_; }
    friend bool operator==(const Not& a, const Not& b) { return *a.inner_ == *b.inner_; }

   private:
    std::unique_ptr<Constraint> inner_;  // never null
  };

  using Value = std::variant<Extension, Glob, Parts, Text, Exclude, PathSegment, FilePath, FileType, GitStatus, Not>;
  Value value;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  // The one text of Extension, Glob, Text, PathSegment, FilePath or FileType.
  // Calling it on another kind is a programming error (std::bad_variant_access).
  std::string_view text() const;
  // The texts of Parts or Exclude; same precondition style as text().
  const std::vector<std::string_view>& texts() const;
  GitStatusFilter git_status() const { return std::get<GitStatus>(value).filter; }
  const Constraint& inner() const { return std::get<Not>(value).inner(); }

  friend bool operator==(const Constraint&, const Constraint&) = default;
};

// The git-status word a value names: the value must be a prefix of
// "modified", "untracked", "staged" or "clean", tried in that order and
// case-sensitively, so the empty value gives Modified.
std::optional<GitStatusFilter> parse_git_status_word(std::string_view value);

// The content-search test for a token that should be a glob: it holds one of
// "*?[{" and either holds "/" or has a brace group (first "{" to last "}")
// with a "," and an ASCII letter inside.
bool is_path_glob(std::string_view token);

// Classifies one non-blank token in the file-search dialect; nothing means
// the token is fuzzy text. Never yields PathSegment.
std::optional<Constraint> classify_file_token(std::string_view token);

// Classifies one non-blank token in the content-search dialect; nothing means
// fuzzy text. Knows path segments, has no git-status keys, and treats only
// path-like globs as globs.
std::optional<Constraint> classify_grep_token(std::string_view token);

// Debug forms: the variant name, then its payload in parentheses, e.g.
// Not(Extension("md")) or GitStatus(Staged). Texts are quoted and escaped.
std::string debug_string(GitStatusFilter filter);
std::string debug_string(const Constraint& constraint);
std::ostream& operator<<(std::ostream& out, GitStatusFilter filter);
std::ostream& operator<<(std::ostream& out, const Constraint& constraint);


}  // namespace quarn::query
