// The file-search adapter over real folders: one picker per folder even
// under racing first requests, the refusals, and the result order and form.
#include "src/file_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/log/src/log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using ::testing::ElementsAre;

// Counts the engine's log lines that hold a text, for the scope.
class LogLines {
 public:
  // The sink can be called on threads other than the test's, so every append and every count take
  // the same mutex.
  LogLines() {
    logging::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // The sink captures this object, so it has to be reset before the object is destroyed.
  ~LogLines() { logging::reset_sink(); }
  size_t count(std::string_view text) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // Counts lines, not occurrences: a line that holds the text twice still adds one.
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::vector<std::string> paths_of(const std::vector<FileSearchResult>& results) {
  std::vector<std::string> out;
  // Folds is_dir into the string so that one expectation checks both; a folder docs becomes "docs
  // (dir)".
  for (const auto& r : results) out.push_back(r.path.string() + (r.is_dir ? " (dir)" : ""));
  return out;
}

TEST(PickerForDir, RacingFirstRequestsLeaveOneHandleInTheMap) {
  TempDir dir;
  dir.write("a.md", "a");
  fs::path folder = fs::canonical(dir.path());
  PickerMap pickers;
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<FileSearchHandle>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    // Eight threads ask for the same folder at once. Each jthread joins at the end of the block,
    // so every slot of got is filled before the checks below.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { got[i] = picker_for_dir(pickers, folder); });
  }
  ASSERT_NE(got[0], nullptr);
  // Compares the shared pointers themselves, so every thread must hold the very same handle, not
  // an equal copy.
  for (const auto& h : got) EXPECT_EQ(h, got[0]);
  EXPECT_EQ(pickers.size(), 1u);
  // A later request is answered from the map without a new picker.
  LogLines logs;
  EXPECT_EQ(picker_for_dir(pickers, folder), got[0]);
  // That message would mean a new picker had been started for the folder.
  EXPECT_EQ(logs.count("Spawning background threads"), 0u);
  EXPECT_THAT(paths_of(search_files(*got[0], "a.md", 50)), ElementsAre("a.md"));
}

TEST(PickerForDir, RefusedFoldersCacheNothingAndAreRefusedOnEachRequest) {
  TempDir home;
  // HOME points at a temporary folder, so the home-folder refusal is tried without touching the
  // real home.
  ScopedEnv env("HOME", home.path().string());
  PickerMap pickers;
  LogLines logs;
  // Two rounds: refused folders are not cached, so each round logs its refusal again, giving two
  // lines of each kind.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(picker_for_dir(pickers, home.path()), nullptr);
    EXPECT_EQ(picker_for_dir(pickers, "/"), nullptr);
  }
  EXPECT_EQ(pickers.size(), 0u);
  EXPECT_EQ(logs.count("Refusing to index home directory"), 2u);
  EXPECT_EQ(logs.count("Refusing to index filesystem root"), 2u);
  // A folder name that is not UTF-8 text never reaches the engine.
  TempDir dir;
  // A lone 0xFF byte never occurs in valid UTF-8, so this folder name fails the text check.
  fs::path odd = dir.path() / std::string("bad\xFFname");
  fs::create_directories(odd);
  EXPECT_EQ(picker_for_dir(pickers, odd), nullptr);
  EXPECT_EQ(pickers.size(), 0u);
}

TEST(SortSearchResults, ScoreThenPathComponentByComponent) {
  std::vector<FileSearchResult> results = {
      {"a.b", 5, false}, {"z", 9, false}, {"a/b", 5, false}, {"a", 5, true}, {"a-b/c", 5, false}, {"b", 7, false},
  };
  sort_search_results(results);
  // z (9) and b (7) lead by score. Among the score-5 ties, a comes before a/b as its prefix, and
  // a/b comes before a-b/c because the component "a" sorts before "a-b". Then a-b/c comes before
  // a.b, since '-' is below '.'. Plain text order would put a-b/c before a/b, as '-' is below '/'.
  EXPECT_THAT(paths_of(results), ElementsAre("z", "b", "a (dir)", "a/b", "a-b/c", "a.b"));
}

TEST(SearchFiles, NeverTheBaseFolderAndFoldersWithoutTrailingSeparator) {
  TempDir dir;
  dir.write("top.txt", "x");
  dir.write("docs/guide.md", "x");
  dir.write("docs/api/ref.md", "x");
  PickerMap pickers;
  auto handle = picker_for_dir(pickers, fs::canonical(dir.path()));
  ASSERT_NE(handle, nullptr);
  // "/" asks for folders only; the base folder's record is the empty path.
  auto folders = search_files(*handle, "/", 50);
  // The base folder would appear as an empty path; it is left out, and the order of the folders is
  // not checked here.
  EXPECT_THAT(paths_of(folders), ::testing::UnorderedElementsAre("docs (dir)", "docs/api (dir)"));
  auto docs = search_files(*handle, "docs", 50);
  ASSERT_FALSE(docs.empty());
  for (const auto& r : docs) {
    EXPECT_FALSE(r.path.empty());
    // Folder paths carry no trailing separator, so a folder is "docs" and never "docs/".
    EXPECT_NE(r.path.string().back(), '/');
  }
  // Only checks that no result scores higher than the one before it; ties may come in any order
  // here.
  EXPECT_TRUE(std::is_sorted(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.score > b.score; }));
}

TEST(SearchFiles, MoreThanTheLimitGivesExactlyTheLimitBestFirst) {
  TempDir dir;
  // All eighty files match "note", well over the limit of 50.
  for (int i = 0; i < 80; ++i) dir.write("notes/note" + std::to_string(i) + ".md", "x");
  PickerMap pickers;
  auto handle = picker_for_dir(pickers, fs::canonical(dir.path()));
  ASSERT_NE(handle, nullptr);
  auto results = search_files(*handle, "note", 50);
  ASSERT_EQ(results.size(), 50u);
  for (size_t i = 1; i < results.size(); ++i) {
    // Each neighbouring pair is either strictly ordered by score, or equal in score and ordered by
    // path::compare, which compares component by component.
    EXPECT_TRUE(results[i - 1].score > results[i].score ||
                (results[i - 1].score == results[i].score && results[i - 1].path.compare(results[i].path) < 0))
        << i;
  }
}

}  // namespace
}  // namespace tavro
