// The registry load: skills from the workspace, the home and the plugins that
// "config.toml" enables, plus the look-ups completion and diagnostics make.
#include <algorithm>
#include <compare>
#include <system_error>

#include "platform/text/src/utf8.h"
#include "src/registry.h"
#include "src/registry_config.h"
#include "src/slash_commands.h"

namespace fs = std::filesystem;

namespace tavro {

namespace {

// The root sits at depth 0, so folders down to six levels below it are listed.
constexpr size_t kSkillDepthLimit = 7;

// One path component for comparing skills folders: repeated and trailing
// separators and inner "." do not count, so "a/./b/" equals "a/b".
struct Component {
  enum Kind : int { Root, CurDir, ParentDir, Normal } kind;
  std::string_view text;
  auto operator<=>(const Component&) const = default;
};

std::vector<Component> components(const fs::path& path) {
  const std::string& s = path.native();
  std::vector<Component> out;
  if (s.starts_with('/')) out.push_back({Component::Root, "/"});
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string_view part(s.data() + start, end - start);
    if (part == ".") {
      if (out.empty()) out.push_back({Component::CurDir, part});
    } else if (part == "..") {
      out.push_back({Component::ParentDir, part});
    } else if (!part.empty()) {
      out.push_back({Component::Normal, part});
    }
    start = end + 1;
  }
  return out;
}

bool path_less(const fs::path& a, const fs::path& b) { return components(a) < components(b); }
bool path_equal(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Version folders come in descending text order, names that are not UTF-8
// last (among themselves by descending bytes, to stay deterministic).
bool version_first(const fs::path& a, const fs::path& b) {
  const fs::path x_name = a.filename();
  const fs::path y_name = b.filename();
  const std::string& x = x_name.native();
  const std::string& y = y_name.native();
  bool x_text = text::is_valid_utf8(x);
  bool y_text = text::is_valid_utf8(y);
  if (x_text != y_text) return x_text;
  return x > y;
}

std::optional<toml::table> parse_config(std::string_view text) {
#if TOML_EXCEPTIONS
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
#else
  toml::parse_result result = toml::parse(text);
  if (!result) return std::nullopt;
  return std::move(result).table();
#endif
}

struct PluginRef {
  std::string plugin;
  std::string marketplace;
};

std::vector<PluginRef> enabled_plugins(const toml::table& plugins) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (auto&& [key, node] : plugins) entries.emplace_back(key.str(), &node);
  std::ranges::sort(entries, {}, &std::pair<std::string_view, const toml::node*>::first);

  std::vector<PluginRef> refs;
  for (const auto& [key, node] : entries) {
    // Only a table saying enabled = false disables; "x@m" = false does not.
    if (const toml::table* entry = node->as_table()) {
      const toml::node* enabled = entry->get("enabled");
      if (enabled != nullptr && enabled->is_boolean() && !enabled->as_boolean()->get()) continue;
    }
    size_t at = key.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == key.size()) continue;
    refs.push_back({std::string(key.substr(0, at)), std::string(key.substr(at + 1))});
  }
  return refs;
}

