// Pair extraction and the overlay of changed and removed files.
#include "quarn-search/src/bigram/bigram_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-search/tests/bigram/content_fixture.h"

namespace quarn {
namespace {

using bigramtest::code;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

TEST(ExtractBigrams, DistinctFoldedPairsInFirstOrder) {
  struct Case {
    std::string text;
    std::vector<std::uint16_t> codes;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {}},
      {"abab", {code("ab"), code("ba")}},
      {"AbaB", {code("ab"), code("ba")}},
      {"a\tb c", {code("b "), code(" c")}},
      {std::string("x\0y\x80z~", 6), {code("z~")}},
      // The bytes next to the letters stay as they are, and 32 and 126 are
      // the ends of the kept range; the codes are written out as numbers.
      {"a[a{", {0x615B, 0x5B61, 0x617B}},
      {"@``@", {0x4060, 0x6060, 0x6040}},
      {"A[Z@", {0x615B, 0x5B7A, 0x7A40}},
      {" ~~ ", {0x207E, 0x7E7E, 0x7E20}},
      {"\x1f~\x7f ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_bigrams(c.text), c.codes) << '"' << c.text << '"';
}

TEST(BigramOverlay, RemovedAndChangedFiles) {
  BigramOverlay overlay = bigram_overlay_new(70);
  EXPECT_EQ(overlay.tombstones, std::vector<std::uint64_t>(2, 0));
  EXPECT_THAT(overlay_modified_files(overlay), IsEmpty());

  overlay_update_file(overlay, 3, "hello");
  overlay_update_file(overlay, 65, "help");
  overlay_update_file(overlay, 7, "world");
  EXPECT_THAT(overlay_modified_files(overlay), UnorderedElementsAre(3, 7, 65));
  std::vector<std::uint16_t> he_el = {code("he"), code("el")};
  EXPECT_THAT(overlay_files_with_pairs(overlay, he_el), UnorderedElementsAre(3, 65));
  std::vector<std::uint16_t> ll = {code("ll")};
  EXPECT_THAT(overlay_files_with_pairs(overlay, ll), ElementsAre(3));
  EXPECT_THAT(overlay_files_with_pairs(overlay, {}), UnorderedElementsAre(3, 7, 65));

  // A later content replaces the earlier one.
  overlay_update_file(overlay, 3, "quiet");
  EXPECT_THAT(overlay_files_with_pairs(overlay, ll), IsEmpty());

  overlay_mark_removed(overlay, 65);
  EXPECT_TRUE(overlay_is_removed(overlay, 65));
  EXPECT_EQ(overlay.tombstones[1], std::uint64_t{1} << 1);
  EXPECT_THAT(overlay_modified_files(overlay), UnorderedElementsAre(3, 7));

  // Beyond the base count: no tombstone, but the entry still goes.
  overlay_update_file(overlay, 80, "xy");
  overlay_mark_removed(overlay, 80);
  EXPECT_FALSE(overlay_is_removed(overlay, 80));
  EXPECT_THAT(overlay_modified_files(overlay), UnorderedElementsAre(3, 7));
  EXPECT_EQ(debug_form(overlay), "BigramOverlay { modified: 2 files, unread: 0 files, tombstones: [2 words], base_file_count: 70 }");
}

// A file whose new content is being read matches every query until the
// read lands; a read overtaken by a later one or by a removal is dropped,
// and a failed one leaves the file's earlier entry in place.
TEST(BigramOverlay, UnreadFilesMatchEverythingUntilTheirReadLands) {
  BigramOverlay overlay = bigram_overlay_new(70);
  overlay_update_file(overlay, 3, "hello");
  const std::vector<std::uint16_t> zq = {code("zq")};

  std::uint64_t first = overlay_begin_read(overlay, 3);
  std::uint64_t second = overlay_begin_read(overlay, 3);
  EXPECT_THAT(overlay_files_with_pairs(overlay, zq), ElementsAre(3));
  EXPECT_THAT(overlay_modified_files(overlay), ElementsAre(3));
  overlay_finish_read(overlay, 3, first, std::string("zq old"));  // overtaken
  EXPECT_THAT(overlay_files_with_pairs(overlay, zq), ElementsAre(3));
  overlay_finish_read(overlay, 3, second, std::string("quiet"));
  EXPECT_THAT(overlay_files_with_pairs(overlay, zq), IsEmpty());
  EXPECT_EQ(overlay.modified.at(3), extract_bigrams("quiet"));

  std::uint64_t failed = overlay_begin_read(overlay, 3);
  overlay_finish_read(overlay, 3, failed, std::nullopt);
  EXPECT_EQ(overlay.modified.at(3), extract_bigrams("quiet"));
  EXPECT_THAT(overlay.unread, IsEmpty());

  std::uint64_t removed = overlay_begin_read(overlay, 9);
  EXPECT_THAT(overlay_modified_files(overlay), UnorderedElementsAre(3, 9));
  overlay_mark_removed(overlay, 9);
  overlay_finish_read(overlay, 9, removed, std::string("zq"));
  EXPECT_THAT(overlay_modified_files(overlay), ElementsAre(3));
}

}  // namespace
}  // namespace quarn
