// The agent registry: custom prompts from the agent home, and skills from
// the workspace roots, the home's "skills" folder and enabled plugins.
// Loaded once at initialize; every failure only leaves the item out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/folder_listing.h"

namespace tavro {

struct PromptEntry {
  std::string name;  // the file stem, case kept
  std::optional<std::string> description;
  bool operator==(const PromptEntry&) const = default;
};

struct SkillEntry {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> display_name;  // only for a plugin's own skill
  bool operator==(const SkillEntry&) const = default;
};

struct Registry {
  std::vector<PromptEntry> prompts;  // sorted by name
  std::vector<SkillEntry> skills;    // sorted by name, one per name
};

// --- agent home and prompts ------------------------------------------------

// TAVRO_HOME when set, valid Unicode and not empty, taken unchanged; else
// HOME joined with ".tavro"; else none.
std::optional<std::filesystem::path> agent_home();

// The whole content of a regular file (symbolic links followed) that is
// valid UTF-8. Anything else is never opened, so a FIFO cannot block a load.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// The agent home joined with "prompts".
std::optional<std::filesystem::path> prompts_dir();

// The "*.md" entries of the folder (not recursive), sorted by name in byte
// order. An entry that cannot be read, or is not a regular file, is listed
// without a description; one the listing fails to give is skipped.
std::vector<PromptEntry> load_prompts(const std::filesystem::path& dir, const FolderOpener& open = open_folder);

// The value of key in the text's leading "---" block, unquoted and trimmed;
// absent when there is no block, no such key, or the value is empty.
std::optional<std::string> front_matter_value(std::string_view text, std::string_view key);

// --- skills and plugins -----------------------------------------------------

struct PluginInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> display_name;
  std::optional<std::string> short_description;
};

struct SkillRoot {
  std::filesystem::path dir;
  std::optional<PluginInfo> plugin;
};

using MarketplaceSources = std::unordered_map<std::string, std::filesystem::path>;

struct PluginInterface {
  std::optional<std::string> display_name;
  std::optional<std::string> short_description;
};

struct PluginManifest {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> skills;
  std::optional<PluginInterface> interface;
};

// Strict "plugin.json" reading: a duplicate key, a missing or null "name",
// a value of the wrong type, a byte-order mark or trailing text is an error.
// The object form and the array form are both accepted.
std::optional<PluginManifest> parse_plugin_manifest(std::string_view json);

// The folder holds ".tavro-plugin/plugin.json" as a regular file.
bool has_plugin_manifest(const std::filesystem::path& dir);

// Appends the skills found under dir, depth first, at most 7 levels deep;
// symbolic links are not entered, and entries that fail are skipped.
void scan_skills(const std::filesystem::path& dir, size_t depth, const std::optional<PluginInfo>& plugin,
                 std::vector<SkillEntry>& out, const FolderOpener& open = open_folder);

// Sorted by name; for each name the first skill found in root order.
std::vector<SkillEntry> collect_skills(const std::vector<SkillRoot>& roots);

Registry load_registry(const std::vector<std::filesystem::path>& workspace_roots);

// The exact name of a visible built-in command, or "prompts:" and the exact
// name of a loaded prompt.
bool is_known_command(const Registry& registry, std::string_view name);

// A loaded skill has exactly this name.
bool has_skill(const Registry& registry, std::string_view name);

}  // namespace tavro
