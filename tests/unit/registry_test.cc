// The registry load against real agent homes in temporary folders: skill
// walks, plugin look-up through "config.toml", precedence and special files.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/registry.h"
#include "src/registry_config.h"
#include "tests/support/failing_listing.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tavro {

// Lets gtest print a failing skill as its name with its description and display name, using
// placeholder text for absent ones.
inline void PrintTo(const SkillEntry& skill, std::ostream* os) {
  *os << skill.name << " (" << skill.description.value_or("no description") << ", "
      << skill.display_name.value_or("no display name") << ")";
}

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Sets or clears an environment variable and puts the old value back.
using testsupport::ScopedEnv;

// Builds a SKILL.md with front matter between two --- lines. An absent name or description leaves
// its key out entirely, so the loader has to fall back.
std::string skill_text(const std::optional<std::string>& name, const std::optional<std::string>& description) {
  std::string text = "---\n";
  if (name) text += "name: " + *name + "\n";
  if (description) text += "description: " + *description + "\n";
  return text + "---\nBody.\n";
}

std::vector<std::string> names(const std::vector<SkillEntry>& skills) {
  std::vector<std::string> out;
  for (const SkillEntry& skill : skills) out.push_back(skill.name);
  return out;
}

// Sorted so that checks do not depend on the order in which a scan finds skills.
std::vector<std::string> sorted_names(const std::vector<SkillEntry>& skills) {
  auto out = names(skills);
  std::ranges::sort(out);
  return out;
}

// The pointer refers into skills and stays good only while that vector is unchanged.
const SkillEntry* find_skill(const std::vector<SkillEntry>& skills, std::string_view name) {
  auto it = std::ranges::find(skills, name, &SkillEntry::name);
  return it == skills.end() ? nullptr : &*it;
}

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  // Each search resumes after the inserted text, so a replacement that itself contains from is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A temporary folder whose "home" sub-folder is the agent home. HOME and
// TAVRO_HOME are restored when it goes.
class AgentHomeFixture {
 public:
  // Members are set up first: HOME and TAVRO_HOME are cleared, then TAVRO_HOME is pointed at home,
  // so no real user folder is read.
  AgentHomeFixture() { tavro_home_.set(home().string()); }

  const fs::path& root() const { return tmp_.path(); }
  fs::path home() const { return tmp_.path() / "home"; }
  // With HOME also cleared by the fixture, no agent home is left at all.
  void clear_home() { tavro_home_.set(std::nullopt); }

  // "{tmp}" in the content stands for the temporary folder.
  fs::path write(const std::string& rel, std::string_view content = "") const {
    // The substitution lets manifests and configs name absolute paths inside the temporary folder.
    return tmp_.write(rel, replace_all(std::string(content), "{tmp}", tmp_.path().string()));
  }
  void skill(const std::string& dir, const std::optional<std::string>& name,
             const std::optional<std::string>& description) const {
    write(dir + "/SKILL.md", skill_text(name, description));
  }
  void manifest(const std::string& dir, std::string_view json) const {
    write(dir + "/.tavro-plugin/plugin.json", json);
  }
  // The config always goes to home/config.toml, the agent home's own file.
  void config(std::string_view toml) const { write("home/config.toml", toml); }
  fs::path fifo(const std::string& rel) const {
    fs::path path = tmp_.path() / rel;
    fs::create_directories(path.parent_path());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }

 private:
  TempDir tmp_;
  // Declared after tmp_, so both variables are restored before the temporary folder is removed.
  ScopedEnv tavro_home_{"TAVRO_HOME", std::nullopt};
  ScopedEnv home_{"HOME", std::nullopt};
};

// Traced: level-k sits k folders below the root, so a scan started at depth d sees it at depth
// d+k. With d of 0, levels 0 to 6 are found; with d of 5, only levels 0 and 1; with d of 7, not
// even the root's own skill. A SKILL.md is read only up to depth 6.
TEST(ScanSkills, StopsSevenLevelsBelowTheRoot) {
  AgentHomeFixture f;
  std::string dir = "root";
  for (int level = 0; level <= 7; ++level) {
    f.skill(dir, "level-" + std::to_string(level), std::nullopt);
    dir += "/d";
  }
  auto found = [&](size_t depth) {
    std::vector<SkillEntry> out;
    scan_skills(f.root() / "root", depth, std::nullopt, out);
    return sorted_names(out);
  };
  EXPECT_EQ(found(0), (std::vector<std::string>{"level-0", "level-1", "level-2", "level-3", "level-4", "level-5",
                                                "level-6"}));
  EXPECT_EQ(found(5), (std::vector<std::string>{"level-0", "level-1"}));
  EXPECT_TRUE(found(7).empty());
}

