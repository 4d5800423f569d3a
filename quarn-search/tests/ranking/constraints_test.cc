// Constraint filtering on a fixture table of paths and git statuses: every
// variant, negation, glob modes, folders, stores and the parallel switch.
#include "quarn-search/src/ranking/constraints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-query-parser/src/parser.h"
#include "quarn-search/tests/ranking/ranking_fixture.h"

namespace quarn {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FileSpec;
using testing::Table;

// Git status bits handed to set_git_status. The cases below expect git:staged to pick the two
// index bits, git:untracked the worktree-new bit, git:modified every bit here except kIgnored, and
// git:clean only files whose status is absent or zero, so an ignored file is neither modified nor
// clean.
constexpr std::uint32_t kIndexNew = 0x1, kIndexModified = 0x2, kWtNew = 0x80, kWtModified = 0x100,
                        kWtRenamed = 0x800, kIgnored = 0x4000;

// Ten files in a fixed order; the expectations list kept paths in this same order, because
// ElementsAreArray compares position by position. The table mixes case (guide.MD, TEST.md), names
// that are only an extension (.md, md) and one file per status bit.
Table status_files() {
  return testing::make_table({
      {"README.md"},                              // no status
      {"docs/guide.MD", kWtModified},
      {"src/main.c", kWtNew},
      {"src/Test_util.c", kIndexNew},
      {"src/TEST.md", 0u},
      {"lib/src/x.rs", kIndexModified},
      {".md"},
      {"md"},
      {"Cargo.toml", kIgnored},
      {"old/name.txt", kWtRenamed},
  });
}

// Paths of every file in table order: the expected value when a filter runs but drops nothing,
// which is a different outcome from the "<all>" marker.
std::vector<std::string> all_paths(const Table& t) {
  std::vector<std::string> out;
  for (const auto& f : t.files) out.push_back(t.path(f));
  return out;
}

// The paths kept, or {"<all>"} when nothing is filtered.
std::vector<std::string> kept(const Table& t, std::span<const Constraint> constraints) {
  // No overflow store is given, so only items whose chunks live in the table's own store can be
  // read.
  auto result = filter_by_constraints(t.files, constraints, ChunkStores{&t.store, nullptr});
  // An empty optional means the constraints asked for no filtering; an engaged but empty vector
  // means nothing was kept, and the two must stay distinguishable in the expectations.
  if (!result) return {"<all>"};
  std::vector<std::string> out;
  // The result holds pointers into t.files, so each path is read back through the same store.
  for (const FileItem* f : *result) out.push_back(t.path(*f));
  return out;
}

// Only the constraints of the parsed query are used; a plain search word such as "main" produces
// none and so leaves the table unfiltered.
std::vector<std::string> kept(const Table& t, std::string_view query) {
  auto q = query::parse_query(query);
  return kept(t, q.constraints);
}

TEST(Constraints, NoConstraintsMeansNoFiltering) {
  Table t = status_files();
  EXPECT_THAT(kept(t, ""), ElementsAre("<all>"));
  EXPECT_THAT(kept(t, "main"), ElementsAre("<all>"));
}

struct QueryCase {
  const char* query;
  std::vector<std::string> kept;
};

TEST(Constraints, FileQueriesOnFixture) {
  Table t = status_files();
  const std::vector<std::string> every = all_paths(t);
  // "*.md" keeps guide.MD but not ".md" or "md", so extensions ignore case and need a stem before
  // the dot; "!test" and "!Test" both drop Test_util.c and TEST.md, so negated words ignore case;
  // "type:md" keeps every file and its negation keeps none.
  const QueryCase cases[] = {
      {"*.md", {"README.md", "docs/guide.MD", "src/TEST.md"}},
      // Several extensions are alternatives, not a conjunction.
      {"*.md *.toml", {"README.md", "docs/guide.MD", "src/TEST.md", "Cargo.toml"}},
      {"!test", {"README.md", "docs/guide.MD", "src/main.c", "lib/src/x.rs", ".md", "md", "Cargo.toml",
                 "old/name.txt"}},
      {"!Test", {"README.md", "docs/guide.MD", "src/main.c", "lib/src/x.rs", ".md", "md", "Cargo.toml",
                 "old/name.txt"}},
      {"!*.md", {"src/main.c", "src/Test_util.c", "lib/src/x.rs", ".md", "md", "Cargo.toml", "old/name.txt"}},
      {"type:md", every},
      {"!type:md", {}},
      {"git:modified", {"docs/guide.MD", "src/main.c", "src/Test_util.c", "lib/src/x.rs", "old/name.txt"}},
      {"git:untracked", {"src/main.c"}},
      {"git:staged", {"src/Test_util.c", "lib/src/x.rs"}},
      {"git:clean", {"README.md", "src/TEST.md", ".md", "md"}},
      {"!git:clean", {"docs/guide.MD", "src/main.c", "src/Test_util.c", "lib/src/x.rs", "Cargo.toml",
                      "old/name.txt"}},
      {"*.md git:modified", {"docs/guide.MD"}},
      {"src/*", {"src/main.c", "src/Test_util.c", "src/TEST.md"}},
      {"*.[ch]", {"src/main.c", "src/Test_util.c"}},
      {"src/* *.md", {"src/TEST.md"}},
      {"src/* !test", {"src/main.c"}},
      {"src/* !src/main.c", {"src/Test_util.c", "src/TEST.md"}},
      // A rejected pattern keeps nothing, and its negation keeps everything.
      {"[abc", {}},
      {"![abc", every},
      {"*.md [abc", {}},
      {"*.md ![abc", {"README.md", "docs/guide.MD", "src/TEST.md"}},
      {"!x !y", {"README.md", "docs/guide.MD", "src/main.c", "src/Test_util.c", "src/TEST.md", ".md", "md",
                 "Cargo.toml"}},
  };
  // The query text is printed on failure so a broken case names itself.
  for (const auto& c : cases) EXPECT_THAT(kept(t, c.query), ElementsAreArray(c.kept)) << c.query;
}

// parse_grep_query turns "src/" into a path-segment constraint, so lib/src/x.rs is kept beside the
// top-level src files while the word main filters nothing; the negated "!/src/" keeps exactly the
// complement.
TEST(Constraints, PathSegmentsFromContentQueries) {
  Table t = status_files();
  auto q = query::parse_grep_query("src/ main");
  EXPECT_THAT(kept(t, q.constraints), ElementsAre("src/main.c", "src/Test_util.c", "src/TEST.md", "lib/src/x.rs"));
  auto negated = query::parse_grep_query("!/src/ main");
  EXPECT_THAT(kept(t, negated.constraints),
              ElementsAre("README.md", "docs/guide.MD", ".md", "md", "Cargo.toml", "old/name.txt"));
}

TEST(Constraints, VariantsWithoutParserTokens) {
  Table t = status_files();
  // FilePath matches a tail of the path at a separator boundary: "src/x.rs" keeps lib/src/x.rs.
  std::vector<Constraint> file_path{Constraint{Constraint::FilePath{"src/x.rs"}}};
  EXPECT_THAT(kept(t, file_path), ElementsAre("lib/src/x.rs"));
  // Parts and Exclude have no test of their own; under a Not they never hold.
  std::vector<Constraint> parts{Constraint{Constraint::Parts{{"zzz"}}}};
  // Compared with all_paths, not "<all>": a Parts constraint makes the filter run, yet it drops no
  // file even for text that no path contains.
  EXPECT_EQ(kept(t, parts), all_paths(t));
  std::vector<Constraint> not_exclude{Constraint{Constraint::Not(Constraint{Constraint::Exclude{{"a"}}})}};
  // A Not around Exclude keeps no file at all.
  EXPECT_THAT(kept(t, not_exclude), ElementsAre());
  // Nested Nots cancel in pairs.
  std::vector<Constraint> double_not{
      Constraint{Constraint::Not(Constraint{Constraint::Not(Constraint{Constraint::Extension{"md"}})})}};
  // Two Nots give back exactly the inner Extension's result.
  EXPECT_THAT(kept(t, double_not), ElementsAre("README.md", "docs/guide.MD", "src/TEST.md"));
  std::vector<Constraint> double_not_type{
      Constraint{Constraint::Not(Constraint{Constraint::Not(Constraint{Constraint::FileType{"x"}})})}};
  // The doubly negated FileType keeps every file, as the single type:md case above does.
  EXPECT_EQ(kept(t, double_not_type), all_paths(t));
}

// Globs alone are precomputed for every item; mixed with other checks they
// are compiled and tested per item. Both must agree.
TEST(Constraints, GlobModesAgree) {
  Table t = status_files();
  for (const char* glob : {"src/*", "**/*.c", "*.{md,rs}", "![a-m]*", "*[", "{README,md}*"}) {
    auto alone = query::parse_query(glob);
    ASSERT_EQ(alone.constraints.size(), 1u) << glob;
    auto prepared = prepare_constraints(alone.constraints, t.files, ChunkStores{&t.store, nullptr});
    // A lone glob is prepared as PerItemGlobs, answered ahead of time for every item.
    EXPECT_TRUE(std::holds_alternative<PreparedConstraints::PerItemGlobs>(prepared.globs)) << glob;
    std::vector<Constraint> mixed = alone.constraints;
    // FileType "any" is a check every file passes, so it changes no result but forces the mixed
    // preparation.
    mixed.push_back(Constraint{Constraint::FileType{"any"}});
    auto prepared_mixed = prepare_constraints(mixed, t.files, ChunkStores{&t.store, nullptr});
    // With another check present the glob is kept as CompiledGlobs and tested per item.
    EXPECT_TRUE(std::holds_alternative<PreparedConstraints::CompiledGlobs>(prepared_mixed.globs)) << glob;
    // Both modes must keep the same files, the malformed pattern included.
    EXPECT_EQ(kept(t, alone.constraints), kept(t, mixed)) << glob;
  }
  // "*.md" is taken as an extension and "!x" as a check, so no glob state is built at all.
  auto no_glob = query::parse_query("*.md !x");
  auto prepared = prepare_constraints(no_glob.constraints, t.files, ChunkStores{&t.store, nullptr});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(prepared.globs));
  EXPECT_EQ(prepared.extensions.size(), 1u);
  EXPECT_EQ(prepared.checks.size(), 1u);
}

