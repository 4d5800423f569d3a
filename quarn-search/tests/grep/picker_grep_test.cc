// Content search through a real picker: the scan builds the bigram index
// with content indexing on, and the search runs on the search pool.
#include "quarn-search/src/grep/picker_grep.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "quarn-search/src/paths/chunk_store.h"

#include "quarn-search/src/index/updates.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

SharedPicker start_grep_picker(const std::filesystem::path& base, bool content_indexing) {
  FilePickerOptions options = scantest::picker_options(base);
  options.content_indexing = content_indexing;
  return scantest::start_picker(options);
}

TEST(PickerGrep, SearchesThePickersFilesWithAndWithoutTheIndex) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  for (int i = 0; i < 64; ++i) {
    std::string content = "common text line\nanother common line\n";
    if (i % 16 == 0) content += "a rare marker here\n";
    dir.write("src/f" + std::to_string(i) + ".txt", content);
  }
  for (bool indexing : {false, true}) {
    SharedPicker handle = start_grep_picker(dir.path(), indexing);
    ASSERT_TRUE(scantest::wait_for_initial_scan(handle));
    auto guard = handle.read();
    const FilePicker& picker = **guard;
    ASSERT_EQ(picker.sync_data.bigram_index != nullptr, indexing);

    std::string text = "rare marker";
    GrepOptions options;
    options.page_limit = 100;
    options.smart_case = true;
    GrepResult r = picker_grep_search(picker, query::parse_grep_query(text), options);
    EXPECT_EQ(r.matches.size(), 4u) << "indexing " << indexing;
    EXPECT_EQ(r.total_files, 64u);
    // The index leaves only the four files that hold the text's pairs.
    EXPECT_EQ(r.filtered_file_count, indexing ? 4u : 64u);

    std::vector<std::string> patterns = {"marker", "nowhere"};
    GrepResult multi = picker_grep_files(picker, patterns, {}, options);
    EXPECT_EQ(multi.matches.size(), 4u);

    // A raised abort signal stops the search before its first file.
    options.abort_signal = std::make_shared<std::atomic<bool>>(true);
    GrepResult aborted = picker_grep_search(picker, query::parse_grep_query(text), options);
    EXPECT_NE(aborted.next_file_offset, 0u);
  }
}

// Changes after the index was built reach the search through the overlay
// (changed and removed files) and the overflow store (new files).
TEST(PickerGrep, SeesFilesChangedAddedAndRemovedAfterTheIndexWasBuilt) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  for (int i = 0; i < 64; ++i) {
    std::string content = "common text line\nanother common line\n";
    if (i < 4) content += "a rare marker here\n";
    dir.write("src/f" + std::to_string(i) + ".txt", content);
  }
  SharedPicker handle = start_grep_picker(dir.path(), true);
  ASSERT_TRUE(scantest::wait_for_initial_scan(handle));
  std::string text = "rare marker";
  GrepOptions options;
  options.page_limit = 100;
  auto search = [&] {
    auto guard = handle.read();
    return picker_grep_search(**guard, query::parse_grep_query(text), options);
  };
  ASSERT_EQ(search().matches.size(), 4u);

  auto index_of = [&](const FilePicker& picker, const std::string& rel) {
    const FileSync& sync = picker.sync_data;
    for (std::size_t i = 0; i < sync.files.size(); ++i) {
      const ChunkStore* store = sync.store_for(sync.files[i]);
      if (store != nullptr && path_text(sync.files[i].path, *store) == rel) return i;
    }
    ADD_FAILURE() << rel;
    return std::size_t{0};
  };
  {
    auto guard = handle.write();
    FilePicker& picker = **guard;
    dir.write("src/f10.txt", "now with a rare marker\n");
    ASSERT_TRUE(handle_create_or_modify(picker, dir.path() / "src/f10.txt").has_value());
    dir.write("src/added.txt", "the rare marker, added later\n");
    ASSERT_TRUE(handle_create_or_modify(picker, dir.path() / "src/added.txt").has_value());
    mark_file_removed(picker, index_of(picker, "src/f0.txt"));
  }
  GrepResult r = search();
  std::vector<std::string> lines;
  for (const GrepMatch& m : r.matches) lines.push_back(m.line_content);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"a rare marker here", "a rare marker here", "a rare marker here",
                                             "now with a rare marker", "the rare marker, added later"}));
  EXPECT_EQ(r.total_files, 64u);
}

}  // namespace
}  // namespace quarn