// Front matter names the skill, else its folder does. An empty front-matter name also falls back
// to the folder, so empty-name appears. A folder name that is not UTF-8 is usable only when front
// matter supplies a name. A SKILL.md with invalid UTF-8, or a lower-case file name, is skipped.
TEST(ScanSkills, NamesAndEntryKinds) {
  AgentHomeFixture f;
  f.skill("root/named", "custom", "from front matter");
  f.skill("root/folder-name", std::nullopt, "named after its folder");
  f.write("root/empty-name/SKILL.md", "---\nname: \"\"\n---\n");
  f.skill("root/\xff-unnamed", std::nullopt, "no usable name");
  f.skill("root/\xff-named", "ok-named", std::nullopt);
  f.write("root/lower/skill.md", skill_text("lower", std::nullopt));
  f.write("root/bad-utf8/SKILL.md", skill_text("bad-utf8", std::nullopt) + "\xff");
  // A folder called SKILL.md is entered like any other, and the SKILL.md inside it is read.
  f.skill("root/folder-called-skill/SKILL.md", "nested-in-a-folder-named-SKILL.md", std::nullopt);
  // A link to a folder is not entered; a link named SKILL.md is read.
  f.skill("outside", "behind-a-link", std::nullopt);
  fs::create_symlink(f.root() / "outside", f.root() / "root/linked");
  fs::create_directories(f.root() / "root/via-link");
  f.write("targets/any.md", skill_text("link-target", std::nullopt));
  fs::create_symlink(f.root() / "targets/any.md", f.root() / "root/via-link/SKILL.md");
  fs::create_directories(f.root() / "root/dangling");
  // A link to nowhere yields no skill and does not stop the scan.
  fs::create_symlink(f.root() / "nowhere", f.root() / "root/dangling/SKILL.md");

  std::vector<SkillEntry> out;
  scan_skills(f.root() / "root", 0, std::nullopt, out);
  EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"custom", "empty-name", "folder-name", "link-target",
                                                         "nested-in-a-folder-named-SKILL.md", "ok-named"}));
  const SkillEntry* by_folder = find_skill(out, "folder-name");
  ASSERT_NE(by_folder, nullptr);
  // A skill outside a plugin gets no display name.
  EXPECT_EQ(*by_folder, (SkillEntry{"folder-name", "named after its folder", std::nullopt}));
}

TEST(ScanSkills, GoesOnPastEntriesTheListingFailsToGive) {
  AgentHomeFixture f;
  f.skill("root/a", "a", std::nullopt);
  f.skill("root/b/deeper", "b", std::nullopt);
  f.skill("root", "at-root", std::nullopt);
  f.skill("root/c", "c", std::nullopt);
  std::vector<SkillEntry> out;
  // With the support listing injected, each of the four skills, the root's own included, is still
  // found.
  scan_skills(f.root() / "root", 0, std::nullopt, out, testsupport::error_before_each_entry());
  EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"a", "at-root", "b", "c"}));
}

TEST(ScanSkills, SkillAtTheRootIsNamedAfterTheRoot) {
  AgentHomeFixture f;
  f.skill("my-root", std::nullopt, "d");
  // A trailing separator makes filename() empty, yet the root skill is still named my-root.
  for (const char* root : {"my-root", "my-root/"}) {
    SCOPED_TRACE(root);
    std::vector<SkillEntry> out;
    scan_skills(f.root() / root, 0, std::nullopt, out);
    EXPECT_EQ(names(out), std::vector<std::string>{"my-root"});
  }
}

struct OwnSkillCase {
  const char* label;
  std::optional<std::string> front_description;
  std::optional<std::string> plugin_description;
  std::optional<std::string> short_description;
  std::optional<std::string> expected;
};

