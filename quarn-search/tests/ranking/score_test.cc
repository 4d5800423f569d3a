// The score terms of one file or folder hit: base, frecency, git, name
// bonuses, entry-point names, distance, current file, combo and alignment.
#include "quarn-search/src/ranking/score.h"

#include <limits>

#include <gtest/gtest.h>

#include "quarn-search/tests/ranking/ranking_fixture.h"

namespace quarn {
namespace {

using testing::FileSpec;
using testing::Table;

// The signed 32-bit upper limit that saturated boosts and totals are expected to stop at.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Builds a matcher hit with only score, end and exact set. Here end is the index of the last
// matched byte, so a query of length n starts at end - n + 1. Tests set index themselves when the
// file-name pass needs it.
drelm::Match hit(std::uint16_t score, std::uint16_t end, bool exact = false) {
  drelm::Match m;
  m.score = score;
  m.end = end;
  m.exact = exact;
  return m;
}

// A one-file table with a default context and its own scratch buffer; every call of file() scores
// the table's first file.
struct Scorer {
  Table table;
  FuzzySearchContext ctx;
  ScoreScratch scratch;

  // Wraps score_file_item. names and map stand for the file-name pass's matches and their position
  // map, j is this item's position, and cursor_out reports how far scoring moved the pass's
  // cursor.
  FileScore file(const drelm::Match& m, std::string_view q, bool path_like = false,
                 std::span<const drelm::Match> names = {}, std::span<const std::uint32_t> map = {},
                 std::size_t j = 0, std::size_t* cursor_out = nullptr) {
    // The cursor starts at 0 on every call, so each call reads the name matches from the first
    // one.
    NameMatches nm{names, map, 0};
    auto scored = score_file_item(m, j, table.files.at(0), ctx, q, path_like, table.store, nm, scratch);
    EXPECT_EQ(scored.item, &table.files.at(0));
    if (cursor_out) *cursor_out = nm.cursor;
    return scored.score;
  }
};

Scorer scorer(FileSpec spec) {
  Scorer s;
  s.table.add(spec);
  return s;
}

// Access 21 plus modification 16 gives a factor of 37, so 65535 * 37 / 100 truncates to 24247. The
// match starts at byte 1, before the name at 4, so it counts as a path match.
TEST(FileScore, FrecencyBoostScalesTheMatchScore) {
  Scorer s = scorer({"src/lib/thing.rs", std::nullopt, 21, 16});
  FileScore score = s.file(hit(65535, 2), "sr");
  EXPECT_EQ(score.base_score, 65535);
  EXPECT_EQ(score.frecency_boost, 24247);  // 65535 * 37 / 100
  EXPECT_EQ(score.match_type, match_type::kFuzzyPath);
  EXPECT_EQ(score.total, 65535 + 24247);
}

// The factor -65536 times 65535 falls below the int32 range; the expected value shows the product
// is clamped to the minimum first and only then divided by 100.
TEST(FileScore, NegativeFrecencySaturatesBeforeDividing) {
  Scorer s = scorer({"a/b.c", std::nullopt, -32768, -32768});
  FileScore score = s.file(hit(65535, 0), "a/");
  EXPECT_EQ(score.frecency_boost, std::numeric_limits<std::int32_t>::min() / 100);
}

// With a score of 100 the boost equals its percentage: 15 for each status treated as changed, 0
// for no status and for the other values listed.
TEST(FileScore, GitBoostForChangedFilesOnly) {
  struct Case {
    std::optional<std::uint32_t> status;
    std::int32_t boost;
  };
  const Case cases[] = {{std::nullopt, 0}, {0u, 0}, {0x4000u, 0}, {0x80u, 15}, {0x100u, 15}, {0x1u, 15},
                        {0x800u, 15},      {0x4u, 0}};
  for (const auto& c : cases) {
    Scorer s = scorer({"x/y.c", c.status});
    EXPECT_EQ(s.file(hit(100, 0), "x/").git_status_boost, c.boost) << c.status.value_or(999);
  }
}

TEST(FileScore, ExactFileNameInAnyCase) {
  Scorer s = scorer({"docs/README.md"});
  // "readme.md" ends at byte 13, so it begins at 5, the name offset.
  FileScore score = s.file(hit(200, 13), "readme.md");
  EXPECT_EQ(score.match_type, match_type::kExactFilename);
  EXPECT_TRUE(score.exact_match);
  // Integer division comes before doubling: 200 / 5 = 40, times 2 = 80. The uppercase stored name
  // still matches the lowercase query.
  EXPECT_EQ(score.filename_bonus, 2 * (200 / 5));
  EXPECT_EQ(score.total, 200 + 80);
}

TEST(FileScore, FuzzyFileNameBonusIsCapped) {
  Scorer s = scorer({"docs/guide.md"});
  // 300 / 6 = 50 is capped at 30, while 120 / 6 = 20 stays under the cap.
  EXPECT_EQ(s.file(hit(300, 10), "gud").filename_bonus, 30);
  EXPECT_EQ(s.file(hit(120, 10), "gud").filename_bonus, 20);
  EXPECT_EQ(s.file(hit(120, 10), "gud").match_type, match_type::kFuzzyFilename);
  // A fuzzy file-name hit keeps the matcher's exact flag.
  EXPECT_TRUE(s.file(hit(120, 10, true), "gud").exact_match);
}

TEST(FileScore, EntryPointNameOnPathMatch) {
  Scorer s = scorer({"src/main.c"});
  // "src" covers bytes 0 to 2, before the name. main.c is an entry-point name, so it adds 240 / 20
  // = 12 as both the special and the name bonus.
  FileScore score = s.file(hit(240, 2), "src");
  EXPECT_EQ(score.match_type, match_type::kFuzzyPath);
  EXPECT_EQ(score.special_filename_bonus, 12);
  EXPECT_EQ(score.filename_bonus, 12);
  EXPECT_FALSE(score.exact_match);
  EXPECT_EQ(s.file(hit(240, 2, true), "src").match_type, match_type::kExactPath);
  Scorer other = scorer({"src/Main.c"});
  // The entry-point name check is case-sensitive, so Main.c gets no bonus.
  EXPECT_EQ(other.file(hit(240, 2), "src").filename_bonus, 0);
}

TEST(FileScore, NameMatchOfTheFileNamePass) {
  Scorer s = scorer({"src/widgets/panel.ts"});
  // The path match ends inside "src", before the name at 12.
  const drelm::Match path_hit = hit(180, 2);
  const std::uint32_t map[] = {3, 7};
  std::size_t cursor = 0;
  // The first name match belongs to position 3, so position 7 finds none.
  const drelm::Match names[] = {hit(40, 4), hit(40, 4)};
  // Position 7 is not reached because the first match belongs to position 3. No name match is
  // consumed, the cursor stays at 0, and the path match decides the type.
  FileScore none = s.file(path_hit, "spl", false, names, map, 7, &cursor);
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(none.match_type, match_type::kFuzzyPath);
  EXPECT_EQ(none.filename_bonus, 0);

  // index 0 maps to position 3, which is j. That consumes the match and moves the cursor to 1; the
  // weak name score of 24 scales the capped bonus to 15.
  drelm::Match weak = hit(24, 4);
  weak.index = 0;
  FileScore fuzzy = s.file(path_hit, "spl", false, std::span(&weak, 1), map, 3, &cursor);
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(fuzzy.match_type, match_type::kFuzzyFilename);
  EXPECT_EQ(fuzzy.filename_bonus, 30 * 24 / 48);  // min(180/6, 30) * min(48, 24) / 48

  drelm::Match strong = hit(400, 4);
  strong.index = 1;
  // index 1 maps to position 7. A name score of 400 is over 48, so the full cap of 30 applies.
  EXPECT_EQ(s.file(path_hit, "spl", false, std::span(&strong, 1), map, 7).filename_bonus, 30);

  drelm::Match exact = hit(50, 4, true);
  exact.index = 0;
  FileScore exact_score = s.file(path_hit, "spl", false, std::span(&exact, 1), map, 3);
  EXPECT_EQ(exact_score.match_type, match_type::kExactFilename);
  // An exact name match takes its bonus from the path score 180, not from the name score 50: 2 *
  // 36 = 72.
  EXPECT_EQ(exact_score.filename_bonus, 2 * (180 / 5));
  EXPECT_TRUE(exact_score.exact_match);
}

TEST(FileScore, CurrentFileAndDistance) {
  Scorer s = scorer({"a/b/c/x.c"});
  s.ctx.current_file = "a/b/c/x.c";
  FileScore self = s.file(hit(100, 0), "ab");
  EXPECT_EQ(self.current_file_penalty, -25);
  EXPECT_EQ(self.distance_penalty, 0);
  s.ctx.current_file = "a/q/y.c";
  // The scored file sits in a/b/c and the current file in a/q. Only q is left behind, so the
  // penalty is -1 and the total is 99.
  FileScore away = s.file(hit(100, 0), "ab");
  EXPECT_EQ(away.current_file_penalty, 0);
  EXPECT_EQ(away.distance_penalty, -1);
  EXPECT_EQ(away.total, 100 - 1);
}

TEST(DistancePenalty, CountsTheCurrentFoldersLeftBehind) {
  struct Case {
    const char* current;
    const char* candidate;
    std::int32_t penalty;
  };
  const std::string deep = [] {
    std::string p;
    for (int i = 0; i < 25; ++i) p += "d" + std::to_string(i) + "/";
    return p + "x.c";
  }();
  // Folder names compare case-sensitively. Empty and "." segments are skipped. A current file with
  // no folders costs nothing. The 25 folders of deep are capped at -20.
  const Case cases[] = {
      {"a/b/c/x.c", "a/y.c", -2},    {"a/b/c/x.c", "a/b/c/d/z.c", 0}, {"a/b/c/x.c", "q.c", -3},
      {"a/b/x.c", "a/B/y.c", -1},    {"x.c", "any/where.c", 0},        {"a/b/x.c", "a/b", 0},
      {"a/b/x.c", "a", -1},          {"a//b/./x.c", "a/b/y.c", 0},    {deep.c_str(), "other.c", -20},
  };
  for (const auto& c : cases)
    EXPECT_EQ(distance_penalty(c.current, c.candidate), c.penalty) << c.current << " -> " << c.candidate;
}

TEST(FileScore, ComboBoost) {
  struct Case {
    std::uint32_t min_count;
    std::uint32_t multiplier;
    std::uint32_t open_count;
    const char* entry;
    std::int32_t boost;
  };
  const Case cases[] = {
      {3, 100, 2, "/home/u/proj/src/a.c", 10},
      {3, 100, 4, "/home/u/proj/src/a.c", 400},
      {0, 100, 1, "/home/u/proj/src/a.c", 1000},
      {3, 100, 4, "/home/u/proj/src/b.c", 0},
      // A product past the signed limit stays at the limit instead of
      // wrapping into a penalty.
      {1, 0x80000000u, 4, "/p/src/a.c", kMax},
      {0xFFFFFFFFu, 1, 0xFFFFFFF0u, "/p/src/a.c", kMax},
  };
  // Each case gets a fresh scorer, so context changes do not carry over. An entry naming another
  // file gives no boost.
  for (const auto& c : cases) {
    Scorer s = scorer({"src/a.c"});
    s.ctx.min_combo_count = c.min_count;
    s.ctx.combo_boost_multiplier = c.multiplier;
    s.ctx.combo_entry = QueryMatchEntry{c.entry, c.open_count, 0};
    FileScore score = s.file(hit(50, 0), "sr");
    EXPECT_EQ(score.combo_match_boost, c.boost) << c.entry << " " << c.open_count;
    // Even the boosts clamped at kMax never wrap the total into a negative value.
    EXPECT_GT(score.total, 0);
  }
}

TEST(FileScore, TotalSaturatesAtTheUpperLimit) {
  // Git, maximum frecency and a maximum combo multiplier all stack on a full score of 65535. Both
  // the boost and the total must stop at kMax.
  Scorer s = scorer({"src/a.c", 0x100u, 32767, 32767});
  s.ctx.min_combo_count = 1;
  s.ctx.combo_boost_multiplier = 0xFFFFFFFFu;
  s.ctx.combo_entry = QueryMatchEntry{"/p/src/a.c", 7, 0};
  FileScore score = s.file(hit(65535, 0), "sr");
  EXPECT_EQ(score.combo_match_boost, kMax);
  EXPECT_EQ(score.total, kMax);
}

TEST(FileScore, PathAlignmentBonus) {
  Scorer s = scorer({"src/components/button.tsx"});
  // 20 bytes, of which the last 11 ("/button.tsx") end the path.
  FileScore eleven = s.file(hit(200, 24), "zzzzzzzzz/button.tsx", true);
  // 11 of the query's 20 bytes match the end of the path, which is 55 percent of the score: 200 *
  // 55 / 100 = 110.
  EXPECT_EQ(eleven.path_alignment_bonus, 200 * 55 / 100);
  // When the shared ending does not begin at a separator, it earns nothing. A query that is not
  // path-like gets no alignment bonus either.
  EXPECT_EQ(s.file(hit(200, 24), "zzzzzzzzzzbutton.tsx", true).path_alignment_bonus, 0);
  EXPECT_EQ(s.file(hit(200, 24), "zzzzzzzzz/button.tsx", false).path_alignment_bonus, 0);
  // Letters compare without case; the whole query sharing the ending gives S.
  EXPECT_EQ(s.file(hit(200, 24), "COMPONENTS/Button.tsx", true).path_alignment_bonus, 200);
}

TEST(FrecencyOnlyScore, UsesFourTimesModification) {
  struct Case {
    std::int16_t access, modification;
    std::optional<std::uint32_t> git;
    bool current;
    std::int32_t total;
  };
  // 3 + 4 * 5 = 23. Adding the 0x80 status raises it by 3, to 26.
  const Case cases[] = {
      {10, 0, std::nullopt, true, 0},  // 10 - 10
      {10, 0, 0x100u, true, 1},        // 10 + 1 - 10
      {3, 5, std::nullopt, false, 23},
      {3, 5, 0x80u, false, 26},
      {0, 0, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    Scorer s = scorer({"src/a.c", c.git, c.access, c.modification});
    if (c.current) s.ctx.current_file = "src/a.c";
    auto scored = frecency_only_score(s.table.files[0], s.ctx, s.table.store, s.scratch);
    ASSERT_TRUE(scored.has_value());
    EXPECT_EQ(scored->score.total, c.total);
    EXPECT_EQ(scored->score.base_score, 0);
    EXPECT_EQ(scored->score.match_type, match_type::kFrecency);
    EXPECT_FALSE(scored->score.exact_match);
  }
  Scorer removed = scorer({"gone.c"});
  removed.table.files[0].set_flag(file_flags::kRemoved);
  // A removed file gets no frecency-only entry at all.
  EXPECT_FALSE(frecency_only_score(removed.table.files[0], removed.ctx, removed.table.store, removed.scratch));
}

TEST(DirScore, NameBonusHasNoCap) {
  Table t;
  t.add_dir("app/src/", 20);
  FuzzySearchContext ctx;
  ScoreScratch scratch;
  auto score = [&](const drelm::Match& m, std::string_view q) {
    return score_dir_item(m, t.dirs[0], ctx, q, t.store, scratch).score;
  };
  // Folders use the full 300 / 6 = 50 with no cap of 30. Frecency 20 adds 300 * 20 / 100 = 60.
  FileScore fuzzy = score(hit(300, 6), "sr");  // begins at 5, past the name offset 4
  EXPECT_EQ(fuzzy.match_type, match_type::kFuzzyDirname);
  EXPECT_EQ(fuzzy.filename_bonus, 50);
  EXPECT_EQ(fuzzy.frecency_boost, 60);
  EXPECT_EQ(fuzzy.total, 300 + 60 + 50);
  // The folder's name matches exactly with or without its trailing separator.
  for (auto [end, q] : {std::pair{7, "SRC/"}, std::pair{6, "src"}}) {
    FileScore exact = score(hit(300, end), q);
    EXPECT_EQ(exact.match_type, match_type::kExactDirname) << q;
    // The exact folder bonus is 2 * (300 / 5) = 120, whichever case and separator the query uses.
    EXPECT_EQ(exact.filename_bonus, 120) << q;
    EXPECT_TRUE(exact.exact_match) << q;
  }
  EXPECT_EQ(score(hit(300, 7), "srcx").match_type, match_type::kFuzzyDirname);
  FileScore path = score(hit(300, 2), "app");
  EXPECT_EQ(path.match_type, match_type::kFuzzyPath);
  EXPECT_EQ(path.filename_bonus, 0);
  EXPECT_EQ(score(hit(300, 2, true), "app").match_type, match_type::kExactPath);
}

TEST(ScoreHelpers, EntryNamesAndTypos) {
  for (const char* name : {"mod.rs", "index.tsx", "__init__.py", "__main__.py", "main.c", "index.rb"})
    EXPECT_TRUE(is_special_entry_file(name)) << name;
  // Entry names must match exactly, so case, extension and a trailing space all count.
  for (const char* name : {"Main.c", "main.cc", "index", "", "lib.rs "}) EXPECT_FALSE(is_special_entry_file(name));
  // Queries up to 11 bytes allow 2 typos; 12 bytes allow 3, and 40 bytes allow 6.
  EXPECT_EQ(max_typos_for_length(0), 2);
  EXPECT_EQ(max_typos_for_length(11), 2);
  EXPECT_EQ(max_typos_for_length(12), 3);
  EXPECT_EQ(max_typos_for_length(40), 6);
  // saturating_add clamps at both ends of the int32 range instead of wrapping.
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(std::numeric_limits<std::int32_t>::min(), -1), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace quarn
