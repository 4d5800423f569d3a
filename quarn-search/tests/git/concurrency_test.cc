// Searches reading a picker's table while index updates and git refreshes
// change it: meant for ThreadSanitizer, and checks the end state as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quarn-query-parser/src/parser.h"
#include "quarn-search/src/git/git_refresh.h"
#include "quarn-search/src/git/git_status.h"
#include "quarn-search/src/index/updates.h"
#include "quarn-search/src/paths/relative_paths.h"
#include "quarn-search/src/ranking/score_pass.h"
#include "quarn-search/src/table/file_lookup.h"
#include "quarn-search/tests/index/scan_fixture.h"

namespace quarn {
namespace {

using scantest::git;

// One search under the read lock; counts the changed files on the page into
// `changed`, so the statuses that refreshes write are read as well.
std::size_t search_once(const SharedPicker& handle, const query::QuarnQuery& q, std::atomic<std::size_t>& changed) {
  PickerReadGuard guard = handle.read();
  const FileSync& sync = (*guard)->sync_data;
  FuzzySearchContext ctx;
  ctx.query = &q;
  ctx.max_threads = 2;
  ctx.pagination = {0, 20};
  const ChunkStore* overflow = sync.overflow_builder ? &sync.overflow_builder->store() : nullptr;
  auto page = fuzzy_match_and_score_files(sync.files.view(), sync.base_count, ctx, sync.chunked_paths.get(), overflow);
  for (const FileItem* item : page.items) {
    if (is_changed_file(item->git_status())) ++changed;
  }
  return page.items.size();
}

TEST(Concurrency, SearchesRunWhileTheIndexChangesAndGitRefreshes) {
  scantest::IsolatedHome home;
  testsupport::TempDir dir;
  const std::filesystem::path root = *canonicalize_path(dir.path());
  scantest::git_init(root);
  for (int d = 0; d < 8; ++d) {
    for (int f = 0; f < 40; ++f) dir.write("dir" + std::to_string(d) + "/file" + std::to_string(f) + ".txt", "x\n");
  }
  git(root, "add -A");
  git(root, "commit -qm init");
  SharedPicker handle = scantest::start_picker(root, false, git_scan_status_reader());
  ASSERT_TRUE(scantest::wait_for_initial_scan(handle));

  const auto q = query::parse_query("file");
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> searches{0};
  std::atomic<std::size_t> empty_pages{0};
  std::atomic<std::size_t> changed_seen{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 2; ++t) {
    searchers.emplace_back([&] {
      while (!stop.load()) {
        if (search_once(handle, q, changed_seen) == 0) ++empty_pages;
        ++searches;
        // Back-to-back readers would keep the writers out of the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  GitRefreshQueue queue;
  std::thread refresher([&] {
    for (int i = 0; i < 5 && !stop.load(); ++i) EXPECT_TRUE(refresh_git_status(handle, shared_frecency_new()));
  });

  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    const std::filesystem::path added = root / ("new/added" + std::to_string(i) + ".txt");
    const std::filesystem::path edited = root / ("dir" + std::to_string(i % 8) + "/file" + std::to_string(i) + ".txt");
    dir.write("new/added" + std::to_string(i) + ".txt", "n\n");
    dir.write(edited.lexically_relative(root).string(), "edited\n");
    {
      PickerWriteGuard guard = handle.write();
      EXPECT_TRUE(handle_create_or_modify(**guard, added));
      EXPECT_TRUE(handle_create_or_modify(**guard, edited));
      if (i == kRounds / 2) remove_directory(**guard, root / "dir7");
    }
    GitRefreshJob job;
    job.changed_paths = {added, edited};
    job.git_workdir = root;
    job.picker = handle;
    job.full_refresh = i % 10 == 0;
    queue.submit(std::move(job));
  }
  refresher.join();
  // The direct refreshes may have read before the last changes; one more
  // queued refresh settles every status.
  GitRefreshJob last;
  last.git_workdir = root;
  last.picker = handle;
  last.full_refresh = true;
  queue.submit(std::move(last));
  ASSERT_TRUE(scantest::wait_until([&] { return queue.idle(); }));
  // Searches went on through all of it.
  std::size_t seen = searches.load();
  ASSERT_TRUE(scantest::wait_until([&] { return searches.load() > seen; }));
  stop = true;
  for (auto& t : searchers) t.join();
  EXPECT_EQ(empty_pages.load(), 0u);

  PickerReadGuard guard = handle.read();
  const FilePicker& p = **guard;
  for (int i = 0; i < kRounds; ++i) {
    auto added = find_file_index(p.sync_data, root / ("new/added" + std::to_string(i) + ".txt"), p.base_path);
    ASSERT_TRUE(added) << i;
    EXPECT_EQ(p.sync_data.files[*added].git_status(), 0x80u) << i;
    auto edited = find_file_index(p.sync_data, root / ("dir" + std::to_string(i % 8) + "/file" + std::to_string(i) + ".txt"),
                                  p.base_path);
    ASSERT_TRUE(edited) << i;
    EXPECT_EQ(p.sync_data.files[*edited].git_status(), 0x100u) << i;
  }
  // dir7 went, and its files edited afterwards (rounds 23, 31, 39) came back.
  EXPECT_EQ(p.sync_data.live_count, 8u * 40u - 40u + kRounds + 3u);
}

}  // namespace
}  // namespace quarn