TEST(ScanSkills, PluginOwnSkillTakesThePluginsPresentation) {
  // For the plugin's own skill, the description is taken from front matter first, then the
  // interface's short description, then the plugin description, else none. In every case here, the
  // display name comes from the plugin.
  const OwnSkillCase cases[] = {
      {"front matter wins", "front", "plugin", "short", "front"},
      {"then the short description", std::nullopt, "plugin", "short", "short"},
      {"then the plugin description", std::nullopt, "plugin", std::nullopt, "plugin"},
      {"else none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const OwnSkillCase& c : cases) {
    SCOPED_TRACE(c.label);
    AgentHomeFixture f;
    f.skill("skills/review", "review", c.front_description);
    f.skill("skills/lint", "lint", std::nullopt);
    // Only a byte-equal name makes a skill the plugin's own.
    f.skill("skills/other", "Review", std::nullopt);
    // The fields are, in order: plugin name, description, display name, short description.
    PluginInfo plugin{"review", c.plugin_description, "Review Bot", c.short_description};

    std::vector<SkillEntry> out;
    scan_skills(f.root() / "skills", 0, plugin, out);
    ASSERT_EQ(sorted_names(out), (std::vector<std::string>{"Review", "lint", "review"}));
    EXPECT_EQ(*find_skill(out, "review"), (SkillEntry{"review", c.expected, "Review Bot"}));
    EXPECT_EQ(*find_skill(out, "lint"), (SkillEntry{"lint", std::nullopt, std::nullopt}));
    // Review differs from review only in case, so it is not the plugin's own skill and takes
    // nothing from the plugin.
    EXPECT_EQ(*find_skill(out, "Review"), (SkillEntry{"Review", std::nullopt, std::nullopt}));
  }
}

TEST(CollectSkills, FirstRootWinsAndResultIsSorted) {
  AgentHomeFixture f;
  f.skill("ws1/a/shared", std::nullopt, "ws1");
  f.skill("ws2/shared", std::nullopt, "ws2");
  f.skill("ws2/zeta", std::nullopt, "ws2");
  f.skill("home-skills/shared", std::nullopt, "home");
  f.skill("home-skills/Alpha", std::nullopt, "home");
  f.skill("plugin-skills/shared", std::nullopt, "plugin");
  f.skill("plugin-skills/beta", std::nullopt, "plugin");
  // Roots are searched in order. The missing root is passed over, and shared comes from ws1 even
  // though it is nested one folder deeper there.
  const std::vector<SkillRoot> roots = {
      {f.root() / "ws1", std::nullopt},
      {f.root() / "missing", std::nullopt},
      {f.root() / "ws2", std::nullopt},
      {f.root() / "home-skills", std::nullopt},
      {f.root() / "plugin-skills", PluginInfo{"beta", std::nullopt, "Beta", std::nullopt}},
  };
  // beta is the plugin's own skill, so it gains the display name Beta while keeping its
  // front-matter description.
  const std::vector<SkillEntry> expected = {
      {"Alpha", "home", std::nullopt},
      {"beta", "plugin", "Beta"},
      {"shared", "ws1", std::nullopt},
      {"zeta", "ws2", std::nullopt},
  };
  EXPECT_EQ(collect_skills(roots), expected);
}

TEST(LoadRegistry, WithoutAgentHomeOnlyWorkspaceSkills) {
  AgentHomeFixture f;
  // With both variables unset, home skills and prompts are ignored and only the workspace is
  // scanned.
  f.clear_home();
  f.skill("ws/one", std::nullopt, std::nullopt);
  f.skill("home/skills/home-skill", std::nullopt, std::nullopt);
  f.write("home/prompts/p.md");

  Registry registry = load_registry({f.root() / "ws"});
  EXPECT_TRUE(registry.prompts.empty());
  EXPECT_EQ(names(registry.skills), std::vector<std::string>{"one"});
}

TEST(LoadRegistry, PromptsHomeSkillsAndPluginsThroughHome) {
  AgentHomeFixture f;
  // An empty TAVRO_HOME falls back to HOME joined with ".tavro".
  ScopedEnv tavro_home("TAVRO_HOME", "");
  ScopedEnv user_home("HOME", (f.root() / "user").string());
  const std::string home = "user/.tavro";
  // Prompts are named after the file without .md, with the description taken from front matter if
  // there is one.
  f.write(home + "/prompts/draft.md", "---\ndescription: Draft a change\n---\n");
  f.write(home + "/prompts/Fix.md");
  f.skill("ws/shared", std::nullopt, "workspace");
  f.skill(home + "/skills/shared", std::nullopt, "home");
  f.skill(home + "/skills/home-only", std::nullopt, std::nullopt);
  const std::string plugin = home + "/plugins/cache/tools/review";
  f.manifest(plugin,
             R"({"name":"review","interface":{"displayName":"Review Bot","shortDescription":"Reviews diffs"}})");
  f.skill(plugin + "/skills/review", std::nullopt, std::nullopt);
  f.skill(plugin + "/skills/lint", std::nullopt, std::nullopt);
  f.skill(plugin + "/skills/shared", std::nullopt, "plugin");
  // The key review@tools points at plugins/cache/tools/review: the plugin comes before the @, the
  // marketplace after it.
  f.write(home + "/config.toml", "[plugins.\"review@tools\"]\nenabled = true\n");

  Registry registry = load_registry({f.root() / "ws"});
  // Fix comes before draft, so prompts sort by bytes, with upper case first.
  const std::vector<PromptEntry> prompts = {{"Fix", std::nullopt}, {"draft", "Draft a change"}};
  EXPECT_EQ(registry.prompts, prompts);
  // shared comes from the workspace, ahead of both home and plugin. review, the plugin's own
  // skill, takes the interface's short description and display name.
  const std::vector<SkillEntry> skills = {
      {"home-only", std::nullopt, std::nullopt},
      {"lint", std::nullopt, std::nullopt},
      {"review", "Reviews diffs", "Review Bot"},
      {"shared", "workspace", std::nullopt},
  };
  EXPECT_EQ(registry.skills, skills);
}

TEST(LoadRegistry, WhichPluginsEntriesCount) {
  AgentHomeFixture f;
  auto cached = [&](const std::string& marketplace, const std::string& plugin, const std::string& skill) {
    const std::string dir = "home/plugins/cache/" + marketplace + "/" + plugin;
    f.manifest(dir, R"({"name":"x"})");
    f.skill(dir + "/skills/" + skill, std::nullopt, std::nullopt);
  };
  cached("m", "on", "on");
  cached("m", "off", "off");
  cached("m", "text-false", "text-false");
  cached("m", "bare-false", "bare-false");
  cached("m", "empty", "empty");
  cached("m@n", "deep", "deep");
  // Where "@m" and "x@" would lead if they were not ignored.
  cached("m", "", "empty-plugin-name");
  cached("", "x", "empty-marketplace-name");
  // Traced: an entry counts whatever its value, even a bare false or an empty table, unless it is
  // a table whose enabled is the boolean false; the text "false" does not disable it. Keys split
  // at the first @, so deep@m@n is plugin deep in marketplace m@n. A key without @, or with an
  // empty side, is ignored.
  f.config(R"(
[plugins]
"bare-false@m" = false
"noat" = {}
"@m" = {}
"x@" = {}
"deep@m@n" = {}
"empty@m" = {}

[plugins."on@m"]
enabled = true

[plugins."off@m"]
enabled = false

[plugins."text-false@m"]
enabled = "false"
)");

  Registry registry = load_registry({});
  EXPECT_EQ(names(registry.skills), (std::vector<std::string>{"bare-false", "deep", "empty", "on", "text-false"}));
}

struct File {
  std::string path;
  std::string content;
};

// The folder where plugin p of marketplace m lives in the cache.
const std::string kCache = "home/plugins/cache/m/p";

// A plugin folder whose skill p tells by its description where it was found.
std::vector<File> plugin_at(const std::string& dir, const std::string& label,
                            const std::string& manifest = R"({"name":"p"})") {
  // The label becomes the description of skill p, so a check can tell which folder was chosen.
  return {{dir + "/.tavro-plugin/plugin.json", manifest}, {dir + "/skills/p/SKILL.md", skill_text("p", label)}};
}

std::vector<File> files(std::initializer_list<std::vector<File>> groups) {
  std::vector<File> out;
  for (const auto& group : groups) out.insert(out.end(), group.begin(), group.end());
  return out;
}

struct LookupCase {
  const char* label;
  std::vector<File> files;
  std::optional<std::string> found;  // the description of skill p, or no plugin
};

TEST(LoadRegistry, PluginFolderChoice) {
  // Order traced from the cases: first a cache folder with its own manifest. Else the cache's
  // version folders that have a manifest, greatest by text, so 1.9.0 beats 1.10.0 as '9' is above
  // '1'; a non-UTF-8 name loses to the others but still beats the source. Else src/plugins/p, and
  // else src/p. A chosen manifest that does not parse leaves no plugin, rather than trying the
  // next folder.
  const LookupCase cases[] = {
      {"the cache folder comes first",
       files({plugin_at(kCache, "cache"), plugin_at(kCache + "/1.0.0", "version"),
              plugin_at("src/plugins/p", "source")}),
       "cache"},
      {"else the greatest version folder by text order",
       files({plugin_at(kCache + "/1.9.0", "1.9.0"), plugin_at(kCache + "/1.10.0", "1.10.0"),
              plugin_at(kCache + "/\xff", "not UTF-8"),
              {{kCache + "/2.0.0/skills/p/SKILL.md", skill_text("p", "no manifest")}},
              plugin_at("src/p", "source")}),
       "1.9.0"},
      {"a version folder with a non-UTF-8 name still beats the source",
       files({plugin_at(kCache + "/\xff", "not UTF-8"), plugin_at("src/p", "source")}), "not UTF-8"},
      {"a plugin.json that is a folder does not count",
       files({{{kCache + "/.tavro-plugin/plugin.json/x", ""},
               {kCache + "/skills/p/SKILL.md", skill_text("p", "cache")}},
              plugin_at("src/p", "source")}),
       "source"},
      {"else the source's plugins folder", files({plugin_at("src/plugins/p", "plugins"), plugin_at("src/p", "direct")}),
       "plugins"},
      {"else the plugin's folder in the source", files({plugin_at("src/p", "direct")}), "direct"},
      {"a plugin found nowhere", files({plugin_at("elsewhere/p", "elsewhere")}), std::nullopt},
      {"a chosen cache manifest that does not parse",
       files({plugin_at(kCache, "cache", "{"), plugin_at("src/p", "source")}), std::nullopt},
      {"a chosen version manifest that does not parse",
       files({plugin_at(kCache + "/2.0", "2.0", R"({"name":"p",})"), plugin_at(kCache + "/1.0", "1.0")}),
       std::nullopt},
      {"a manifest with a byte-order mark", files({plugin_at(kCache, "cache", "\xEF\xBB\xBF{\"name\":\"p\"}")}),
       std::nullopt},
      {"a manifest that gives the name twice", files({plugin_at(kCache, "cache", R"({"name":"p","name":"p"})")}),
       std::nullopt},
      {"a missing skills folder", {{kCache + "/.tavro-plugin/plugin.json", R"({"name":"p"})"}}, std::nullopt},
      {"a skills path that names a file",
       files({plugin_at(kCache, "cache", R"({"name":"p","skills":"notes.txt"})"), {{kCache + "/notes.txt", ""}}}),
       std::nullopt},
      {"a relative skills path",
       {{kCache + "/.tavro-plugin/plugin.json", R"({"name":"p","skills":"lib/skills"})"},
        {kCache + "/lib/skills/p/SKILL.md", skill_text("p", "relative")}},
       "relative"},
      {"an absolute skills path",
       {{kCache + "/.tavro-plugin/plugin.json", R"({"name":"p","skills":"{tmp}/abs"})"},
        {"abs/p/SKILL.md", skill_text("p", "absolute")}},
       "absolute"},
  };
  // Relative skills paths are taken from the plugin folder and absolute ones as given. A skills
  // path that is missing or names a file leaves skill p unfound.
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    AgentHomeFixture f;
    for (const File& file : c.files) f.write(file.path, file.content);
    // Enables p@m and sets m's source to the temporary src folder; the single quotes make a TOML
    // literal string.
    f.config("[plugins.\"p@m\"]\n[marketplaces.m]\nsource = '{tmp}/src'\n");

    Registry registry = load_registry({});
    const SkillEntry* skill = find_skill(registry.skills, "p");
    if (c.found) {
      ASSERT_NE(skill, nullptr);
      EXPECT_EQ(skill->description, c.found);
    } else {
      EXPECT_EQ(skill, nullptr);
    }
  }
}