TEST(Constraints, FoldersUseTheirNameAndAreAlwaysClean) {
  Table t;
  // The root is the empty path; every other folder path ends with a slash, which add_dir relies
  // on.
  t.add_dir("");
  t.add_dir("docs/");
  t.add_dir("src/");
  t.add_dir("src/notes.md/");
  auto dirs_kept = [&](std::string_view query) {
    auto q = query::parse_query(query);
    auto result = filter_dirs_by_constraints(t.dirs, q.constraints, ChunkStores{&t.store, nullptr});
    std::vector<std::string> out;
    // The "<all>" marker is returned before any folder path is read.
    if (!result) return std::vector<std::string>{"<all>"};
    for (const DirItem* d : *result) out.push_back(t.path(*d));
    return out;
  };
  // Folders carry no git status, so git:clean keeps all of them, git:modified none, and a negated
  // status all.
  EXPECT_THAT(dirs_kept("git:clean"), ElementsAre("", "docs/", "src/", "src/notes.md/"));
  EXPECT_THAT(dirs_kept("git:modified"), ElementsAre());
  EXPECT_THAT(dirs_kept("!git:staged"), ElementsAre("", "docs/", "src/", "src/notes.md/"));
  // "src*" keeps both src/ and its nested folder because a star crosses slashes.
  EXPECT_THAT(dirs_kept("src*"), ElementsAre("src/", "src/notes.md/"));
  EXPECT_THAT(dirs_kept("!doc"), ElementsAre("", "src/", "src/notes.md/"));
  // A plain word filters nothing, as for files.
  EXPECT_THAT(dirs_kept("x"), ElementsAre("<all>"));
}