// The first of: the cache folder, its greatest version folder, the
// marketplace source. Chosen on the manifest's presence, not its content.
std::optional<fs::path> find_plugin_folder(const fs::path& home, const PluginRef& ref,
                                           const MarketplaceSources& sources) {
  fs::path cache = home / "plugins" / "cache" / ref.marketplace / ref.plugin;
  if (has_plugin_manifest(cache)) return cache;

  std::vector<fs::path> versions;
  if (auto entries = list_folder(cache)) {
    for (FolderEntry& entry : *entries) {
      if (has_plugin_manifest(entry.path)) versions.push_back(std::move(entry.path));
    }
  }
  if (!versions.empty()) return *std::ranges::min_element(versions, version_first);

  auto source = sources.find(ref.marketplace);
  if (source == sources.end()) return std::nullopt;
  for (fs::path candidate : {source->second / "plugins" / ref.plugin, source->second / ref.plugin}) {
    if (has_plugin_manifest(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<SkillRoot> plugin_root(const fs::path& home, const PluginRef& ref, const MarketplaceSources& sources) {
  auto folder = find_plugin_folder(home, ref, sources);
  if (!folder) return std::nullopt;
  auto text = read_utf8_file(*folder / ".tavro-plugin" / "plugin.json");
  if (!text) return std::nullopt;
  auto manifest = parse_plugin_manifest(*text);
  if (!manifest) return std::nullopt;

  fs::path skills = manifest->skills ? fs::path(*manifest->skills) : fs::path("skills");
  if (!skills.is_absolute()) skills = *folder / skills;
  std::error_code ec;
  if (!fs::is_directory(skills, ec)) return std::nullopt;

  PluginInfo info{manifest->name, manifest->description, std::nullopt, std::nullopt};
  if (manifest->interface) {
    info.display_name = manifest->interface->display_name;
    info.short_description = manifest->interface->short_description;
  }
  return SkillRoot{std::move(skills), std::move(info)};
}

// The skills folders of the enabled plugins, sorted by folder; when two
// plugins name the same folder, the first in key order keeps it.
std::vector<SkillRoot> plugin_roots(const fs::path& home) {
  auto text = read_utf8_file(home / "config.toml");
  if (!text) return {};
  auto config = parse_config(*text);
  if (!config) return {};

  MarketplaceSources sources;
  if (const auto* marketplaces = config->get_as<toml::table>("marketplaces")) read_marketplaces(*marketplaces, sources);
  const auto* plugins = config->get_as<toml::table>("plugins");
  if (plugins == nullptr) return {};

  std::vector<SkillRoot> roots;
  for (const PluginRef& ref : enabled_plugins(*plugins)) {
    if (auto root = plugin_root(home, ref, sources)) roots.push_back(std::move(*root));
  }
  std::ranges::stable_sort(roots, path_less, &SkillRoot::dir);
  auto repeated = std::ranges::unique(roots, path_equal, &SkillRoot::dir);
  roots.erase(repeated.begin(), repeated.end());
  return roots;
}

std::optional<SkillEntry> read_skill(const fs::path& file, const std::optional<PluginInfo>& plugin) {
  auto text = read_utf8_file(file);
  if (!text) return std::nullopt;

  SkillEntry skill;
  if (auto name = front_matter_value(*text, "name")) {
    skill.name = std::move(*name);
  } else {
    fs::path folder = file.parent_path().filename();
    const std::string& folder_name = folder.native();
    if (folder_name.empty() || folder_name == "." || folder_name == ".." || !text::is_valid_utf8(folder_name)) {
      return std::nullopt;
    }
    skill.name = folder_name;
  }
  skill.description = front_matter_value(*text, "description");

  // The plugin's own skill carries the plugin's presentation.
  if (plugin && plugin->name == skill.name) {
    skill.display_name = plugin->display_name;
    if (!skill.description) {
      skill.description = plugin->short_description ? plugin->short_description : plugin->description;
    }
  }
  return skill;
}

}  // namespace

void read_marketplaces(const toml::table& marketplaces, MarketplaceSources& out) try {
  for (auto&& [name, node] : marketplaces) {
    const toml::table* entry = node.as_table();
    if (entry == nullptr) continue;
    const auto* source = entry->get_as<std::string>("source");
    if (source == nullptr) continue;
    out.insert_or_assign(std::string(name.str()), fs::path(source->get()));
  }
} catch (...) {
  // Out of memory: the marketplaces read so far stay.
}

bool has_plugin_manifest(const fs::path& dir) try {
  std::error_code ec;
  return fs::is_regular_file(dir / ".tavro-plugin" / "plugin.json", ec);
} catch (...) {
  return false;
}

void scan_skills(const fs::path& dir, size_t depth, const std::optional<PluginInfo>& plugin,
                 std::vector<SkillEntry>& out, const FolderOpener& open) try {
  if (depth >= kSkillDepthLimit) return;
  auto entries = list_folder(dir, open);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (!entry.type) continue;  // its type could not be read
    // A link to a folder is not entered: that keeps link loops out.
    if (*entry.type == fs::file_type::directory) {
      scan_skills(entry.path, depth + 1, plugin, out, open);
      continue;
    }
    if (entry.path.filename().native() != "SKILL.md") continue;
    if (auto skill = read_skill(entry.path, plugin)) out.push_back(std::move(*skill));
  }
} catch (...) {
  // Out of memory: the skills found so far stay.
}

std::vector<SkillEntry> collect_skills(const std::vector<SkillRoot>& roots) try {
  std::vector<SkillEntry> skills;
  for (const SkillRoot& root : roots) scan_skills(root.dir, 0, root.plugin, skills);
  // Stable, so for each name the first found in root order survives.
  std::ranges::stable_sort(skills, {}, &SkillEntry::name);
  auto repeated = std::ranges::unique(skills, {}, &SkillEntry::name);
  skills.erase(repeated.begin(), repeated.end());
  return skills;
} catch (...) {
  return {};
}

Registry load_registry(const std::vector<fs::path>& workspace_roots) try {
  Registry registry;
  if (auto dir = prompts_dir()) registry.prompts = load_prompts(*dir);

  std::vector<SkillRoot> roots;
  for (const fs::path& root : workspace_roots) roots.push_back({root, std::nullopt});
  if (auto home = agent_home()) {
    roots.push_back({*home / "skills", std::nullopt});
    for (SkillRoot& root : plugin_roots(*home)) roots.push_back(std::move(root));
  }
  registry.skills = collect_skills(roots);
  return registry;
} catch (...) {
  return {};
}

bool is_known_command(const Registry& registry, std::string_view name) {
  for (const BuiltinCommand& command : builtin_commands()) {
    if (command.name == name) return true;
  }
  constexpr std::string_view kPromptPrefix = "prompts:";
  if (!name.starts_with(kPromptPrefix)) return false;
  std::string_view prompt = name.substr(kPromptPrefix.size());
  return !prompt.empty() &&
         std::ranges::any_of(registry.prompts, [&](const PromptEntry& entry) { return entry.name == prompt; });
}

bool has_skill(const Registry& registry, std::string_view name) {
  return std::ranges::any_of(registry.skills, [&](const SkillEntry& skill) { return skill.name == name; });
}

}  // namespace tavro
