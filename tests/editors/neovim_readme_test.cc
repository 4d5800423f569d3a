// The README's Neovim set-up, taken from README.md itself, typed into Debian's
// headless nvim against this build's server (or a scripted one): each step's line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/lsp_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using e2e::Json;
using namespace std::chrono_literals;
using testsupport::TempDir;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kPlaceholder = "/path/to/tavro-lsp";
const std::string kReleaseBinary = kPlaceholder + "/build/release/tavro-lsp";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<fs::path> find_on_path(const std::string& name) {
  std::stringstream dirs(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path p = fs::path(dir) / name;
    if (!dir.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// The first fenced lua block after the paragraph that opens with "Neovim".
std::optional<std::string> neovim_block(const std::string& readme) {
  std::istringstream in(readme);
  std::string line, block;
  enum { kBefore, kHeading, kInBlock } state = kBefore;
  while (std::getline(in, line)) {
    if (state == kBefore && line.starts_with("Neovim")) state = kHeading;
    else if (state == kHeading && line == "```lua") state = kInBlock;
    else if (state == kInBlock && line == "```") return block;
    else if (state == kInBlock) block += line + "\n";
  }
  return std::nullopt;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The processes of a group that are still running (zombies are done).
std::vector<pid_t> running_members(pid_t group) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group &&
        state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found;
}

bool group_gone(pid_t group, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    if (running_members(group).empty()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

struct Row {
  std::string keys;   // typed in insert mode before <C-x><C-o>
  std::string label;  // the menu item accepted
  std::string line;   // the line it must leave
  std::string pair{};  // put after the cursor by a CompleteDone handler that runs first
};

// The driver's steps for typing the rows once a server is attached.
Json row_steps(const std::vector<Row>& rows) {
  Json steps = Json::array({{{"attached", true}}});
  for (const Row& r : rows) {
    steps.push_back({{"keys", r.keys}, {"label", r.label}});
    if (!r.pair.empty()) steps.back()["pair"] = r.pair;
  }
  return steps;
}

// What nvim said: its message history, what went through vim.notify after
// the driver started, and the last error.
std::vector<std::string> messages_of(const Json& result) {
  std::vector<std::string> said;
  std::istringstream history(result.value("history", ""));
  for (std::string line; std::getline(history, line);)
    if (!line.empty()) said.push_back(line);
  for (const Json& message : result["messages"]) said.push_back(message.get<std::string>());
  if (std::string errmsg = result.value("errmsg", ""); !errmsg.empty()) said.push_back("v:errmsg " + errmsg);
  return said;
}

class NeovimReadme : public ::testing::Test {
 protected:
  void SetUp() override {
    nvim_ = find_on_path("nvim");
    if (!nvim_) GTEST_SKIP() << "nvim is not installed: the README's Neovim set-up is not checked";
    home_.write("prompts/fix.md", "---\ndescription: Fix it\n---\nFix.\n");
    home_.write("skills/lint/SKILL.md", "---\nname: lint\ndescription: Lint it\n---\nLint.\n");
    work_.write("prompt.md");
    work_.write("src/main.c", "int main(void) { return 0; }\n");
    work_.write("src/core/engine.c", "\n");
    work_.write("docs/notes.md", "notes\n");
    work_.write("docs/lint.md", "lint\n");
    work_.write("docs/my notes.md", "mine\n");
  }

  // Runs nvim on prompt.md with the README's snippet as init.lua, `server` in
  // place of its binary, and the driver doing the steps; the driver's report,
  // or a failure. `replies` is the scripted server's script.
  std::optional<Json> run(const Json& steps, const std::string& server = TAVRO_LSP_BINARY,
                          const Json& replies = Json::array()) {
    auto init = readme_init_lua(server);
    if (!init) return std::nullopt;
    pid_t pid = spawn({nvim_->string(), "--headless", "-n", "-i", "NONE", "-u", editor_.write("init.lua", *init),
                       "-c", "luafile " + std::string(TAVRO_SOURCE_DIR) + "/tests/editors/neovim_driver.lua",
                       "prompt.md"},
                      nvim_env(editor_.write("steps.json", steps.dump()), editor_.write("replies.json", replies.dump())));
    if (pid < 0 || !finished(pid)) return std::nullopt;
    return read_result(steps.size());
  }

  // The snippet with the checkout and the given server in place of the
  // README's placeholders.
  static std::optional<std::string> readme_init_lua(const std::string& server) {
    auto block = neovim_block(read_file(fs::path(TAVRO_SOURCE_DIR) / "README.md"));
    if (!block) {
      ADD_FAILURE() << "README.md has no ```lua block after the paragraph that opens with \"Neovim\"";
      return std::nullopt;
    }
    if (block->find(kReleaseBinary) == std::string::npos) {
      ADD_FAILURE() << "the README's Neovim snippet does not start " << kReleaseBinary << ":\n" << *block;
      return std::nullopt;
    }
    replace_all(*block, kReleaseBinary, server);
    replace_all(*block, kPlaceholder, TAVRO_SOURCE_DIR);
    if (block->find("/path/to") != std::string::npos) {
      ADD_FAILURE() << "the README's Neovim snippet has a placeholder besides " << kPlaceholder << ":\n" << *block;
      return std::nullopt;
    }
    return block;
  }

  // Nothing of the user's own: nvim's folders are the test's.
  std::vector<std::string> nvim_env(const fs::path& steps_file, const fs::path& replies_file) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + home_.path().string(),
                                    "TAVRO_HOME=" + home_.path().string(),
                                    "TAVRO_TEST_STEPS=" + steps_file.string(),
                                    "TAVRO_TEST_REPLIES=" + replies_file.string(),
                                    "TAVRO_TEST_RESULT=" + result_file().string(),
                                    "TMPDIR=" + editor_.path().string()};
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      env.push_back(std::string(xdg) + "=" + (editor_.path() / xdg).string());
    for (const auto& [k, v] : e2e::sanitizer_env()) env.push_back(k + "=" + v);
    return env;
  }

  // Waits for nvim to end and for its group, the server included, to go.
  bool finished(pid_t pid) {
    std::optional<int> status = wait_exit(pid, 240s);
    if (!status) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "nvim did not finish the rows in time; its output:\n" << nvim_output();
    }
    if (!group_gone(pid, 10s)) {
      kill(-pid, SIGKILL);
      ADD_FAILURE() << "a process of nvim's group outlived it";
    }
    if (!status) return false;
    EXPECT_EQ(*status, 0) << nvim_output();
    std::string server_log = read_file(editor_.path() / "XDG_CACHE_HOME/nvim/lsp.log");
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
      EXPECT_EQ(server_log.find(report), std::string::npos) << "sanitizer report from the server:\n" << server_log;
    return true;
  }

  std::optional<Json> read_result(size_t steps) {
    Json result = Json::parse(read_file(result_file()), nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
      ADD_FAILURE() << "no result from the driver; nvim's output:\n" << nvim_output();
      return std::nullopt;
    }
    if (result.contains("error")) ADD_FAILURE() << "driver: " << result["error"] << "\n" << nvim_output();
    if (result["steps"].size() != steps) {
      ADD_FAILURE() << "the driver did " << result["steps"].size() << " of " << steps << " steps";
      return std::nullopt;
    }
    return result;
  }

  fs::path result_file() const { return editor_.path() / "result.json"; }
  fs::path log_file() const { return editor_.path() / "nvim.log"; }
  std::string nvim_output() const {
    std::string log = read_file(log_file());
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
  }

  pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
      return -1;
    }
    return pid;
  }

  static std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The labels the server itself answers for a one-line document, in the
  // order of their sort texts (ties as sent).
  std::vector<std::string> server_order(const std::string& line) {
    e2e::LspProcess lsp({{"HOME", home_.path().string()}, {"TAVRO_HOME", home_.path().string()}});
    e2e::initialize(lsp, work_.path());
    lsp.notify("initialized");
    const std::string uri = e2e::file_uri(work_.path() / "prompt.md");
    lsp.notify("textDocument/didOpen",
               {{"textDocument", {{"uri", uri}, {"languageId", "markdown"}, {"version", 1}, {"text", line + "\n"}}}});
    auto reply = lsp.request("textDocument/completion",
                             {{"textDocument", {{"uri", uri}}},
                              {"position", {{"line", 0}, {"character", static_cast<int>(line.size())}}}});
    std::vector<Json> items;
    if (reply && (*reply)["result"].is_object()) items = (*reply)["result"]["items"].get<std::vector<Json>>();
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
      return a.value("sortText", a["label"].get<std::string>()) < b.value("sortText", b["label"].get<std::string>());
    });
    std::vector<std::string> labels;
    for (const Json& item : items) labels.push_back(item["label"]);
    return labels;
  }

  std::optional<fs::path> nvim_;
  TempDir home_;    // TAVRO_HOME and HOME: the prompt fix and the skill lint
  TempDir work_;    // the workspace nvim starts in
  TempDir editor_;  // init.lua, nvim's own folders and the driver's files
};