TEST(Constraints, ItemsAddedAfterTheScanReadTheOverflowStore) {
  Table base = testing::make_table({{"a.md"}, {"b.md"}});
  ChunkStore overflow;
  FileItem added;
  // Offset 4 puts the file name after "new/", counted in the overflow store's own chunk numbering.
  added.path = testing::push_path(overflow, "new/c.rs", 4);
  added.set_flag(file_flags::kOverflow);
  // The added item sits between the two base items; results are compared by address into this
  // vector, so order and identity both count.
  std::vector<FileItem> items = {base.files[0], added, base.files[1]};
  auto q = query::parse_query("*.rs");
  auto result = filter_by_constraints(items, q.constraints, ChunkStores{&base.store, &overflow});
  ASSERT_TRUE(result.has_value());
  // Only the overflow item ends in .rs.
  EXPECT_THAT(*result, ElementsAre(&items[1]));
  // Without the overflow store the added item cannot be read, so it passes
  // nothing, not even a negation.
  auto negated = query::parse_query("!zzz");
  // With the overflow store missing, even a negation that every readable path passes drops the
  // added item.
  auto unreadable = filter_by_constraints(items, negated.constraints, ChunkStores{&base.store, nullptr});
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_THAT(*unreadable, ElementsAre(&items[0], &items[2]));
}

