// The built-in command table and its visible list.
#include "src/slash_commands.h"

#include <gtest/gtest.h>

#include <set>

namespace tavro {
namespace {

TEST(SlashCommands, VisibleListLeavesOutTheHiddenTwo) {
  auto visible = builtin_commands();
  // Twenty visible entries plus the two hidden ones give the 22 names counted in the next test.
  ASSERT_EQ(visible.size(), 20u);
  EXPECT_EQ(visible.front().name, "model");
  EXPECT_EQ(visible.back().name, "ps");
  EXPECT_EQ(visible[visible.size() - 2].name, "feedback");
  for (const auto& c : visible) {
    EXPECT_NE(c.name, "rollout");
    EXPECT_NE(c.name, "test-approval");
    // The table's name must match command_name for its enum value, so the list and the lookup
    // cannot disagree.
    EXPECT_EQ(c.name, command_name(c.command));
  }
}

TEST(SlashCommands, NamesAreUniqueAndDescriptionsSet) {
  std::set<std::string_view> names;
  for (SlashCommand c : all_slash_commands()) {
    // set::insert returns false in .second for a repeat, so a duplicate name fails and prints that
    // name.
    EXPECT_TRUE(names.insert(command_name(c)).second) << command_name(c);
    EXPECT_FALSE(command_description(c).empty());
  }
  EXPECT_EQ(names.size(), 22u);
  // Quit and Exit have different names but share one description.
  EXPECT_EQ(command_description(SlashCommand::Quit), "exit Tavro");
  EXPECT_EQ(command_description(SlashCommand::Exit), "exit Tavro");
  EXPECT_EQ(command_name(SlashCommand::SetupElevatedSandbox), "setup-elevated-sandbox");
  EXPECT_FALSE(command_visible(SlashCommand::Rollout));
  EXPECT_FALSE(command_visible(SlashCommand::TestApproval));
}

}  // namespace
}  // namespace tavro
