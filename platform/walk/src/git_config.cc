// Reading git config files and ".git" entries by hand. Only what locating
// ignore files needs is understood; includes and conditionals are not.
#include "platform/walk/src/git_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "platform/walk/src/ignore_rules.h"

namespace walk {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Parses a value from pos up to the end of its (possibly continued) logical
// line; pos is left at the start of the next line.
std::string parse_value(std::string_view text, size_t& pos) {
  std::string out;
  bool quoted = false;
  size_t trailing_ws = 0;  // unquoted whitespace at the end of out
  while (pos < text.size() && is_space(text[pos])) ++pos;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '\n') break;
    if (!quoted && (c == '#' || c == ';')) {
      while (pos < text.size() && text[pos] != '\n') ++pos;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      trailing_ws = 0;
      continue;
    }
    if (c == '\\' && pos < text.size()) {
      char e = text[pos++];
      trailing_ws = 0;
      switch (e) {
        case '\n': continue;  // line continuation
        case '\r':
          if (pos < text.size() && text[pos] == '\n') ++pos;
          continue;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'b': if (!out.empty()) out.pop_back(); break;
        default: out += e; break;
      }
      continue;
    }
    if (!quoted && is_space(c)) {
      out += c;
      ++trailing_ws;
      continue;
    }
    trailing_ws = 0;
    out += c;
  }
  out.resize(out.size() - trailing_ws);
  return out;
}

std::optional<std::string> excludes_from(const std::string& path) {
  auto text = read_regular_file(AT_FDCWD, path.c_str(), false);
  if (!text) return std::nullopt;
  return git_config_value(*text, "core", "excludesfile");
}

bool exists(const std::string& path, bool* is_dir) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *is_dir = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

GitEnv GitEnv::from_process() { return GitEnv{env_value("HOME"), env_value("XDG_CONFIG_HOME")}; }

std::optional<std::string> git_config_value(std::string_view text, std::string_view section,
                                            std::string_view key) {
  std::optional<std::string> found;
  bool in_section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (is_space(text[pos]) || text[pos] == '\n')) ++pos;
    if (pos >= text.size()) break;
    char c = text[pos];
    if (c == '#' || c == ';') {
      while (pos < text.size() && text[pos] != '\n') ++pos;
      continue;
    }
    if (c == '[') {
      size_t close = text.find(']', pos);
      if (close == std::string_view::npos) break;
      std::string_view header = trim(text.substr(pos + 1, close - pos - 1));
      // A subsection ("core \"x\"") is a different section.
      in_section = iequals(header, section);
      pos = close + 1;
      continue;
    }
    size_t start = pos;
    while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '-')) ++pos;
    std::string_view name = text.substr(start, pos - start);
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      std::string value = parse_value(text, pos);
      if (in_section && iequals(name, key)) found = std::move(value);
    } else {
      while (pos < text.size() && text[pos] != '\n') ++pos;
    }
  }
  return found;
}

std::string expand_tilde(std::string_view path, const GitEnv& env) {
  if (!path.starts_with('~')) return std::string(path);
  size_t slash = path.find('/');
  std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  std::string rest = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash));
  if (user.empty()) {
    if (!env.home) return std::string(path);
    return *env.home + rest;
  }
  std::string name(user);
  struct passwd pw;
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return std::string(path);
  return std::string(pw.pw_dir) + rest;
}

std::optional<std::string> global_excludes_path(const GitEnv& env) {
  std::optional<std::string> xdg_base;
  if (env.xdg_config_home && !env.xdg_config_home->empty()) {
    xdg_base = *env.xdg_config_home + "/git";
  } else if (env.home) {
    xdg_base = *env.home + "/.config/git";
  }
  std::optional<std::string> value;
  if (xdg_base) value = excludes_from(*xdg_base + "/config");
  if (env.home) {
    if (auto v = excludes_from(*env.home + "/.gitconfig")) value = std::move(v);
  }
  if (value) return expand_tilde(*value, env);
  if (xdg_base) return *xdg_base + "/ignore";
  return std::nullopt;
}

std::optional<std::string> resolve_git_dir(const std::string& dir, bool dot_git_is_dir) {
  std::string dot_git = dir == "/" ? "/.git" : dir + "/.git";
  if (dot_git_is_dir) return dot_git;
  auto text = read_regular_file(AT_FDCWD, dot_git.c_str(), false);
  if (!text) return std::nullopt;
  std::string_view line = *text;
  line = line.substr(0, line.find('\n'));
  if (!line.starts_with("gitdir:")) return std::nullopt;
  line = trim(line.substr(7));
  if (line.empty()) return std::nullopt;
  if (line.front() == '/') return std::string(line);
  return (dir == "/" ? std::string() : dir) + "/" + std::string(line);
}

std::string git_common_dir(const std::string& git_dir) {
  auto text = read_regular_file(AT_FDCWD, (git_dir + "/commondir").c_str(), false);
  if (!text) return git_dir;
  std::string_view c = trim(*text);
  if (c.empty()) return git_dir;
  if (c.front() == '/') return std::string(c);
  return git_dir + "/" + std::string(c);
}

std::optional<Repository> discover_repository(const std::string& dir) {
  std::string d = dir;
  while (!d.empty()) {
    bool is_dir = false;
    if (exists(d == "/" ? "/.git" : d + "/.git", &is_dir)) {
      if (auto gd = resolve_git_dir(d, is_dir)) return Repository{d, *gd};
    }
    if (d == "/") break;
    size_t slash = d.rfind('/');
    d = slash == 0 ? "/" : d.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace walk
