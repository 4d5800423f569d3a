// The agent home look-up, the front-matter reader and the prompt listing,
// run against the real environment and real temporary folders.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/registry.h"
#include "tests/support/failing_listing.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tavro {

// Google Test looks this overload up in the type's own namespace to print a PromptEntry in failure
// messages, so a mismatch shows each entry as its name and description, or "no description".
inline void PrintTo(const PromptEntry& prompt, std::ostream* os) {
  *os << prompt.name << " (" << prompt.description.value_or("no description") << ")";
}

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable and puts the old value back.
using testsupport::ScopedEnv;

// One row of the environment table: an empty optional for either variable means it is unset, and
// an empty expected means agent_home() must give none.
struct HomeCase {
  const char* label;
  std::optional<std::string> tavro_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;
};

TEST(AgentHome, FromEnvironment) {
  const HomeCase cases[] = {
      {"TAVRO_HOME is taken unchanged", "/srv/agent/../x/", "/home/u", "/srv/agent/../x/"},
      {"a relative TAVRO_HOME stays relative", "rel/agent", std::nullopt, "rel/agent"},
      {"an empty TAVRO_HOME falls back to HOME", "", "/home/u", "/home/u/.tavro"},
      {"a non-UTF-8 TAVRO_HOME falls back to HOME", "/srv/\xff", "/home/u", "/home/u/.tavro"},
      {"unset TAVRO_HOME falls back to HOME", std::nullopt, "/home/u", "/home/u/.tavro"},
      {"a non-UTF-8 HOME is accepted", std::nullopt, "/home/\xff", "/home/\xff/.tavro"},
      {"an empty HOME gives none", "", "", std::nullopt},
      {"neither variable gives none", std::nullopt, std::nullopt, std::nullopt},
  };
  // The ScopedEnv guards live inside the loop body, so both variables are put back at the end of
  // each case and no case sees what the one before it set.
  for (const HomeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv tavro_home("TAVRO_HOME", c.tavro_home);
    ScopedEnv home("HOME", c.home);
    std::optional<fs::path> expected;
    // Compared as a path rather than as a string, so the check goes by path equality.
    if (c.expected) expected = fs::path(*c.expected);
    EXPECT_EQ(agent_home(), expected);
    // prompts_dir() must follow agent_home() exactly, for example "/home/u/.tavro" gives
    // "/home/u/.tavro/prompts", and no home gives no prompts folder.
    EXPECT_EQ(prompts_dir(), expected ? std::optional(*expected / "prompts") : std::nullopt);
  }
}

struct FrontMatterCase {
  const char* label;
  std::string_view text;
  std::string_view key;
  std::optional<std::string> expected;
};

// The table fixes the parser's rules. The opening line must be exactly three hyphens at byte zero,
// and the first matching key decides even when its value is empty. After trimming, every quote at
// each end is stripped, then the rest is trimmed again; for example, "\" \" \"" loses its outer
// quotes and then its blanks, leaving one quote.
TEST(FrontMatter, Values) {
  const FrontMatterCase cases[] = {
      {"plain value", "---\ndescription: Fix bugs\n---\nbody", "description", "Fix bugs"},
      {"a later key", "---\nname: n\ndescription: d\n---\n", "description", "d"},
      {"CRLF endings", "---\r\nname: x\r\ndescription: Fix bugs\r\n---\r\n", "description", "Fix bugs"},
      {"CRLF endings, an earlier line", "---\r\nname: x\r\ndescription: d\r\n---\r\n", "name", "x"},
      {"double quotes around a colon", "---\ndescription: \"a: b\"\n---\n", "description", "a: b"},
      {"later colons belong to the value", "---\ndescription: a:b:c\n---\n", "description", "a:b:c"},
      {"an apostrophe inside quotes stays", "---\ndescription: \"it's fine\"\n---\n", "description", "it's fine"},
      {"unpaired quotes both go", "---\ndescription: 'mixed\"\n---\n", "description", "mixed"},
      {"every quote at each end goes", "---\ndescription: \"'\"x'\"'\n---\n", "description", "x"},
      {"a quote held by blanks survives", "---\ndescription: \" \" \"\n---\n", "description", "\""},
      {"white space inside quotes is trimmed", "---\ndescription: \"  x  \"\n---\n", "description", "x"},
      {"Unicode white space is trimmed", "---\ndescription:\u3000x\u00A0\t\n---\n", "description", "x"},
      {"the key part is trimmed", "---\n  \tdescription\u00A0 : x\n---\n", "description", "x"},
      {"lines without a colon are skipped", "---\njust text\ndescription: x\n---\n", "description", "x"},
      {"a closing line with more text", "---\ndescription: x\n---more\n", "description", "x"},
      {"four hyphens close", "---\ndescription: x\n----\n", "description", "x"},
      {"closing at the very end", "---\ndescription: x\n---", "description", "x"},
      {"a --- right after the opening line does not close",
       "---\n---\ndescription: x\n---\n", "description", "x"},
      {"... and with nothing further the block is unclosed", "---\n---\ndescription: x\n", "description",
       std::nullopt},
      {"an empty value ends the search", "---\ndescription:\ndescription: later\n---\n", "description",
       std::nullopt},
      {"quotes only end the search", "---\ndescription: \"'\"\ndescription: later\n---\n", "description",
       std::nullopt},
      {"white space only is empty", "---\ndescription: \t \n---\n", "description", std::nullopt},
      {"keys are case-sensitive", "---\nDescription: x\n---\n", "description", std::nullopt},
      {"no such key", "---\nname: x\n---\n", "description", std::nullopt},
      {"a key after the block is not read", "---\nname: a\n---\ndescription: x\n", "description", std::nullopt},
      {"no opening line", "description: x\n---\n", "description", std::nullopt},
      {"a blank before the opening line", " ---\ndescription: x\n---\n", "description", std::nullopt},
      {"a byte-order mark before the opening line", "\xEF\xBB\xBF---\ndescription: x\n---\n", "description",
       std::nullopt},
      {"three hyphens and a blank do not open", "--- \ndescription: x\n---\n", "description", std::nullopt},
      {"four hyphens do not open", "----\ndescription: x\n---\n", "description", std::nullopt},
      {"an unclosed block", "---\ndescription: x\n", "description", std::nullopt},
      {"shorter than four bytes", "---", "description", std::nullopt},
      {"empty text", "", "description", std::nullopt},
  };
  for (const FrontMatterCase& c : cases) {
    SCOPED_TRACE(c.label);
    // SCOPED_TRACE names the failing row, since every case runs in this one test.
    EXPECT_EQ(front_matter_value(c.text, c.key), c.expected);
  }
}