TEST(LoadRegistry, PluginSkillsFoldersAreOrderedByComponents) {
  AgentHomeFixture f;
  // By components "x/y" comes before "x-y"; as plain text, and by key, after.
  f.manifest("home/plugins/cache/m/a", R"({"name":"a","skills":"{tmp}/x-y"})");
  f.manifest("home/plugins/cache/m/b", R"({"name":"b","skills":"{tmp}/x/y"})");
  f.skill("x-y/common", std::nullopt, "from a");
  f.skill("x/y/common", std::nullopt, "from b");
  f.config("[plugins.\"a@m\"]\n[plugins.\"b@m\"]\n");

  Registry registry = load_registry({});
  // Both plugins give a skill named common. b's folder comes first by components, so its copy is
  // the one kept.
  ASSERT_EQ(names(registry.skills), std::vector<std::string>{"common"});
  EXPECT_EQ(registry.skills[0].description, "from b");
}

TEST(LoadRegistry, UnusableConfigGivesNoPluginsButHomeSkills) {
  // Three unusable configs: an unclosed table header, an invalid UTF-8 byte in a comment, and
  // plugins given as a number.
  const char* configs[] = {
      "[plugins.\"p@m\"]\nenabled = true\n[plugins\n",
      "[plugins.\"p@m\"]\n# \xff\n",
      "plugins = 3\n",
  };
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    AgentHomeFixture f;
    f.manifest(kCache, R"({"name":"p"})");
    f.skill(kCache + "/skills/p", std::nullopt, std::nullopt);
    f.skill("home/skills/home-skill", std::nullopt, std::nullopt);
    f.config(config);
    // Each one drops every plugin, yet the home skills still load.
    EXPECT_EQ(names(load_registry({}).skills), std::vector<std::string>{"home-skill"});
  }
}

