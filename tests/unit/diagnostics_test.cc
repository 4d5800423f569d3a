// The document check against a real folder: unknown commands, skills,
// missing and present files, quotes and absolute paths.
#include "src/diagnostics.h"

#include <gtest/gtest.h>
#include "tests/support/temp_dir.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

// Builds a registry from bare names, leaving every description and display name empty.
Registry registry_with(std::vector<std::string> prompts, std::vector<std::string> skills) {
  Registry r;
  for (auto& p : prompts) r.prompts.push_back({p, std::nullopt});
  for (auto& s : skills) r.skills.push_back({s, std::nullopt, std::nullopt});
  return r;
}

// Gathers the diagnostics that for_each_unknown_command hands to its callback into a vector.
std::vector<lsp::Diagnostic> unknown_commands(const text::Document& doc, const Registry& registry) {
  std::vector<lsp::Diagnostic> out;
  for_each_unknown_command(doc, registry, [&](const lsp::Diagnostic& d) { out.push_back(d); });
  return out;
}

// Only a slash at the start of a line is checked. A prefix of a built-in such as "/mod" passes.
// Only the word before a space is named in the message, and each line of a multi-line text is
// checked on its own.
TEST(Diagnostics, UnknownCommands) {
  struct Case {
    std::string text;
    std::vector<std::string> flagged;  // messages
  } cases[] = {
      {"/model", {}},
      {"/frobnicate", {"Unknown slash command: /frobnicate"}},
      {"/mod", {}},
      {"  /frobnicate", {}},
      {"/prompts:fix", {}},
      {"/prompts:nope", {"Unknown slash command: /prompts:nope"}},
      {"/rollout now", {"Unknown slash command: /rollout"}},
      {"one\n/zzz\n/review\n/qqq", {"Unknown slash command: /zzz", "Unknown slash command: /qqq"}},
  };
  // The registry holds the prompt "fix", so "/prompts:fix" passes and "/prompts:nope" is flagged.
  Registry reg = registry_with({"fix"}, {});
  for (const auto& c : cases) {
    auto doc = text::Document::create(c.text);
    auto diags = unknown_commands(*doc, reg);
    std::vector<std::string> got;
    for (const auto& d : diags) {
      got.push_back(d.message);
      EXPECT_EQ(d.severity, lsp::diagnostic_severity::Error);
      EXPECT_EQ(d.code, "unknown-command");
      EXPECT_EQ(d.source, "tavro");
    }
    EXPECT_EQ(got, c.flagged) << c.text;
  }
  auto doc = text::Document::create("/frobnicate");
  // The range runs from the slash through the end of the name: 11 characters give columns 0 to 11.
  EXPECT_EQ(unknown_commands(*doc, reg)[0].range, (lsp::Range{{0, 0}, {0, 11}}));
}

TEST(Diagnostics, MissingMentionsSkipSkillsAndAskAboutEachPathInOrder) {
  // An exact skill name is skipped without a lookup. "@My-Skill" differs in case, so it is looked
  // up as a file under /w.
  Registry reg = registry_with({}, {"my-skill"});
  const std::string text = "@my-skill @My-Skill @docs/a.md\n@here.md";
  std::vector<fs::path> asked;
  auto missing = missing_mentions(text, reg, "/w", [&](const fs::path& p) {
    asked.push_back(p);
    return p == fs::path("/w/here.md");
  });
  // The callback is asked once per remaining mention, in text order. Only /w/here.md exists.
  EXPECT_EQ(asked, (std::vector<fs::path>{"/w/My-Skill", "/w/docs/a.md", "/w/here.md"}));
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].text_in(text), "My-Skill");
  // The start is the byte offset of the "@" (10), while the end, 30, is one past the name. text_in
  // yields the name without the "@".
  EXPECT_EQ(missing[0].start, 10u);
  EXPECT_EQ(missing[1].text_in(text), "docs/a.md");
  EXPECT_EQ(missing[1].end, 30u);
}