// From 10000 items on, the tests run in parallel; the result keeps the item
// order and equals a sequential walk.
TEST(Constraints, ParallelFilterKeepsItemOrder) {
  // 9999 stays one below the 10000 threshold, 10000 is the first size at it, and 23456 is a larger
  // size.
  for (std::size_t n : {9999u, 10000u, 23456u}) {
    Table t;
    t.files.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The folder cycles every three items, .md comes every fifth and a modified status every
      // seventh, so each query keeps a scattered subset.
      std::string dir = i % 3 == 0 ? "src/" : i % 3 == 1 ? "lib/" : "docs/";
      std::string ext = i % 5 == 0 ? ".md" : ".c";
      t.add(FileSpec{dir + "f" + std::to_string(i) + ext, (i % 7 == 0) ? std::optional<std::uint32_t>(kWtModified)
                                                                        : std::nullopt});
    }
    // Globs alone, several at once, and a glob beside another check: the
    // parallel runs give each task matchers of its own.
    for (const char* query : {"*.md !lib", "src/*", "git:modified *.c", "src/* !*1.c", "docs/* git:modified",
                              "src/* !*1.c git:modified"}) {
      auto q = query::parse_query(query);
      ChunkStores stores{&t.store, nullptr};
      auto result = filter_by_constraints(t.files, q.constraints, stores);
      ASSERT_TRUE(result.has_value());
      // The oracle tests item by item on one thread, and a check that holds
      // for every file makes it match its globs one path at a time too.
      std::vector<Constraint> one_by_one = q.constraints;
      // The extra check holds for every file but switches globs to the compiled per-item mode (see
      // GlobModesAgree), so the oracle does not share the mode under test.
      one_by_one.push_back(Constraint{Constraint::FileType{"any"}});
      auto prepared = prepare_constraints(one_by_one, t.files, stores);
      // One scratch serves the whole single-threaded walk.
      ConstraintScratch scratch = new_constraint_scratch();
      std::vector<const FileItem*> expected;
      for (std::size_t i = 0; i < n; ++i)
        if (item_matches_constraints(prepared, t.files[i], i, stores, scratch)) expected.push_back(&t.files[i]);
      // A query that kept nothing would make the comparison pass trivially.
      EXPECT_FALSE(expected.empty()) << query;
      // Comparing pointer vectors checks membership and order at once.
      EXPECT_EQ(*result, expected) << query << " n=" << n;
    }
  }
}