TEST(RegistryConfig, ReadMarketplacesKeepsEntriesWithAStringSource) {
  toml::table config = toml::parse(R"(
[marketplaces]
flat = "not a table"

[marketplaces.good]
source = "/srv/good"

[marketplaces.relative]
source = "rel/../src"

[marketplaces.number]
source = 3

[marketplaces.missing]
path = "/srv/missing"
)");
  MarketplaceSources sources;
  read_marketplaces(*config["marketplaces"].as_table(), sources);
  // Only entries that are tables with a string source are kept; relative sources stay as written
  // and are not resolved.
  const MarketplaceSources expected = {{"good", "/srv/good"}, {"relative", "rel/../src"}};
  EXPECT_EQ(sources, expected);
}

TEST(Registry, KnownCommandsAndSkills) {
  Registry registry;
  registry.prompts = {{"Review", std::nullopt}, {"draft", "d"}};
  registry.skills = {{"lint", std::nullopt, std::nullopt}};

  // Built-in names match only exactly, with no slash and no change of case. prompts:<name> is
  // known only for a prompt of exactly that name, and a bare prompt name is not a command.
  const std::pair<const char*, bool> commands[] = {
      {"model", true},          {"ps", true},            {"setup-elevated-sandbox", true},
      {"rollout", false},       {"test-approval", false}, {"Model", false},
      {"/model", false},        {"", false},             {"prompts", false},
      {"prompts:", false},      {"prompts:draft", true},  {"prompts:Draft", false},
      {"prompts:Review", true}, {"prompts:review", false}, {"prompts:draft ", false},
      {"draft", false},
  };
  for (const auto& [name, known] : commands) EXPECT_EQ(is_known_command(registry, name), known) << name;

  EXPECT_TRUE(has_skill(registry, "lint"));
  // Skill names also match only exactly.
  for (const char* name : {"Lint", "lin", "lint ", ""}) EXPECT_FALSE(has_skill(registry, name)) << name;
}