TEST_F(NeovimReadme, TheSnippetAcceptsEachItemOverItsRange) {
  // Accepted items end as the server's text does: commands, prompts and
  // skills with a space, files without.
  const std::vector<Row> rows = {
      {"@src/ma", "src/main.c", "@src/main.c"},
      {"@mian", "src/main.c", "@src/main.c"},
      {"@do", "docs/notes.md", "@docs/notes.md"},
      {"See @src/", "src/core", "See @src/core"},
      {"😀日本 @do", "docs/notes.md", "😀日本 @docs/notes.md"},
      // Counted in UTF-32, the cursor would stand inside the emoji word.
      {"😀😀😀😀😀😀 @li", "@lint", "😀😀😀😀😀😀 @lint "},
      {"@li", "@lint", "@lint "},
      {"/prompts:", "/prompts:fix", "/prompts:fix "},
      {"/rev", "/review", "/review "},
      // A file picked from a menu whose skill item starts one byte earlier.
      {"@lint", "docs/lint.md", "@docs/lint.md"},
      // The cursor inside the word: the rest of it goes too.
      {"x @dotes<Left><Left><Left>", "docs/notes.md", "x @docs/notes.md"},
      {"/revi<Left><Left>", "/review", "/review "},
      // A path with a space is quoted, and completing inside the quotes
      // replaces the whole quoted path.
      {"@my", "docs/my notes.md", "@\"docs/my notes.md\""},
      {"@\"docs/my\"<Left>", "docs/my notes.md", "@\"docs/my notes.md\""},
      // ...but not once other text stands between the cursor and it.
      {"x @dotes<Left><Left><Left>", "docs/notes.md", "x @docs/notes.md)tes", ")"},
  };
  auto result = run(row_steps(rows));
  ASSERT_TRUE(result);
  EXPECT_THAT(messages_of(*result), IsEmpty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& got = (*result)["steps"][i + 1];
    EXPECT_EQ(got["line"].get<std::string>(), rows[i].line)
        << "typed " << rows[i].keys << " and accepted " << rows[i].label << ": " << got.value("error", "accepted")
        << "; menu " << got.value("menu", Json::array()).dump();
  }
}

