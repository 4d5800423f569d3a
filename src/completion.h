// Completion items for slash commands, prompt commands, skills, prompt
// mentions and files, each with the sort key that orders the groups ("0"
// skills, "1" prompts, "2" files) and the items within them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lsp/src/protocol.h"
#include "src/file_search.h"
#include "src/fuzzy.h"
#include "src/registry.h"

namespace tavro {

struct SlashItem {
  int32_t score;  // lower is better
  lsp::CompletionItem item;
};

// Built-in commands then prompt commands that fit the typed name, stably
// sorted by score.
std::vector<lsp::CompletionItem> slash_command_items(std::string_view typed, const std::vector<PromptEntry>& prompts,
                                                     const lsp::Range& range);

// The better score of the skill's name and display name, or none.
std::optional<int32_t> skill_match(const SkillEntry& skill, std::string_view query);
std::optional<int32_t> skill_match(const SkillEntry& skill, const FuzzyQuery& query);
std::string skill_label(const SkillEntry& skill);
std::string skill_display_name(const SkillEntry& skill);

// score + 2000000000 as 20 zero-padded decimal characters (a sign counts in
// the width), so that text order is score order.
std::string sort_text_number(int32_t score);

// The path in double quotes when it holds white space and no double quote.
std::string mention_insert_text(std::string_view path);

lsp::CompletionItem skill_item(const SkillEntry& skill, int32_t score, const lsp::Range& mention);
lsp::CompletionItem prompt_mention_item(const PromptEntry& prompt, int32_t score, const lsp::Range& mention);
// The range covers the query after the "@"; with_trigger: it starts at the
// "@" instead, and the inserted text begins with one.
lsp::CompletionItem file_item(const FileSearchResult& result, const lsp::Range& query, bool with_trigger = false);

}  // namespace tavro
