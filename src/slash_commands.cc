// The command table. Order matters: completion lists commands in it.
#include "src/slash_commands.h"

#include <vector>

namespace tavro {

namespace {

struct CommandInfo {
  SlashCommand command;
  std::string_view name;
  std::string_view description;
  bool visible;
};

// The table is indexed by enum value: row i must describe command i, and the static_assert below
// checks this at compile time.
constexpr std::array<CommandInfo, kSlashCommandCount> kTable = {{
    {SlashCommand::Model, "model", "choose what model and reasoning effort to use", true},
    {SlashCommand::Approvals, "approvals", "choose what Tavro can do without approval", true},
    {SlashCommand::SetupElevatedSandbox, "setup-elevated-sandbox", "set up elevated agent sandbox", true},
    {SlashCommand::Experimental, "experimental", "toggle beta features", true},
    {SlashCommand::Skills, "skills", "use skills to improve how Tavro performs specific tasks", true},
    {SlashCommand::Review, "review", "review my current changes and find issues", true},
    {SlashCommand::New, "new", "start a new chat during a conversation", true},
    {SlashCommand::Resume, "resume", "resume a saved chat", true},
    {SlashCommand::Fork, "fork", "fork the current chat", true},
    {SlashCommand::Init, "init", "create an AGENTS.md file with instructions for Tavro", true},
    {SlashCommand::Compact, "compact", "summarize conversation to prevent hitting the context limit", true},
    {SlashCommand::Diff, "diff", "show git diff (including untracked files)", true},
    {SlashCommand::Mention, "mention", "mention a file", true},
    {SlashCommand::Status, "status", "show current session configuration and token usage", true},
    {SlashCommand::Mcp, "mcp", "list configured MCP tools", true},
    {SlashCommand::Logout, "logout", "log out of Tavro", true},
    {SlashCommand::Quit, "quit", "exit Tavro", true},
    {SlashCommand::Exit, "exit", "exit Tavro", true},
    {SlashCommand::Feedback, "feedback", "send logs to maintainers", true},
    {SlashCommand::Rollout, "rollout", "print the rollout file path", false},
    {SlashCommand::Ps, "ps", "list background terminals", true},
    {SlashCommand::TestApproval, "test-approval", "test approval request", false},
}};

// A row added out of order, or a missing trailing row, fails the build. A missing row is
// zero-initialized as Model, so with 21 rows, index 21 holds command 0 and the check returns
// false.
constexpr bool table_in_enum_order() {
  for (size_t i = 0; i < kSlashCommandCount; ++i) {
    if (static_cast<size_t>(kTable[i].command) != i) return false;
  }
  return true;
}
static_assert(table_in_enum_order());

// Relies on the enumerators running from 0 without gaps, which the table check also enforces.
constexpr std::array<SlashCommand, kSlashCommandCount> make_all() {
  std::array<SlashCommand, kSlashCommandCount> all{};
  for (size_t i = 0; i < kSlashCommandCount; ++i) all[i] = static_cast<SlashCommand>(i);
  return all;
}
constexpr auto kAll = make_all();

// Direct indexing is valid only because the table order was proven above.
const CommandInfo& info(SlashCommand c) { return kTable[static_cast<size_t>(c)]; }

}  // namespace

std::span<const SlashCommand, kSlashCommandCount> all_slash_commands() { return kAll; }

std::string_view command_name(SlashCommand command) { return info(command).name; }
std::string_view command_description(SlashCommand command) { return info(command).description; }
bool command_visible(SlashCommand command) { return info(command).visible; }

// Built once, on the first call, by filtering out the rows marked not visible; with this table
// that leaves 20 entries. The names point into the constant table, and the static vector lives
// until exit, so the span stays valid.
std::span<const BuiltinCommand> builtin_commands() {
  static const std::vector<BuiltinCommand> visible = [] {
    std::vector<BuiltinCommand> v;
    for (SlashCommand c : all_slash_commands()) {
      if (command_visible(c)) v.push_back({command_name(c), c});
    }
    return v;
  }();
  return visible;
}

}  // namespace tavro