TEST_F(NeovimReadme, TheMenuKeepsTheServersOrder) {
  // "/" gives every command with one sort text; "@i" skills, prompts, files.
  const std::vector<Row> rows = {{"/", "/prompts:fix", "/prompts:fix "}, {"@i", "@lint", "@lint "}};
  auto result = run(row_steps(rows));
  ASSERT_TRUE(result);
  EXPECT_THAT(messages_of(*result), IsEmpty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& got = (*result)["steps"][i + 1];
    EXPECT_EQ(got["line"].get<std::string>(), rows[i].line) << "typed " << rows[i].keys << ": " << got.value("error", "");
    EXPECT_EQ(got.value("menu", Json::array()).get<std::vector<std::string>>(), server_order(rows[i].keys))
        << "typed " << rows[i].keys;
  }
}

TEST_F(NeovimReadme, ALoneAtAtTheVeryEndOfTheTextListsTheSkillsAndPrompts) {
  // Neovim sends a final line break unless the file has none.
  work_.write("no-final-break.md", "x");
  auto result = run(Json::array(
      {{{"edit", "no-final-break.md"}}, {{"attached", true}}, {{"keys", "@"}, {"label", "@lint"}}}));
  ASSERT_TRUE(result);
  EXPECT_THAT(messages_of(*result), IsEmpty());
  const Json& got = (*result)["steps"][2];
  EXPECT_EQ(got["menu"], Json::array({"@lint", "/prompts:fix"})) << got.dump();
  EXPECT_EQ(got["line"], "@lint ") << got.dump();
}

TEST_F(NeovimReadme, AMissingServerGivesNeovimsOwnMessageAndNoLuaError) {
  // Each Markdown file opened tries again, and says so again.
  auto result = run(Json::array({{{"attached", false}}, {{"edit", "second.md"}}, {{"attached", false}}}),
                    (editor_.path() / "not-built/tavro-lsp").string());
  ASSERT_TRUE(result);
  EXPECT_FALSE((*result)["steps"][0]["attached"]);
  EXPECT_FALSE((*result)["steps"][2]["attached"]);
  const auto spawn_failed = StartsWith("Spawning language server with cmd: `" + (editor_.path() / "not-built/tavro-lsp").string() + "` failed");
  EXPECT_THAT(messages_of(*result), ElementsAre(spawn_failed, spawn_failed));
}