TEST(HasPluginManifest, NeedsARegularFile) {
  AgentHomeFixture f;
  // Its content {} is not a valid manifest, yet the check passes, so only the kind of file
  // matters.
  f.manifest("file", "{}");
  fs::create_directories(f.root() / "folder/.tavro-plugin/plugin.json");
  fs::create_directories(f.root() / "link/.tavro-plugin");
  fs::create_symlink(f.root() / "file/.tavro-plugin/plugin.json", f.root() / "link/.tavro-plugin/plugin.json");
  fs::create_directories(f.root() / "dangling/.tavro-plugin");
  fs::create_symlink(f.root() / "nowhere", f.root() / "dangling/.tavro-plugin/plugin.json");

  EXPECT_TRUE(has_plugin_manifest(f.root() / "file"));
  // A link to a regular file counts; a folder, a dangling link or a missing file does not.
  EXPECT_TRUE(has_plugin_manifest(f.root() / "link"));
  EXPECT_FALSE(has_plugin_manifest(f.root() / "folder"));
  EXPECT_FALSE(has_plugin_manifest(f.root() / "dangling"));
  EXPECT_FALSE(has_plugin_manifest(f.root() / "missing"));
}

// Runs fn. Should it block opening one of the FIFOs for reading, a writer
// opens and closes each FIFO once a generous deadline has passed, so the
// fault fails the test instead of hanging it. False when that was needed.
bool runs_without_opening(const std::vector<fs::path>& fifos, const std::function<void()>& fn) {
  // Both flags are atomics, because the guard thread reads done and sets had_reader while fn runs.
  std::atomic<bool> done{false};
  std::atomic<bool> had_reader{false};
  // The guard polls every 20 ms and acts only once ten seconds have passed.
  std::thread guard([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done) {
      if (std::chrono::steady_clock::now() >= deadline) {
        for (const fs::path& fifo : fifos) {
          // Succeeds only while someone has the FIFO open for reading.
          int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            // Opening a FIFO for writing releases a reader blocked in open, and the close then
            // gives that reader end of file, so fn can finish.
            had_reader = true;
            ::close(fd);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  fn();
  done = true;
  guard.join();
  // False when some FIFO was found open for reading after the deadline.
  return !had_reader;
}

TEST(LoadRegistry, SpecialFilesAreNeverOpened) {
  AgentHomeFixture f;
  f.write("home/prompts/ok.md", "---\ndescription: fine\n---\n");
  f.skill("home/skills/real", std::nullopt, std::nullopt);
  // A FIFO plugin.json does not make its folder a plugin folder, so the
  // marketplace source is used for p, and q is found nowhere.
  f.skill(kCache + "/skills/p", std::nullopt, "cache");
  f.skill("home/plugins/cache/m/q/skills/q", std::nullopt, std::nullopt);
  for (const File& file : plugin_at("src/p", "source")) f.write(file.path, file.content);
  f.config("[plugins.\"p@m\"]\n[plugins.\"q@m\"]\n[marketplaces.m]\nsource = '{tmp}/src'\n");
  // One FIFO stands in for each kind of file the load reads: a prompt, a SKILL.md, and two plugin
  // manifests.
  const std::vector<fs::path> fifos = {
      f.fifo("home/prompts/pipe.md"),
      f.fifo("home/skills/pipe/SKILL.md"),
      f.fifo(kCache + "/.tavro-plugin/plugin.json"),
      f.fifo("home/plugins/cache/m/q/.tavro-plugin/plugin.json"),
  };

  Registry registry;
  EXPECT_TRUE(runs_without_opening(fifos, [&] { registry = load_registry({}); }));
  // The FIFO prompt is still listed by its name, only without a description, since its front
  // matter is never read.
  const std::vector<PromptEntry> prompts = {{"ok", "fine"}, {"pipe", std::nullopt}};
  EXPECT_EQ(registry.prompts, prompts);
  // No skill named pipe appears, and q, whose only manifest is a FIFO, is absent.
  const std::vector<SkillEntry> skills = {{"p", "source", std::nullopt}, {"real", std::nullopt, std::nullopt}};
  EXPECT_EQ(registry.skills, skills);

  // A FIFO in place of "config.toml" counts as unreadable.
  fs::remove(f.home() / "config.toml");
  std::vector<fs::path> all = fifos;
  all.push_back(f.fifo("home/config.toml"));
  EXPECT_TRUE(runs_without_opening(all, [&] { registry = load_registry({}); }));
  // Without a readable config no plugin counts, so only the home skill is left.
  EXPECT_EQ(names(registry.skills), std::vector<std::string>{"real"});
}

}  // namespace
}  // namespace tavro
