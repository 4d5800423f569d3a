// Item builders: each kind fills exactly label, kind, detail, sortText,
// filterText and a plain text edit.
#include "src/completion.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/text/src/utf8.h"
#include "src/fuzzy.h"
#include "src/slash_commands.h"

namespace tavro {

namespace {

// Prompt commands are offered as this prefix plus the prompt name, both as slash commands and as
// mentions, so the two builders below must agree on it.
constexpr std::string_view kPromptsPrefix = "prompts:";

// Every item replaces the whole given range with new_text through a plain text edit, so the range
// decides what the typed characters turn into.
lsp::CompletionItem make_item(std::string label, int kind, std::optional<std::string> detail, std::string sort_text,
                              std::string filter_text, const lsp::Range& range, std::string new_text) {
  lsp::CompletionItem item;
  item.label = std::move(label);
  item.kind = kind;
  item.detail = std::move(detail);
  item.sort_text = std::move(sort_text);
  item.filter_text = std::move(filter_text);
  item.text_edit = lsp::TextEdit{range, std::move(new_text)};
  return item;
}

// Negating INT32_MIN would overflow, so it maps to INT32_MAX instead.
int32_t saturating_negate(int32_t v) {
  return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v;
}

}  // namespace

// The score is widened to 64 bits first so that adding 2000000000 cannot overflow; a score of 12
// gives "00000000002000000012".
std::string sort_text_number(int32_t score) {
  return fmt::format("{:020}", static_cast<int64_t>(score) + 2000000000);
}

std::string mention_insert_text(std::string_view path) {
  // A path holding both white space and a double quote is left bare, since it cannot be wrapped;
  // "my notes.md" becomes "\"my notes.md\"".
  if (text::contains_white_space(path) && path.find('"') == std::string_view::npos) {
    return "\"" + std::string(path) + "\"";
  }
  return std::string(path);
}

std::vector<lsp::CompletionItem> slash_command_items(std::string_view typed, const std::vector<PromptEntry>& prompts,
                                                     const lsp::Range& range) {
  // Each item is kept with its score so that built-ins and prompts can be sorted together
  // afterwards.
  std::vector<SlashItem> found;
  const FuzzyQuery query(typed);
  for (const BuiltinCommand& c : builtin_commands()) {
    auto m = fuzzy_match(c.name, query);
    if (!m) continue;
    std::string name(c.name);
    // The label shows a leading "/", but the filter text and the inserted text are the bare name,
    // with a space after the insert.
    found.push_back({m->score, make_item("/" + name, lsp::completion_item_kind::Function,
                                         std::string(command_description(c.command)), sort_text_number(m->score),
                                         name, range, name + " ")});
  }
  for (const PromptEntry& p : prompts) {
    std::string cmd = std::string(kPromptsPrefix) + p.name;
    // The match is against the prefixed name, so typing "prom" fits every prompt command.
    auto m = fuzzy_match(cmd, query);
    if (!m) continue;
    found.push_back({m->score, make_item("/" + cmd, lsp::completion_item_kind::Value, p.description,
                                         sort_text_number(m->score), cmd, range, cmd + " ")});
  }
  // Lower scores come first; the stable sort keeps built-ins ahead of prompts when scores tie.
  std::stable_sort(found.begin(), found.end(), [](const SlashItem& a, const SlashItem& b) { return a.score < b.score; });
  std::vector<lsp::CompletionItem> items;
  items.reserve(found.size());
  for (auto& f : found) items.push_back(std::move(f.item));
  return items;
}

std::optional<int32_t> skill_match(const SkillEntry& skill, std::string_view query) {
  return skill_match(skill, FuzzyQuery(query));
}

std::optional<int32_t> skill_match(const SkillEntry& skill, const FuzzyQuery& query) {
  auto by_name = fuzzy_match(skill.name, query);
  std::optional<FuzzyMatch> by_display;
  if (skill.display_name) by_display = fuzzy_match(*skill.display_name, query);
  // When both names match, the better score wins, and lower is better.
  if (by_name && by_display) return std::min(by_name->score, by_display->score);
  if (by_name) return by_name->score;
  if (by_display) return by_display->score;
  return std::nullopt;
}

std::string skill_label(const SkillEntry& skill) {
  // The label prefers the display name, but the inserted text always uses skill.name.
  return skill.display_name ? *skill.display_name : "@" + skill.name;
}

std::string skill_display_name(const SkillEntry& skill) {
  return skill.display_name ? *skill.display_name : skill.name;
}

lsp::CompletionItem skill_item(const SkillEntry& skill, int32_t score, const lsp::Range& mention) {
  // The leading "0" puts skills ahead of prompts ("1") and files ("2"); within the group, the
  // score orders them.
  return make_item(skill_label(skill), lsp::completion_item_kind::Event,
                   skill.description ? *skill.description : std::string("tavro skill"), "0" + sort_text_number(score),
                   "@" + skill_display_name(skill), mention, "@" + skill.name + " ");
}

lsp::CompletionItem prompt_mention_item(const PromptEntry& prompt, int32_t score, const lsp::Range& mention) {
  std::string cmd = "/" + std::string(kPromptsPrefix) + prompt.name;
  // Prompts are found by "@name", but the item inserts the slash command "/prompts:name ".
  return make_item(cmd, lsp::completion_item_kind::Reference,
                   prompt.description ? *prompt.description : std::string("tavro prompt"),
                   "1" + sort_text_number(score), "@" + prompt.name, mention, cmd + " ");
}

lsp::CompletionItem file_item(const FileSearchResult& result, const lsp::Range& query, bool with_trigger) {
  std::string path = text::to_valid_utf8(result.path.native());
  std::string insert = (with_trigger ? "@" : "") + mention_insert_text(path);
  // The file score is negated so that a larger result score sorts earlier, and the path is
  // appended so that equal scores fall into path order.
  return make_item(path, lsp::completion_item_kind::File, std::nullopt,
                   "2" + sort_text_number(saturating_negate(result.score)) + path, path, query, std::move(insert));
}

}  // namespace tavro
