// Helpers for walker tests: a git sandbox that keeps the user's config out,
// a shell runner, and the file sets of the walker and of git.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/walk/src/walker.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace walk::testing {

// Runs a shell command; its standard output, or nothing when it fails.
inline std::optional<std::string> sh_maybe(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    ADD_FAILURE() << "popen failed: " << cmd;
    return std::nullopt;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Runs a shell command and returns its standard output; a failing command fails the test.
inline std::string sh(const std::string& cmd) {
  auto out = sh_maybe(cmd);
  EXPECT_TRUE(out) << "command failed: " << cmd;
  return out.value_or("");
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// HOME, XDG_CONFIG_HOME and GIT_CONFIG_NOSYSTEM point git and the walker at
// an empty home of the test's own; the other variables that move git's
// files are unset.
class GitSandbox {
 public:
  GitSandbox()
      : home_env_("HOME", home_.path().string()),
        xdg_env_("XDG_CONFIG_HOME", (home_.path() / ".config").string()),
        nosystem_env_("GIT_CONFIG_NOSYSTEM", "1"),
        global_env_("GIT_CONFIG_GLOBAL", std::nullopt),
        system_env_("GIT_CONFIG_SYSTEM", std::nullopt),
        git_dir_env_("GIT_DIR", std::nullopt),
        work_tree_env_("GIT_WORK_TREE", std::nullopt),
        ceiling_env_("GIT_CEILING_DIRECTORIES", std::nullopt) {}

  const std::filesystem::path& home() const { return home_.path(); }
  const testsupport::TempDir& home_dir() const { return home_; }

 private:
  testsupport::TempDir home_;
  testsupport::ScopedEnv home_env_;
  testsupport::ScopedEnv xdg_env_;
  testsupport::ScopedEnv nosystem_env_;
  testsupport::ScopedEnv global_env_;
  testsupport::ScopedEnv system_env_;
  testsupport::ScopedEnv git_dir_env_;
  testsupport::ScopedEnv work_tree_env_;
  testsupport::ScopedEnv ceiling_env_;
};

inline void git_init(const std::filesystem::path& dir) {
  sh("git init -q " + quote(dir.string()));
}

// What git lists as tracked or untracked and not ignored, relative to dir;
// nothing when git finds no work tree there.
inline std::optional<std::set<std::string>> git_files_if_any(const std::filesystem::path& dir) {
  auto listed = sh_maybe("cd " + quote(dir.string()) +
                         " && git ls-files -z --cached --others --exclude-standard 2>/dev/null");
  if (!listed) return std::nullopt;
  const std::string& out = *listed;
  std::set<std::string> files;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    files.insert(out.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

// The same where git must find a work tree: not finding one fails the test.
inline std::set<std::string> git_files(const std::filesystem::path& dir) {
  auto files = git_files_if_any(dir);
  EXPECT_TRUE(files) << "git found no work tree at " << dir;
  return files.value_or(std::set<std::string>{});
}

class Collector : public Visitor {
 public:
  void visit(const Entry& e) override {
    rels.emplace_back(e.rel);
    entries.push_back(Owned{std::string(e.path), std::string(e.rel), e.type, e.metadata, e.depth});
  }
  void on_error(const WalkError& e) override { errors.push_back(e); }

  struct Owned {
    std::string path;
    std::string rel;
    FileType type;
    std::optional<Metadata> metadata;
    size_t depth;
  };
  std::vector<std::string> rels;
  std::vector<Owned> entries;
  std::vector<WalkError> errors;
};

struct WalkOutcome {
  std::set<std::string> files;
  std::vector<Collector::Owned> entries;
  std::vector<WalkError> errors;
  size_t duplicates = 0;
  bool ok = false;
};

inline WalkOutcome walk_all(const WalkOptions& options) {
  std::deque<Collector> collectors;
  auto r = walk_parallel(options, [&](size_t) -> Visitor& { return collectors.emplace_back(); });
  WalkOutcome out;
  out.ok = r.has_value();
  for (auto& c : collectors) {
    for (auto& rel : c.rels) {
      if (!out.files.insert(rel).second) ++out.duplicates;
    }
    for (auto& e : c.entries) out.entries.push_back(std::move(e));
    for (auto& e : c.errors) out.errors.push_back(e);
  }
  return out;
}

// Options that see a repository as git does: hidden entries are walked.
inline WalkOptions git_like(const std::filesystem::path& base, size_t threads = 3) {
  WalkOptions o;
  o.base = base.string();
  o.threads = threads;
  o.skip_hidden = false;
  o.env = GitEnv::from_process();
  return o;
}

}  // namespace walk::testing