// Quotes at either end are dropped, even an unmatched or doubled one, while a quote inside the
// name stays. An absolute path, quoted or not, ignores the folder.
TEST(Diagnostics, ResolveMentionPath) {
  struct Case {
    std::string mention;
    std::string expected;
  } cases[] = {
      {"docs/a.md", "/w/docs/a.md"},
      {"\"a", "/w/a"},
      {"\"\"a b\"\"", "/w/a b"},
      {"a\"b", "/w/a\"b"},
      {"/etc/hosts", "/etc/hosts"},
      {"\"/etc/hosts\"", "/etc/hosts"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_mention_path("/w", c.mention), fs::path(c.expected)) << c.mention;
}

// A relative name is joined with a backslash and its forward slashes are kept. A drive or UNC path
// stands as written, and a leading backslash roots the path at the folder's drive.
TEST(Diagnostics, ResolveMentionPathWithWindowsRules) {
  struct Case {
    std::string mention;
    std::string expected;
  } cases[] = {
      {"notes.md", "C:\\docs\\notes.md"},
      {"\"sub/a b.md\"", "C:\\docs\\sub/a b.md"},
      {"D:\\other\\x.md", "D:\\other\\x.md"},
      {"\"D:/x.md\"", "D:/x.md"},
      {"\\root.md", "C:\\root.md"},
      {"\\\\srv\\share\\x.md", "\\\\srv\\share\\x.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_mention_path_windows("C:\\docs", c.mention), c.expected) << c.mention;
}

TEST(Diagnostics, ExistenceFollowsTheFileSystem) {
  TempDir dir;
  dir.write("docs/present.md", "x");
  // A link to a missing target lets the test check that existence follows the link.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  EXPECT_TRUE(mention_path_exists(dir.path() / "docs/present.md"));
  EXPECT_TRUE(mention_path_exists(dir.path() / "docs"));
  EXPECT_FALSE(mention_path_exists(dir.path() / "docs/missing.md"));
  EXPECT_FALSE(mention_path_exists(dir.path() / "dangling"));
  // Cut at the NUL, the path would name the existing folder.
  EXPECT_FALSE(mention_path_exists(fs::path(dir.path().string() + std::string("/docs\0/present.md", 17))));
  // Under a file: the lookup fails (not a folder) and counts as missing.
  EXPECT_FALSE(mention_path_exists(dir.path() / "docs/present.md/inner"));
}

// A quoted mention is checked and shown as its whole path, over the range
// from its "@" through its closing quote; an unclosed one is cut at the
// space, as any word, and shown as written.
TEST(Diagnostics, MissingFileDiagnosticShowsThePathAsWritten) {
  struct Case {
    std::string text;
    std::vector<fs::path> asked;
    std::string message;
    lsp::Range range;
  } cases[] = {
      {"see @\"a b.md\"", {"/w/a b.md"}, "File not found: a b.md", {{0, 4}, {0, 13}}},
      {"see @\"a b.md", {"/w/a"}, "File not found: \"a", {{0, 4}, {0, 7}}},
      {"see @a.md\"", {"/w/a.md"}, "File not found: a.md\"", {{0, 4}, {0, 10}}},
  };
  for (const auto& c : cases) {
    auto doc = text::Document::create(c.text);
    std::vector<fs::path> asked;
    // The callback always answers false and the registry is empty, so every mention counts as
    // missing and none is skipped as a skill.
    auto missing = missing_mentions(doc->text(), Registry{}, fs::path("/w"), [&](const fs::path& p) {
      asked.push_back(p);
      return false;
    });
    EXPECT_EQ(asked, c.asked) << c.text;
    ASSERT_EQ(missing.size(), 1u) << c.text;
    // The cursor is built over the document and passed in to turn the span's byte offsets into a
    // line and character range.
    text::PositionCursor positions(*doc);
    auto d = missing_file_diagnostic(positions, doc->text(), missing[0]);
    EXPECT_EQ(d.message, c.message) << c.text;
    // Missing files are warnings, while unknown commands are errors.
    EXPECT_EQ(d.severity, lsp::diagnostic_severity::Warning);
    EXPECT_EQ(d.code, "missing-file");
    EXPECT_EQ(d.range, c.range) << c.text;
  }
}

}  // namespace
}  // namespace tavro
