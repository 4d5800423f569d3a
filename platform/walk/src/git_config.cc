// Locating git's config files as git does and reading them with libgit2,
// which parses them and follows include.path and includeIf.
#include "platform/walk/src/git_config.h"

#include <git2.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/log/src/log.h"

namespace walk {
namespace {

constexpr std::string_view kTarget = "platform::walk";

std::optional<std::string> env_value(const char* name) {
  const char* v = getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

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

// A boolean environment variable as git reads one; what git would refuse is false.
bool env_bool(const char* name) {
  auto v = env_value(name);
  if (!v || v->empty()) return false;
  for (std::string_view yes : {"true", "yes", "on"})
    if (iequals(*v, yes)) return true;
  char* end = nullptr;
  long n = strtol(v->c_str(), &end, 10);
  return end && *end == '\0' && n != 0;
}

// $XDG_CONFIG_HOME/git/name, else ~/.config/git/name.
std::optional<std::string> xdg_git_file(const GitEnv& env, std::string_view name) {
  if (env.xdg_config_home && !env.xdg_config_home->empty()) return *env.xdg_config_home + "/git/" + std::string(name);
  if (env.home) return *env.home + "/.config/git/" + std::string(name);
  return std::nullopt;
}

struct ConfigFile {
  std::string path;
  git_config_level_t level;
};

std::vector<ConfigFile> user_config_files(const GitEnv& env) {
  std::vector<ConfigFile> files;
  if (!env.no_system) files.push_back({env.config_system.value_or("/etc/gitconfig"), GIT_CONFIG_LEVEL_SYSTEM});
  if (env.config_global) {
    if (*env.config_global != "/dev/null") files.push_back({*env.config_global, GIT_CONFIG_LEVEL_GLOBAL});
  } else {
    if (auto xdg = xdg_git_file(env, "config")) files.push_back({*xdg, GIT_CONFIG_LEVEL_XDG});
    if (env.home) files.push_back({*env.home + "/.gitconfig", GIT_CONFIG_LEVEL_GLOBAL});
  }
  return files;
}

// Only a regular file is handed to libgit2, which would block on a FIFO.
void add_file(git_config* config, const ConfigFile& file, const git_repository* repo) {
  struct stat st;
  if (stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (git_config_add_file_ondisk(config, file.path.c_str(), file.level, repo, 0) != 0) {
    const git_error* e = git_error_last();
    logging::warn(kTarget, "git config file left out",
                  {{"path", file.path}, {"e", e && e->message ? e->message : "unknown error"}});
  }
}

std::optional<std::string> string_value(const git_config* config, const char* name) {
  git_buf buf = GIT_BUF_INIT;
  std::optional<std::string> out;
  if (git_config_get_string_buf(&buf, config, name) == 0) out = std::string(buf.ptr ? buf.ptr : "", buf.size);
  git_buf_dispose(&buf);
  return out;
}

std::optional<bool> bool_value(const git_config* config, const char* name) {
  int v = 0;
  if (git_config_get_bool(&v, config, name) != 0) return std::nullopt;
  return v != 0;
}

// An includeIf entry means what the files say depends on the repository.
// (Names come lower-cased up to the subsection; a regex would be compiled per call.)
bool has_conditional_include(const git_config* config) {
  auto found = [](const git_config_entry* entry, void*) {
    return std::string_view(entry->name).starts_with("includeif.") ? 1 : 0;
  };
  return git_config_foreach(config, found, nullptr) != 0;
}

// Parses the files, lowest priority first, and takes what ignore rules need.
ConfigValues parse(const std::vector<ConfigFile>& files, const git_repository* repo) {
  ConfigValues out;
  git_config* config = nullptr;
  if (git_config_new(&config) != 0) return out;
  for (const auto& file : files) add_file(config, file, repo);
  out.excludes = string_value(config, "core.excludesfile");
  out.ignore_case = bool_value(config, "core.ignorecase");
  out.worktree_config = bool_value(config, "extensions.worktreeconfig").value_or(false);
  out.conditional = has_conditional_include(config);
  git_config_free(config);
  return out;
}

// Writers take it alone to move libgit2's home or fill a reader's
// user-level values; parsing takes it shared.
std::shared_mutex config_mutex;

// libgit2 expands "~/" in include paths from one process-wide home; it
// follows the env of the walk being set up. Guarded by config_mutex.
struct Libgit2Home {
  bool known = false;
  std::optional<std::string> home;
};
Libgit2Home libgit2_home;

bool home_in_use(const GitEnv& env) { return libgit2_home.known && (!env.home || libgit2_home.home == env.home); }

// Holds config_mutex alone.
void use_home(const GitEnv& env) {
  if (!libgit2_home.known) {
    git_buf buf = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, &buf) == 0 && buf.ptr)
      libgit2_home.home = std::string(buf.ptr, buf.size);
    git_buf_dispose(&buf);
    libgit2_home.known = true;
  }
  if (home_in_use(env)) return;
  if (git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, env.home->c_str()) == 0)
    libgit2_home.home = env.home;
}

std::optional<std::string> excludes_path(const std::string& value, const GitEnv& env, const std::string& work_tree) {
  std::string path = value;
  if (path.starts_with('~')) {
    path = expand_tilde(value, env);
    if (path.starts_with('~')) return std::nullopt;  // git refuses what it cannot expand
  }
  // git reads a relative one from the top of the work tree, where it runs.
  if (!path.empty() && path.front() != '/') path = work_tree + "/" + path;
  return path;
}

}  // namespace