// A glob of thousands of alternatives: each parallel task's copy, with its
// share of the memory budget, must still match every path the pattern names.
TEST(Constraints, AHugeGlobMatchesOnEveryTask) {
  // 15000 files is above the 10000 threshold, so the filter runs in parallel.
  constexpr int kFiles = 15000;
  Table t;
  t.files.reserve(kFiles);
  auto name = [](int i) { return "component-" + std::to_string(i) + ".c"; };
  for (int i = 0; i < kFiles; ++i) t.add(FileSpec{"src/" + name(i)});
  std::string glob = "src/{";
  // The alternatives name every even-numbered file, 7500 of them joined with commas.
  for (int i = 0; i < kFiles; i += 2) glob += (i == 0 ? "" : ",") + name(i);
  glob += "}";
  std::vector<const FileItem*> expected;
  for (int i = 0; i < kFiles; i += 2) expected.push_back(&t.files[static_cast<std::size_t>(i)]);
  // Alone the glob is prepared per item; beside git:clean, which every file here passes since none
  // has a status, it is compiled and matched on each task.
  for (const std::string& query : {glob, glob + " git:clean"}) {
    auto q = query::parse_query(query);
    auto result = filter_by_constraints(t.files, q.constraints, ChunkStores{&t.store, nullptr});
    ASSERT_TRUE(result.has_value());
    // Only the pattern's tail is printed, the whole glob being very long.
    EXPECT_EQ(*result, expected) << query.substr(query.size() - 20);
  }
}

TEST(Constraints, HasExtensionIgnoresAsciiCase) {
  struct Case {
    const char* name;
    const char* ext;
    bool holds;
  };
  // The extension is what follows a dot after a nonempty stem: ".md" and "md" have none,
  // "a.tar.gz" has both "gz" and "tar.gz", "x." has the empty one and "." has none; the uppercase
  // 15-letter case shows ASCII case is ignored.
  const Case cases[] = {
      {"main.MD", "md", true},   {"a.md", "md", true},       {".md", "md", false},
      {"md", "md", false},       {"amd", "md", false},       {"a.tar.gz", "gz", true},
      {"a.tar.gz", "tar.gz", true}, {"x.", "", true},        {".", "", false},
      {"very_long_name.longextension16", "LONGEXTENSION16", true},
      {"very_long_name.longextension16", "longextension17", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_extension_ci(c.name, c.ext), c.holds) << c.name << " / " << c.ext;
}

TEST(Constraints, PathSegmentsAndFilePaths) {
  struct Case {
    const char* path;
    const char* segment;
    bool holds;
  };
  // A segment must be whole folder parts followed by a separator: "main/src" and "src" fail
  // because src is last, "srcx/a" fails on the boundary; slash and backslash are interchangeable
  // and case is ignored.
  const Case segments[] = {
      {"src/main.c", "src", true},  {"lib\\src\\x.c", "src", true}, {"main/src", "src", false},
      {"SRC/main.c", "src", true},  {"x/a\\b/c", "a/b", true},      {"a/b", "a/b", false},
      {"srcx/a", "src", false},     {"a/src", "a/src", false},      {"src", "src", false},
  };
  for (const auto& c : segments)
    EXPECT_EQ(path_has_segment(c.path, c.segment), c.holds) << c.path << " / " << c.segment;
  // The file path must equal a tail of the path starting at a separator or at the start, ignoring
  // case and separator kind; a path shorter than it never matches.
  const Case file_paths[] = {
      {"src/main.c", "main.c", true}, {"src/main.c", "SRC\\MAIN.C", true}, {"src/xmain.c", "main.c", false},
      {"main.c", "main.c", true},     {"c", "main.c", false},
  };
  for (const auto& c : file_paths)
    EXPECT_EQ(path_ends_with_file_path(c.path, c.segment), c.holds) << c.path << " / " << c.segment;
}

}  // namespace
}  // namespace quarn