// Valid UTF-8 text is returned as is, and an empty file gives an empty string, not none. A symlink
// is followed to its target. Folders, dangling links, missing paths and the lone byte 0xE9, which
// is not valid UTF-8, all give none.
TEST(AgentHome, ReadUtf8FileTakesOnlyValidTextOfRegularFiles) {
  testsupport::TempDir tmp;
  fs::path text = tmp.write("text.md", "caf\xC3\xA9");
  fs::path empty = tmp.write("empty.md");
  fs::path invalid = tmp.write("invalid.md", "caf\xE9");
  fs::create_directory(tmp.path() / "folder");
  fs::create_symlink(text, tmp.path() / "link");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");

  EXPECT_EQ(read_utf8_file(text), "caf\xC3\xA9");
  EXPECT_EQ(read_utf8_file(empty), "");
  EXPECT_EQ(read_utf8_file(tmp.path() / "link"), "caf\xC3\xA9");
  EXPECT_EQ(read_utf8_file(invalid), std::nullopt);
  EXPECT_EQ(read_utf8_file(tmp.path() / "folder"), std::nullopt);
  EXPECT_EQ(read_utf8_file(tmp.path() / "dangling"), std::nullopt);
  EXPECT_EQ(read_utf8_file(tmp.path() / "missing"), std::nullopt);
}

// The listing is sorted by bytes, so ".hidden" and "C" come before "a". An entry qualifies by its
// own name even when it is a folder or a dangling link, and such an entry has no description.
// Folders below are never entered.
TEST(LoadPrompts, ListsMarkdownEntriesSortedByName) {
  testsupport::TempDir tmp;
  tmp.write("b.md", "---\ndescription: Bee\n---\n");
  tmp.write("C.md", "no front matter");
  tmp.write("a.md", "---\ndescription: \"Ay\"\n---\n");
  tmp.write("ab.md");
  tmp.write("two.dots.md", "---\ndescription: dots\n---\n");
  tmp.write(".hidden.md");
  // The trailing 0xFF byte makes the whole file unreadable as UTF-8, so "bad" is still listed but
  // loses its description.
  tmp.write("bad.md", "---\ndescription: lost\n---\n\xff");
  // The link is read through to b.md, so "link" shows b's description "Bee".
  fs::create_symlink(tmp.path() / "b.md", tmp.path() / "link.md");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling.md");
  // A folder qualifies by its name; what is inside it is not listed.
  tmp.write("x.md/inner.md", "---\ndescription: inner\n---\n");
  tmp.write("sub/deep.md");
  // None of these has the extension "md".
  tmp.write("notes.txt");
  tmp.write(".md");
  tmp.write("d.MD");
  tmp.write("e.md.txt");
  tmp.write("f.md.");
  // The stem must be valid UTF-8.
  tmp.write("\xff.md", "---\ndescription: x\n---\n");

  const std::vector<PromptEntry> expected = {
      {".hidden", std::nullopt},
      {"C", std::nullopt},
      {"a", "Ay"},
      {"ab", std::nullopt},
      {"b", "Bee"},
      {"bad", std::nullopt},
      {"dangling", std::nullopt},
      {"link", "Bee"},
      {"two.dots", "dots"},
      {"x", std::nullopt},
  };
  EXPECT_EQ(load_prompts(tmp.path()), expected);
}

// The wrapping reader fails before every real entry, so each entry is reached only after an error.
// All three names are listed only if load_prompts keeps calling next() after each failure instead
// of stopping.
TEST(LoadPrompts, GoesOnPastEntriesTheListingFailsToGive) {
  testsupport::TempDir tmp;
  tmp.write("b.md", "---\ndescription: Bee\n---\n");
  tmp.write("a.md");
  tmp.write("c.md");
  const std::vector<PromptEntry> expected = {{"a", std::nullopt}, {"b", "Bee"}, {"c", std::nullopt}};
  EXPECT_EQ(load_prompts(tmp.path(), testsupport::error_before_each_entry()), expected);
}

// A missing path and a path naming a plain file both give an empty list, not an error.
TEST(LoadPrompts, UnlistableFolderGivesNothing) {
  testsupport::TempDir tmp;
  fs::path file = tmp.write("file.md");
  EXPECT_TRUE(load_prompts(tmp.path() / "missing").empty());
  EXPECT_TRUE(load_prompts(file).empty());
}

}  // namespace
}  // namespace tavro
