// The scan's content step with indexing on and off, and the overlay that
// records changes to the files the index covers.
#include "quarn-search/src/index/content_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarn-search/src/bigram/bigram_query.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::IsolatedHome;
using scantest::wait_for_initial_scan;

SharedPicker start_indexing_picker(const std::filesystem::path& base, bool content_indexing) {
  FilePickerOptions options = scantest::picker_options(base);
  options.content_indexing = content_indexing;
  return scantest::start_picker(options);
}

std::size_t index_of(const FileSync& sync, const std::string& rel) {
  for (std::size_t i = 0; i < sync.base_count; ++i) {
    if (path_text(sync.files[i].path, *sync.chunked_paths) == rel) return i;
  }
  ADD_FAILURE() << rel << " not in the table";
  return 0;
}

// Four text files share "needle" with a fifth; one text file holds a NUL;
// one large file lies outside the indexable run and holds a NUL too.
void write_tree(const testsupport::TempDir& dir) {
  for (int i = 0; i < 4; ++i) dir.write("src/a" + std::to_string(i) + ".txt", "needle " + std::to_string(i));
  dir.write("src/other.txt", "nothing to see");
  dir.write("src/nul.txt", std::string("needle\0x", 8));
  dir.write("big/large.log", std::string(3 << 20, 'x') + std::string("\0", 1));
}

TEST(ContentIndex, ScanBuildsTheIndexOverTheIndexableRun) {
  IsolatedHome home;
  testsupport::TempDir dir;
  write_tree(dir);
  SharedPicker handle = start_indexing_picker(dir.path(), true);
  ASSERT_TRUE(wait_for_initial_scan(handle));

  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  ASSERT_EQ(sync.base_count, 7u);
  ASSERT_EQ(sync.indexable_count, 6u);
  ASSERT_NE(sync.bigram_index, nullptr);
  ASSERT_NE(sync.bigram_overlay, nullptr);
  EXPECT_EQ(sync.bigram_index->file_count, 6u);
  EXPECT_EQ(sync.bigram_index->populated, 6u);
  EXPECT_EQ(sync.bigram_overlay->read()->base_file_count, 6u);

  // The index flags the NUL file it read; the binary check the large one.
  EXPECT_TRUE(sync.files[index_of(sync, "src/nul.txt")].has_flag(file_flags::kBinary));
  EXPECT_TRUE(sync.files[index_of(sync, "big/large.log")].has_flag(file_flags::kBinary));
  EXPECT_FALSE(sync.files[index_of(sync, "src/a0.txt")].has_flag(file_flags::kBinary));

  auto found = query_bigram_candidates(*sync.bigram_index, "needle");
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->contains(index_of(sync, "src/other.txt")));
  for (const char* rel : {"src/a0.txt", "src/a1.txt", "src/a2.txt", "src/a3.txt", "src/nul.txt"}) {
    EXPECT_TRUE(found->contains(index_of(sync, rel))) << rel;
  }
}

TEST(ContentIndex, WithoutIndexingTheBinaryCheckTakesEveryFile) {
  IsolatedHome home;
  testsupport::TempDir dir;
  write_tree(dir);
  SharedPicker handle = start_indexing_picker(dir.path(), false);
  ASSERT_TRUE(wait_for_initial_scan(handle));

  auto guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  EXPECT_EQ(sync.bigram_index, nullptr);
  EXPECT_EQ(sync.bigram_overlay, nullptr);
  EXPECT_TRUE(sync.files[index_of(sync, "src/nul.txt")].has_flag(file_flags::kBinary));
  EXPECT_TRUE(sync.files[index_of(sync, "big/large.log")].has_flag(file_flags::kBinary));
  EXPECT_FALSE(sync.files[index_of(sync, "src/other.txt")].has_flag(file_flags::kBinary));
}

TEST(ContentIndex, OverlayRecordsChangesToIndexedBaseItems) {
  testsupport::TempDir dir;
  auto changed = dir.write("changed.txt", "fresh words");
  FileSync sync;
  sync.base_count = 5;
  sync.indexable_count = 3;
  start_bigram_overlay(sync);
  ASSERT_NE(sync.bigram_overlay, nullptr);

  overlay_record_modified(sync, 1, changed);
  overlay_record_modified(sync, 2, dir.path() / "gone.txt");  // unreadable: nothing recorded
  overlay_record_modified(sync, 4, changed);                  // base item the index does not cover
  overlay_record_modified(sync, 7, changed);                  // added after the scan
  // The reads land in the background; until then a changed file matches
  // every query.
  ASSERT_TRUE(scantest::wait_until([&] { return !overlay_reads_pending(sync); }));
  {
    auto overlay = sync.bigram_overlay->read();
    EXPECT_THAT(overlay_modified_files(*overlay), testing::ElementsAre(1));
    EXPECT_EQ(overlay->modified.at(1), extract_bigrams("fresh words"));
  }

  overlay_record_removed(sync, 1);
  overlay_record_removed(sync, 7);
  {
    auto overlay = sync.bigram_overlay->read();
    EXPECT_TRUE(overlay_is_removed(*overlay, 1));
    EXPECT_TRUE(overlay_modified_files(*overlay).empty());
  }
}

TEST(ContentIndex, InstallKeepsTheOverlayStartedForTheSameRun) {
  testsupport::TempDir dir;
  FilePickerOptions options = file_picker_options_default();
  options.base_path = dir.path().string();
  auto picker = file_picker_new(options);
  ASSERT_TRUE(picker.has_value());
  FileSync& sync = picker->sync_data;
  sync.base_count = sync.indexable_count = 3;
  start_bigram_overlay(sync);
  overlay_mark_removed(*sync.bigram_overlay->write(), 2);

  // A change seen while the index was being built survives its install.
  install_bigram_index(*picker, BigramFilter());
  ASSERT_NE(sync.bigram_index, nullptr);
  EXPECT_TRUE(overlay_is_removed(*sync.bigram_overlay->read(), 2));

  // An overlay sized for another run is replaced.
  sync.indexable_count = 2;
  install_bigram_index(*picker, BigramFilter());
  EXPECT_EQ(sync.bigram_overlay->read()->base_file_count, 2u);
  EXPECT_FALSE(overlay_is_removed(*sync.bigram_overlay->read(), 1));
}

}  // namespace
}  // namespace quarn
