// Content search through a real picker: the scan builds the bigram index
// with content indexing on, and the search runs on the search pool.
#include "quarn-search/src/grep/picker_grep.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "quarn-search/src/paths/chunk_store.h"

#include "quarn-search/src/bigram/bigram_filter.h"
#include "quarn-search/src/index/content_index.h"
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
    EXPECT_TRUE(aborted.matches.empty());
    EXPECT_EQ(aborted.total_files_searched, 0u);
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

enum class Replacement { Fifo, LinkToDevZero, GrownPastTheReadLimit };

// An indexed file replaced by something that cannot be read whole: the
// update under the write lock returns without waiting on it, a search
// right after is served, and the overlay's read ends too, holding at most
// what the index build reads of a file.
TEST(PickerGrep, UpdatesNeverWaitOnAReplacedFile) {
  scantest::IsolatedHome home;
  for (Replacement kind : {Replacement::Fifo, Replacement::LinkToDevZero, Replacement::GrownPastTheReadLimit}) {
    SCOPED_TRACE(static_cast<int>(kind));
    testsupport::TempDir dir;
    for (int i = 0; i < 64; ++i)
      dir.write("src/f" + std::to_string(i) + ".txt", i % 16 == 0 ? "a rare marker here\n" : "common text\n");
    SharedPicker handle = start_grep_picker(dir.path(), true);
    ASSERT_TRUE(scantest::wait_for_initial_scan(handle));
    const std::filesystem::path target = dir.path() / "src/f5.txt";
    std::filesystem::remove(target);
    switch (kind) {
      case Replacement::Fifo:
        ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        break;
      case Replacement::LinkToDevZero:
        std::filesystem::create_symlink("/dev/zero", target);
        break;
      case Replacement::GrownPastTheReadLimit: {
        std::string big(kIndexReadLimit, 'a');
        big += "zq beyond the limit\n";
        dir.write("src/f5.txt", big);
        break;
      }
    }

    auto update = std::async(std::launch::async, [&] {
      auto guard = handle.write();
      return handle_create_or_modify(**guard, target);
    });
    if (update.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the update waits on the file";
      if (kind == Replacement::Fifo) ::close(::open(target.c_str(), O_WRONLY | O_NONBLOCK));  // let it go
    }
    std::optional<std::size_t> index = update.get();
    ASSERT_TRUE(index.has_value());

    auto search = std::async(std::launch::async, [&] {
      auto guard = handle.read();
      std::string text = "rare marker";
      GrepOptions options;
      options.page_limit = 100;
      return picker_grep_search(**guard, query::parse_grep_query(text), options).matches.size();
    });
    ASSERT_EQ(search.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the search is blocked";
    EXPECT_EQ(search.get(), 4u);

    ASSERT_TRUE(scantest::wait_until([&] { return !overlay_reads_pending((*handle.read())->sync_data); }));
    auto guard = handle.read();
    auto overlay = (*guard)->sync_data.bigram_overlay->read();
    if (kind == Replacement::GrownPastTheReadLimit) {
      const std::vector<std::uint16_t>& codes = overlay->modified.at(*index);
      EXPECT_EQ(codes, extract_bigrams("aa"));
    } else {
      EXPECT_FALSE(overlay->modified.contains(*index));
    }
  }
}

// Follows next_file_offset from 0 until it is 0 again; the relative paths
// of the files with matches, each counted once per page that took it.
std::map<std::string, int> collect_all_pages(const SharedPicker& handle, const std::string& text,
                                             GrepOptions options) {
  std::map<std::string, int> taken;
  auto guard = handle.read();
  const FilePicker& picker = **guard;
  const FileSync& sync = picker.sync_data;
  options.file_offset = 0;
  for (int page = 0; page < 100000; ++page) {
    GrepResult r = picker_grep_search(picker, query::parse_grep_query(text), options);
    for (const FileItem* f : r.files) ++taken[path_text(f->path, *sync.store_for(*f))];
    if (r.next_file_offset == 0) return taken;
    EXPECT_GT(r.next_file_offset, options.file_offset) << "a page must move on";
    if (r.next_file_offset <= options.file_offset) return taken;
    options.file_offset = r.next_file_offset;
  }
  ADD_FAILURE() << "paging did not end";
  return taken;
}

struct PagingCase {
  GrepMode mode;
  std::string text;
};

const PagingCase kPagingCases[] = {
    {GrepMode::PlainText, "with match"},
    {GrepMode::Regex, "with ma.ch"},
    {GrepMode::Fuzzy, "with match"},
};

// Under a budget of 1 ms a page stops early; the next one must start at
// the first file it did not search, so the pages together hold every file
// exactly once, in every mode and with or without a page limit.
TEST(PickerGrep, PagesUnderATimeBudgetReachEveryFile) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i)
    dir.write("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt",
              "first line\nsomething with match here\nlast line\n");
  SharedPicker handle = start_grep_picker(dir.path(), false);
  ASSERT_TRUE(scantest::wait_for_initial_scan(handle));
  for (const PagingCase& c : kPagingCases) {
    for (std::uint64_t limit : {std::uint64_t{50}, std::uint64_t{1} << 40}) {
      GrepOptions options;
      options.mode = c.mode;
      options.time_budget_ms = 1;
      options.page_limit = limit;
      std::map<std::string, int> taken = collect_all_pages(handle, c.text, options);
      EXPECT_EQ(taken.size(), static_cast<std::size_t>(kFiles)) << c.text << " limit " << limit;
      auto twice = std::find_if(taken.begin(), taken.end(), [](const auto& e) { return e.second != 1; });
      EXPECT_EQ(twice, taken.end()) << twice->first << " taken " << twice->second << " times";
    }
  }
}

// The text only in the last candidate (the oldest file): pages that find
// nothing must still end where their search stopped.
TEST(PickerGrep, PagesUnderATimeBudgetReachTheLastCandidate) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  for (int i = 0; i < 3000; ++i)
    dir.write("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "nothing to see\n");
  auto last = dir.write("d7/oldest.txt", "something with match here\n");
  struct timeval times[2] = {{946684800, 0}, {946684800, 0}};  // the year 2000
  ASSERT_EQ(::utimes(last.c_str(), times), 0);
  SharedPicker handle = start_grep_picker(dir.path(), false);
  ASSERT_TRUE(scantest::wait_for_initial_scan(handle));
  for (const PagingCase& c : kPagingCases) {
    GrepOptions options;
    options.mode = c.mode;
    options.time_budget_ms = 1;
    std::map<std::string, int> taken = collect_all_pages(handle, c.text, options);
    EXPECT_EQ(taken, (std::map<std::string, int>{{"d7/oldest.txt", 1}})) << c.text;
  }
}

}  // namespace
}  // namespace quarn