GitEnv GitEnv::from_process() {
  return GitEnv{env_value("HOME"), env_value("XDG_CONFIG_HOME"), env_value("GIT_CONFIG_SYSTEM"),
                env_value("GIT_CONFIG_GLOBAL"), env_bool("GIT_CONFIG_NOSYSTEM")};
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

GitConfigReader::GitConfigReader(GitEnv env) : env_(std::move(env)) {}

IgnoreSettings GitConfigReader::read(const GitRepository& repo) const {
  init_libgit2();
  std::vector<ConfigFile> own{{repo.common_dir + "/config", GIT_CONFIG_LEVEL_LOCAL}};
  ConfigValues values;
  {
    std::shared_lock shared(config_mutex);
    if (!user_ || !home_in_use(env_)) {
      shared.unlock();
      {
        std::unique_lock alone(config_mutex);
        use_home(env_);
        if (!user_) user_ = parse(user_config_files(env_), nullptr);
      }
      shared.lock();
    }
    ConfigValues mine = parse(own, nullptr);
    // git takes extensions from the repository's own file only.
    if (mine.worktree_config) {
      own.push_back({repo.git_dir + "/config.worktree", GIT_CONFIG_LEVEL_APP});
      mine = parse(own, nullptr);
    }
    if (user_->conditional || mine.conditional) {
      // includeIf "gitdir:" and "onbranch:" need the repository to decide.
      git_repository* handle = nullptr;
      if (git_repository_open_ext(&handle, repo.work_tree.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
        handle = nullptr;
      std::vector<ConfigFile> all = user_config_files(env_);
      all.insert(all.end(), own.begin(), own.end());
      values = parse(all, handle);
      git_repository_free(handle);
    } else {
      // The repository's own files outrank every user-level one.
      values.excludes = mine.excludes ? mine.excludes : user_->excludes;
      values.ignore_case = mine.ignore_case ? mine.ignore_case : user_->ignore_case;
    }
  }
  IgnoreSettings settings;
  settings.ignore_case = values.ignore_case.value_or(false);
  if (values.excludes) {
    settings.excludes_file = excludes_path(*values.excludes, env_, repo.work_tree);
  } else {
    settings.excludes_file = xdg_git_file(env_, "ignore");
  }
  return settings;
}

IgnoreSettings read_ignore_settings(const GitEnv& env, const GitRepository& repo) {
  return GitConfigReader(env).read(repo);
}

}  // namespace walk
