// Searches running back to back while files change on disk and git
// refreshes run: meant for ThreadSanitizer, and checks the end state too.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/tests/watcher/watcher_fixture.h"

namespace quarn {
namespace {

using scantest::git;

TEST(WatcherConcurrency, SearchesRunWhileFilesChangeAndGitRefreshes) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  const std::filesystem::path root = *canonicalize_path(dir.path());
  scantest::git_init(root);
  for (int f = 0; f < 60; ++f) dir.write("src/file" + std::to_string(f) + ".txt", "x\n");
  git(root, "add -A");
  git(root, "commit -qm init");
  SharedPicker picker = watchtest::start_watched(root);

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> searches{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 2; ++t) {
    // No pause between searches: the watcher's writes must still get in.
    searchers.emplace_back([&] {
      while (!stop.load()) {
        (void)watchtest::search(picker, "file");
        ++searches;
      }
    });
  }

  constexpr int kRounds = 30;
  for (int i = 0; i < kRounds; ++i) {
    dir.write("new/added" + std::to_string(i) + ".txt", "n\n");
    std::ofstream(root / ("src/file" + std::to_string(i) + ".txt"), std::ios::app) << "edit\n";
    if (i % 3 == 0) std::filesystem::remove(root / ("src/file" + std::to_string(59 - i) + ".txt"));
    if (i % 10 == 9) {
      git(root, "add -A");
      git(root, "commit -qm round");
    }
  }
  dir.write("new/last.txt", "l\n");

  EXPECT_TRUE(watchtest::eventually([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!watchtest::is_live(picker, "new/added" + std::to_string(i) + ".txt")) return false;
    }
    return watchtest::status_of(picker, "new/last.txt") == git_status_bits::kWtNew &&
           !watchtest::is_live(picker, "src/file59.txt");
  }));
  // Everything before the last commit is committed and clean.
  EXPECT_TRUE(watchtest::eventually([&] { return watchtest::status_of(picker, "new/added0.txt") == 0u; }));
  stop.store(true);
  for (auto& t : searchers) t.join();
  EXPECT_GT(searches.load(), 0u);
}

}  // namespace
}  // namespace quarn
