// The agent's built-in slash commands: names and one-line descriptions in a
// constant table. Two are hidden: the server neither lists nor accepts them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavro {

enum class SlashCommand : uint8_t {
  Model,
  Approvals,
  SetupElevatedSandbox,
  Experimental,
  Skills,
  Review,
  New,
  Resume,
  Fork,
  Init,
  Compact,
  Diff,
  Mention,
  Status,
  Mcp,
  Logout,
  Quit,
  Exit,
  Feedback,
  Rollout,
  Ps,
  TestApproval,
};

inline constexpr size_t kSlashCommandCount = 22;

// Every command in enumeration order.
std::span<const SlashCommand, kSlashCommandCount> all_slash_commands();

std::string_view command_name(SlashCommand command);
std::string_view command_description(SlashCommand command);
bool command_visible(SlashCommand command);

struct BuiltinCommand {
  std::string_view name;
  SlashCommand command;
};

// The 20 visible commands in enumeration order. Every user of built-in
// commands goes through this list.
std::span<const BuiltinCommand> builtin_commands();

}  // namespace tavro