TEST_F(NeovimReadme, AfterTheServerIsKilledTheNextMarkdownFileGetsANewOne) {
  auto result = run(Json::array({
      {{"attached", true}},
      {{"keys", "@src/ma"}, {"label", "src/main.c"}},
      {{"kill", true}},
      // The buffer of the dead server asks nothing and says nothing.
      {{"keys", "@src/ma"}},
      {{"edit", "next.md"}},
      {{"attached", true}},
      {{"keys", "@src/ma"}, {"label", "src/main.c"}},
  }));
  ASSERT_TRUE(result);
  const Json& steps = (*result)["steps"];
  EXPECT_EQ(steps[1]["line"], "@src/main.c") << steps[1].dump();
  EXPECT_EQ(steps[2].value("error", ""), "") << steps[2].dump();
  EXPECT_EQ(steps[3]["menu"], Json::array()) << steps[3].dump();
  EXPECT_EQ(steps[3]["line"], "@src/ma") << steps[3].dump();
  EXPECT_TRUE(steps[5]["attached"]) << "no server for the file opened after the kill";
  EXPECT_EQ(steps[6]["line"], "@src/main.c") << steps[6].dump();
  // Neovim's own word on the kill is all that shows.
  EXPECT_THAT(messages_of(*result), Each(MatchesRegex("Client [0-9]+ quit with exit code 0 and signal 9")));
}

// Replies no real server sends, or sends late, from the scripted server.
struct ScriptedRow {
  const char* what;
  Json step;   // the driver's row: keys, and what happens while the reply is held
  Json items;  // the reply's items
  std::vector<std::string> lines;  // the buffer after the row
  bool menu;                       // whether the reply opened a menu
};

Json item(const std::string& label, int start, int end, const std::string& new_text) {
  return {{"label", label},
          {"kind", 23},
          {"textEdit",
           {{"range", {{"start", {{"line", 0}, {"character", start}}}, {"end", {{"line", 0}, {"character", end}}}}},
            {"newText", new_text}}}};
}

TEST_F(NeovimReadme, RepliesThatNoLongerFitTheTextAreHandledSafely) {
  const Json lint = Json::array({item("@lint", 0, 3, "@lint ")});
  const std::vector<ScriptedRow> rows = {
      {"a held reply, nothing done meanwhile", {{"keys", "@li"}, {"label", "@lint"}, {"hold", true}}, lint,
       {"@lint "}, true},
      {"the cursor moved before the reply", {{"keys", "@li"}, {"hold", true}, {"move_cursor", -1}}, lint, {"@li"},
       false},
      {"an edit elsewhere before the reply, the cursor where it was",
       {{"keys", "@li"}, {"hold", true}, {"add_line", "more"}}, lint, {"@li", "more"}, false},
      {"a range that ends before the cursor: the word before it is replaced", {{"keys", "@do @li"}, {"label", "@lint"}},
       Json::array({item("@lint", 0, 3, "@docs")}), {"@do @lint"}, true},
      {"a UTF-8 range past the line end: clamped to it", {{"keys", "see @li"}, {"label", "@lint"}, {"encoding", "utf-8"}},
       Json::array({item("@lint", 8, 99, "nt!")}), {"see @lint!"}, true},
  };
  Json steps = Json::array({{{"attached", true}}});
  Json replies = Json::array();
  for (const ScriptedRow& row : rows) {
    steps.push_back(row.step);
    replies.push_back({{"items", row.items}, {"hold", row.step.value("hold", false)}});
  }
  auto result = run(steps, TAVRO_SCRIPTED_SERVER, replies);
  ASSERT_TRUE(result);
  EXPECT_THAT(messages_of(*result), IsEmpty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ScriptedRow& row = rows[i];
    const Json& got = (*result)["steps"][i + 1];
    EXPECT_EQ(got["lines"].get<std::vector<std::string>>(), row.lines) << row.what << ": " << got.dump();
    EXPECT_EQ(!got["menu"].empty(), row.menu) << row.what << ": " << got.dump();
    if (row.step.contains("label")) {
      EXPECT_EQ(got.value("error", ""), "") << row.what;
    }
  }
}

}  // namespace
